'use strict';
// The shared engines behind the store, bus and rate-limit interfaces, against a real PostgreSQL
// and a real redis-server that this file starts and stops. Each contract runs as a table over the
// embedded engine and the shared one, so both keep meaning the same thing to the routes and hub.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const Redis = require('ioredis');
const { startEngines, freePort, sleep, SKIP_NOTE } = require('./engines');
const { tempDir, captureLog } = require('../helpers');
const { FileAccountStore } = require('../../src/store/fileStore');
const { PgAccountStore } = require('../../src/store/pgStore');
const { MIGRATIONS } = require('../../src/store/migrations');
const { LocalRelayBus } = require('../../src/relay/localBus');
const { RedisRelayBus } = require('../../src/relay/redisBus');
const { MemoryRateLimiter } = require('../../src/limits/rateLimiter');
const { RedisRateLimiter } = require('../../src/limits/redisRateLimiter');
const { ServiceUnavailableError } = require('../../src/errors');

const LIMIT = { timeout: 60000 };

let engines;
test.before(async () => {
    engines = await startEngines();
});
test.after(async () => {
    await engines?.stop();
});

function needs(t, ...names) {
    const missing = names.map((n) => engines.whyNot[n]).filter(Boolean);
    if (missing.length > 0) {
        t.skip(`${missing.join('; ')}: ${SKIP_NOTE}`);
        return false;
    }
    return true;
}

const digest = () => crypto.randomBytes(32).toString('hex');
const HASH = '$scrypt$ln=10,r=8,p=1$c2FsdHNhbHRzYWx0c2FsdA==$' + 'a'.repeat(86) + '==';

// Each kind of store, opened fresh; `reopen` gives a second store on the same data.
const STORES = [
    ['file', 'pg', async (t) => {
        const dir = tempDir(t);
        const open = async () => {
            const store = new FileAccountStore({ dir, log: captureLog() });
            await store.open();
            t.after(() => store.close());
            return store;
        };
        return { store: await open(), reopen: open };
    }],
    ['PostgreSQL', 'pg', async (t) => {
        const url = await engines.pg.createDatabase();
        const open = async () => {
            const store = new PgAccountStore({ url, log: captureLog() });
            await store.open();
            t.after(() => store.close());
            return store;
        };
        return { store: await open(), reopen: open, url };
    }],
];

test('account stores: accounts, token digests, the 20-token limit, and a reopen keeps them', LIMIT, async (t) => {
    for (const [name, engine, make] of STORES) {
        await t.test(name, async (t) => {
            if (name !== 'file' && !needs(t, engine)) return;
            const { store, reopen } = await make(t);
            const created = await store.createAccount('ada@example.com', HASH);
            assert.equal(created.email, 'ada@example.com');
            assert.equal(await store.createAccount('ada@example.com', HASH), null, 'an address is taken once');
            assert.deepEqual(await store.findAccountByEmail('ada@example.com'), { id: created.id, email: 'ada@example.com', passwordHash: HASH });
            assert.equal(await store.findAccountByEmail('bob@example.com'), null);

            const digests = Array.from({ length: 22 }, digest);
            for (const d of digests) await store.addToken(created.id, d);
            const found = await Promise.all(digests.map((d) => store.findAccountByToken(d)));
            assert.deepEqual(found.map(Boolean), [false, false, ...Array(20).fill(true)], 'the two oldest are gone');
            assert.deepEqual(found[2], { id: created.id, email: 'ada@example.com' });
            assert.equal(await store.revokeToken(digests[5]), true);
            assert.equal(await store.revokeToken(digests[5]), false);
            assert.equal(await store.findAccountByToken(digests[5]), null);
            await assert.rejects(store.addToken(crypto.randomUUID(), digest()), /no such account/);

            await store.flush();
            const again = await reopen();
            assert.deepEqual(await again.findAccountByToken(digests[21]), { id: created.id, email: 'ada@example.com' });
            assert.equal(await again.findAccountByToken(digests[5]), null);
            assert.equal((await again.findAccountByEmail('ada@example.com')).passwordHash, HASH);
        });
    }
});

