'use strict';
// The small pure pieces: query and message parsing, client keys, rate limits, routing.
const test = require('node:test');
const assert = require('node:assert/strict');
const {
    parseLinkQuery,
    cleanHostName,
    parseHostSnapshot,
    parseCompanionCommand,
    commandForHost,
} = require('../src/relay/messages');
const { IconTable, encodeSnapshot, packSnapshot, unpackSnapshot } = require('../src/relay/keptSnapshots');
const { clientKey } = require('../src/http/clientAddress');
const { MemoryRateLimiter, TokenBucket } = require('../src/limits/rateLimiter');
const { Router } = require('../src/http/router');
const { loadConfig, ConfigError } = require('../src/config');

test('the relay link query', async (t) => {
    const cases = [
        ['host with an encoded name', '?token=vlr_abc&role=host&name=Ada%E2%80%99s%20MacBook', { token: 'vlr_abc', role: 'host', name: 'Ada’s MacBook' }],
        ['plus stays a plus', '?token=t&role=host&name=C%2B%2B+box', { token: 't', role: 'host', name: 'C+++box' }],
        ['no role is a companion', '?token=t', { token: 't', role: 'companion', name: '未命名主机' }],
        ['another role is a companion', '?token=t&role=HOST', { token: 't', role: 'companion', name: '未命名主机' }],
        ['broken percent-encoding kept as sent', '?token=t&name=100%25%zz', { token: 't', role: 'companion', name: '100%25%zz' }],
        ['the first of a repeated key wins', '?token=a&token=b', { token: 'a', role: 'companion', name: '未命名主机' }],
        ['no token', '?role=host', { token: '', role: 'host', name: '未命名主机' }],
    ];
    for (const [name, search, expected] of cases) {
        await t.test(name, () => assert.deepEqual(parseLinkQuery(search), expected));
    }
});

test('host names lose control characters and stop at 128 characters', async (t) => {
    const cases = [
        ['control characters', 'Line\nbreak\u0000\u001b[31m\u007f', 'Linebreak[31m'],
        ['blanks around', '  Studio  ', 'Studio'],
        ['only control characters', '\r\n\t', '未命名主机'],
        ['129 letters', 'a'.repeat(129), 'a'.repeat(128)],
        ['128 emoji are 128 characters', '😀'.repeat(130), '😀'.repeat(128)],
        ['CJK kept', '张三的电脑', '张三的电脑'],
    ];
    for (const [name, raw, expected] of cases) {
        await t.test(name, () => assert.equal(cleanHostName(raw), expected));
    }
});

test('host messages: only snapshots with an agents array', async (t) => {
    const cases = [
        ['a snapshot', '{"type":"snapshot","timestamp":12.5,"agents":[{"id":"a"}]}', { timestamp: 12.5, agents: [{ id: 'a' }] }],
        ['blanks, and keys that are not the list', '{ "agents": [ {"id": "重构"} ], "hostId": "forged", "type": "snapshot", "timestamp": 1 }',
            { timestamp: 1, agents: [{ id: '重构' }] }],
        ['no timestamp', '{"type":"snapshot","agents":[]}', { timestamp: null, agents: [] }],
        ['a string timestamp', '{"type":"snapshot","timestamp":"12","agents":[]}', { timestamp: null, agents: [] }],
        ['an update', '{"type":"update","timestamp":1,"agents":[]}', null],
        ['agents not an array', '{"type":"snapshot","timestamp":1,"agents":{}}', null],
        ['not JSON', 'snapshot', null],
        ['an array', '[{"type":"snapshot"}]', null],
    ];
    for (const [name, text, expected] of cases) {
        await t.test(name, () => {
            const parsed = parseHostSnapshot(Buffer.from(text));
            assert.deepEqual(parsed && { timestamp: parsed.timestamp, agents: parsed.agents }, expected);
            if (parsed) assert.equal(parsed.agentsBytes.toString(), JSON.stringify(expected.agents));
        });
    }
});

