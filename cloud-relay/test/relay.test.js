'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { WebSocket } = require('ws');
const { startRelay, request, register, connect, settle, snapshot, agent } = require('./helpers');
const { MemoryRateLimiter } = require('../src/limits/rateLimiter');

// A deadline for every test: a close or answer that never comes fails the test instead of hanging the run.
const LIMIT = { timeout: 60000 };

function generousLimiters() {
    return {
        authByAddress: new MemoryRateLimiter({ limit: 10000, windowMs: 60000 }),
        failedLogins: new MemoryRateLimiter({ limit: 10000, windowMs: 60000 }),
        upgradesByAddress: new MemoryRateLimiter({ limit: 10000, windowMs: 60000 }),
    };
}

// A relay with two accounts, alice and bob.
async function twoAccounts(t, options = {}) {
    const env = await startRelay(t, { limiters: generousLimiters(), ...options });
    env.alice = await register(env.base, 'alice@example.com');
    env.bob = await register(env.base, 'bob@example.com');
    return env;
}

function isSnapshot(m) {
    return m.type === 'snapshot';
}

test('the upgrade is refused over HTTP before any WebSocket exists', LIMIT, async (t) => {
    const env = await twoAccounts(t);
    const revoked = (await request(env.base, 'POST', '/api/auth/login', { body: { email: 'alice@example.com', password: 'secret-password' } })).json.token;
    await request(env.base, 'POST', '/api/auth/logout', { token: revoked });
    const cases = [
        ['no token', { role: 'host', name: 'x' }, 401],
        ['an empty token', { token: '', role: 'host' }, 401],
        ['a made-up token', { token: 'vlr_' + 'x'.repeat(43), role: 'host' }, 401],
        ['a revoked token', { token: revoked }, 401],
        ['a token with junk after it', { token: env.alice + ' ', role: 'host' }, 401],
    ];
    for (const [name, query, status] of cases) {
        await t.test(name, async (t) => {
            const err = await connect(t, env.wsBase, query).then(() => null, (e) => e);
            assert.ok(err, 'refused');
            assert.equal(err.status, status);
            assert.deepEqual(JSON.parse(err.body), { error: '未授权' });
        });
    }
    await t.test('another path', async (t) => {
        const ws = new WebSocket(`${env.wsBase}/elsewhere?token=${env.alice}`);
        const status = await new Promise((resolve) => {
            ws.on('unexpected-response', (req, res) => {
                resolve(res.statusCode);
                req.destroy();
            });
            ws.on('error', () => {});
        });
        t.after(() => ws.terminate());
        assert.equal(status, 404);
    });
    assert.equal(env.relay.hub.socketCount, 0);
    assert.ok(!env.log.lines.join('\n').includes(env.alice), 'no token in the log');
});