test('PostgreSQL: instances starting together apply each migration once; a newer schema is refused', LIMIT, async (t) => {
    if (!needs(t, 'pg')) return;
    const url = await engines.pg.createDatabase();
    const stores = Array.from({ length: 4 }, () => new PgAccountStore({ url, log: captureLog() }));
    t.after(() => Promise.all(stores.map((s) => s.close())));
    await Promise.all(stores.map((s) => s.open()));
    const { rows } = await engines.pg.query('SELECT version FROM relay_schema_migrations ORDER BY version', [], url.split('/').pop());
    assert.deepEqual(rows.map((r) => r.version), MIGRATIONS.map((m) => m.version));
    // Usable after all that: the tables are there once.
    assert.ok(await stores[3].createAccount('after@example.com', HASH));

    await engines.pg.query("INSERT INTO relay_schema_migrations (version, name) VALUES (999, 'from a newer relay')", [], url.split('/').pop());
    const old = new PgAccountStore({ url, log: captureLog() });
    t.after(() => old.close());
    await assert.rejects(old.open(), /schema is at version 999/);
});

test('PostgreSQL: racing registrations of one address on several instances give one account', LIMIT, async (t) => {
    if (!needs(t, 'pg')) return;
    const url = await engines.pg.createDatabase();
    const stores = Array.from({ length: 3 }, () => new PgAccountStore({ url, log: captureLog() }));
    t.after(() => Promise.all(stores.map((s) => s.close())));
    await Promise.all(stores.map((s) => s.open()));
    for (let round = 0; round < 10; round++) {
        const email = `race${round}@example.com`;
        const results = await Promise.all(stores.flatMap((s) => [s.createAccount(email, HASH), s.createAccount(email, HASH)]));
        assert.equal(results.filter(Boolean).length, 1, `round ${round}`);
    }
    // Logins racing on several instances keep the 20-token limit exact.
    const account = await stores[0].createAccount('tokens@example.com', HASH);
    await Promise.all(Array.from({ length: 45 }, (_, i) => stores[i % 3].addToken(account.id, digest())));
    const { rows } = await engines.pg.query('SELECT count(*)::int AS n FROM relay_tokens', [], url.split('/').pop());
    assert.equal(rows[0].n, 20);
});

test('PostgreSQL: the pool never holds more connections than its size, and queued queries still finish', LIMIT, async (t) => {
    if (!needs(t, 'pg')) return;
    const url = await engines.pg.createDatabase();
    const database = url.split('/').pop();
    const store = new PgAccountStore({ url, log: captureLog(), poolSize: 3 });
    t.after(() => store.close());
    await store.open();
    const account = await store.createAccount('pool@example.com', HASH);
    const d = digest();
    await store.addToken(account.id, d);

    // Hold every reader back with a lock, so the queries pile up inside the pool.
    const { Client } = require('pg');
    const blocker = new Client({ connectionString: url });
    await blocker.connect();
    t.after(() => blocker.end());
    await blocker.query('BEGIN');
    await blocker.query('LOCK TABLE relay_tokens IN ACCESS EXCLUSIVE MODE');
    const lookups = Array.from({ length: 20 }, () => store.findAccountByToken(d));
    let waiting = 0;
    for (let i = 0; i < 50 && waiting < 3; i++) {
        await sleep(50);
        const { rows } = await engines.pg.query(
            "SELECT count(*)::int AS n FROM pg_stat_activity WHERE datname = $1 AND application_name = 'velomar-relay'",
            [database],
        );
        waiting = rows[0].n;
    }
    await sleep(200);
    const { rows } = await engines.pg.query(
        "SELECT count(*)::int AS n FROM pg_stat_activity WHERE datname = $1 AND application_name = 'velomar-relay'",
        [database],
    );
    assert.equal(rows[0].n, 3);
    await blocker.query('COMMIT');
    const results = await Promise.all(lookups);
    assert.ok(results.every((r) => r && r.id === account.id));
});

test('PostgreSQL out of reach: a clear "unavailable" error, never a hang', LIMIT, async (t) => {
    const port = await freePort();
    const store = new PgAccountStore({ url: `postgres://postgres@127.0.0.1:${port}/postgres`, log: captureLog() });
    await assert.rejects(store.open(), ServiceUnavailableError);
});

