'use strict';
// The relay's sockets: hosts (computers running Velomar) and companions (phones, the web page) of
// each account. Everything that crosses from one socket to another goes through the bus, so the
// sockets of one account may later live in different processes.
const crypto = require('node:crypto');
const { WebSocket } = require('ws');
const { TokenBucket } = require('../limits/rateLimiter');
const { parseHostSnapshot, parseCompanionCommand, commandForHost, hostStatusMessage } = require('./messages');
const { IconTable, encodeSnapshot, packSnapshot, unpackSnapshot } = require('./keptSnapshots');
const texts = require('../texts');

const DEFAULT_LIMITS = Object.freeze({
    maxSockets: 1000,
    hostsPerAccount: 10,
    companionsPerAccount: 20,
    maxBufferedBytes: 4 * 1024 * 1024,
    commandsPerSecond: 10,
    // A host refreshes every 3 s, plus once shortly after each command it carries out.
    snapshotsPerSecond: 2,
    snapshotBurst: 10,
    // An unchanged agent list is forwarded again only after this long.
    snapshotRepeatMs: 30000,
    heartbeatMs: 30000,
    // Events that arrive while a new companion is still being sent its first messages.
    maxPendingEvents: 256,
});

const CLOSE_REPLACED = 4000;
const CLOSE_GOING_AWAY = 1001;
const CLOSE_TRY_AGAIN_LATER = 1013;
// A socket told to close gets this long to finish the closing handshake.
const CLOSE_GRACE_MS = 5000;

// Same computer name on the same account, same hostId: a companion keeps its view of a host across
// the host's reconnections.
function hostIdFor(accountId, name) {
    return 'h_' + crypto.createHash('sha256').update(`${accountId}\n${name}`).digest('base64url').slice(0, 16);
}

// Event data may come as text or bytes; one encoding serves every socket it goes to.
function asBytes(data) {
    return typeof data === 'string' ? Buffer.from(data) : data;
}

function shortId(accountId) {
    return String(accountId).slice(0, 8);
}

class RelayHub {
    constructor({ bus, log, limits = {}, now = Date.now }) {
        this.bus = bus;
        this.log = log;
        this.limits = { ...DEFAULT_LIMITS, ...limits };
        this.now = now;
        this.links = new Set();
        this.accounts = new Map(); // accountId -> {hosts: Map hostId -> link, companions: Set, unsubscribe: Promise}
        this.pending = new Map(); // accountId -> {companions: number, hosts: string[]} not yet attached
        this.pendingTotal = 0;
        this.heartbeat = null;
        this.icons = new IconTable();
        this.detaching = new Set(); // bus updates of links that closed, not finished yet
    }

    get socketCount() {
        return this.links.size;
    }

    start() {
        if (this.heartbeat) return;
        this.heartbeat = setInterval(() => this._beat(), this.limits.heartbeatMs);
        this.heartbeat.unref();
    }

    // Decides, before the WebSocket upgrade completes, whether this account may open one more
    // socket of this role. Resolves to {reservation} to pass to attach() (or to release()), or to
    // {status, error} for the HTTP refusal.
    async reserve(account, role, name) {
        if (this.links.size + this.pendingTotal >= this.limits.maxSockets) {
            return { status: 503, error: texts.tooManyConnections };
        }
        // A shared bus that is away could not set the link up: say so before the upgrade.
        if (this.bus.available === false) return { status: 503, error: texts.unavailable };
        const hostId = role === 'host' ? hostIdFor(account.id, name) : null;
        const pending = this.pending.get(account.id) || { companions: 0, hosts: [] };
        this.pending.set(account.id, pending);
        if (role === 'host') pending.hosts.push(hostId);
        else pending.companions++;
        this.pendingTotal++;
        let released = false;
        const reservation = {
            account,
            role,
            name,
            hostId,
            release: () => {
                if (released) return;
                released = true;
                this.pendingTotal--;
                if (role === 'host') pending.hosts.splice(pending.hosts.indexOf(hostId), 1);
                else pending.companions--;
                if (pending.companions === 0 && pending.hosts.length === 0 && this.pending.get(account.id) === pending) {
                    this.pending.delete(account.id);
                }
            },
        };
        let allowed;
        if (role === 'host') {
            // A link with a name already online replaces it, so it does not count.
            const online = (await this.bus.hosts(account.id)).map((h) => h.hostId);
            const others = new Set([...online, ...pending.hosts].filter((id) => id !== hostId));
            allowed = others.size < this.limits.hostsPerAccount;
        } else {
            const local = this.accounts.get(account.id)?.companions.size || 0;
            allowed = local + pending.companions <= this.limits.companionsPerAccount;
        }
        if (!allowed) {
            reservation.release();
            return { status: 429, error: texts.tooManyConnections };
        }
        return { reservation };
    }

