'use strict';
// The relay bus shared by every instance, on Redis: the same methods as the in-process bus, so the
// hub does not know which one it talks to.
//
// - Delivery: one pub/sub channel per account. An instance subscribes to the channels of the
//   accounts it holds sockets for, and publishes everything there, its own sockets included, so
//   every instance sees an account's events in one order.
// - Presence: one hash per online host (its current link, name, time and last snapshot) with a
//   time-to-live that the instance holding the link keeps refreshing, plus one index hash per
//   account (host id -> the "offline" event to announce). A crashed instance stops refreshing; its
//   hosts' hashes expire, and an instance that holds sockets of that account finds the index entry
//   without its hash, removes it and announces the host offline (exactly once: in one script).
// - Scripts make each check-and-change atomic, so instances never undo each other's newer state.
//
// Keys carry the account in braces: an account's keys share one Redis Cluster slot.
const crypto = require('node:crypto');
const v8 = require('node:v8');
const Redis = require('ioredis');
const { ServiceUnavailableError, describe } = require('../errors');
const { hostStatusMessage } = require('./messages');

const PREFIX = 'velomar:relay:';
const CONNECT_TIMEOUT_MS = 5000;
const COMMAND_TIMEOUT_MS = 5000;

// How presence is kept so that a crashed instance's hosts show offline within `offlineAfterMs`:
// a hash lives for 3/4 of it and is refreshed every 1/4 (two refreshes may fail before it lapses);
// lapsed hashes are looked for every 1/12. The worst case is 3/4 + 1/12 of the bound.
function presenceTimings(offlineAfterMs) {
    const ttlMs = Math.round((offlineAfterMs * 3) / 4);
    return {
        ttlMs,
        refreshMs: Math.round(offlineAfterMs / 4),
        sweepMs: Math.max(50, Math.round(offlineAfterMs / 12)),
        // The index outlives the hashes it lists, so a lapsed host can still be announced.
        indexTtlMs: 3 * ttlMs,
    };
}

const SCRIPTS = {
    // KEYS: presence, index. ARGV: connectionId, name, connectedAt, instance, ttl, indexTtl, hostId,
    // offline event. Returns 1 when the host was offline before.
    relayHostOnline: {
        numberOfKeys: 2,
        lua: `
            local was = redis.call('EXISTS', KEYS[1])
            redis.call('DEL', KEYS[1])
            redis.call('HSET', KEYS[1], 'connectionId', ARGV[1], 'name', ARGV[2], 'connectedAt', ARGV[3], 'instance', ARGV[4])
            redis.call('PEXPIRE', KEYS[1], ARGV[5])
            redis.call('HSET', KEYS[2], ARGV[7], ARGV[8])
            redis.call('PEXPIRE', KEYS[2], ARGV[6])
            return 1 - was`,
    },
    // KEYS: presence, index. ARGV: connectionId, hostId. Removes the host only for its current link.
    relayHostOffline: {
        numberOfKeys: 2,
        lua: `
            if redis.call('HGET', KEYS[1], 'connectionId') == ARGV[1] then
                redis.call('DEL', KEYS[1])
                redis.call('HDEL', KEYS[2], ARGV[2])
                return 1
            end
            return 0`,
    },
    // KEYS: presence, index. ARGV: as relayHostOnline, then the online event and the channel.
    // 1: refreshed; 2: the hash was gone (Redis lost it, or it lapsed) and is written again, and
    // the host announced; 0: another link holds the host now.
    relayHostRefresh: {
        numberOfKeys: 2,
        lua: `
            local current = redis.call('HGET', KEYS[1], 'connectionId')
            if current and current ~= ARGV[1] then return 0 end
            local result = 1
            if not current then
                redis.call('HSET', KEYS[1], 'connectionId', ARGV[1], 'name', ARGV[2], 'connectedAt', ARGV[3], 'instance', ARGV[4])
                result = 2
            end
            redis.call('PEXPIRE', KEYS[1], ARGV[5])
            redis.call('HSET', KEYS[2], ARGV[7], ARGV[8])
            redis.call('PEXPIRE', KEYS[2], ARGV[6])
            if result == 2 then redis.call('PUBLISH', ARGV[10], ARGV[9]) end
            return result`,
    },
    // KEYS: presence. ARGV: connectionId, snapshot. Kept only for the host's current link.
    relaySaveSnapshot: {
        numberOfKeys: 1,
        lua: `
            if redis.call('HGET', KEYS[1], 'connectionId') == ARGV[1] then
                redis.call('HSET', KEYS[1], 'snapshot', ARGV[2])
                return 1
            end
            return 0`,
    },
    // KEYS: index. ARGV: presence key prefix, field names. For each online host: its id, then the fields.
    relayHostFields: {
        numberOfKeys: 1,
        lua: `
            local out = {}
            for _, id in ipairs(redis.call('HKEYS', KEYS[1])) do
                local fields = {}
                for i = 2, #ARGV do fields[#fields + 1] = ARGV[i] end
                local values = redis.call('HMGET', ARGV[1] .. id, unpack(fields))
                if values[1] then
                    out[#out + 1] = id
                    for _, v in ipairs(values) do out[#out + 1] = v or '' end
                end
            end
            return out`,
    },
    // KEYS: index. ARGV: presence key prefix, channel. Announces (once) each host whose hash lapsed.
    relayReap: {
        numberOfKeys: 1,
        lua: `
            local entries = redis.call('HGETALL', KEYS[1])
            local reaped = 0
            for i = 1, #entries, 2 do
                if redis.call('EXISTS', ARGV[1] .. entries[i]) == 0 then
                    redis.call('HDEL', KEYS[1], entries[i])
                    redis.call('PUBLISH', ARGV[2], entries[i + 1])
                    reaped = reaped + 1
                end
            end
            return reaped`,
    },
    // KEYS: presence. ARGV: channel, event, "1" for online. A status that no longer holds (the host
    // went or came back meanwhile, perhaps on another instance) is not announced.
    relayPublishStatus: {
        numberOfKeys: 1,
        lua: `
            local online = redis.call('EXISTS', KEYS[1]) == 1
            if online == (ARGV[3] == '1') then return redis.call('PUBLISH', ARGV[1], ARGV[2]) end
            return -1`,
    },
};