// Buses: for Redis, A and B are two instances sharing one server; in-process they are one bus.
const BUSES = [
    ['in process', null, async () => {
        const bus = new LocalRelayBus();
        return { a: bus, b: bus };
    }],
    ['Redis, two instances', 'redis', async (t) => {
        const url = engines.redis.url();
        const make = async () => {
            const bus = new RedisRelayBus({ url, log: captureLog(), offlineAfterMs: 60000 });
            await bus.start();
            t.after(() => bus.close());
            return bus;
        };
        return { a: await make(), b: await make() };
    }],
];

function collector() {
    const events = [];
    const waiters = [];
    const listener = (event) => {
        events.push(event);
        for (const w of waiters.splice(0)) w();
    };
    // Resolves once `n` events arrived in all (a failing test names what did arrive).
    listener.count = async (n, timeoutMs = 5000) => {
        const deadline = Date.now() + timeoutMs;
        while (events.length < n) {
            if (Date.now() > deadline) throw new Error(`${events.length} of ${n} events: ${JSON.stringify(events).slice(0, 300)}`);
            await new Promise((resolve) => {
                waiters.push(resolve);
                setTimeout(resolve, 50);
            });
        }
        return events;
    };
    listener.events = events;
    return listener;
}

test('buses: delivery to every subscriber of the account, presence, and snapshots of the current link only', LIMIT, async (t) => {
    for (const [name, engine, make] of BUSES) {
        await t.test(name, async (t) => {
            if (engine && !needs(t, engine)) return;
            const { a, b } = await make(t);
            const account = crypto.randomUUID();
            const other = crypto.randomUUID();
            const onA = collector();
            const onB = collector();
            const onOther = collector();
            const unsubscribeA = await a.subscribe(account, onA);
            await b.subscribe(account, onB);
            await b.subscribe(other, onOther);

            const sent = Array.from({ length: 5 }, (_, i) => ({ kind: 'snapshot', hostId: 'h_x', data: `{"n":${i}}` }));
            for (const event of sent) await b.publish(account, event);
            assert.deepEqual((await onA.count(5)).map((e) => String(e.data)), sent.map((e) => e.data), 'in order, on the other instance');
            await onB.count(5);

            assert.equal(await a.hostOnline(account, { hostId: 'h_1', name: 'Studio', connectedAt: '2026-01-01T00:00:00.000Z', connectionId: 'c1' }), true);
            assert.equal(await b.hostOnline(account, { hostId: 'h_2', name: 'Laptop', connectedAt: '2026-01-01T00:00:05.000Z', connectionId: 'c2' }), true);
            assert.deepEqual(await b.hosts(account), [
                { hostId: 'h_1', name: 'Studio', connectedAt: '2026-01-01T00:00:00.000Z' },
                { hostId: 'h_2', name: 'Laptop', connectedAt: '2026-01-01T00:00:05.000Z' },
            ]);
            // A newer link of h_1 on the other instance: still online, not "came online" again.
            assert.equal(await b.hostOnline(account, { hostId: 'h_1', name: 'Studio', connectedAt: '2026-01-01T00:00:09.000Z', connectionId: 'c3' }), false);
            // Kept as the hub packs them: bytes and shared icon texts.
            const kept = (text) => ({ head: Buffer.from(text), icons: ['QUJD', null] });
            await a.saveSnapshot(account, 'h_1', 'c1', kept('{"stale":true}'));
            await b.saveSnapshot(account, 'h_1', 'c3', kept('{"h":1}'));
            await a.saveSnapshot(account, 'h_2', 'c2', kept('{"h":2}'));
            const byHead = (list) => list.sort((x, y) => x.head.toString().localeCompare(y.head.toString()));
            assert.deepEqual(byHead(await a.lastSnapshots(account)), [kept('{"h":1}'), kept('{"h":2}')]);
            assert.equal(await a.hostOffline(account, 'h_1', 'c1'), false, 'the replaced link does not take the host down');
            assert.equal(await b.hostOffline(account, 'h_1', 'c3'), true);
            assert.deepEqual((await a.hosts(account)).map((h) => h.hostId), ['h_2']);
            assert.deepEqual(await a.lastSnapshots(account), [kept('{"h":2}')]);
            assert.deepEqual(await a.hosts(other), []);

            await unsubscribeA();
            await b.publish(account, { kind: 'command', hostId: null, data: '{"last":true}' });
            await onB.count(6);
            await sleep(100);
            assert.equal(onA.events.length, 5, 'nothing after unsubscribing');
            assert.equal(onOther.events.length, 0, 'accounts never see each other');
        });
    }
});