test('a host and a companion of one account exchange snapshot and command; another account sees nothing', LIMIT, async (t) => {
    const env = await twoAccounts(t);
    const host = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'Studio Mac 工作室' });
    const hello = await host.ofType('hostConnected');
    assert.match(hello.hostId, /^h_[A-Za-z0-9_-]{16}$/);

    const phone = await connect(t, env.wsBase, { token: env.alice });
    const welcome = await phone.ofType('clientConnected');
    assert.equal(welcome.hosts.length, 1);
    assert.deepEqual(
        { hostId: welcome.hosts[0].hostId, name: welcome.hosts[0].name },
        { hostId: hello.hostId, name: 'Studio Mac 工作室' },
    );
    assert.ok(!Number.isNaN(Date.parse(welcome.hosts[0].connectedAt)));

    const stranger = await connect(t, env.wsBase, { token: env.bob });
    assert.deepEqual(await stranger.ofType('clientConnected'), { type: 'clientConnected', hosts: [] });
    const strangerHost = await connect(t, env.wsBase, { token: env.bob, role: 'host', name: 'Studio Mac 工作室' });
    const strangerHello = await strangerHost.ofType('hostConnected');
    assert.notEqual(strangerHello.hostId, hello.hostId, 'one name on two accounts is two hosts');
    assert.equal((await stranger.ofType('hostStatus')).hostId, strangerHello.hostId, "Bob's own host");

    const agents = [agent('Cursor_x', { currentTask: '<b>refactor</b>' }), agent('ClaudeCode_y', { pid: 42 })];
    host.send(snapshot(agents, 1797000000.25));
    const forwarded = await phone.next(isSnapshot);
    assert.deepEqual(forwarded, {
        type: 'snapshot',
        timestamp: 1797000000.25,
        agents,
        hostId: hello.hostId,
        hostName: 'Studio Mac 工作室',
    });

    phone.send({ action: 'terminate', targetId: 'Cursor_x' });
    const command = await host.ofType('command');
    assert.equal(command.action, 'terminate');
    assert.equal(command.targetId, 'Cursor_x');
    assert.equal(typeof command.timestamp, 'number');
    assert.ok(Math.abs(command.timestamp - Date.now() / 1000) < 60, 'seconds since 1970');
    phone.send({ action: 'refresh' });
    assert.deepEqual(Object.keys(await host.ofType('command')), ['type', 'timestamp', 'action']);

    // Bob's companion commands only Bob's hosts; Bob's sockets saw none of Alice's traffic.
    stranger.send({ action: 'terminateAll' });
    assert.equal((await strangerHost.ofType('command')).action, 'terminateAll');
    await settle(host);
    await settle(stranger);
    assert.deepEqual(host.messages, [], 'no command from another account');
    assert.deepEqual(stranger.messages, [], 'no snapshot or status from another account');

    const aliceStatus = await request(env.base, 'GET', '/api/device/status', { token: env.alice });
    assert.equal(aliceStatus.json.online, true);
    assert.deepEqual(aliceStatus.json.hosts, welcome.hosts);

    // A companion that arrives later gets the host list and the last snapshot at once.
    const tablet = await connect(t, env.wsBase, { token: env.alice });
    assert.equal((await tablet.ofType('clientConnected')).hosts.length, 1);
    assert.deepEqual((await tablet.next(isSnapshot)).agents, agents);

    host.close();
    const gone = await phone.ofType('hostStatus');
    assert.deepEqual(gone, { type: 'hostStatus', hostId: hello.hostId, name: 'Studio Mac 工作室', online: false });
    const after = await request(env.base, 'GET', '/api/device/status', { token: env.alice });
    assert.deepEqual(after.json, { online: false, hosts: [] });
    await settle(stranger);
    assert.deepEqual(stranger.messages, []);
});

test('commands reach the named host, or every host of the account', LIMIT, async (t) => {
    const env = await twoAccounts(t);
    const office = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'office' });
    const officeId = (await office.ofType('hostConnected')).hostId;
    const home = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'home' });
    const homeId = (await home.ofType('hostConnected')).hostId;
    const phone = await connect(t, env.wsBase, { token: env.alice });
    await phone.ofType('clientConnected');

    phone.send({ action: 'activate', targetId: 'a', hostId: homeId });
    assert.equal((await home.ofType('command')).action, 'activate');
    phone.send({ action: 'launch', targetId: 'b', hostId: 'h_unknownhost0000' });
    phone.send({ action: 'refresh' });
    assert.equal((await office.ofType('command')).action, 'refresh');
    assert.equal((await home.ofType('command')).action, 'refresh');
    await settle(office);
    await settle(home);
    assert.deepEqual([office.messages, home.messages], [[], []], 'the unknown host and the other host got nothing');
    assert.notEqual(officeId, homeId);
});

test('a host that reconnects under the same name replaces its old link', LIMIT, async (t) => {
    const env = await twoAccounts(t);
    const phone = await connect(t, env.wsBase, { token: env.alice });
    await phone.ofType('clientConnected');
    const first = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'laptop' });
    const id = (await first.ofType('hostConnected')).hostId;
    assert.equal((await phone.ofType('hostStatus')).online, true);

    const second = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'laptop' });
    assert.equal((await second.ofType('hostConnected')).hostId, id, 'same name, same host');
    assert.equal(await first.closed, 4000);

    phone.send({ action: 'refresh' });
    await second.ofType('command');
    await settle(phone);
    assert.deepEqual(phone.messages, [], 'the host never went offline');
    const status = await request(env.base, 'GET', '/api/device/status', { token: env.alice });
    assert.equal(status.json.hosts.length, 1);
});

