'use strict';
// The embedded account store: every account and token digest in one JSON file, held in memory and
// written whole after each change. Writes are serialised and atomic (temporary file, fsync,
// rename, fsync of the folder), so a crash or a full disk leaves the previous file intact. A file
// that cannot be understood is moved aside, never overwritten.
//
// Every method returns a Promise: a database-backed store offers the same methods, and the routes
// do not know which one they talk to.
const crypto = require('node:crypto');
const fs = require('node:fs/promises');
const path = require('node:path');

const FILE_NAME = 'accounts.json';
const FORMAT = 'velomar-relay-accounts';
const VERSION = 1;

class CorruptStoreError extends Error {}

function isString(value, max) {
    return typeof value === 'string' && value.length > 0 && value.length <= max;
}

// Checks the whole parsed file; throws CorruptStoreError on the first thing that is off, so that a
// partly damaged file is kept whole for a person to look at rather than half-loaded and rewritten.
function decodeAccounts(parsed) {
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
        throw new CorruptStoreError('not a JSON object');
    }
    if (parsed.format !== FORMAT || parsed.version !== VERSION || !Array.isArray(parsed.accounts)) {
        throw new CorruptStoreError('unknown format or version');
    }
    const accounts = new Map();
    const emails = new Set();
    const digests = new Set();
    for (const a of parsed.accounts) {
        if (
            a === null ||
            typeof a !== 'object' ||
            !isString(a.id, 64) ||
            !isString(a.email, 254) ||
            !isString(a.passwordHash, 512) ||
            !isString(a.createdAt, 64) ||
            !Array.isArray(a.tokens)
        ) {
            throw new CorruptStoreError('malformed account record');
        }
        if (accounts.has(a.id) || emails.has(a.email)) throw new CorruptStoreError('duplicate account');
        const tokens = [];
        for (const t of a.tokens) {
            if (t === null || typeof t !== 'object' || !/^[0-9a-f]{64}$/.test(t.sha256) || !isString(t.createdAt, 64)) {
                throw new CorruptStoreError('malformed token record');
            }
            if (digests.has(t.sha256)) throw new CorruptStoreError('duplicate token');
            digests.add(t.sha256);
            tokens.push({ sha256: t.sha256, createdAt: t.createdAt });
        }
        emails.add(a.email);
        accounts.set(a.id, {
            id: a.id,
            email: a.email,
            passwordHash: a.passwordHash,
            createdAt: a.createdAt,
            tokens,
        });
    }
    return accounts;
}

function timestampForFileName(date) {
    return date.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z');
}

class FileAccountStore {
    constructor({ dir, log, maxTokensPerAccount = 20, maxAccounts = 10000 }) {
        this.dir = dir;
        this.file = path.join(dir, FILE_NAME);
        this.log = log;
        this.maxTokensPerAccount = maxTokensPerAccount;
        this.maxAccounts = maxAccounts;
        this.accounts = new Map(); // id -> record
        this.byEmail = new Map(); // email -> record
        this.byToken = new Map(); // token digest -> record
        this.pendingSave = null; // a write not started yet, which will include every change so far
        this.lastSave = Promise.resolve(); // the newest write, pending or running (never rejects)
        this.closed = false;
    }

    async open() {
        await fs.mkdir(this.dir, { recursive: true, mode: 0o700 });
        // The folder holds password hashes: keep it private even if it existed before.
        await fs.chmod(this.dir, 0o700);
        await this._removeLeftoverTemporaries();
        let text;
        try {
            text = await fs.readFile(this.file, 'utf8');
        } catch (err) {
            if (err.code === 'ENOENT') return;
            throw err; // unreadable is not empty: starting empty would overwrite it later
        }
        try {
            this._load(decodeAccounts(JSON.parse(text)));
        } catch (err) {
            if (!(err instanceof SyntaxError) && !(err instanceof CorruptStoreError)) throw err;
            const aside = `${this.file}.corrupt-${timestampForFileName(new Date())}`;
            await fs.rename(this.file, aside);
            this.log.error(`account file is unreadable (${err.message}); moved aside to ${aside}`);
        }
    }

    get accountCount() {
        return this.accounts.size;
    }

    async findAccountByEmail(email) {
        const a = this.byEmail.get(email);
        return a ? { id: a.id, email: a.email, passwordHash: a.passwordHash } : null;
    }

    async findAccountByToken(digest) {
        const a = this.byToken.get(digest);
        return a ? { id: a.id, email: a.email } : null;
    }