test('Redis: a crashed instance\'s hosts are announced offline once, by whichever instance sweeps first', LIMIT, async (t) => {
    if (!needs(t, 'redis')) return;
    const url = engines.redis.url();
    const offlineAfterMs = 2000;
    const make = async () => {
        const bus = new RedisRelayBus({ url, log: captureLog(), offlineAfterMs });
        await bus.start();
        t.after(() => bus.close());
        return bus;
    };
    const [crashed, b, c] = await Promise.all([make(), make(), make()]);
    const account = crypto.randomUUID();
    const onB = collector();
    const onC = collector();
    await b.subscribe(account, onB);
    await c.subscribe(account, onC);
    await crashed.hostOnline(account, { hostId: 'h_gone', name: 'Gone', connectedAt: '2026-01-01T00:00:00.000Z', connectionId: 'c1' });
    await b.hostOnline(account, { hostId: 'h_stays', name: 'Stays', connectedAt: '2026-01-01T00:00:01.000Z', connectionId: 'c2' });
    // Its process dies: no more refreshes, nothing cleaned up.
    crashed.closed = true;
    for (const timer of crashed.timers) clearInterval(timer);
    crashed.redis.disconnect();
    crashed.sub.disconnect();

    const [event] = await onB.count(1, 3 * offlineAfterMs);
    assert.deepEqual(JSON.parse(event.data), { type: 'hostStatus', hostId: 'h_gone', name: 'Gone', online: false });
    await onC.count(1);
    // Several sweeps later: still one announcement each, and the live host was never touched.
    await sleep(offlineAfterMs);
    assert.equal(onB.events.length, 1);
    assert.equal(onC.events.length, 1);
    assert.deepEqual((await c.hosts(account)).map((h) => h.hostId), ['h_stays']);
});

test('Redis: presence written again after Redis lost it; a link taken over elsewhere is let go', LIMIT, async (t) => {
    if (!needs(t, 'redis')) return;
    const url = engines.redis.url();
    const make = async () => {
        const bus = new RedisRelayBus({ url, log: captureLog(), offlineAfterMs: 2000 });
        await bus.start();
        t.after(() => bus.close());
        return bus;
    };
    const [a, b] = await Promise.all([make(), make()]);
    const account = crypto.randomUUID();
    const onA = collector();
    const onB = collector();
    await a.subscribe(account, onA);
    await b.subscribe(account, onB);
    await a.hostOnline(account, { hostId: 'h_1', name: 'Studio', connectedAt: '2026-01-01T00:00:00.000Z', connectionId: 'c1' });

    const admin = new Redis(url);
    t.after(() => admin.disconnect());
    await admin.flushdb();
    assert.deepEqual(await b.hosts(account), []);
    const [back] = await onB.count(1);
    assert.deepEqual(JSON.parse(back.data), { type: 'hostStatus', hostId: 'h_1', name: 'Studio', online: true, connectedAt: '2026-01-01T00:00:00.000Z' });
    assert.deepEqual((await b.hosts(account)).map((h) => h.hostId), ['h_1']);

    // B takes the host over while A misses the event that says so: A's next refresh finds out.
    await b.hostOnline(account, { hostId: 'h_1', name: 'Studio', connectedAt: '2026-01-01T00:00:09.000Z', connectionId: 'c2' });
    const replaced = await onA.count(2);
    assert.deepEqual(
        replaced.filter((e) => e.kind === 'hostReplaced').map(({ kind, hostId }) => ({ kind, hostId })),
        [{ kind: 'hostReplaced', hostId: 'h_1' }],
    );
    assert.equal(replaced.find((e) => e.kind === 'hostReplaced').connectionId, null, 'no link of A matches: it closes');
    // A no longer keeps the host alive, and B's link stays.
    await sleep(1200);
    assert.deepEqual(await a.hosts(account), [{ hostId: 'h_1', name: 'Studio', connectedAt: '2026-01-01T00:00:09.000Z' }]);
});

