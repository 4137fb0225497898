'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startRelay, request, register, tempDir, captureLog, FAST_HASH } = require('./helpers');
const { FileAccountStore, FILE_NAME } = require('../src/store/fileStore');
const { createRelayServer } = require('../src/server');

// A deadline for every test: a close or answer that never comes fails the test instead of hanging the run.
const LIMIT = { timeout: 60000 };

const PASSWORD = 'correct horse battery';

function mode(file) {
    return fs.statSync(file).mode & 0o777;
}

test('a restart keeps accounts and tokens; the file holds neither password nor token in clear', LIMIT, async (t) => {
    const dataDir = path.join(tempDir(t), 'nested', 'data');
    const first = await startRelay(t, { dataDir });
    const token = await register(first.base, 'keep@example.com', PASSWORD);
    await first.stop();

    const file = path.join(dataDir, FILE_NAME);
    const text = fs.readFileSync(file, 'utf8');
    assert.ok(text.includes('keep@example.com'));
    assert.ok(!text.includes(PASSWORD), 'no password in clear');
    assert.ok(!text.includes(token) && !text.includes(token.slice(4)), 'no token in clear');
    assert.equal(mode(file), 0o600);
    assert.equal(mode(dataDir), 0o700);
    assert.deepEqual(
        fs.readdirSync(dataDir).filter((n) => n !== FILE_NAME),
        [],
        'no temporary file left behind',
    );

    const second = await startRelay(t, { dataDir });
    const login = await request(second.base, 'POST', '/api/auth/login', { body: { email: 'keep@example.com', password: PASSWORD } });
    assert.equal(login.status, 200);
    assert.equal((await request(second.base, 'GET', '/api/device/status', { token })).status, 200, 'old token still valid');
    assert.equal(
        (await request(second.base, 'POST', '/api/auth/register', { body: { email: 'keep@example.com', password: PASSWORD } })).status,
        409,
    );
});

test('an existing data folder is made private', LIMIT, async (t) => {
    const dataDir = tempDir(t);
    fs.chmodSync(dataDir, 0o755);
    await startRelay(t, { dataDir });
    assert.equal(mode(dataDir), 0o700);
});

const valid = (accounts) => JSON.stringify({ format: 'velomar-relay-accounts', version: 1, accounts });
const record = (over = {}) => ({
    id: 'a1',
    email: 'a@example.com',
    passwordHash: '$scrypt$ln=10,r=8,p=1$AAAAAAAAAAAAAAAAAAAAAA==$' + 'A'.repeat(86) + '==',
    createdAt: '2026-01-01T00:00:00.000Z',
    tokens: [],
    ...over,
});
const CORRUPT_FILES = [
    ['empty', ''],
    ['cut short', valid([record()]).slice(0, 40)],
    ['not an object', '[1, 2]'],
    ['another format', JSON.stringify({ format: 'something', version: 1, accounts: [] })],
    ['a newer version', JSON.stringify({ format: 'velomar-relay-accounts', version: 2, accounts: [] })],
    ['an account without an address', valid([record({ email: undefined })])],
    ['a token that is not a digest', valid([record({ tokens: [{ sha256: 'abc', createdAt: 'x' }] })])],
    ['one address twice', valid([record(), record({ id: 'a2' })])],
];

test('a corrupt account file is moved aside, kept as it was, and the relay starts empty', LIMIT, async (t) => {
    for (const [name, content] of CORRUPT_FILES) {
        await t.test(name, async (t) => {
            const dataDir = tempDir(t);
            fs.writeFileSync(path.join(dataDir, FILE_NAME), content, { mode: 0o600 });
            const log = captureLog();
            const { base } = await startRelay(t, { dataDir, log });
            const aside = fs.readdirSync(dataDir).filter((n) => n.startsWith(`${FILE_NAME}.corrupt-`));
            assert.equal(aside.length, 1, fs.readdirSync(dataDir).join(', '));
            assert.equal(fs.readFileSync(path.join(dataDir, aside[0]), 'utf8'), content);
            assert.ok(log.lines.some((l) => l.includes('moved aside') && l.includes(aside[0])), log.lines.join('\n'));
            await register(base, 'a@example.com', PASSWORD);
            assert.equal(fs.readFileSync(path.join(dataDir, aside[0]), 'utf8'), content, 'never overwritten');
        });
    }
});

test('an account file that cannot be read stops the start and is left alone', LIMIT, async (t) => {
    const dataDir = tempDir(t);
    // A folder where the file should be: reading fails, but it is not "corrupt content".
    fs.mkdirSync(path.join(dataDir, FILE_NAME));
    const relay = createRelayServer({ port: 0, host: '127.0.0.1', dataDir, hashParams: FAST_HASH });
    await assert.rejects(relay.start(), /EISDIR/);
    assert.deepEqual(fs.readdirSync(dataDir), [FILE_NAME]);
});

test('a failed write is answered as an error, taken back, and costs the previous file nothing', LIMIT, async (t) => {
    const dataDir = tempDir(t);
    const { base } = await startRelay(t, { dataDir });
    await register(base, 'first@example.com', PASSWORD);
    const file = path.join(dataDir, FILE_NAME);
    const before = fs.readFileSync(file, 'utf8');

    // A folder in the temporary file's place makes the next write fail.
    const obstacle = path.join(dataDir, `.${FILE_NAME}.${process.pid}.tmp`);
    fs.mkdirSync(obstacle);
    const failed = await request(base, 'POST', '/api/auth/register', { body: { email: 'second@example.com', password: PASSWORD } });
    assert.equal(failed.status, 500);
    assert.deepEqual(failed.json, { error: '服务器内部错误' });
    assert.equal(fs.readFileSync(file, 'utf8'), before);
    const login = await request(base, 'POST', '/api/auth/login', { body: { email: 'second@example.com', password: PASSWORD } });
    assert.equal(login.status, 401, 'the account that was not saved does not exist');

    fs.rmdirSync(obstacle);
    await register(base, 'second@example.com', PASSWORD);
    const accounts = JSON.parse(fs.readFileSync(file, 'utf8')).accounts.map((a) => a.email);
    assert.deepEqual(accounts.sort(), ['first@example.com', 'second@example.com']);
});

test('changes made while a write runs are all saved, in order', LIMIT, async (t) => {
    const dir = tempDir(t);
    const store = new FileAccountStore({ dir, log: captureLog() });
    await store.open();
    const created = await Promise.all(
        Array.from({ length: 25 }, (_, i) => store.createAccount(`u${i}@example.com`, '$scrypt$x')),
    );
    await Promise.all(created.map((a, i) => store.addToken(a.id, String(i).padStart(64, '0'))));
    await store.revokeToken('0'.repeat(64));
    await store.close();

    const reopened = new FileAccountStore({ dir, log: captureLog() });
    await reopened.open();
    assert.equal(reopened.accountCount, 25);
    assert.equal(await reopened.findAccountByToken('0'.repeat(64)), null);
    const last = await reopened.findAccountByToken(String(24).padStart(64, '0'));
    assert.equal(last.email, 'u24@example.com');
});

test('the store refuses accounts beyond its limit', LIMIT, async (t) => {
    const store = new FileAccountStore({ dir: tempDir(t), log: captureLog(), maxAccounts: 2 });
    await store.open();
    await store.createAccount('a@example.com', 'h');
    await store.createAccount('b@example.com', 'h');
    await assert.rejects(store.createAccount('c@example.com', 'h'), /account limit/);
    assert.equal(await store.createAccount('a@example.com', 'h'), null, 'a taken address is still reported as taken');
});
