'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startRelay, request, register } = require('./helpers');
const { MemoryRateLimiter } = require('../src/limits/rateLimiter');

// A deadline for every test: a close or answer that never comes fails the test instead of hanging the run.
const LIMIT = { timeout: 60000 };

// Limits high enough that a table of requests from one address is not cut short.
function generousLimiters() {
    return {
        authByAddress: new MemoryRateLimiter({ limit: 10000, windowMs: 60000 }),
        failedLogins: new MemoryRateLimiter({ limit: 10000, windowMs: 60000 }),
        upgradesByAddress: new MemoryRateLimiter({ limit: 10000, windowMs: 60000 }),
    };
}

const TAKEN = { email: 'taken@example.com', password: 'right-password' };
const JSON_TYPE = { 'Content-Type': 'application/json' };

// [name, method, path, request options, status, body check]
const ENDPOINT_CASES = [
    ['register normalises the address', 'POST', '/api/auth/register',
        { body: { email: '  New@Example.COM \n', password: 'secret1' } }, 201, { email: 'new@example.com', token: true }],
    ['register accepts a charset parameter', 'POST', '/api/auth/register',
        { raw: JSON.stringify({ email: 'charset@example.com', password: 'secret1' }),
            headers: { 'Content-Type': 'Application/JSON; charset=utf-8' } }, 201, { email: 'charset@example.com', token: true }],
    ['register counts characters, not bytes', 'POST', '/api/auth/register',
        { body: { email: 'cjk@example.com', password: '密码密码密码' } }, 201, { email: 'cjk@example.com', token: true }],
    ['register of a taken address in other letter case', 'POST', '/api/auth/register',
        { body: { email: 'Taken@Example.com', password: 'another-one' } }, 409, { error: '该邮箱已注册' }],
    ['register with a JSON array', 'POST', '/api/auth/register',
        { raw: '[]', headers: JSON_TYPE }, 400, { error: '请求格式错误' }],
    ['register with JSON null', 'POST', '/api/auth/register',
        { raw: 'null', headers: JSON_TYPE }, 400, { error: '请求格式错误' }],
    ['register with text that is not JSON', 'POST', '/api/auth/register',
        { raw: '{"email": ', headers: JSON_TYPE }, 400, { error: '请求格式错误' }],
    ['register without a password', 'POST', '/api/auth/register',
        { body: { email: 'a@example.com' } }, 400, { error: '请求格式错误' }],
    ['register with a numeric address', 'POST', '/api/auth/register',
        { body: { email: 12, password: 'secret1' } }, 400, { error: '请求格式错误' }],
    ['register without "@"', 'POST', '/api/auth/register',
        { body: { email: 'example.com', password: 'secret1' } }, 400, { error: '邮箱格式不正确' }],
    ['register with nothing after "@"', 'POST', '/api/auth/register',
        { body: { email: 'someone@', password: 'secret1' } }, 400, { error: '邮箱格式不正确' }],
    ['register with a blank inside the address', 'POST', '/api/auth/register',
        { body: { email: 'some one@example.com', password: 'secret1' } }, 400, { error: '邮箱格式不正确' }],
    ['register with a 255-character address', 'POST', '/api/auth/register',
        { body: { email: `${'a'.repeat(243)}@example.com`, password: 'secret1' } }, 400, { error: '邮箱格式不正确' }],
    ['register with a 5-character password', 'POST', '/api/auth/register',
        { body: { email: 'short@example.com', password: '12345' } }, 400, { error: '密码至少 6 位' }],
    ['register with 5 emoji (10 UTF-16 units)', 'POST', '/api/auth/register',
        { body: { email: 'emoji@example.com', password: '😀😀😀😀😀' } }, 400, { error: '密码至少 6 位' }],
    ['register with a 1025-character password', 'POST', '/api/auth/register',
        { body: { email: 'long@example.com', password: 'x'.repeat(1025) } }, 400, { error: '密码不能超过 1024 位' }],
    ['register as text/plain', 'POST', '/api/auth/register',
        { raw: JSON.stringify({ email: 'plain@example.com', password: 'secret1' }), headers: { 'Content-Type': 'text/plain' } },
        415, { error: true }],
    ['register without a content type', 'POST', '/api/auth/register',
        { raw: JSON.stringify({ email: 'none@example.com', password: 'secret1' }) }, 415, { error: true }],
    ['register with a body over 16 KiB', 'POST', '/api/auth/register',
        { body: { email: 'big@example.com', password: 'secret1', pad: 'x'.repeat(17 * 1024) } }, 413, { error: '请求内容过大' }],
    ['login', 'POST', '/api/auth/login',
        { body: { email: ' TAKEN@example.com ', password: TAKEN.password } }, 200, { email: TAKEN.email, token: true }],
    ['login with a wrong password', 'POST', '/api/auth/login',
        { body: { email: TAKEN.email, password: 'wrong-password' } }, 401, { error: '邮箱或密码错误' }],
    ['login with an unknown address', 'POST', '/api/auth/login',
        { body: { email: 'nobody@example.com', password: TAKEN.password } }, 401, { error: '邮箱或密码错误' }],
    ['login with the password in other letter case', 'POST', '/api/auth/login',
        { body: { email: TAKEN.email, password: TAKEN.password.toUpperCase() } }, 401, { error: '邮箱或密码错误' }],
    ['login with a numeric password', 'POST', '/api/auth/login',
        { body: { email: TAKEN.email, password: 123456 } }, 400, { error: '请求格式错误' }],
    ['logout without a token', 'POST', '/api/auth/logout', {}, 401, { error: '未授权' }],
    ['logout with a made-up token', 'POST', '/api/auth/logout',
        { token: 'vlr_' + 'A'.repeat(43) }, 401, { error: '未授权' }],
    ['status without a token', 'GET', '/api/device/status', {}, 401, { error: '未授权' }],
    ['status with a token of the wrong shape', 'GET', '/api/device/status', { token: 'abc' }, 401, { error: '未授权' }],
    ['status with a basic authorization', 'GET', '/api/device/status',
        { headers: { Authorization: 'Basic dXNlcjpwYXNz' } }, 401, { error: '未授权' }],
    ['an unknown path', 'GET', '/api/nothing', {}, 404, { error: '未找到' }],
    ['a path beside the web page', 'GET', '/index.html', {}, 404, { error: '未找到' }],
    ['login by GET', 'GET', '/api/auth/login', {}, 405, { error: '方法不允许' }],
    ['status by DELETE', 'DELETE', '/api/device/status', {}, 405, { error: '方法不允许' }],
    ['the relay path without an upgrade', 'GET', '/relay', {}, 426, { error: true }],
];

