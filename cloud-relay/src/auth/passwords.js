'use strict';
// Password hashing with scrypt. A stored hash names its own parameters
// ("$scrypt$ln=17,r=8,p=1$<salt>$<key>", base64), so the cost can be raised later while old
// hashes still verify. Each hash takes about 128 MiB for a fraction of a second, so at most a
// few run at once and the rest wait in a bounded queue.
const crypto = require('node:crypto');

const DEFAULT_PARAMS = Object.freeze({ ln: 17, r: 8, p: 1 });
const SALT_BYTES = 16;
const KEY_BYTES = 64;
// Stored parameters come from a file: bound them so a damaged record cannot ask for gigabytes.
const LIMITS = Object.freeze({ ln: [1, 20], r: [1, 32], p: [1, 16], keyBytes: [16, 128], saltBytes: [8, 64] });

class HasherBusyError extends Error {
    constructor() {
        super('too many password hashes waiting');
    }
}

function inRange(value, [low, high]) {
    return Number.isInteger(value) && value >= low && value <= high;
}

function formatHash({ ln, r, p }, salt, key) {
    return `$scrypt$ln=${ln},r=${r},p=${p}$${salt.toString('base64')}$${key.toString('base64')}`;
}

// Returns {params, salt, key} or null for anything that is not a well-formed record.
function parseHash(text) {
    if (typeof text !== 'string' || text.length > 512) return null;
    const m = /^\$scrypt\$ln=(\d{1,2}),r=(\d{1,2}),p=(\d{1,2})\$([A-Za-z0-9+/]+={0,2})\$([A-Za-z0-9+/]+={0,2})$/.exec(
        text,
    );
    if (!m) return null;
    const params = { ln: Number(m[1]), r: Number(m[2]), p: Number(m[3]) };
    const salt = Buffer.from(m[4], 'base64');
    const key = Buffer.from(m[5], 'base64');
    if (!inRange(params.ln, LIMITS.ln) || !inRange(params.r, LIMITS.r) || !inRange(params.p, LIMITS.p)) return null;
    if (!inRange(key.length, LIMITS.keyBytes) || !inRange(salt.length, LIMITS.saltBytes)) return null;
    return { params, salt, key };
}

function scryptAsync(password, salt, keyBytes, { ln, r, p }) {
    const N = 2 ** ln;
    return new Promise((resolve, reject) => {
        // maxmem must exceed 128 * N * r, or scrypt refuses the OWASP parameters.
        crypto.scrypt(password, salt, keyBytes, { N, r, p, maxmem: 256 * N * r + 1024 * 1024 }, (err, key) =>
            err ? reject(err) : resolve(key),
        );
    });
}

class PasswordHasher {
    constructor({ params = DEFAULT_PARAMS, concurrency = 2, maxQueue = 64 } = {}) {
        this.params = { ...params };
        this.concurrency = concurrency;
        this.maxQueue = maxQueue;
        this.running = 0;
        this.queue = [];
        // Unknown e-mail addresses are checked against this record, so a refusal costs the same
        // time whether or not the account exists.
        this.dummy = formatHash(this.params, crypto.randomBytes(SALT_BYTES), crypto.randomBytes(KEY_BYTES));
    }

    get waiting() {
        return this.queue.length;
    }

    async hash(password) {
        const salt = crypto.randomBytes(SALT_BYTES);
        const key = await this._run(() => scryptAsync(password, salt, KEY_BYTES, this.params));
        return formatHash(this.params, salt, key);
    }

    // True when the password matches the stored record. A malformed record never matches, but
    // still costs one hash, like a real one.
    async verify(password, stored) {
        const record = parseHash(stored);
        const against = record || parseHash(this.dummy);
        const key = await this._run(() => scryptAsync(password, against.salt, against.key.length, against.params));
        return crypto.timingSafeEqual(key, against.key) && record !== null;
    }

    _run(job) {
        if (this.running >= this.concurrency && this.queue.length >= this.maxQueue) {
            return Promise.reject(new HasherBusyError());
        }
        return new Promise((resolve, reject) => {
            this.queue.push({ job, resolve, reject });
            this._next();
        });
    }

    _next() {
        while (this.running < this.concurrency && this.queue.length > 0) {
            const { job, resolve, reject } = this.queue.shift();
            this.running++;
            job()
                .then(resolve, reject)
                .finally(() => {
                    this.running--;
                    this._next();
                });
        }
    }
}

module.exports = { PasswordHasher, HasherBusyError, parseHash, formatHash, DEFAULT_PARAMS };