test('companion commands', async (t) => {
    const cases = [
        ['action and target', '{"action":"terminate","targetId":"Cursor_x"}', { action: 'terminate', targetId: 'Cursor_x', hostId: undefined }],
        ['action only', '{"action":"refresh"}', { action: 'refresh', targetId: undefined, hostId: undefined }],
        ['null target is no target', '{"action":"refresh","targetId":null}', { action: 'refresh', targetId: undefined, hostId: undefined }],
        ['a host named', '{"action":"launch","targetId":"a","hostId":"h_1"}', { action: 'launch', targetId: 'a', hostId: 'h_1' }],
        ['extra keys ignored', '{"type":"x","timestamp":"no","action":"refresh"}', { action: 'refresh', targetId: undefined, hostId: undefined }],
        ['numeric target', '{"action":"terminate","targetId":7}', null],
        ['numeric host', '{"action":"terminate","hostId":7}', null],
        ['empty action', '{"action":""}', null],
        ['65-character action', JSON.stringify({ action: 'a'.repeat(65) }), null],
        ['64-character action', JSON.stringify({ action: 'a'.repeat(64) }), { action: 'a'.repeat(64), targetId: undefined, hostId: undefined }],
        ['257-character target', JSON.stringify({ action: 'x', targetId: 't'.repeat(257) }), null],
        ['no action', '{"targetId":"a"}', null],
        ['not an object', '"refresh"', null],
    ];
    for (const [name, text, expected] of cases) {
        await t.test(name, () => assert.deepEqual(parseCompanionCommand(text), expected));
    }
});

test('what a host receives is a whole envelope without null keys', () => {
    assert.deepEqual(JSON.parse(commandForHost({ action: 'terminate', targetId: 'a' }, 1500)), {
        type: 'command',
        timestamp: 1.5,
        action: 'terminate',
        targetId: 'a',
    });
    assert.equal(commandForHost({ action: 'refresh' }, 2000), '{"type":"command","timestamp":2,"action":"refresh"}');
    const forwarded = JSON.parse(encodeSnapshot({ timestamp: 3, hostId: 'h_"x', hostName: 'name "quoted"' }, '[]').toString());
    assert.deepEqual(forwarded, { type: 'snapshot', timestamp: 3, agents: [], hostId: 'h_"x', hostName: 'name "quoted"' });
});

test('a kept snapshot unpacks to the message it was packed from', async (t) => {
    const cases = [
        ['agents with and without icons', [
            { id: 'a', currentTask: '重构 <b>', iconBase64: 'QUJD' },
            { id: 'b', isRunning: false },
            { id: 'c', iconBase64: '' },
        ]],
        ['no agents', []],
        ['things that are not agent records, kept as they are', [1, null, 'x', [{ iconBase64: 'QkNE' }], { iconBase64: 5 }]],
    ];
    const table = new IconTable();
    for (const [name, agents] of cases) {
        await t.test(name, () => {
            const snapshot = { timestamp: 1.5, agents: structuredClone(agents), hostId: 'h_1', hostName: '书房' };
            const expected = JSON.parse(encodeSnapshot(snapshot, JSON.stringify(agents)));
            const kept = packSnapshot(snapshot, table);
            assert.ok(!kept.head.toString().includes('QUJD'), "agents' icons are not in the packed bytes");
            assert.deepEqual(JSON.parse(unpackSnapshot(kept).toString('utf8')), expected);
        });
    }
});

test('the icon table stays within its size, forgetting the least recently seen', () => {
    const table = new IconTable({ maxChars: 1000 });
    const icon = (i) => String(i).padStart(300, 'x');
    for (let i = 0; i < 3; i++) table.share(icon(i));
    table.share(icon(0)); // seen again: now the most recent
    table.share(icon(3)); // 1200 characters: the least recent, icon 1, goes
    assert.deepEqual([...table.icons.keys()].map((k) => Number(k.replace(/x/g, ''))), [2, 0, 3]);
    assert.ok(table.chars <= 1000);
    assert.equal(table.share('y'.repeat(600)), 'y'.repeat(600), 'a huge icon is used but not kept');
    assert.equal(table.icons.size, 3);
});

test('client keys: IPv4 as is, IPv6 by its /64', async (t) => {
    const cases = [
        ['IPv4', '203.0.113.7', '203.0.113.7'],
        ['IPv4 mapped into IPv6', '::ffff:203.0.113.7', '203.0.113.7'],
        ['IPv6 loopback', '::1', '0:0:0:0::/64'],
        ['two addresses of one /64', '2001:db8:1:2::1', '2001:db8:1:2::/64'],
        ['…are one key', '2001:db8:1:2:aaaa:bbbb:cccc:dddd', '2001:db8:1:2::/64'],
        ['leading zeros', '2001:0db8:0001:0002::1', '2001:db8:1:2::/64'],
        ['another /64', '2001:db8:1:3::1', '2001:db8:1:3::/64'],
        ['with a zone', 'fe80::1%eth0', 'fe80:0:0:0::/64'],
        ['nothing', undefined, 'unknown'],
    ];
    for (const [name, address, expected] of cases) {
        await t.test(name, () => assert.equal(clientKey(address), expected));
    }
});