test('endpoints answer each request with the right status and JSON body', LIMIT, async (t) => {
    const { base } = await startRelay(t, { limiters: generousLimiters() });
    await register(base, TAKEN.email, TAKEN.password);
    for (const [name, method, path, options, status, expected] of ENDPOINT_CASES) {
        await t.test(name, async () => {
            const res = await request(base, method, path, options);
            assert.equal(res.status, status, res.text);
            assert.equal(res.headers['content-type'], 'application/json; charset=utf-8');
            assert.equal(res.headers['cache-control'], 'no-store');
            assert.ok(res.json && typeof res.json === 'object', `a JSON object: ${res.text}`);
            assert.ok(!('error' in res.json && 'token' in res.json), 'never both "error" and "token"');
            for (const [key, value] of Object.entries(expected)) {
                if (value === true) assert.equal(typeof res.json[key], 'string', `"${key}" is a string`);
                else assert.equal(res.json[key], value);
            }
            if (expected.token) assert.match(res.json.token, /^vlr_[A-Za-z0-9_-]{43}$/);
            if (status === 405) assert.ok(res.headers.allow, 'a 405 names the allowed methods');
        });
    }
});

test('a wrong password and an unknown address get the same answer', LIMIT, async (t) => {
    const { base } = await startRelay(t, { limiters: generousLimiters() });
    await register(base, TAKEN.email, TAKEN.password);
    const wrong = await request(base, 'POST', '/api/auth/login', { body: { email: TAKEN.email, password: 'nope-nope' } });
    const unknown = await request(base, 'POST', '/api/auth/login', { body: { email: 'x@example.com', password: 'nope-nope' } });
    assert.equal(wrong.status, 401);
    assert.deepEqual([unknown.status, unknown.text], [wrong.status, wrong.text]);
});

test('each login issues a new token; logout revokes only the one it names', LIMIT, async (t) => {
    const { base } = await startRelay(t, { limiters: generousLimiters() });
    const first = await register(base, TAKEN.email, TAKEN.password);
    const login = await request(base, 'POST', '/api/auth/login', { body: TAKEN });
    const second = login.json.token;
    assert.notEqual(second, first);
    for (const token of [first, second]) {
        const res = await request(base, 'GET', '/api/device/status', { token });
        assert.equal(res.status, 200);
        assert.deepEqual(res.json, { online: false, hosts: [] });
    }
    const out = await request(base, 'POST', '/api/auth/logout', { token: first });
    assert.equal(out.status, 200);
    assert.equal((await request(base, 'GET', '/api/device/status', { token: first })).status, 401);
    assert.equal((await request(base, 'GET', '/api/device/status', { token: second })).status, 200);
    assert.equal((await request(base, 'POST', '/api/auth/logout', { token: first })).status, 401, 'revoked once only');
});