    // Takes over an upgraded socket.
    attach(ws, reservation) {
        reservation.release();
        const { account, role, name, hostId } = reservation;
        const link = {
            ws,
            accountId: account.id,
            role,
            hostId,
            name,
            connectionId: crypto.randomUUID(),
            connectedAt: new Date(this.now()).toISOString(),
            alive: true,
            closing: false,
            closeTimer: null,
            ready: null,
            // companions: events held back until the first messages are out
            delivering: false,
            held: [],
            // hosts: a digest of the agent list last forwarded, and when
            lastAgentsDigest: null,
            lastForwardedAt: 0,
            bucket:
                role === 'host'
                    ? new TokenBucket({ rate: this.limits.snapshotsPerSecond, burst: this.limits.snapshotBurst, now: this.now })
                    : new TokenBucket({ rate: this.limits.commandsPerSecond, burst: this.limits.commandsPerSecond, now: this.now }),
        };
        this.links.add(link);
        // ws reports protocol errors (such as an oversized message) here and closes the socket itself.
        ws.on('error', () => {});
        ws.on('pong', () => {
            link.alive = true;
        });
        ws.on('close', (code) => {
            clearTimeout(link.closeTimer);
            const detached = this._detach(link, code)
                .catch((err) => this.log.error(`relay: detach failed (${err.message})`))
                .finally(() => this.detaching.delete(detached));
            this.detaching.add(detached);
        });
        ws.on('message', (data) => {
            // Over its budget a message is dropped at once, not held in the queue below.
            if (link.closing || !link.bucket.take()) return;
            // Messages are handled in order, and only once the link is registered.
            link.ready = link.ready.then(() => this._onMessage(link, data)).catch((err) => {
                this.log.error(`relay: message handling failed (${err.message})`);
            });
        });
        const state = this._accountState(account.id);
        if (role === 'host') {
            link.ready = this._attachHost(link, state);
            this.log.info(`host connected (account ${shortId(account.id)}, host ${hostId})`);
        } else {
            link.ready = this._attachCompanion(link, state);
            this.log.info(`companion connected (account ${shortId(account.id)})`);
        }
        link.ready = link.ready.catch((err) => {
            this.log.error(`relay: link setup failed (${err.message})`);
            this._close(link, 1011, 'internal error');
        });
    }

    // Tells every socket the service is going away (or restarting: `code`); resolves when all are
    // closed and the bus knows, forcing sockets that have not finished after `graceMs`.
    async closeAll(graceMs = 2000, code = CLOSE_GOING_AWAY) {
        clearInterval(this.heartbeat);
        this.heartbeat = null;
        for (const link of this.links) this._close(link, code, 'server shutting down');
        const deadline = Date.now() + graceMs;
        while (this.links.size > 0 && Date.now() < deadline) {
            await new Promise((resolve) => setTimeout(resolve, 20));
        }
        for (const link of this.links) link.ws.terminate();
        while (this.links.size > 0) await new Promise((resolve) => setTimeout(resolve, 5));
        // Other instances' companions learn that these hosts went.
        await Promise.all([...this.detaching]);
    }

    _accountState(accountId) {
        let state = this.accounts.get(accountId);
        if (!state) {
            state = { hosts: new Map(), companions: new Set(), unsubscribe: null };
            state.unsubscribe = this.bus.subscribe(accountId, (event) => this._deliver(accountId, event));
            this.accounts.set(accountId, state);
        }
        return state;
    }

    async _attachHost(link, state) {
        // Subscribed first: a command sent as soon as the host shows online must find it.
        await state.unsubscribe;
        const previous = state.hosts.get(link.hostId);
        state.hosts.set(link.hostId, link);
        if (previous) this._close(previous, CLOSE_REPLACED, 'replaced by a newer link');
        const cameOnline = await this.bus.hostOnline(link.accountId, {
            hostId: link.hostId,
            name: link.name,
            connectedAt: link.connectedAt,
            connectionId: link.connectionId,
        });
        // A link of this host held elsewhere closes too.
        await this.bus.publish(link.accountId, {
            kind: 'hostReplaced',
            hostId: link.hostId,
            connectionId: link.connectionId,
        });
        this._send(link, JSON.stringify({ type: 'hostConnected', hostId: link.hostId, name: link.name }));
        if (cameOnline) await this._publishHostStatus(link, true);
    }

    async _attachCompanion(link, state) {
        link.delivering = true;
        state.companions.add(link);
        // Subscribed before reading presence: nothing published after the read is missed.
        await state.unsubscribe;
        const hosts = await this.bus.hosts(link.accountId);
        const snapshots = await this.bus.lastSnapshots(link.accountId);
        this._send(link, JSON.stringify({ type: 'clientConnected', hosts }));
        for (const kept of snapshots) this._send(link, unpackSnapshot(kept));
        link.delivering = false;
        for (const data of link.held.splice(0)) this._send(link, data);
    }

