'use strict';
// Several relay instances, each a process of its own (the bundled server.cjs under `make test`),
// sharing a real PostgreSQL and a real redis-server that this file starts and stops by PID.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { spawnSync } = require('node:child_process');
const { startEngines, freePort, sleep, SKIP_NOTE } = require('./engines');
const { spawnRelay, startRelay, request, connect, settle, snapshot, agent, tempDir, SERVER_SCRIPT } = require('../helpers');

const LIMIT = { timeout: 90000 };
const PASSWORD = 'cluster-password';
// Short enough for a test to wait out; the production default is 60 s.
const OFFLINE_AFTER_S = '3';

let engines;
test.before(async () => {
    engines = await startEngines();
});
test.after(async () => {
    await engines?.stop();
});

function needsEngines(t) {
    const missing = [engines.whyNot.pg, engines.whyNot.redis].filter(Boolean);
    if (missing.length > 0) t.skip(`${missing.join('; ')}: ${SKIP_NOTE}`);
    return missing.length === 0;
}

// `count` relay processes on one fresh database and one fresh Redis database.
async function cluster(t, count = 2, env = {}) {
    const shared = {
        DATABASE_URL: await engines.pg.createDatabase(),
        REDIS_URL: engines.redis.url(),
        VELOMAR_RELAY_OFFLINE_AFTER: OFFLINE_AFTER_S,
        ...env,
    };
    return Promise.all(Array.from({ length: count }, () => spawnRelay(t, { env: shared })));
}

const register = (relay, email, headers) => request(relay.base, 'POST', '/api/auth/register', { body: { email, password: PASSWORD }, headers });
const login = (relay, email, password = PASSWORD, headers) =>
    request(relay.base, 'POST', '/api/auth/login', { body: { email, password }, headers });

const isSnapshot = (m) => m.type === 'snapshot';
const status = (online) => (m) => m.type === 'hostStatus' && m.online === online;

test('two instances: one set of accounts, and a host on one reaches a companion on the other', LIMIT, async (t) => {
    if (!needsEngines(t)) return;
    const [a, b] = await cluster(t);

    // The database decides a race between instances.
    const race = await Promise.all([register(a, 'ada@example.com'), register(b, 'ada@example.com')]);
    assert.deepEqual(race.map((r) => r.status).sort(), [201, 409]);
    assert.deepEqual(race.find((r) => r.status === 409).json, { error: '该邮箱已注册' });
    const fromB = await login(b, 'ada@example.com');
    assert.equal(fromB.status, 200);
    const fromA = race.find((r) => r.status === 201).json.token;
    const bob = (await register(b, 'bob@example.com')).json.token;

    const host = await connect(t, a.wsBase, { token: fromB.json.token, role: 'host', name: 'Studio' });
    const { hostId } = await host.ofType('hostConnected');
    const phone = await connect(t, b.wsBase, { token: fromA });
    assert.deepEqual((await phone.ofType('clientConnected')).hosts.map((h) => [h.hostId, h.name]), [[hostId, 'Studio']]);
    const stranger = await connect(t, b.wsBase, { token: bob });
    await stranger.ofType('clientConnected');

    host.send(snapshot([agent('claude', { iconBase64: 'aWNvbg==' }), agent('codex')]));
    const seen = await phone.next(isSnapshot);
    assert.deepEqual([seen.hostId, seen.hostName, seen.agents[0].id], [hostId, 'Studio', 'claude']);
    // A companion arriving later, on the host's instance or another, gets the kept snapshot whole.
    for (const relay of [a, b]) {
        const late = await connect(t, relay.wsBase, { token: fromA });
        await late.ofType('clientConnected');
        assert.deepEqual((await late.next(isSnapshot)).agents, seen.agents);
        late.close();
    }
    assert.equal(seen.agents[0].iconBase64, 'aWNvbg==');
    phone.send({ action: 'activate', targetId: 'claude', hostId });
    const command = await host.ofType('command');
    assert.deepEqual([command.action, command.targetId], ['activate', 'claude']);

    const device = await request(b.base, 'GET', '/api/device/status', { token: fromA });
    assert.deepEqual(device.json.hosts.map((h) => h.hostId), [hostId]);

    // One host per (account, name) across instances: the same name on B replaces the link on A,
    // and companions see no coming and going.
    const again = await connect(t, b.wsBase, { token: fromA, role: 'host', name: 'Studio' });
    assert.equal((await again.ofType('hostConnected')).hostId, hostId);
    assert.equal(await host.closed, 4000);
    phone.send({ action: 'refresh', hostId });
    await again.ofType('command');
    await settle(phone);
    assert.equal(phone.messages.filter((m) => m.type === 'hostStatus').length, 0, JSON.stringify(phone.messages));

    await settle(stranger);
    assert.deepEqual(stranger.messages, [], 'another account sees nothing');
});

