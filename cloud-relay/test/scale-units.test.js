'use strict';
// Pure parts of the several-instance shape: its settings, how presence timings keep the offline
// bound, the bus's wire form, and whose address a request counts under behind a proxy.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScaleConfig, ConfigError } = require('../src/config');
const { presenceTimings, encodeEvent, decodeEvent } = require('../src/relay/redisBus');
const { createAddressResolver, clientKey } = require('../src/http/clientAddress');

test('settings for several instances', async (t) => {
    const none = { databaseUrl: null, redisUrl: null, dbPoolSize: 10, offlineAfterMs: 60000, trustedProxies: [] };
    const cases = [
        ['nothing set: the embedded shape', {}, none],
        ['both engines', { DATABASE_URL: 'postgres://relay:pw@db:5432/relay', REDIS_URL: 'redis://cache:6379/2' },
            { ...none, databaseUrl: 'postgres://relay:pw@db:5432/relay', redisUrl: 'redis://cache:6379/2' }],
        ['postgresql:// and rediss://', { DATABASE_URL: 'postgresql:///relay?host=/run/pg', REDIS_URL: 'rediss://cache' },
            { ...none, databaseUrl: 'postgresql:///relay?host=/run/pg', redisUrl: 'rediss://cache' }],
        ['pool size, offline bound and proxies',
            { VELOMAR_RELAY_DB_POOL_SIZE: '4', VELOMAR_RELAY_OFFLINE_AFTER: '5', VELOMAR_RELAY_TRUSTED_PROXIES: '10.0.0.2, 10.1.0.0/16,::1' },
            { ...none, dbPoolSize: 4, offlineAfterMs: 5000, trustedProxies: ['10.0.0.2', '10.1.0.0/16', '::1'] }],
        ['a database address of another kind', { DATABASE_URL: 'mysql://db/relay' }, ConfigError],
        ['a Redis address that is no address', { REDIS_URL: 'cache:6379' }, ConfigError],
        ['a pool of none', { VELOMAR_RELAY_DB_POOL_SIZE: '0' }, ConfigError],
        ['an offline bound too short to refresh within', { VELOMAR_RELAY_OFFLINE_AFTER: '1' }, ConfigError],
        ['an offline bound that is not a number', { VELOMAR_RELAY_OFFLINE_AFTER: '60s' }, ConfigError],
        ['a proxy that is a name', { VELOMAR_RELAY_TRUSTED_PROXIES: 'proxy.internal' }, ConfigError],
        ['a range too wide for IPv4', { VELOMAR_RELAY_TRUSTED_PROXIES: '10.0.0.0/33' }, ConfigError],
    ];
    for (const [name, env, expected] of cases) {
        await t.test(name, () => {
            if (expected === ConfigError) assert.throws(() => loadScaleConfig(env), ConfigError);
            else assert.deepEqual(loadScaleConfig(env), expected);
        });
    }
    await t.test('a refused address is never echoed: it may hold a password', () => {
        assert.throws(() => loadScaleConfig({ DATABASE_URL: 'postgres//relay:hunter2@db' }), (err) => !err.message.includes('hunter2'));
    });
});

test('presence timings keep a crashed instance\'s hosts online no longer than the bound', async (t) => {
    for (const seconds of [2, 5, 60, 3600]) {
        await t.test(`${seconds} s`, () => {
            const bound = seconds * 1000;
            const { ttlMs, refreshMs, sweepMs, indexTtlMs } = presenceTimings(bound);
            // Crash just after a refresh: the hash lapses after ttl, the next sweep finds it.
            assert.ok(ttlMs + sweepMs < bound, `${ttlMs} + ${sweepMs} within ${bound}`);
            // A live host's hash must survive one late or failed refresh.
            assert.ok(2 * refreshMs < ttlMs, `refresh every ${refreshMs} against ttl ${ttlMs}`);
            assert.ok(indexTtlMs > ttlMs + sweepMs, 'the index outlives its entries');
        });
    }
});

test('bus events cross Redis with the message text as it is', () => {
    const data = '{"type":"snapshot","agents":[{"currentTask":"line\\nbreak \\"quoted\\""}]}\nsecond line';
    const events = [
        { kind: 'snapshot', hostId: 'h_1', data },
        { kind: 'command', hostId: null, data: '{"type":"command"}' },
        { kind: 'hostReplaced', hostId: 'h_2', connectionId: 'c', data: '' },
        { kind: 'hostStatus', hostId: 'h_3', online: false, data: '{"online":false}' },
    ];
    for (const event of events) {
        for (const form of [event.data, Buffer.from(event.data)]) {
            const decoded = decodeEvent(Buffer.from(encodeEvent({ ...event, data: form })));
            assert.deepEqual({ ...decoded, data: decoded.data.toString() }, event);
        }
    }
    const wire = encodeEvent(events[0]);
    assert.ok(wire.endsWith(data), 'not escaped into a JSON string');
    assert.equal(decodeEvent(Buffer.from('no header line')), null);
    assert.equal(decodeEvent(Buffer.from('{broken\n{}')), null);
});

test('behind trusted proxies a request counts under its client, never under a forged address', async (t) => {
    const resolve = createAddressResolver(['127.0.0.1', '10.0.0.0/8', '::1']);
    const req = (remoteAddress, forwarded) => ({
        socket: { remoteAddress },
        headers: forwarded === undefined ? {} : { 'x-forwarded-for': forwarded },
    });
    const cases = [
        ['a client reaching the relay directly', req('203.0.113.9', '198.51.100.1'), '203.0.113.9'],
        ['through the proxy', req('127.0.0.1', '198.51.100.7'), '198.51.100.7'],
        ['IPv4-mapped proxy address', req('::ffff:127.0.0.1', '198.51.100.7'), '198.51.100.7'],
        ['a forged entry left of the real one', req('127.0.0.1', '1.2.3.4, 198.51.100.7'), '198.51.100.7'],
        ['two proxies in a row', req('10.0.0.5', '198.51.100.7, 10.0.0.9'), '198.51.100.7'],
        ['an entry with a port', req('127.0.0.1', '198.51.100.7:5555'), '198.51.100.7'],
        ['IPv6 in brackets', req('::1', '[2001:db8::7]:443'), '2001:db8::7'],
        ['the proxy sent no header', req('127.0.0.1'), '127.0.0.1'],
        ['garbage from the proxy stops at the proxy', req('127.0.0.1', 'not-an-address'), '127.0.0.1'],
        ['only proxies listed', req('127.0.0.1', '10.1.1.1, 10.2.2.2'), '10.1.1.1'],
    ];
    for (const [name, request, expected] of cases) {
        await t.test(name, () => assert.equal(resolve(request), expected));
    }
    await t.test('without trusted proxies the header is never read', () => {
        assert.equal(createAddressResolver([])(req('127.0.0.1', '198.51.100.7')), '127.0.0.1');
    });
    await t.test('an IPv6 client behind the proxy counts by its /64', () => {
        assert.equal(clientKey(resolve(req('127.0.0.1', '2001:db8:1:2:3:4:5:6'))), '2001:db8:1:2::/64');
    });
});
