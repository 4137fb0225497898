'use strict';
// Shared pieces of the tests: temporary folders, a relay on a free loopback port (in this process
// or as a child process), plain HTTP requests, and WebSocket clients that queue what they receive.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { WebSocket } = require('ws');
const { createRelayServer } = require('../src/server');

// Cheap hashes for tests that are not about hashing; the child-process tests use the real cost.
const FAST_HASH = Object.freeze({ ln: 10, r: 8, p: 1 });
const ROOT = path.resolve(__dirname, '..');
// The bundled server.cjs when the build says where it is, else the sources.
const SERVER_SCRIPT = process.env.VELOMAR_RELAY_SERVER || path.join(ROOT, 'src', 'main.js');

// Cleanups registered here run when the test ends, the last registered first: a process is
// ended before the folder it works in is removed. (The test's own after hooks run in the order
// they were registered, this list as one of them.) Every cleanup runs; the first error is thrown.
const cleanupLists = new WeakMap();
function onCleanup(t, cleanup) {
    let list = cleanupLists.get(t);
    if (!list) {
        list = [];
        cleanupLists.set(t, list);
        t.after(async () => {
            let firstError = null;
            while (list.length > 0) {
                try {
                    await list.pop()();
                } catch (err) {
                    firstError = firstError || err;
                }
            }
            if (firstError) throw firstError;
        });
    }
    list.push(cleanup);
}

// Removes a folder; a process that has just ended may still have files in it closing, so a
// folder that is not empty yet is tried again.
function removeDir(dir) {
    return fs.promises.rm(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

function tempDir(t, prefix = 'relay-test-') {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    onCleanup(t, () => removeDir(dir));
    return dir;
}

function captureLog() {
    const lines = [];
    return {
        lines,
        info: (m) => lines.push(m),
        error: (m) => lines.push(m),
    };
}

// A relay in this process on a free port; stopped when the test ends.
async function startRelay(t, options = {}) {
    const dataDir = options.dataDir || tempDir(t);
    const log = options.log || captureLog();
    const relay = createRelayServer({ port: 0, host: '127.0.0.1', hashParams: FAST_HASH, ...options, dataDir, log });
    const port = await relay.start();
    let stopped = false;
    const stop = async () => {
        if (stopped) return;
        stopped = true;
        await relay.stop();
    };
    onCleanup(t, stop);
    return {
        relay,
        port,
        dataDir,
        log,
        stop,
        base: `http://127.0.0.1:${port}`,
        wsBase: `ws://127.0.0.1:${port}`,
    };
}

// The relay as a child process, as the supervisor starts it. Resolves once its ready line is out.
async function spawnRelay(t, { env = {}, cwd } = {}) {
    const child = spawn(process.execPath, [SERVER_SCRIPT], {
        cwd: cwd || tempDir(t),
        env: { PATH: process.env.PATH, HOME: process.env.HOME, PORT: '0', HOST: '127.0.0.1', ...env },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = { stdout: '', stderr: '' };
    child.stdout.on('data', (d) => (output.stdout += d));
    child.stderr.on('data', (d) => (output.stderr += d));
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    onCleanup(t, () => stopChild(child, exited));
    const port = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`relay did not start: ${output.stdout}${output.stderr}`)), 20000);
        const onData = () => {
            const m = /\[CloudRelay\] ready \(port (\d+)/.exec(output.stdout);
            if (m) {
                clearTimeout(timer);
                child.stdout.removeListener('data', onData);
                resolve(Number(m[1]));
            }
        };
        child.stdout.on('data', onData);
        exited.then(({ code }) => {
            clearTimeout(timer);
            reject(new Error(`relay exited with ${code}: ${output.stdout}${output.stderr}`));
        });
    });
    return { child, port, output, exited, base: `http://127.0.0.1:${port}`, wsBase: `ws://127.0.0.1:${port}` };
}

// Ends a child this test started, by its PID: SIGTERM, then SIGKILL if it lingers.
async function stopChild(child, exited) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    process.kill(child.pid, 'SIGTERM');
    const timer = setTimeout(() => {
        if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGKILL');
    }, 8000);
    await exited;
    clearTimeout(timer);
}

// One HTTP request. `body` is sent as JSON unless `raw` (a string or Buffer) is given.
function request(base, method, pathname, { body, raw, headers = {}, token } = {}) {
    return new Promise((resolve, reject) => {
        const url = new URL(pathname, base);
        const allHeaders = { ...headers };
        let payload = null;
        if (raw !== undefined) payload = Buffer.from(raw);
        else if (body !== undefined) {
            payload = Buffer.from(JSON.stringify(body));
            if (!Object.keys(allHeaders).some((k) => k.toLowerCase() === 'content-type')) {
                allHeaders['Content-Type'] = 'application/json';
            }
        }
        if (token) allHeaders.Authorization = `Bearer ${token}`;
        if (payload) allHeaders['Content-Length'] = payload.length;
        const req = http.request(url, { method, headers: allHeaders, agent: false }, (res) => {
            const chunks = [];
            res.on('data', (c) => chunks.push(c));
            res.on('end', () => {
                const text = Buffer.concat(chunks).toString('utf8');
                let json = null;
                try {
                    json = JSON.parse(text);
                } catch {
                    /* left null: the test decides whether that is wrong */
                }
                resolve({ status: res.statusCode, headers: res.headers, text, json });
            });
        });
        req.on('error', reject);
        req.end(payload || undefined);
    });
}