test('SIGKILL of an instance: its host shows offline on the other within the bound, and reconnects there', LIMIT, async (t) => {
    if (!needsEngines(t)) return;
    const [a, b] = await cluster(t);
    const token = (await register(a, 'crash@example.com')).json.token;
    const host = await connect(t, a.wsBase, { token, role: 'host', name: 'Laptop' });
    const { hostId } = await host.ofType('hostConnected');
    const phone = await connect(t, b.wsBase, { token });
    await phone.ofType('clientConnected');
    host.send(snapshot([agent('codex')]));
    await phone.next(isSnapshot);

    process.kill(a.child.pid, 'SIGKILL');
    await a.exited;
    // The relay sends "offline" once the dead instance's presence lapses (3 s here).
    const gone = await phone.next(status(false), 20000);
    assert.deepEqual(gone, { type: 'hostStatus', hostId, name: 'Laptop', online: false });
    const device = await request(b.base, 'GET', '/api/device/status', { token });
    assert.deepEqual(device.json, { online: false, hosts: [] });

    const back = await connect(t, b.wsBase, { token, role: 'host', name: 'Laptop' });
    assert.equal((await back.ofType('hostConnected')).hostId, hostId);
    assert.equal((await phone.next(status(true))).hostId, hostId);
    back.send(snapshot([agent('codex', { state: 'inferencing' })]));
    assert.equal((await phone.next(isSnapshot)).agents[0].state, 'inferencing');
    phone.send({ action: 'terminate', targetId: 'codex' });
    assert.equal((await back.ofType('command')).action, 'terminate');
});