// A bus event on the wire: its fields as one JSON line, then the message as it is (a snapshot is
// ~100 KB: it is neither escaped into a JSON string nor decoded on the way, only passed on).
function encodeEvent({ data, ...fields }) {
    const head = JSON.stringify(fields) + '\n';
    if (Buffer.isBuffer(data)) return Buffer.concat([Buffer.from(head), data]);
    return head + (data ?? '');
}

// Bytes as received from Redis -> the event, its message as bytes; null for anything else.
function decodeEvent(bytes) {
    const newline = bytes.indexOf(0x0a);
    if (newline < 0) return null;
    try {
        const fields = JSON.parse(bytes.toString('utf8', 0, newline));
        return { ...fields, data: bytes.subarray(newline + 1) };
    } catch {
        return null;
    }
}

function connectionOptions() {
    return {
        lazyConnect: true,
        // While Redis is away, commands fail at once instead of piling up behind every socket.
        enableOfflineQueue: false,
        maxRetriesPerRequest: 1,
        connectTimeout: CONNECT_TIMEOUT_MS,
        commandTimeout: COMMAND_TIMEOUT_MS,
        // Reconnect for ever, at most every 2 s.
        retryStrategy: (times) => Math.min(100 * times, 2000),
        // Commands made in one tick (a burst of snapshots) go out in one write.
        enableAutoPipelining: true,
    };
}

class RedisRelayBus {
    constructor({ url, log, offlineAfterMs = 60000, instanceId = crypto.randomUUID(), prefix = PREFIX }) {
        this.url = url;
        this.log = log;
        this.instanceId = instanceId;
        this.prefix = prefix;
        this.timings = presenceTimings(offlineAfterMs);
        this.listeners = new Map(); // accountId -> Set of listeners
        this.localHosts = new Map(); // presence key -> the link's fields, for links held here
        this.degraded = false;
        this.started = false;
        this.lastError = null;
        this.timers = [];
        this.refreshing = null;
        this.sweeping = null;
        this.closed = false;
        // Not connected until start(); the rate limiters share the command connection.
        const options = connectionOptions();
        this.redis = new Redis(this.url, options);
        // Subscriptions are made again by this bus on every (re)connection, from its own list.
        this.sub = new Redis(this.url, { ...options, autoResubscribe: false, enableAutoPipelining: false });
        for (const [name, script] of Object.entries(SCRIPTS)) this.redis.defineCommand(name, script);
    }