async function register(base, email, password = 'secret-password') {
    const res = await request(base, 'POST', '/api/auth/register', { body: { email, password } });
    if (res.status !== 201) throw new Error(`register ${email}: ${res.status} ${res.text}`);
    return res.json.token;
}

// A WebSocket client that queues every message (parsed as JSON) and remembers how it closed.
class Client {
    constructor(ws) {
        this.ws = ws;
        this.messages = [];
        this.waiters = [];
        this.closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
        ws.on('message', (data) => {
            let value;
            try {
                value = JSON.parse(data.toString('utf8'));
            } catch {
                value = { unparsed: data.toString('utf8') };
            }
            this.messages.push(value);
            for (const w of [...this.waiters]) w();
        });
        ws.on('error', () => {});
    }

    // Resolves to the first queued message that matches (removing it), waiting up to `timeoutMs`.
    next(match = () => true, timeoutMs = 5000) {
        return new Promise((resolve, reject) => {
            const look = () => {
                const i = this.messages.findIndex(match);
                if (i < 0) return false;
                const [m] = this.messages.splice(i, 1);
                cleanup();
                resolve(m);
                return true;
            };
            const timer = setTimeout(() => {
                cleanup();
                reject(new Error(`no matching message within ${timeoutMs} ms; queued: ${JSON.stringify(this.messages).slice(0, 500)}`));
            }, timeoutMs);
            const waiter = () => look();
            const cleanup = () => {
                clearTimeout(timer);
                this.waiters = this.waiters.filter((w) => w !== waiter);
            };
            if (!look()) this.waiters.push(waiter);
        });
    }

    ofType(type, timeoutMs) {
        return this.next((m) => m.type === type, timeoutMs);
    }

    send(value) {
        this.ws.send(typeof value === 'string' ? value : JSON.stringify(value));
    }

    close() {
        if (this.ws.readyState === WebSocket.OPEN || this.ws.readyState === WebSocket.CONNECTING) this.ws.terminate();
    }
}

function relayUrl(wsBase, { token, role, name } = {}) {
    const params = [];
    if (token !== undefined) params.push(`token=${encodeURIComponent(token)}`);
    if (role !== undefined) params.push(`role=${encodeURIComponent(role)}`);
    if (name !== undefined) params.push(`name=${encodeURIComponent(name)}`);
    return `${wsBase}/relay?${params.join('&')}`;
}

// Opens a relay link; resolves to a Client once open, or rejects with {status} when refused.
function connect(t, wsBase, query, wsOptions = {}) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(relayUrl(wsBase, query), { perMessageDeflate: false, ...wsOptions });
        const client = new Client(ws);
        t.after(() => client.close());
        ws.once('open', () => resolve(client));
        ws.once('unexpected-response', (req, res) => {
            const chunks = [];
            res.on('data', (c) => chunks.push(c));
            res.on('end', () => {
                const err = new Error(`upgrade refused with ${res.statusCode}`);
                err.status = res.statusCode;
                err.headers = res.headers;
                err.body = Buffer.concat(chunks).toString('utf8');
                req.destroy();
                reject(err);
            });
        });
        ws.once('error', reject);
    });
}

function snapshot(agents, timestamp = 1797000000.5) {
    return { type: 'snapshot', timestamp, agents };
}

function agent(id, extra = {}) {
    return {
        id,
        name: id,
        displayName: id,
        bundleId: `com.example.${id}`,
        isRunning: true,
        state: 'idle',
        inputTokens: 1,
        outputTokens: 2,
        todayTokens: 3,
        historyTokens: 4,
        tokensPerSec: 0,
        ...extra,
    };
}

// Resolves once the relay has answered a ping on this socket: whatever it sent to this client
// before that has arrived, so "nothing arrived" can be checked.
function settle(client) {
    return new Promise((resolve) => {
        client.ws.once('pong', () => resolve());
        client.ws.ping();
    });
}

module.exports = {
    FAST_HASH,
    SERVER_SCRIPT,
    onCleanup,
    removeDir,
    tempDir,
    captureLog,
    startRelay,
    spawnRelay,
    stopChild,
    request,
    register,
    connect,
    relayUrl,
    snapshot,
    agent,
    settle,
};