test('an unchanged agent list is forwarded again only after 30 s', LIMIT, async (t) => {
    let clock = Date.parse('2026-11-01T08:00:00Z');
    const env = await twoAccounts(t, { now: () => clock });
    const host = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'm' });
    await host.ofType('hostConnected');
    const phone = await connect(t, env.wsBase, { token: env.alice });
    await phone.ofType('clientConnected');

    const listA = [agent('a')];
    const listB = [agent('a', { isRunning: false, state: 'stopped' })];
    const sendAndSettle = async (message) => {
        host.send(message);
        await settle(host); // the relay has handled the message once it answers the ping after it
        await settle(phone);
    };
    await sendAndSettle(snapshot(listA, 1));
    clock += 3000;
    await sendAndSettle(snapshot(listA, 2));
    clock += 3000;
    await sendAndSettle(snapshot(listB, 3));
    clock += 29999;
    await sendAndSettle(snapshot(listB, 4));
    clock += 1;
    await sendAndSettle(snapshot(listB, 5));
    assert.deepEqual(phone.messages.filter(isSnapshot).map((m) => m.timestamp), [1, 3, 5]);

    // The kept snapshot is the newest, forwarded or not.
    clock += 1000;
    await sendAndSettle(snapshot(listB, 6));
    const late = await connect(t, env.wsBase, { token: env.alice });
    assert.equal((await late.next(isSnapshot)).timestamp, 6);
});

test('hostile messages are dropped and the link stays usable', LIMIT, async (t) => {
    // Junk counts against a link's message budget too; give it room for the whole list.
    const env = await twoAccounts(t, { limits: { snapshotBurst: 100, commandsPerSecond: 100 } });
    const host = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'm' });
    await host.ofType('hostConnected');
    const phone = await connect(t, env.wsBase, { token: env.alice });
    await phone.ofType('clientConnected');
    for (const junk of ['', 'null', '[]', '{"type":"snapshot"}', '{"type":"snapshot","agents":"x"}', '{"action":"x"}', '\u0000\u00ff', '{"type":"snapshot","agents":[1]']) {
        host.send(junk);
        phone.send(junk.replace('"action":"x"', '"action":{}'));
    }
    host.ws.send(Buffer.from([0xff, 0xfe, 0x00]), { binary: true });
    phone.send({ action: 'x'.repeat(65) });
    phone.send({ action: 'terminate', targetId: ['a'] });
    await settle(host);
    await settle(phone);
    assert.deepEqual(host.messages, []);
    assert.deepEqual(phone.messages, []);
    // Both links still work.
    host.send(snapshot([agent('ok')]));
    assert.equal((await phone.next(isSnapshot)).agents[0].id, 'ok');
    phone.send({ action: 'refresh' });
    assert.equal((await host.ofType('command')).action, 'refresh');
});

test('a message over 1 MiB closes that socket with 1009; others go on', LIMIT, async (t) => {
    const env = await twoAccounts(t);
    const phone = await connect(t, env.wsBase, { token: env.alice });
    await phone.ofType('clientConnected');
    for (const role of ['host', 'companion']) {
        await t.test(role, async (t) => {
            const link = await connect(t, env.wsBase, { token: env.alice, role, name: 'big' });
            link.send({ type: 'snapshot', timestamp: 1, agents: [agent('a', { currentTask: 'x'.repeat(2 * 1024 * 1024) })] });
            assert.equal(await link.closed, 1009);
        });
    }
    phone.send({ action: 'refresh' });
    await settle(phone);
    const status = await request(env.base, 'GET', '/api/device/status', { token: env.alice });
    assert.equal(status.status, 200);
});

test('a socket that stops answering pings is dropped; one that answers stays', LIMIT, async (t) => {
    // The heartbeat's interval is driven by hand: each beat comes once the test has seen what the
    // previous one did, however slowly the machine runs.
    t.mock.timers.enable({ apis: ['setInterval'] });
    const env = await twoAccounts(t, { limits: { heartbeatMs: 100 } });
    const silent = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'silent' }, { autoPong: false });
    const lively = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'lively' });
    const pings = { silent: 0, lively: 0 };
    silent.ws.on('ping', () => pings.silent++);
    lively.ws.on('ping', () => pings.lively++);
    const pinged = (client) => new Promise((resolve) => client.ws.once('ping', resolve));
    // Resolves once the relay has answered this client's own ping; fails if the relay cut it off.
    const stillThere = (client) =>
        Promise.race([settle(client), client.closed.then((code) => assert.fail(`closed with ${code}`))]);

    t.mock.timers.tick(99);
    await stillThere(silent);
    await stillThere(lively);
    assert.deepEqual(pings, { silent: 0, lively: 0 }, 'no ping before the interval');

    const firstPings = Promise.all([pinged(silent), pinged(lively)]);
    t.mock.timers.tick(1);
    await firstPings;
    // lively answered its ping as it arrived, before its own ping went out: once the relay
    // answers that one, it has read the answer.
    await stillThere(lively);

    t.mock.timers.tick(100);
    const code = await silent.closed;
    assert.equal(code, 1006, 'terminated, not closed politely');
    assert.equal(pings.silent, 1, 'it was pinged first');
    await stillThere(lively);
    assert.equal(lively.ws.readyState, WebSocket.OPEN);
    const status = await request(env.base, 'GET', '/api/device/status', { token: env.alice });
    assert.deepEqual(status.json.hosts.map((h) => h.name), ['lively']);
});