test('the sliding window counts allowed events only and says when to retry', async () => {
    let now = 1_000_000;
    const limiter = new MemoryRateLimiter({ limit: 3, windowMs: 60_000, now: () => now });
    for (let i = 0; i < 3; i++) {
        assert.equal((await limiter.consume('a')).allowed, true);
        now += 10_000;
    }
    // Events at 0 s, 10 s, 20 s; now 30 s.
    assert.deepEqual(await limiter.consume('a'), { allowed: false, retryAfterSeconds: 30 });
    assert.equal((await limiter.consume('b')).allowed, true, 'keys are separate');
    now += 29_000; // 59 s: the first event is still inside the window
    assert.deepEqual(await limiter.check('a'), { allowed: false, retryAfterSeconds: 1 });
    now += 1_000; // 60 s: it has left
    assert.equal((await limiter.consume('a')).allowed, true, 'refused attempts did not count');
    assert.equal((await limiter.consume('a')).allowed, false);
    await limiter.reset('a');
    assert.equal((await limiter.check('a')).allowed, true);
});

test('the rate limiter table stays bounded', async () => {
    const limiter = new MemoryRateLimiter({ limit: 1, windowMs: 60_000, maxKeys: 100 });
    for (let i = 0; i < 1000; i++) await limiter.consume(`k${i}`);
    assert.ok(limiter.hits.size <= 100, `${limiter.hits.size} keys`);
});

test('a token bucket allows its burst, then its rate', () => {
    let now = 0;
    const bucket = new TokenBucket({ rate: 10, burst: 10, now: () => now });
    let allowed = 0;
    for (let i = 0; i < 25; i++) allowed += bucket.take() ? 1 : 0;
    assert.equal(allowed, 10);
    now += 500;
    allowed = 0;
    for (let i = 0; i < 25; i++) allowed += bucket.take() ? 1 : 0;
    assert.equal(allowed, 5);
});

test('routes: exact paths win over prefixes, the longest prefix wins', () => {
    const router = new Router();
    const h = (name) => () => name;
    router.add('GET', '/', h('root')).add('GET', '/app/*', h('app')).add('GET', '/app/special', h('special'));
    router.add('POST', '/api/x', h('x'));
    assert.equal(router.match('/').handlers.get('GET')(), 'root');
    assert.equal(router.match('/app/main.js').handlers.get('GET')(), 'app');
    assert.equal(router.match('/app/special').handlers.get('GET')(), 'special');
    assert.equal(router.match('/apps'), null);
    assert.equal(router.match('/api/x').handlers.has('GET'), false);
});

test('configuration from the environment', async (t) => {
    const cases = [
        ['defaults', {}, { port: 8765, host: undefined, dataDir: '/srv/relay/data', tls: null }],
        ['port 0 and a host', { PORT: '0', HOST: '127.0.0.1' }, { port: 0, host: '127.0.0.1', dataDir: '/srv/relay/data', tls: null }],
        ['a relative data folder', { VELOMAR_RELAY_DATA_DIR: 'store' }, { port: 8765, host: undefined, dataDir: '/srv/relay/store', tls: null }],
        ['TLS files', { TLS_CERT: 'c.pem', TLS_KEY: '/k.pem' },
            { port: 8765, host: undefined, dataDir: '/srv/relay/data', tls: { certFile: '/srv/relay/c.pem', keyFile: '/k.pem' } }],
        ['a port out of range', { PORT: '65536' }, ConfigError],
        ['a port that is not a number', { PORT: '80a' }, ConfigError],
        ['a certificate without a key', { TLS_CERT: 'c.pem' }, ConfigError],
    ];
    for (const [name, env, expected] of cases) {
        await t.test(name, () => {
            if (expected === ConfigError) assert.throws(() => loadConfig(env, '/srv/relay'), ConfigError);
            else assert.deepEqual(loadConfig(env, '/srv/relay'), expected);
        });
    }
});
