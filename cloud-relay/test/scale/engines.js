'use strict';
// A real PostgreSQL and a real redis-server for the tests, each in a temporary folder on a free
// loopback port, started by the test file and stopped by it, by PID. PostgreSQL refuses to run as
// root, so under root it runs as the unprivileged user "nobody".
//
// start() never throws: an engine that cannot start is null, with the reason in `whyNot`, and the
// tests that need it say they are skipped, and why.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Client } = require('pg');

const START_TIMEOUT_MS = 30000;
const STOP_TIMEOUT_MS = 10000;

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

function isExecutable(file) {
    try {
        fs.accessSync(file, fs.constants.X_OK);
        return true;
    } catch {
        return false;
    }
}

function onPath(name) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        if (dir && isExecutable(path.join(dir, name))) return path.join(dir, name);
    }
    return null;
}

// Debian keeps initdb and postgres off PATH, under /usr/lib/postgresql/<version>/bin.
function postgresBinDir() {
    const root = '/usr/lib/postgresql';
    let versions = [];
    try {
        versions = fs.readdirSync(root).filter((v) => /^\d+$/.test(v)).sort((a, b) => Number(b) - Number(a));
    } catch {
        /* not Debian's layout */
    }
    for (const v of versions) {
        const dir = path.join(root, v, 'bin');
        if (isExecutable(path.join(dir, 'initdb')) && isExecutable(path.join(dir, 'postgres'))) return dir;
    }
    const initdb = onPath('initdb');
    return initdb ? path.dirname(fs.realpathSync(initdb)) : null;
}

// {uid, gid} of "nobody" when running as root; {} otherwise.
function unprivileged() {
    if (typeof process.getuid !== 'function' || process.getuid() !== 0) return {};
    const uid = Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).trim());
    const gid = Number(execFileSync('id', ['-g', 'nobody'], { encoding: 'utf8' }).trim());
    return { uid, gid };
}

// Servers still running, ended by PID if this process is told to stop (a test runner's timeout):
// Node runs no 'exit' handlers then.
const running = new Set();
const folders = new Set();
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.once(signal, () => {
        for (const server of running) server.kill('SIGKILL');
        for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
        process.exit(128 + os.constants.signals[signal]);
    });
}

// A child process that is ended by its PID when the test file ends, even if it ends badly.
class Server {
    constructor(name, child) {
        this.name = name;
        this.child = child;
        this.output = '';
        child.stdout?.on('data', (d) => (this.output = (this.output + d).slice(-4000)));
        child.stderr?.on('data', (d) => (this.output = (this.output + d).slice(-4000)));
        this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
        this.onExit = () => this.kill('SIGKILL');
        process.once('exit', this.onExit);
        running.add(this);
        child.once('exit', () => running.delete(this));
    }

    get running() {
        return this.child.exitCode === null && this.child.signalCode === null;
    }

    kill(signal) {
        if (!this.running) return;
        try {
            process.kill(this.child.pid, signal);
        } catch {
            /* already gone */
        }
    }

    async stop(signal = 'SIGTERM') {
        process.removeListener('exit', this.onExit);
        if (!this.running) return;
        this.kill(signal);
        const timer = setTimeout(() => this.kill('SIGKILL'), STOP_TIMEOUT_MS);
        await this.exited;
        clearTimeout(timer);
    }
}

async function waitUntil(check, server, timeoutMs, what) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        if (!server.running) throw new Error(`${what} exited: ${server.output.trim().split('\n').slice(-3).join(' | ')}`);
        if (await check().catch(() => false)) return;
        if (Date.now() > deadline) throw new Error(`${what} did not come up within ${timeoutMs / 1000} s`);
        await sleep(100);
    }
}

class Postgres {
    constructor(dir, port, server) {
        this.dir = dir;
        this.port = port;
        this.server = server;
        this.databases = 0;
    }

    url(database = 'postgres') {
        return `postgres://postgres@127.0.0.1:${this.port}/${database}`;
    }

    static async start(root) {
        const bin = postgresBinDir();
        if (!bin) throw new Error('initdb and postgres are not installed (Debian package "postgresql")');
        const owner = unprivileged();
        const dir = path.join(root, 'postgres');
        fs.mkdirSync(dir, { mode: 0o700 });
        if (owner.uid !== undefined) fs.chownSync(dir, owner.uid, owner.gid);
        const data = path.join(dir, 'data');
        const asOwner = { ...owner, cwd: dir, env: { PATH: process.env.PATH, LANG: 'C', LC_ALL: 'C' } };
        execFileSync(
            path.join(bin, 'initdb'),
            ['-D', data, '-U', 'postgres', '-A', 'trust', '--no-sync', '--encoding=UTF8', '--locale=C'],
            { ...asOwner, stdio: 'pipe' },
        );
        const port = await freePort();
        const child = spawn(
            path.join(bin, 'postgres'),
            [
                '-D', data, '-p', String(port), '-k', dir,
                '-c', 'listen_addresses=127.0.0.1',
                // A test database needs no durability; it needs speed.
                '-c', 'fsync=off', '-c', 'synchronous_commit=off', '-c', 'full_page_writes=off',
                '-c', 'max_connections=200', '-c', 'shared_buffers=32MB',
            ],
            { ...asOwner, stdio: ['ignore', 'pipe', 'pipe'] },
        );
        const server = new Server('postgres', child);
        const pg = new Postgres(dir, port, server);
        await waitUntil(() => pg.query('SELECT 1').then(() => true), server, START_TIMEOUT_MS, 'postgres');
        return pg;
    }