    // Resolves to the new account, or to null when the address is taken. Throws
    // StoreFullError when the store holds as many accounts as it may.
    async createAccount(email, passwordHash) {
        if (this.byEmail.has(email)) return null;
        if (this.accounts.size >= this.maxAccounts) throw new StoreFullError();
        const record = {
            id: crypto.randomUUID(),
            email,
            passwordHash,
            createdAt: new Date().toISOString(),
            tokens: [],
        };
        await this._commit(() => {
            this.accounts.set(record.id, record);
            this.byEmail.set(email, record);
            return () => {
                this.accounts.delete(record.id);
                this.byEmail.delete(email);
                for (const t of record.tokens) this.byToken.delete(t.sha256);
            };
        });
        return { id: record.id, email };
    }

    // Adds a token digest to an account; beyond the per-account limit the oldest token stops working.
    async addToken(accountId, digest) {
        const record = this.accounts.get(accountId);
        if (!record) throw new Error('no such account');
        await this._commit(() => {
            const entry = { sha256: digest, createdAt: new Date().toISOString() };
            record.tokens.push(entry);
            this.byToken.set(digest, record);
            const evicted = record.tokens.splice(0, Math.max(0, record.tokens.length - this.maxTokensPerAccount));
            for (const t of evicted) this.byToken.delete(t.sha256);
            return () => {
                record.tokens = record.tokens.filter((t) => t !== entry);
                this.byToken.delete(digest);
                record.tokens.unshift(...evicted);
                for (const t of evicted) this.byToken.set(t.sha256, record);
            };
        });
    }

    // Resolves to true when the token existed.
    async revokeToken(digest) {
        const record = this.byToken.get(digest);
        if (!record) return false;
        await this._commit(() => {
            const index = record.tokens.findIndex((t) => t.sha256 === digest);
            const [entry] = record.tokens.splice(index, 1);
            this.byToken.delete(digest);
            return () => {
                record.tokens.splice(index, 0, entry);
                this.byToken.set(digest, record);
            };
        });
        return true;
    }

    // Resolves once every change made so far is on disk.
    async flush() {
        await this.lastSave;
    }

    async close() {
        await this.flush();
        this.closed = true;
    }

    _load(accounts) {
        this.accounts = accounts;
        for (const record of accounts.values()) {
            this.byEmail.set(record.email, record);
            for (const t of record.tokens) this.byToken.set(t.sha256, record);
        }
    }

    // Applies a change in memory, waits until it is on disk, and takes it back if the write fails,
    // so that memory never claims what the file does not hold.
    async _commit(apply) {
        if (this.closed) throw new Error('account store is closed');
        const undo = apply();
        try {
            await this._scheduleSave();
        } catch (err) {
            undo();
            throw err;
        }
    }

    _scheduleSave() {
        if (!this.pendingSave) {
            const save = this.lastSave.then(() => {
                // From here on, new changes wait for the next write.
                if (this.pendingSave === save) this.pendingSave = null;
                return this._write(this._serialise());
            });
            this.pendingSave = save;
            this.lastSave = save.catch((err) => {
                this.log.error(`account file could not be written (${err.code || err.message})`);
            });
        }
        return this.pendingSave;
    }

    _serialise() {
        const accounts = [...this.accounts.values()].map((a) => ({
            id: a.id,
            email: a.email,
            passwordHash: a.passwordHash,
            createdAt: a.createdAt,
            tokens: a.tokens.map((t) => ({ sha256: t.sha256, createdAt: t.createdAt })),
        }));
        return JSON.stringify({ format: FORMAT, version: VERSION, accounts }, null, 1) + '\n';
    }

    async _write(text) {
        const temporary = path.join(this.dir, `.${FILE_NAME}.${process.pid}.tmp`);
        try {
            const handle = await fs.open(temporary, 'w', 0o600);
            try {
                await handle.chmod(0o600);
                await handle.writeFile(text, 'utf8');
                await handle.sync();
            } finally {
                await handle.close();
            }
            await fs.rename(temporary, this.file);
        } catch (err) {
            await fs.rm(temporary, { force: true }).catch(() => {});
            throw err;
        }
        // The rename is durable only once the folder is synced.
        const dir = await fs.open(this.dir, 'r');
        try {
            await dir.sync();
        } finally {
            await dir.close();
        }
    }

    async _removeLeftoverTemporaries() {
        const names = await fs.readdir(this.dir);
        const pattern = new RegExp(`^\\.${FILE_NAME.replace('.', '\\.')}\\.\\d+\\.tmp$`);
        await Promise.all(
            names.filter((n) => pattern.test(n)).map((n) => fs.rm(path.join(this.dir, n), { force: true })),
        );
    }
}

class StoreFullError extends Error {
    constructor() {
        super('account limit reached');
    }
}

module.exports = { FileAccountStore, StoreFullError, CorruptStoreError, decodeAccounts, FILE_NAME };