    async _detach(link, code) {
        this.links.delete(link);
        const state = this.accounts.get(link.accountId);
        if (!state) return;
        if (link.role === 'host') {
            this.log.info(`host disconnected (account ${shortId(link.accountId)}, host ${link.hostId}, code ${code})`);
            if (state.hosts.get(link.hostId) === link) {
                state.hosts.delete(link.hostId);
                // Wait for registration to finish, or a late hostOnline would resurrect the host.
                await link.ready;
                if (await this.bus.hostOffline(link.accountId, link.hostId, link.connectionId)) {
                    await this._publishHostStatus(link, false);
                }
            }
        } else {
            this.log.info(`companion disconnected (account ${shortId(link.accountId)}, code ${code})`);
            state.companions.delete(link);
        }
        if (state.hosts.size === 0 && state.companions.size === 0 && this.accounts.get(link.accountId) === state) {
            this.accounts.delete(link.accountId);
            const unsubscribe = await state.unsubscribe;
            await unsubscribe();
        }
    }

    _publishHostStatus(link, online) {
        return this.bus.publish(link.accountId, {
            kind: 'hostStatus',
            hostId: link.hostId,
            online,
            data: hostStatusMessage({ hostId: link.hostId, name: link.name, online, connectedAt: link.connectedAt }),
        });
    }

    async _onMessage(link, data) {
        if (link.closing) return;
        if (link.role === 'host') await this._onHostMessage(link, data);
        else await this._onCompanionMessage(link, data.toString('utf8'));
    }

    async _onHostMessage(link, bytes) {
        const parsed = parseHostSnapshot(bytes);
        if (!parsed) return;
        const now = this.now();
        const snapshot = {
            timestamp: parsed.timestamp ?? now / 1000,
            agents: parsed.agents,
            hostId: link.hostId,
            hostName: link.name,
        };
        // A phone should not pay for the same list every 3 s. A digest of the list is enough to
        // tell.
        const digest = crypto.createHash('sha256').update(parsed.agentsBytes).digest('base64');
        const forward = digest !== link.lastAgentsDigest || now - link.lastForwardedAt >= this.limits.snapshotRepeatMs;
        // Encoded once for every companion.
        const data = forward ? encodeSnapshot(snapshot, parsed.agentsBytes) : null;
        // The newest snapshot is kept, forwarded or not.
        await this.bus.saveSnapshot(link.accountId, link.hostId, link.connectionId, packSnapshot(snapshot, this.icons));
        if (!forward) return;
        link.lastAgentsDigest = digest;
        link.lastForwardedAt = now;
        await this.bus.publish(link.accountId, { kind: 'snapshot', hostId: link.hostId, data });
    }

    async _onCompanionMessage(link, text) {
        const command = parseCompanionCommand(text);
        if (!command) return;
        await this.bus.publish(link.accountId, {
            kind: 'command',
            hostId: command.hostId ?? null,
            data: commandForHost(command, this.now()),
        });
    }

    // Hands a bus event of this account to the sockets held here.
    _deliver(accountId, event) {
        const state = this.accounts.get(accountId);
        if (!state) return;
        switch (event.kind) {
            case 'snapshot':
            case 'hostStatus': {
                const data = asBytes(event.data);
                for (const companion of state.companions) this._sendToCompanion(companion, data);
                break;
            }
            case 'command': {
                const data = asBytes(event.data);
                for (const host of state.hosts.values()) {
                    if (event.hostId === null || host.hostId === event.hostId) this._send(host, data);
                }
                break;
            }
            case 'hostReplaced': {
                const host = state.hosts.get(event.hostId);
                if (host && host.connectionId !== event.connectionId) {
                    state.hosts.delete(event.hostId);
                    this._close(host, CLOSE_REPLACED, 'replaced by a newer link');
                }
                break;
            }
            default:
                break;
        }
    }

    _sendToCompanion(link, data) {
        if (!link.delivering) {
            this._send(link, data);
        } else if (link.held.length < this.limits.maxPendingEvents) {
            link.held.push(data);
        } else {
            this._close(link, CLOSE_TRY_AGAIN_LATER, 'too much unsent data');
        }
    }

    // Sends one text message, unless the peer has stopped reading: a socket whose unsent data
    // would pass the limit is closed rather than allowed to hold more memory.
    _send(link, data) {
        const { ws } = link;
        if (link.closing || ws.readyState !== WebSocket.OPEN) return;
        const size = typeof data === 'string' ? Buffer.byteLength(data) : data.length;
        if (ws.bufferedAmount + size > this.limits.maxBufferedBytes) {
            this.log.info(`closing a ${link.role} link that does not read (account ${shortId(link.accountId)})`);
            this._close(link, CLOSE_TRY_AGAIN_LATER, 'too much unsent data');
            return;
        }
        ws.send(data, { binary: false });
    }

    _close(link, code, reason) {
        if (link.closing) return;
        link.closing = true;
        link.ws.close(code, reason);
        // A peer that does not answer the close (or does not read at all) is cut off.
        link.closeTimer = setTimeout(() => link.ws.terminate(), CLOSE_GRACE_MS);
        link.closeTimer.unref();
    }

    _beat() {
        for (const link of this.links) {
            if (!link.alive) {
                this.log.info(`dropping a ${link.role} link that stopped answering (account ${shortId(link.accountId)})`);
                link.ws.terminate();
                continue;
            }
            link.alive = false;
            if (link.ws.readyState === WebSocket.OPEN) link.ws.ping();
        }
    }
}

module.exports = { RelayHub, hostIdFor, DEFAULT_LIMITS };