async function eventually(check, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const result = await check().catch(() => null);
        if (result) return result;
        if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs / 1000} s`);
        await sleep(200);
    }
}

test('Redis restarted: /healthz says so meanwhile; the instances reconnect and routing resumes', LIMIT, async (t) => {
    if (!needsEngines(t)) return;
    const [a, b] = await cluster(t);
    const token = (await register(a, 'outage@example.com')).json.token;
    const host = await connect(t, a.wsBase, { token, role: 'host', name: 'Tower' });
    const { hostId } = await host.ofType('hostConnected');
    const phone = await connect(t, b.wsBase, { token });
    await phone.ofType('clientConnected');
    assert.deepEqual((await request(a.base, 'GET', '/healthz')).json, { store: 'up', redis: 'up' });

    await engines.redis.stop();
    const down = await eventually(async () => {
        const r = await request(b.base, 'GET', '/healthz');
        return r.status === 503 && r;
    }, 10000, '/healthz turning 503');
    assert.equal(down.json.redis, 'down');
    assert.equal(down.json.store, 'up');
    assert.equal(typeof down.json.error, 'string');
    // New links are refused before the upgrade; the open ones stay.
    for (const query of [{ token }, { token, role: 'host', name: 'Other' }]) {
        const refused = await connect(t, b.wsBase, query).then(() => null, (e) => e);
        assert.equal(refused?.status, 503);
        assert.deepEqual(JSON.parse(refused.body), { error: '服务暂时不可用，请稍后再试' });
    }

    // A restarted Redis holds nothing: no subscriptions, no presence, no counters.
    await engines.redis.run();
    await eventually(async () => (await request(b.base, 'GET', '/healthz')).status === 200, 15000, '/healthz turning 200');
    await eventually(async () => (await request(b.base, 'GET', '/api/device/status', { token })).json.online, 15000, 'presence written again');
    await eventually(async () => {
        host.send(snapshot([agent('resumed')]));
        return (await phone.next((m) => isSnapshot(m) && m.agents[0].id === 'resumed', 1000)) || null;
    }, 15000, 'a snapshot reaching the companion');
    phone.send({ action: 'launch', targetId: 'resumed', hostId });
    assert.equal((await host.next((m) => m.type === 'command' && m.action === 'launch')).targetId, 'resumed');
    // The links themselves lived through it.
    assert.equal(host.ws.readyState, 1);
    assert.equal(phone.ws.readyState, 1);
    const output = a.output.stdout + a.output.stderr;
    assert.match(output, /Redis unavailable/);
    assert.match(output, /Redis reachable again/);
});

test('rate limits count across instances, per client behind a trusted proxy', LIMIT, async (t) => {
    if (!needsEngines(t)) return;
    const [a, b] = await cluster(t, 2, { VELOMAR_RELAY_TRUSTED_PROXIES: '127.0.0.1' });
    const from = (address) => ({ 'X-Forwarded-For': address });
    const relays = [a, b];

    await t.test('10 auth requests a minute per client address, whichever instance gets them', async () => {
        const statuses = [];
        for (let i = 0; i < 10; i++) {
            const r = await request(relays[i % 2].base, 'POST', '/api/auth/register', { raw: '{}', headers: { 'Content-Type': 'application/json', ...from('198.51.100.1') } });
            statuses.push(r.status);
        }
        assert.deepEqual(statuses, Array(10).fill(400));
        for (const relay of relays) {
            const refused = await register(relay, 'late@example.com', from('198.51.100.1'));
            assert.equal(refused.status, 429);
            assert.ok(Number(refused.headers['retry-after']) >= 1);
        }
        assert.equal((await register(a, 'other@example.com', from('198.51.100.2'))).status, 201, 'another client is not held back');
    });

    await t.test('5 failed logins per address, whichever instance checks them', async () => {
        assert.equal((await register(b, 'target@example.com', from('198.51.100.3'))).status, 201);
        for (let i = 0; i < 5; i++) {
            const relay = relays[i % 2];
            assert.equal((await login(relay, 'target@example.com', 'wrong-password', from(`198.51.100.${10 + i}`))).status, 401);
        }
        const blocked = await login(b, 'target@example.com', PASSWORD, from('198.51.100.20'));
        assert.equal(blocked.status, 429);
    });
});

// Sends the request's headers with "Expect: 100-continue": the relay answering "continue" shows it
// holds the request in flight; `whileInFlight` runs then, and the body follows.
function requestInFlight(base, pathname, body, whileInFlight) {
    return new Promise((resolve, reject) => {
        const text = JSON.stringify(body);
        const req = http.request(new URL(pathname, base), {
            method: 'POST',
            agent: false,
            headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), Expect: '100-continue' },
        });
        req.on('continue', async () => {
            await whileInFlight();
            req.end(text);
        });
        req.on('response', (res) => {
            let data = '';
            res.on('data', (d) => (data += d));
            res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(data) }));
        });
        req.on('error', reject);
        req.flushHeaders();
    });
}

test('SIGTERM: the request in flight is answered, sockets close with 1012, the host moves to the other instance', LIMIT, async (t) => {
    if (!needsEngines(t)) return;
    // The production offline bound: "offline" must come from the clean stop, not from a lapse.
    const [a, b] = await cluster(t, 2, { VELOMAR_RELAY_OFFLINE_AFTER: '60' });
    const token = (await register(a, 'restart@example.com')).json.token;
    const host = await connect(t, a.wsBase, { token, role: 'host', name: 'Desk' });
    const { hostId } = await host.ofType('hostConnected');
    const phoneOnA = await connect(t, a.wsBase, { token });
    const phone = await connect(t, b.wsBase, { token });
    await phone.ofType('clientConnected');

    const answer = await requestInFlight(a.base, '/api/auth/login', { email: 'restart@example.com', password: PASSWORD }, async () => {
        process.kill(a.child.pid, 'SIGTERM');
        await sleep(200);
    });
    assert.equal(answer.status, 200);
    assert.equal(typeof answer.json.token, 'string');
    assert.deepEqual(await Promise.all([host.closed, phoneOnA.closed]), [1012, 1012]);
    assert.deepEqual(await a.exited, { code: 0, signal: null });
    assert.deepEqual(await phone.next(status(false), 10000), { type: 'hostStatus', hostId, name: 'Desk', online: false });

    const moved = await connect(t, b.wsBase, { token: answer.json.token, role: 'host', name: 'Desk' });
    assert.equal((await moved.ofType('hostConnected')).hostId, hostId);
    await phone.next(status(true));
    phone.send({ action: 'refresh' });
    await moved.ofType('command');
});

test('/healthz of a relay on its own: the file store is up, no Redis to report', LIMIT, async (t) => {
    const relay = await startRelay(t);
    const health = await request(relay.base, 'GET', '/healthz');
    assert.equal(health.status, 200);
    assert.deepEqual(health.json, { store: 'up' });
});

test('an engine out of reach at start: one line naming it, no password, exit 1', LIMIT, async (t) => {
    const closed = await freePort();
    const cases = [
        ['PostgreSQL', { DATABASE_URL: `postgres://relay:hunter2@127.0.0.1:${closed}/relay` }, /cannot start \(the database is unavailable \(ECONNREFUSED\)\)/],
        ['Redis', { REDIS_URL: `redis://:hunter2@127.0.0.1:${closed}/0` }, /cannot start \(Redis is unavailable \(ECONNREFUSED\)\)/],
    ];
    for (const [name, env, reason] of cases) {
        await t.test(name, (t) => {
            const result = spawnSync(process.execPath, [SERVER_SCRIPT], {
                cwd: tempDir(t),
                env: { PATH: process.env.PATH, PORT: '0', HOST: '127.0.0.1', ...env },
                encoding: 'utf8',
                timeout: 30000,
            });
            assert.equal(result.status, 1);
            assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
            assert.match(result.stderr, reason);
            assert.ok(!(result.stdout + result.stderr).includes('hunter2'));
            assert.ok(!result.stdout.includes('ready'));
        });
    }
});

// Last: it stops the database for good.
test('PostgreSQL down: /healthz answers 503, account requests 503 "unavailable", and the relay stays up', LIMIT, async (t) => {
    if (!needsEngines(t)) return;
    const [a] = await cluster(t, 1);
    assert.equal((await register(a, 'before@example.com')).status, 201);
    await engines.pg.stop();
    const health = await request(a.base, 'GET', '/healthz');
    assert.equal(health.status, 503);
    assert.deepEqual([health.json.store, health.json.redis], ['down', 'up']);
    for (const attempt of [register(a, 'after@example.com'), login(a, 'before@example.com')]) {
        const r = await attempt;
        assert.equal(r.status, 503);
        assert.deepEqual(r.json, { error: '服务暂时不可用，请稍后再试' });
    }
    assert.equal(a.child.exitCode, null, 'still running');
});