test('commands beyond 10 a second from one socket are dropped', LIMIT, async (t) => {
    const env = await twoAccounts(t, { now: () => 1_000_000 }); // a clock that stands still
    const host = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'm' });
    await host.ofType('hostConnected');
    const phone = await connect(t, env.wsBase, { token: env.alice });
    await phone.ofType('clientConnected');
    for (let i = 0; i < 30; i++) phone.send({ action: 'activate', targetId: String(i) });
    await settle(phone);
    await settle(host);
    const targets = host.messages.filter((m) => m.type === 'command').map((m) => m.targetId);
    assert.deepEqual(targets, ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9']);
    // Another socket has its own budget.
    const tablet = await connect(t, env.wsBase, { token: env.alice });
    tablet.send({ action: 'refresh' });
    assert.equal((await host.next((m) => m.action === 'refresh')).action, 'refresh');
});

test('per-account and total socket limits refuse the upgrade', LIMIT, async (t) => {
    const env = await twoAccounts(t, { limits: { maxSockets: 24 } });
    // Ten computers of one account: the eleventh name is refused, a known name still reconnects.
    for (let i = 0; i < 10; i++) await connect(t, env.wsBase, { token: env.alice, role: 'host', name: `pc${i}` });
    const eleventh = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'pc10' }).catch((e) => e);
    assert.equal(eleventh.status, 429);
    await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'pc3' });
    // Twenty companions of one account.
    for (let i = 0; i < 14; i++) await connect(t, env.wsBase, { token: env.alice });
    // 10 hosts + 14 companions = the total of 24 here: any account is refused now.
    const full = await connect(t, env.wsBase, { token: env.bob }).catch((e) => e);
    assert.equal(full.status, 503);
    assert.deepEqual(JSON.parse(full.body), { error: '连接数已达上限' });
});

test('twenty companions per account', LIMIT, async (t) => {
    const env = await twoAccounts(t);
    for (let i = 0; i < 20; i++) await connect(t, env.wsBase, { token: env.alice });
    const refused = await connect(t, env.wsBase, { token: env.alice }).catch((e) => e);
    assert.equal(refused.status, 429);
    await connect(t, env.wsBase, { token: env.bob });
});

test('upgrades are limited per address, with Retry-After', LIMIT, async (t) => {
    const env = await startRelay(t);
    const token = await register(env.base, 'alice@example.com');
    for (let i = 0; i < 30; i++) {
        const err = await connect(t, env.wsBase, { token: 'nope', role: 'host' }).catch((e) => e);
        assert.equal(err.status, 401);
    }
    const limited = await connect(t, env.wsBase, { token, role: 'host' }).catch((e) => e);
    assert.equal(limited.status, 429);
    assert.ok(Number(limited.headers['retry-after']) >= 1);
});

test('a companion that stops reading is closed once 4 MiB wait for it', LIMIT, async (t) => {
    const env = await twoAccounts(t, { limits: { snapshotsPerSecond: 1000, snapshotBurst: 1000 } });
    const host = await connect(t, env.wsBase, { token: env.alice, role: 'host', name: 'm' });
    await host.ofType('hostConnected');
    const reader = await connect(t, env.wsBase, { token: env.alice });
    await reader.ofType('clientConnected');
    const stalled = await connect(t, env.wsBase, { token: env.alice });
    await stalled.ofType('clientConnected');
    stalled.ws._socket.pause();

    // Distinct lists of ~500 KB each: far more than the kernel's socket buffers hold.
    const big = 'x'.repeat(500 * 1024);
    for (let i = 0; i < 60; i++) {
        host.send(snapshot([agent(`a${i}`, { currentTask: big })], i));
        await reader.next(isSnapshot, 10000);
    }
    await settle(host);
    assert.ok(
        env.log.lines.some((l) => l.startsWith('closing a companion link that does not read')),
        env.log.lines.join('\n'),
    );
    stalled.ws._socket.resume();
    const code = await stalled.closed;
    assert.ok([1013, 1006].includes(code), `closed with ${code}`);
    assert.equal(reader.ws.readyState, WebSocket.OPEN, 'the reading companion is untouched');
});