test('Redis: a host status that no longer holds is not announced', LIMIT, async (t) => {
    if (!needs(t, 'redis')) return;
    const url = engines.redis.url();
    const a = new RedisRelayBus({ url, log: captureLog() });
    const b = new RedisRelayBus({ url, log: captureLog() });
    await Promise.all([a.start(), b.start()]);
    t.after(() => Promise.all([a.close(), b.close()]));
    const account = crypto.randomUUID();
    const onB = collector();
    await b.subscribe(account, onB);
    const status = (online) => ({ kind: 'hostStatus', hostId: 'h_1', online, data: JSON.stringify({ online }) });
    await a.hostOnline(account, { hostId: 'h_1', name: 'Studio', connectedAt: 'x', connectionId: 'c1' });
    await a.hostOffline(account, 'h_1', 'c1');
    // The host came back on B before A got round to saying it went.
    await b.hostOnline(account, { hostId: 'h_1', name: 'Studio', connectedAt: 'y', connectionId: 'c2' });
    await a.publish(account, status(false));
    await b.publish(account, status(true));
    await onB.count(1);
    await sleep(100);
    assert.deepEqual(onB.events.map((e) => String(e.data)), ['{"online":true}']);
});

// Rate limiters with a clock of the test's own; for Redis, A and B count in one place.
const LIMITERS = [
    ['in memory', null, (now) => {
        const limiter = new MemoryRateLimiter({ limit: 3, windowMs: 60000, now });
        return { a: limiter, b: limiter };
    }],
    ['Redis, two instances', 'redis', (now, t) => {
        const url = engines.redis.url();
        const make = () => {
            const redis = new Redis(url);
            t.after(() => redis.disconnect());
            return new RedisRateLimiter({ redis, name: 'test', limit: 3, windowMs: 60000, now });
        };
        return { a: make(), b: make() };
    }],
    ['Redis out of reach: each instance counts alone', null, (now, t, port) => {
        const redis = new Redis({ port, host: '127.0.0.1', enableOfflineQueue: false, lazyConnect: true, retryStrategy: () => null });
        redis.on('error', () => {});
        const log = captureLog();
        const limiter = new RedisRateLimiter({ redis, name: 'test', limit: 3, windowMs: 60000, now, log });
        return { a: limiter, b: limiter, log };
    }],
];

test('rate limiters: the limit holds across instances, refusals do not count, the window slides', LIMIT, async (t) => {
    const closedPort = await freePort();
    for (const [name, engine, make] of LIMITERS) {
        await t.test(name, async (t) => {
            if (engine && !needs(t, engine)) return;
            let clock = 1_000_000;
            const { a, b, log } = make(() => clock, t, closedPort);
            const key = `198.51.100.${crypto.randomInt(255)}`;
            const verdicts = [];
            for (const limiter of [a, b, a, b]) {
                verdicts.push((await limiter.consume(key)).allowed);
                clock += 10000;
            }
            assert.deepEqual(verdicts, [true, true, true, false]);
            // At +40 s the oldest counted event (at 0) leaves the window in 20 s.
            assert.deepEqual(await a.check(key), { allowed: false, retryAfterSeconds: 20 });
            assert.equal((await a.consume('someone-else')).allowed, true);
            clock += 20000; // the first event leaves the window; the refused one never counted
            assert.equal((await b.consume(key)).allowed, true);
            assert.equal((await a.consume(key)).allowed, false);
            await b.reset(key);
            assert.equal((await a.consume(key)).allowed, true);
            if (log) assert.equal(log.lines.filter((l) => /counted by this instance alone/.test(l)).length, 1);
        });
    }
});