    async start() {
        for (const client of [this.redis, this.sub]) {
            client.on('error', (err) => this._lost(err));
            // A server that goes away in order closes the connection without an error.
            client.on('close', () => this._lost({ code: 'connection closed' }));
        }
        this.sub.on('messageBuffer', (channel, message) => this._onMessage(channel.toString(), message));
        let first = true;
        this.redis.on('ready', () => {
            this._restored();
            if (first) return;
            // Presence may be gone (a restarted Redis keeps nothing): write it again now.
            this._refreshPresence();
        });
        this.sub.on('ready', () => {
            this._restored();
            if (!first) this._resubscribe();
        });
        try {
            await Promise.all([this.redis.connect(), this.sub.connect()]);
        } catch (err) {
            this.redis.disconnect();
            this.sub.disconnect();
            throw new ServiceUnavailableError('Redis', this.lastError || err);
        }
        first = false;
        this.started = true;
        const every = (ms, fn) => {
            const timer = setInterval(fn, ms);
            timer.unref();
            this.timers.push(timer);
        };
        every(this.timings.refreshMs, () => this._refreshPresence());
        every(this.timings.sweepMs, () => this._sweep());
    }

    async close() {
        if (this.closed) return;
        this.closed = true;
        for (const timer of this.timers) clearInterval(timer);
        await Promise.all(
            [this.redis, this.sub].map((client) =>
                client.status === 'ready' ? client.quit().catch(() => client.disconnect()) : client.disconnect(),
            ),
        );
    }

    // Whether both connections are up now (no round trip).
    get available() {
        return this.redis.status === 'ready' && this.sub.status === 'ready';
    }

    // Resolves to true when Redis answers now.
    async healthy() {
        if (this.redis.status !== 'ready' || this.sub.status !== 'ready') return false;
        try {
            return (await this.redis.ping()) === 'PONG';
        } catch {
            return false;
        }
    }

    // Resolves (once Redis confirms, when it is there) to a function that ends the subscription.
    async subscribe(accountId, listener) {
        let set = this.listeners.get(accountId);
        const first = !set;
        if (first) {
            set = new Set();
            this.listeners.set(accountId, set);
        }
        set.add(listener);
        if (first && this.sub.status === 'ready') {
            await this.sub.subscribe(this._channel(accountId)).catch((err) => this._lost(err));
        }
        return async () => {
            set.delete(listener);
            if (set.size > 0 || this.listeners.get(accountId) !== set) return;
            this.listeners.delete(accountId);
            // Issued before any await, so it reaches Redis before a later subscription of the account.
            if (this.sub.status === 'ready') await this.sub.unsubscribe(this._channel(accountId)).catch(() => {});
        };
    }

    // Best effort, like any delivery: while Redis is away events are dropped (and said so once).
    async publish(accountId, event) {
        const channel = this._channel(accountId);
        const message = encodeEvent(event);
        try {
            if (event.kind === 'hostStatus') {
                const presence = this._presenceKey(accountId, event.hostId);
                await this.redis.relayPublishStatus(presence, channel, message, event.online ? '1' : '0');
            } else {
                await this.redis.publish(channel, message);
            }
        } catch (err) {
            this._lost(err);
        }
    }

    async hostOnline(accountId, { hostId, name, connectedAt, connectionId }) {
        const key = this._presenceKey(accountId, hostId);
        const entry = { accountId, hostId, name, connectedAt, connectionId };
        const index = this._indexKey(accountId);
        const result = await this._call(() => this.redis.relayHostOnline(key, index, ...this._presenceArgs(entry)));
        this.localHosts.set(key, entry);
        return result === 1;
    }

    // A failure here leaves the hash to lapse; the sweep then announces the host offline.
    async hostOffline(accountId, hostId, connectionId) {
        const key = this._presenceKey(accountId, hostId);
        if (this.localHosts.get(key)?.connectionId === connectionId) this.localHosts.delete(key);
        try {
            return (await this.redis.relayHostOffline(key, this._indexKey(accountId), connectionId, hostId)) === 1;
        } catch (err) {
            this._lost(err);
            return false;
        }
    }

    async hosts(accountId) {
        const flat = await this._call(() =>
            this.redis.relayHostFields(this._indexKey(accountId), this._presencePrefix(accountId), 'name', 'connectedAt'),
        );
        const hosts = [];
        for (let i = 0; i < flat.length; i += 3) hosts.push({ hostId: flat[i], name: flat[i + 1], connectedAt: flat[i + 2] });
        return hosts.sort((a, b) => (a.connectedAt < b.connectedAt ? -1 : a.connectedAt > b.connectedAt ? 1 : 0));
    }

    // Keeps a host's last snapshot, whatever the hub made of it (plain values and Buffers), in the
    // serialisation Node itself uses between processes.
    async saveSnapshot(accountId, hostId, connectionId, kept) {
        try {
            await this.redis.relaySaveSnapshot(this._presenceKey(accountId, hostId), connectionId, v8.serialize(kept));
        } catch (err) {
            this._lost(err);
        }
    }