    async query(text, values, database = 'postgres') {
        const client = new Client({ connectionString: this.url(database), connectionTimeoutMillis: 2000 });
        await client.connect();
        try {
            return await client.query(text, values);
        } finally {
            await client.end();
        }
    }

    // A fresh, empty database; resolves to its address.
    async createDatabase() {
        const name = `relay_test_${++this.databases}`;
        await this.query(`CREATE DATABASE ${name}`);
        return this.url(name);
    }

    // Fast shutdown: the postmaster ends its sessions and exits.
    stop() {
        return this.server.stop('SIGINT');
    }
}

class RedisServer {
    constructor(dir, port) {
        this.dir = dir;
        this.port = port;
        this.server = null;
        this.databases = 0;
    }

    // A database number of its own for each caller: counters and presence do not meet.
    url() {
        this.databases = (this.databases % 63) + 1;
        return `redis://127.0.0.1:${this.port}/${this.databases}`;
    }

    static async start(root) {
        const binary = onPath('redis-server') || (isExecutable('/usr/bin/redis-server') ? '/usr/bin/redis-server' : null);
        if (!binary) throw new Error('redis-server is not installed (Debian package "redis-server")');
        const dir = path.join(root, 'redis');
        fs.mkdirSync(dir, { mode: 0o700 });
        const redis = new RedisServer(dir, await freePort());
        redis.binary = binary;
        await redis.run();
        return redis;
    }

    async run() {
        const child = spawn(
            this.binary,
            [
                '--port', String(this.port), '--bind', '127.0.0.1', '--dir', this.dir,
                '--save', '', '--appendonly', 'no', '--databases', '64', '--daemonize', 'no', '--loglevel', 'warning',
            ],
            { cwd: this.dir, stdio: ['ignore', 'pipe', 'pipe'] },
        );
        this.server = new Server('redis-server', child);
        await waitUntil(() => this.ping(), this.server, START_TIMEOUT_MS, 'redis-server');
    }

    // Resolves to true when the server answers PING on a plain socket.
    ping() {
        return new Promise((resolve) => {
            const socket = net.connect(this.port, '127.0.0.1');
            socket.setTimeout(1000, () => socket.destroy());
            socket.on('connect', () => socket.write('PING\r\n'));
            socket.on('data', (d) => {
                resolve(d.toString().startsWith('+PONG'));
                socket.destroy();
            });
            socket.on('error', () => resolve(false));
            socket.on('close', () => resolve(false));
        });
    }

    stop() {
        return this.server.stop('SIGTERM');
    }

    // The same server again on the same port, holding nothing (it saves nothing).
    async restart() {
        await this.stop();
        await this.run();
    }
}

// Said by every skipped test, so that CTest reports the run as skipped rather than passed.
const SKIP_NOTE = 'the multi-instance tests are skipped';

// Starts the engines asked for. Resolves to {pg, redis, whyNot: {pg, redis}, stop()}.
async function startEngines({ postgres = true, redis = true } = {}) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'relay-engines-'));
    folders.add(root);
    fs.chmodSync(root, 0o755);
    const engines = { pg: null, redis: null, whyNot: {} };
    const [pgResult, redisResult] = await Promise.allSettled([
        postgres ? Postgres.start(root) : Promise.reject(new Error('not asked for')),
        redis ? RedisServer.start(root) : Promise.reject(new Error('not asked for')),
    ]);
    if (pgResult.status === 'fulfilled') engines.pg = pgResult.value;
    else engines.whyNot.pg = `PostgreSQL cannot start: ${pgResult.reason.message.split('\n')[0]}`;
    if (redisResult.status === 'fulfilled') engines.redis = redisResult.value;
    else engines.whyNot.redis = `redis-server cannot start: ${redisResult.reason.message.split('\n')[0]}`;
    engines.stop = async () => {
        await Promise.all([engines.pg?.stop(), engines.redis?.stop()]);
        fs.rmSync(root, { recursive: true, force: true });
        folders.delete(root);
    };
    return engines;
}

module.exports = { startEngines, freePort, sleep, SKIP_NOTE };
