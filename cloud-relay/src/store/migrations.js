'use strict';
// The database schema, as numbered steps. A step, once released, is never edited: a change is a
// new step. Every instance runs the missing steps at start, inside one transaction holding an
// advisory lock, so instances starting together apply each step exactly once.
const MIGRATIONS = Object.freeze([
    {
        version: 1,
        name: 'accounts and token digests',
        sql: `
            CREATE TABLE relay_accounts (
                id            uuid        PRIMARY KEY DEFAULT gen_random_uuid(),
                email         text        NOT NULL,
                password_hash text        NOT NULL,
                created_at    timestamptz NOT NULL DEFAULT now(),
                CONSTRAINT relay_accounts_email_key UNIQUE (email),
                CONSTRAINT relay_accounts_email_length CHECK (char_length(email) BETWEEN 3 AND 254)
            );
            -- Only the SHA-256 of a token is kept; the primary key is the index lookups use.
            CREATE TABLE relay_tokens (
                digest     bytea       PRIMARY KEY CHECK (octet_length(digest) = 32),
                account_id uuid        NOT NULL REFERENCES relay_accounts (id) ON DELETE CASCADE,
                seq        bigserial   NOT NULL,
                created_at timestamptz NOT NULL DEFAULT now()
            );
            -- Finding an account's oldest tokens when it has too many.
            CREATE INDEX relay_tokens_account_seq ON relay_tokens (account_id, seq);
        `,
    },
]);

// Any fixed number, the same in every instance: it names this schema's lock.
const MIGRATION_LOCK = 0x76656c6f6d6172; // "velomar"

// Brings the database up to the newest step. `client` is one connection, not a pool: the lock
// and the steps must share it. Resolves to the versions it applied.
async function migrate(client, migrations = MIGRATIONS) {
    await client.query('BEGIN');
    try {
        // Held until COMMIT or ROLLBACK: a second instance waits here, then finds nothing to do.
        await client.query('SELECT pg_advisory_xact_lock($1)', [MIGRATION_LOCK]);
        await client.query(`
            CREATE TABLE IF NOT EXISTS relay_schema_migrations (
                version    integer     PRIMARY KEY,
                name       text        NOT NULL,
                applied_at timestamptz NOT NULL DEFAULT now()
            )`);
        const { rows } = await client.query('SELECT version FROM relay_schema_migrations');
        const done = new Set(rows.map((r) => r.version));
        const newest = migrations[migrations.length - 1].version;
        const unknown = [...done].filter((v) => v > newest);
        if (unknown.length > 0) {
            // A newer relay changed the schema; running against it could corrupt accounts.
            throw new Error(`the database schema is at version ${Math.max(...unknown)}, newer than this relay's ${newest}`);
        }
        const applied = [];
        for (const step of migrations) {
            if (done.has(step.version)) continue;
            await client.query(step.sql);
            await client.query('INSERT INTO relay_schema_migrations (version, name) VALUES ($1, $2)', [
                step.version,
                step.name,
            ]);
            applied.push(step.version);
        }
        await client.query('COMMIT');
        return applied;
    } catch (err) {
        await client.query('ROLLBACK').catch(() => {});
        throw err;
    }
}

module.exports = { migrate, MIGRATIONS, MIGRATION_LOCK };