    async lastSnapshots(accountId) {
        const index = this._indexKey(accountId);
        const prefix = this._presencePrefix(accountId);
        const flat = await this._call(() => this.redis.relayHostFieldsBuffer(index, prefix, 'connectedAt', 'snapshot'));
        const rows = [];
        for (let i = 0; i < flat.length; i += 3) {
            if (flat[i + 2].length === 0) continue;
            try {
                rows.push({ connectedAt: flat[i + 1].toString(), kept: v8.deserialize(flat[i + 2]) });
            } catch {
                // Written by a newer Node during an upgrade of the instances: the next snapshot replaces it.
            }
        }
        return rows.sort((a, b) => (a.connectedAt < b.connectedAt ? -1 : 1)).map((r) => r.kept);
    }

    _channel(accountId) {
        return `${this.prefix}account:${accountId}`;
    }

    _indexKey(accountId) {
        return `${this.prefix}{${accountId}}:hosts`;
    }

    _presencePrefix(accountId) {
        return `${this.prefix}{${accountId}}:host:`;
    }

    _presenceKey(accountId, hostId) {
        return this._presencePrefix(accountId) + hostId;
    }

    _presenceArgs({ hostId, name, connectedAt, connectionId }) {
        const offline = encodeEvent({
            kind: 'hostStatus',
            hostId,
            online: false,
            data: hostStatusMessage({ hostId, name, online: false }),
        });
        return [connectionId, name, connectedAt, this.instanceId, this.timings.ttlMs, this.timings.indexTtlMs, hostId, offline];
    }

    async _call(command) {
        try {
            return await command();
        } catch (err) {
            this._lost(err);
            throw new ServiceUnavailableError('Redis', err);
        }
    }

    _onMessage(channel, message) {
        const accountId = channel.startsWith(this.prefix + 'account:') ? channel.slice(this.prefix.length + 8) : null;
        const set = accountId && this.listeners.get(accountId);
        if (!set) return;
        const event = decodeEvent(message);
        if (!event) return;
        for (const listener of [...set]) listener(event);
    }

    // Keeps the hashes of the hosts linked here alive, writes back any Redis lost, and lets go of
    // links that another instance took over while their event could not reach us.
    _refreshPresence() {
        if (this.refreshing || this.closed || this.redis.status !== 'ready') return;
        this.refreshing = Promise.all(
            [...this.localHosts].map(async ([key, entry]) => {
                const online = encodeEvent({
                    kind: 'hostStatus',
                    hostId: entry.hostId,
                    online: true,
                    data: hostStatusMessage({ ...entry, online: true }),
                });
                const result = await this.redis.relayHostRefresh(
                    key,
                    this._indexKey(entry.accountId),
                    ...this._presenceArgs(entry),
                    online,
                    this._channel(entry.accountId),
                );
                if (result === 0 && this.localHosts.get(key) === entry) {
                    this.localHosts.delete(key);
                    this._deliverLocally(entry.accountId, { kind: 'hostReplaced', hostId: entry.hostId, connectionId: null });
                }
            }),
        )
            .catch((err) => this._lost(err))
            .finally(() => {
                this.refreshing = null;
            });
    }

    _sweep() {
        if (this.sweeping || this.closed || this.redis.status !== 'ready') return;
        this.sweeping = Promise.all(
            [...this.listeners.keys()].map((accountId) =>
                this.redis.relayReap(this._indexKey(accountId), this._presencePrefix(accountId), this._channel(accountId)),
            ),
        )
            .catch((err) => this._lost(err))
            .finally(() => {
                this.sweeping = null;
            });
    }

    _resubscribe() {
        const channels = [...this.listeners.keys()].map((id) => this._channel(id));
        if (channels.length > 0) this.sub.subscribe(...channels).catch((err) => this._lost(err));
    }

    _deliverLocally(accountId, event) {
        for (const listener of [...(this.listeners.get(accountId) || [])]) listener(event);
    }

    _lost(err) {
        // Before the start has succeeded, the start's own failure says it all.
        if (!this.started) {
            if (err && err.code !== 'connection closed') this.lastError = err;
            return;
        }
        if (this.degraded || this.closed) return;
        this.degraded = true;
        this.log.error(`Redis unavailable (${describe(err)}); relaying between instances waits for it`);
    }

    _restored() {
        if (!this.degraded || this.redis.status !== 'ready' || this.sub.status !== 'ready') return;
        this.degraded = false;
        this.log.info('Redis reachable again');
    }
}

module.exports = { RedisRelayBus, presenceTimings, encodeEvent, decodeEvent };
