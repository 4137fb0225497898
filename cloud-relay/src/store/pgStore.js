'use strict';
// The account store on PostgreSQL, for relays that run as several instances: the same methods as
// the file store, so the routes do not know which one they talk to. The database enforces what
// must hold across instances (one account per address, a token digest belongs to one account).
const { Pool } = require('pg');
const { migrate } = require('./migrations');
const { ServiceUnavailableError, describe } = require('../errors');

const CONNECT_TIMEOUT_MS = 5000;
const STATEMENT_TIMEOUT_MS = 10000;
const UNIQUE_VIOLATION = '23505';

// Failures that say "the database cannot be reached now", not "this request is wrong".
const NETWORK_CODES = new Set([
    'ECONNREFUSED',
    'ECONNRESET',
    'ETIMEDOUT',
    'EHOSTUNREACH',
    'ENOTFOUND',
    'EPIPE',
    'EAI_AGAIN',
]);
function isUnavailable(err) {
    if (!err) return false;
    if (NETWORK_CODES.has(err.code)) return true;
    // SQLSTATE class 08 (connection exception), 57P0x (shutting down, cannot connect now),
    // 53300 (too many connections).
    const sqlState = typeof err.code === 'string' ? err.code : '';
    if (/^08/.test(sqlState) || /^57P0[1-3]$/.test(sqlState) || sqlState === '53300') return true;
    // pg's own words for a lost connection or a full pool that did not free up in time.
    return /Connection terminated|timeout exceeded when trying to connect|Query read timeout|Client has encountered a connection error/i.test(
        err.message || '',
    );
}

function digestBytes(digest) {
    return Buffer.from(digest, 'hex');
}

class PgAccountStore {
    constructor({ url, log, poolSize = 10, maxTokensPerAccount = 20 }) {
        this.url = url;
        this.log = log;
        this.poolSize = poolSize;
        this.maxTokensPerAccount = maxTokensPerAccount;
        this.pool = null;
    }

    async open() {
        this.pool = new Pool({
            connectionString: this.url,
            max: this.poolSize,
            // Also how long a query waits for a free connection: the pool's queue is bounded in time.
            connectionTimeoutMillis: CONNECT_TIMEOUT_MS,
            idleTimeoutMillis: 30000,
            statement_timeout: STATEMENT_TIMEOUT_MS,
            query_timeout: STATEMENT_TIMEOUT_MS + 2000,
            application_name: 'velomar-relay',
        });
        // An idle connection the server dropped is reported here; without a listener it would end
        // the process. The pool replaces it on the next query.
        this.pool.on('error', (err) => this.log.error(`database connection lost (${describe(err)})`));
        let client;
        try {
            client = await this.pool.connect();
        } catch (err) {
            await this.pool.end().catch(() => {});
            throw new ServiceUnavailableError('the database', err);
        }
        try {
            const applied = await migrate(client);
            if (applied.length > 0) this.log.info(`database schema updated to version ${applied[applied.length - 1]}`);
        } finally {
            client.release();
        }
    }

    async findAccountByEmail(email) {
        const { rows } = await this._query('SELECT id, email, password_hash FROM relay_accounts WHERE email = $1', [email]);
        return rows.length ? { id: rows[0].id, email: rows[0].email, passwordHash: rows[0].password_hash } : null;
    }

    async findAccountByToken(digest) {
        const { rows } = await this._query(
            'SELECT a.id, a.email FROM relay_tokens t JOIN relay_accounts a ON a.id = t.account_id WHERE t.digest = $1',
            [digestBytes(digest)],
        );
        return rows.length ? { id: rows[0].id, email: rows[0].email } : null;
    }

    // Resolves to the new account, or to null when the address is taken, also when another
    // instance registered it a moment ago (the unique constraint decides).
    async createAccount(email, passwordHash) {
        const { rows } = await this._query(
            'INSERT INTO relay_accounts (email, password_hash) VALUES ($1, $2) ON CONFLICT (email) DO NOTHING RETURNING id',
            [email, passwordHash],
        );
        return rows.length ? { id: rows[0].id, email } : null;
    }

    // Adds a token digest; beyond the per-account limit the oldest tokens stop working. The
    // account row is locked meanwhile, so logins racing on several instances keep the limit exact.
    async addToken(accountId, digest) {
        await this._transaction(async (client) => {
            const account = await client.query('SELECT 1 FROM relay_accounts WHERE id = $1 FOR UPDATE', [accountId]);
            if (account.rowCount === 0) throw new Error('no such account');
            await client.query('INSERT INTO relay_tokens (digest, account_id) VALUES ($1, $2)', [digestBytes(digest), accountId]);
            await client.query(
                `DELETE FROM relay_tokens WHERE account_id = $1 AND seq NOT IN (
                     SELECT seq FROM relay_tokens WHERE account_id = $1 ORDER BY seq DESC LIMIT $2)`,
                [accountId, this.maxTokensPerAccount],
            );
        });
    }

    // Resolves to true when the token existed.
    async revokeToken(digest) {
        const { rowCount } = await this._query('DELETE FROM relay_tokens WHERE digest = $1', [digestBytes(digest)]);
        return rowCount > 0;
    }

    // Every change is committed before its method resolves.
    async flush() {}

    async close() {
        if (!this.pool) return;
        const pool = this.pool;
        this.pool = null;
        await pool.end();
    }

    // Resolves to true when the database answers a trivial query.
    async healthy() {
        try {
            await this._query('SELECT 1');
            return true;
        } catch {
            return false;
        }
    }

    async _query(text, values) {
        if (!this.pool) throw new Error('account store is closed');
        try {
            return await this.pool.query(text, values);
        } catch (err) {
            throw isUnavailable(err) ? new ServiceUnavailableError('the database', err) : err;
        }
    }

    async _transaction(work) {
        if (!this.pool) throw new Error('account store is closed');
        let client;
        try {
            client = await this.pool.connect();
        } catch (err) {
            throw isUnavailable(err) ? new ServiceUnavailableError('the database', err) : err;
        }
        let broken = false;
        try {
            await client.query('BEGIN');
            const result = await work(client);
            await client.query('COMMIT');
            return result;
        } catch (err) {
            await client.query('ROLLBACK').catch(() => {
                broken = true;
            });
            if (err.code === UNIQUE_VIOLATION) throw new Error('token digest already stored');
            throw isUnavailable(err) ? new ServiceUnavailableError('the database', err) : err;
        } finally {
            // A connection that could not even roll back is not handed out again.
            client.release(broken);
        }
    }
}

module.exports = { PgAccountStore, isUnavailable };
