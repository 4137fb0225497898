'use strict';
// The service as a process, the way the supervisor starts it: environment, log lines, signals.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const { WebSocket } = require('ws');
const { spawnRelay, request, connect, tempDir, snapshot, agent, SERVER_SCRIPT } = require('./helpers');

// A deadline for every test: a close or answer that never comes fails the test instead of hanging the run.
const LIMIT = { timeout: 60000 };

const EMAIL = 'proc@example.com';
const PASSWORD = 'Pr0cess-pass-秘密';

function lines(text) {
    return text.split('\n').filter(Boolean);
}

test('started by hand: ready line, real hashing, a full exchange, and SIGTERM closes sockets and exits 0', LIMIT, async (t) => {
    const cwd = tempDir(t);
    const relay = await spawnRelay(t, { cwd });
    assert.match(lines(relay.output.stdout)[0], /^\[CloudRelay\] ready \(port \d+\)$/);

    const reg = await request(relay.base, 'POST', '/api/auth/register', { body: { email: EMAIL, password: PASSWORD } });
    assert.equal(reg.status, 201);
    const login = await request(relay.base, 'POST', '/api/auth/login', { body: { email: EMAIL, password: PASSWORD } });
    assert.equal(login.status, 200);
    const token = login.json.token;
    const host = await connect(t, relay.wsBase, { token, role: 'host', name: 'proc host' });
    await host.ofType('hostConnected');
    const phone = await connect(t, relay.wsBase, { token: reg.json.token });
    await phone.ofType('clientConnected');
    host.send(snapshot([agent('a')]));
    await phone.ofType('snapshot');
    phone.send({ action: 'refresh' });
    await host.ofType('command');
    const status = await request(relay.base, 'GET', '/api/device/status', { token });
    assert.equal(status.json.online, true);
    assert.equal((await request(relay.base, 'POST', '/api/auth/logout', { token: reg.json.token })).status, 200);

    // The data folder defaults to ./data under the working directory, with the production cost.
    const stored = fs.readFileSync(path.join(cwd, 'data', 'accounts.json'), 'utf8');
    assert.match(stored, /"\$scrypt\$ln=17,r=8,p=1\$/);

    process.kill(relay.child.pid, 'SIGTERM');
    const [hostCode, phoneCode, exit] = await Promise.all([host.closed, phone.closed, relay.exited]);
    assert.deepEqual([hostCode, phoneCode], [1001, 1001]);
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.match(relay.output.stdout, /\[CloudRelay\] stopped\n$/);
    assert.equal(relay.output.stderr, '');

    const all = relay.output.stdout + relay.output.stderr;
    for (const secret of [token, reg.json.token, token.slice(4), PASSWORD, EMAIL, 'token=', 'password']) {
        assert.ok(!all.includes(secret), `the log holds "${secret}"`);
    }
    for (const line of lines(all)) assert.match(line, /^\[CloudRelay\] /);
});

test('SIGINT stops it the same way', LIMIT, async (t) => {
    const relay = await spawnRelay(t);
    process.kill(relay.child.pid, 'SIGINT');
    assert.deepEqual(await relay.exited, { code: 0, signal: null });
});

test('a port in use: one line, exit 1', LIMIT, async (t) => {
    const blocker = net.createServer();
    await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
    t.after(() => blocker.close());
    const port = blocker.address().port;
    const result = spawnSync(process.execPath, [SERVER_SCRIPT], {
        cwd: tempDir(t),
        env: { PATH: process.env.PATH, PORT: String(port), HOST: '127.0.0.1' },
        encoding: 'utf8',
        timeout: 20000,
    });
    assert.equal(result.status, 1);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, `[CloudRelay] port ${port} is already in use\n`);
});

test('bad settings: one line, exit 1', LIMIT, async (t) => {
    const cases = [
        ['a port that is not a number', { PORT: 'http' }],
        ['a certificate without its key', { PORT: '0', TLS_CERT: '/nonexistent.pem' }],
        ['TLS files that do not exist', { PORT: '0', TLS_CERT: '/nonexistent.pem', TLS_KEY: '/nonexistent.key' }],
    ];
    for (const [name, env] of cases) {
        await t.test(name, (t) => {
            const result = spawnSync(process.execPath, [SERVER_SCRIPT], {
                cwd: tempDir(t),
                env: { PATH: process.env.PATH, HOST: '127.0.0.1', ...env },
                encoding: 'utf8',
                timeout: 20000,
            });
            assert.equal(result.status, 1);
            assert.equal(lines(result.stderr).length, 1, result.stderr);
            assert.match(result.stderr, /^\[CloudRelay\] /);
        });
    }
});

function openssl() {
    try {
        execFileSync('openssl', ['version'], { stdio: 'ignore' });
        return true;
    } catch {
        return false;
    }
}

test('with TLS_CERT and TLS_KEY it serves https and wss', { ...LIMIT, skip: !openssl() && 'openssl is not installed' }, async (t) => {
    const dir = tempDir(t);
    const cert = path.join(dir, 'cert.pem');
    const key = path.join(dir, 'key.pem');
    execFileSync('openssl', [
        'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
        '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1', '-days', '1',
        '-keyout', key, '-out', cert,
    ], { stdio: 'ignore' });
    const relay = await spawnRelay(t, { env: { TLS_CERT: cert, TLS_KEY: key } });
    assert.match(relay.output.stdout, /^\[CloudRelay\] ready \(port \d+, https and wss\)\n/);
    const ca = fs.readFileSync(cert);

    const post = (pathname, body) =>
        new Promise((resolve, reject) => {
            const req = https.request(
                { host: '127.0.0.1', port: relay.port, path: pathname, method: 'POST', ca, headers: { 'Content-Type': 'application/json' } },
                (res) => {
                    let text = '';
                    res.on('data', (d) => (text += d));
                    res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(text) }));
                },
            );
            req.on('error', reject);
            req.end(JSON.stringify(body));
        });
    const reg = await post('/api/auth/register', { email: 'tls@example.com', password: 'secret-tls' });
    assert.equal(reg.status, 201);

    const ws = new WebSocket(`wss://127.0.0.1:${relay.port}/relay?token=${reg.json.token}&role=host&name=tls`, { ca });
    t.after(() => ws.terminate());
    const first = await new Promise((resolve, reject) => {
        ws.once('message', (d) => resolve(JSON.parse(d.toString())));
        ws.once('error', reject);
    });
    assert.equal(first.type, 'hostConnected');

    // Plain HTTP on the TLS port gets no answer from the service.
    const plain = await request(relay.base, 'GET', '/api/device/status').then((r) => r.status, () => 'failed');
    assert.notEqual(plain, 401);
});