test('an account keeps its 20 newest tokens', LIMIT, async (t) => {
    const { base } = await startRelay(t, { limiters: generousLimiters() });
    const tokens = [await register(base, TAKEN.email, TAKEN.password)];
    for (let i = 0; i < 20; i++) {
        tokens.push((await request(base, 'POST', '/api/auth/login', { body: TAKEN })).json.token);
    }
    const statuses = [];
    for (const token of tokens) statuses.push((await request(base, 'GET', '/api/device/status', { token })).status);
    assert.deepEqual(statuses, [401, ...Array(20).fill(200)]);
});

test('two registrations of one address at once: one account, one 409', LIMIT, async (t) => {
    const { base } = await startRelay(t, { limiters: generousLimiters() });
    const body = { email: 'race@example.com', password: 'secret-password' };
    const results = await Promise.all([1, 2, 3].map(() => request(base, 'POST', '/api/auth/register', { body })));
    assert.deepEqual(results.map((r) => r.status).sort(), [201, 409, 409]);
});

test('a body over 16 KiB without a declared length is cut off with 413', LIMIT, async (t) => {
    const { base, port } = await startRelay(t, { limiters: generousLimiters() });
    const answer = await new Promise((resolve, reject) => {
        const req = http.request(
            { host: '127.0.0.1', port, method: 'POST', path: '/api/auth/register', headers: JSON_TYPE, agent: false },
            (res) => {
                let text = '';
                res.on('data', (d) => (text += d));
                res.on('end', () => resolve({ status: res.statusCode, text, connection: res.headers.connection }));
            },
        );
        req.on('error', reject);
        // Keeps sending until the server answers; chunked, so no length is declared.
        const chunk = Buffer.alloc(4096, 0x20);
        let sent = 0;
        const pump = () => {
            while (sent < 8 * 1024 * 1024 && req.write(chunk)) sent += chunk.length;
            if (sent < 8 * 1024 * 1024) req.once('drain', pump);
            else req.end();
        };
        req.write('{"email":"big@example.com","password":"');
        pump();
        req.on('response', () => req.removeAllListeners('drain'));
    });
    assert.equal(answer.status, 413);
    assert.deepEqual(JSON.parse(answer.text), { error: '请求内容过大' });
    assert.equal(answer.connection, 'close');
    // The service goes on serving.
    assert.equal((await request(base, 'GET', '/api/device/status')).status, 401);
});

test('auth requests are limited per address and answered 429 with Retry-After', LIMIT, async (t) => {
    const { base } = await startRelay(t);
    const statuses = [];
    for (let i = 0; i < 10; i++) {
        statuses.push((await request(base, 'POST', '/api/auth/login', { body: { email: `u${i}@example.com`, password: 'whatever1' } })).status);
    }
    assert.deepEqual(statuses, Array(10).fill(401));
    const limited = await request(base, 'POST', '/api/auth/register', { body: { email: 'late@example.com', password: 'secret1' } });
    assert.equal(limited.status, 429);
    assert.deepEqual(limited.json, { error: '请求过于频繁，请稍后再试' });
    const retry = Number(limited.headers['retry-after']);
    assert.ok(Number.isInteger(retry) && retry >= 1 && retry <= 60, `Retry-After ${limited.headers['retry-after']}`);
    // The health probe is not an auth request.
    assert.equal((await request(base, 'GET', '/api/device/status')).status, 401);
});

test('five failed logins block that address, even with the right password, and no other', LIMIT, async (t) => {
    const { base } = await startRelay(t);
    await register(base, TAKEN.email, TAKEN.password);
    for (let i = 0; i < 5; i++) {
        const res = await request(base, 'POST', '/api/auth/login', { body: { email: TAKEN.email, password: `wrong-${i}` } });
        assert.equal(res.status, 401);
    }
    const blocked = await request(base, 'POST', '/api/auth/login', { body: TAKEN });
    assert.equal(blocked.status, 429);
    assert.ok(Number(blocked.headers['retry-after']) > 60, 'the block lasts most of 15 minutes');
    const other = await request(base, 'POST', '/api/auth/login', { body: { email: 'other@example.com', password: 'x-x-x-x' } });
    assert.equal(other.status, 401);
});

test('a successful login clears the failures counted for that address', LIMIT, async (t) => {
    const limiters = { ...generousLimiters(), failedLogins: new MemoryRateLimiter({ limit: 5, windowMs: 15 * 60000 }) };
    const { base } = await startRelay(t, { limiters });
    await register(base, TAKEN.email, TAKEN.password);
    const attempt = (password) => request(base, 'POST', '/api/auth/login', { body: { email: TAKEN.email, password } });
    const statuses = [];
    for (const round of [1, 2]) {
        for (let i = 0; i < 4; i++) statuses.push((await attempt(`wrong-${round}-${i}`)).status);
        statuses.push((await attempt(TAKEN.password)).status);
    }
    assert.deepEqual(statuses, [401, 401, 401, 401, 200, 401, 401, 401, 401, 200]);
});
