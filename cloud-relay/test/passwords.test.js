'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { PasswordHasher, HasherBusyError, parseHash, DEFAULT_PARAMS } = require('../src/auth/passwords');
const { newToken, tokenDigest } = require('../src/auth/tokens');

const FAST = { ln: 10, r: 8, p: 1 };

test('a hash names its parameters and verifies only its own password', async () => {
    const hasher = new PasswordHasher({ params: FAST });
    const stored = await hasher.hash('pässwörd 密码');
    assert.match(stored, /^\$scrypt\$ln=10,r=8,p=1\$[A-Za-z0-9+/]+={0,2}\$[A-Za-z0-9+/]+={0,2}$/);
    const { salt, key } = parseHash(stored);
    assert.deepEqual([salt.length, key.length], [16, 64]);
    assert.equal(await hasher.verify('pässwörd 密码', stored), true);
    assert.equal(await hasher.verify('pässwörd 密码 ', stored), false);
    assert.equal(await hasher.verify('password 密码', stored), false);
    assert.notEqual(await hasher.hash('pässwörd 密码'), stored, 'a fresh salt every time');
});

test('a hash made with other parameters still verifies after the cost is raised', async () => {
    const old = await new PasswordHasher({ params: FAST }).hash('secret-1');
    const raised = new PasswordHasher({ params: { ln: 11, r: 8, p: 1 } });
    assert.equal(await raised.verify('secret-1', old), true);
    assert.match(await raised.hash('secret-1'), /^\$scrypt\$ln=11,/);
});

test('the default cost is scrypt N=2^17, r=8, p=1', () => {
    assert.deepEqual({ ...DEFAULT_PARAMS }, { ln: 17, r: 8, p: 1 });
    assert.match(new PasswordHasher().dummy, /^\$scrypt\$ln=17,r=8,p=1\$/);
});

test('a malformed stored record never matches', async (t) => {
    const hasher = new PasswordHasher({ params: FAST });
    const good = await hasher.hash('secret-1');
    const [, , params, salt, key] = good.split('$');
    const cases = [
        ['empty', ''],
        ['not a string', null],
        ['another algorithm', good.replace('$scrypt$', '$bcrypt$')],
        ['cost too high for memory', `$scrypt$ln=30,r=8,p=1$${salt}$${key}`],
        ['r of zero', `$scrypt$ln=10,r=0,p=1$${salt}$${key}`],
        ['a key too short', `$scrypt$${params}$${salt}$AAAA`],
        ['no salt', `$scrypt$${params}$$${key}`],
        ['a stray field', `${good}$x`],
    ];
    for (const [name, stored] of cases) {
        await t.test(name, async () => {
            assert.equal(await hasher.verify('secret-1', stored), false);
        });
    }
});

test('hashes beyond the queue are refused instead of piling up', async () => {
    // One running, one waiting: the third finds no room.
    const hasher = new PasswordHasher({ params: FAST, concurrency: 1, maxQueue: 1 });
    const results = await Promise.allSettled([hasher.hash('a-a-a-a'), hasher.hash('b-b-b-b'), hasher.hash('c-c-c-c')]);
    assert.deepEqual(results.map((r) => r.status), ['fulfilled', 'fulfilled', 'rejected']);
    assert.ok(results[2].reason instanceof HasherBusyError);
    assert.equal(await hasher.verify('b-b-b-b', results[1].value), true, 'the queue serves again once drained');
});

test('tokens are prefixed, random, and stored only as a SHA-256 digest', () => {
    const a = newToken();
    const b = newToken();
    assert.match(a, /^vlr_[A-Za-z0-9_-]{43}$/);
    assert.notEqual(a, b);
    assert.match(tokenDigest(a), /^[0-9a-f]{64}$/);
    assert.notEqual(tokenDigest(a), tokenDigest(b));
    for (const junk of ['', 'vlr_', `${a}x`, a.slice(4), 42, undefined, `vlr_${'+'.repeat(43)}`]) {
        assert.equal(tokenDigest(junk), null, String(junk));
    }
});
