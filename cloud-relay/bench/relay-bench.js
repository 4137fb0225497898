'use strict';
// Relay figures on loopback, bounded in time (about two minutes):
//   1. 10 accounts, each with 10 hosts and 20 companions; every host sends a changed ~100 KB
//      snapshot every 3 s: relay CPU per forwarded snapshot, command time companion -> host
//      (timed by a probe process of its own, command-probe.js, idle and under the load).
//   2. 1,000 sockets (40 accounts of 10 hosts and 15 companions; three rounds of snapshots):
//      resident memory.
//   3. Logins with the production scrypt cost, many at once: logins per second, and the relay's
//      longest event-loop stall meanwhile (and, for comparison, without hashing), with commands
//      still being timed.
// Each part runs its relay in a child process of its own (relay-process.js), stopped by its PID.
//
// Environment: BENCH_ONLY=1|2|3 runs one part; BENCH_LOAD_SECONDS (30) the length of part 1;
// BENCH_LOGINS (24) the logins of part 3; BENCH_GC=1 adds a figure after a forced collection;
// BENCH_HASH_CONCURRENCY sets the relay's hashes at once; BENCH_NODE_FLAGS are passed to the
// relay's node (e.g. "--max-semi-space-size=2"); BENCH_NICE the relay's and the probe's nice value.
const { fork } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { WebSocket } = require('ws');

const SNAPSHOT_PERIOD_MS = 3000;
const LOAD_SECONDS = Number(process.env.BENCH_LOAD_SECONDS || 30);
const LOGINS = Number(process.env.BENCH_LOGINS || 24);

// On a machine shared with other work, BENCH_NICE=-10 (as root) lets the relay and the probe run
// ahead of it, so the figures show the relay rather than its neighbours.
function prioritise(pid) {
    if (!process.env.BENCH_NICE) return;
    try {
        os.setPriority(pid, Number(process.env.BENCH_NICE));
    } catch (err) {
        console.error(`relay-bench: cannot set the priority (${err.code})`);
    }
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

function percentile(sorted, p) {
    if (sorted.length === 0) return NaN;
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function post(port, pathname, body) {
    return new Promise((resolve, reject) => {
        const text = JSON.stringify(body);
        const req = http.request(
            { host: '127.0.0.1', port, path: pathname, method: 'POST', agent: false,
                headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } },
            (res) => {
                let data = '';
                res.on('data', (d) => (data += d));
                res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(data) }));
            },
        );
        req.on('error', reject);
        req.end(text);
    });
}

// Resolves to the socket and its first message (listened for before the upgrade completes:
// the first message can arrive with the upgrade answer itself).
function open(port, query) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/relay?${query}`, { perMessageDeflate: false });
        const first = new Promise((r) => ws.once('message', (d) => r(JSON.parse(d))));
        ws.once('open', () => resolve({ ws, first }));
        ws.once('error', reject);
    });
}

// One icon per agent, as every host of that application shows the same one: a 60 x 60 JPEG is
// about 2.7 KB, random enough that its Base64 text does not compress.
const ICONS = Array.from({ length: 26 }, () => crypto.randomBytes(2700).toString('base64'));

// A ~100 KB agent list like a busy host's: 26 agents with icons.
function agentList(round, hostIndex) {
    return Array.from({ length: 26 }, (_, i) => ({
        id: `Agent${i}_com.example.agent${i}`,
        name: `Agent${i}`,
        displayName: `Agent ${i}`,
        bundleId: `com.example.agent${i}`,
        isRunning: i < 8,
        pid: 1000 + i,
        state: i < 8 ? 'inferencing' : 'stopped',
        currentTask: '终端全自主编程与代码重构 '.repeat(4),
        modelName: 'Claude 3.7 Sonnet (Thinking CLI)',
        inputTokens: 22000 + round,
        outputTokens: 10000 + hostIndex,
        todayTokens: 32000 + round,
        historyTokens: 110000,
        tokensPerSec: round % 50,
        iconBase64: ICONS[i],
    }));
}

class Relay {
    constructor(dataDir) {
        this.child = fork(path.join(__dirname, 'relay-process.js'), [dataDir], {
            stdio: ['ignore', 'ignore', 'inherit', 'ipc'],
            execArgv: [
                ...(process.env.BENCH_GC ? ['--expose-gc'] : []),
                ...(process.env.BENCH_NODE_FLAGS ? process.env.BENCH_NODE_FLAGS.split(' ') : []),
            ],
        });
        prioritise(this.child.pid);
        this.waiters = [];
        this.child.on('message', (m) => {
            const w = this.waiters.shift();
            if (w) w(m);
        });
        this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    }

    ask(message) {
        return new Promise((resolve) => {
            this.waiters.push(resolve);
            if (message) this.child.send(message);
        });
    }

    async stop() {
        this.child.send('stop');
        const timer = setTimeout(() => process.kill(this.child.pid, 'SIGKILL'), 10000);
        await this.exited;
        clearTimeout(timer);
    }
}

// The command timer in a process of its own (command-probe.js), on an account of its own.
class Probe {
    static async start(port, token) {
        const probe = new Probe();
        probe.child = fork(path.join(__dirname, 'command-probe.js'), [String(port), token], {
            stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
        });
        prioritise(probe.child.pid);
        probe.exited = new Promise((resolve) => probe.child.on('exit', resolve));
        await probe._next();
        return probe;
    }

    _next() {
        return new Promise((resolve) => this.child.once('message', resolve));
    }

    begin() {
        this.child.send('start');
    }

    async end() {
        const reply = this._next();
        this.child.send('report');
        return (await reply).samples;
    }

    async stop() {
        this.child.send('stop');
        const timer = setTimeout(() => process.kill(this.child.pid, 'SIGKILL'), 5000);
        await this.exited;
        clearTimeout(timer);
    }
}

async function createAccounts(port, count, prefix) {
    const tokens = [];
    for (let i = 0; i < count; i++) {
        const res = await post(port, '/api/auth/register', { email: `${prefix}${i}@bench.example`, password: 'bench-password' });
        if (res.status !== 201) throw new Error(`register: ${res.status}`);
        tokens.push(res.json.token);
    }
    return tokens;
}

// Opens `hostsPer` hosts and `companionsPer` companions for each token.
async function openAccounts(port, tokens, hostsPer, companionsPer) {
    const accounts = [];
    for (const token of tokens) {
        const hosts = [];
        for (let h = 0; h < hostsPer; h++) {
            const { ws, first } = await open(port, `token=${token}&role=host&name=host-${h}`);
            hosts.push({ ws, hostId: (await first).hostId, index: h });
        }
        const companions = [];
        for (let c = 0; c < companionsPer; c++) {
            const { ws, first } = await open(port, `token=${token}`);
            await first; // clientConnected
            companions.push({ ws });
        }
        accounts.push({ hosts, companions });
    }
    return accounts;
}

function closeAll(accounts) {
    for (const a of accounts) for (const s of [...a.hosts, ...a.companions]) s.ws.terminate();
}

// Times commands companion -> host: the send and the arrival are stamped on this process's clock.
function commandTimer(accounts) {
    const sentAt = new Map();
    const samples = [];
    let next = 0;
    for (const a of accounts) {
        for (const host of a.hosts) {
            host.ws.on('message', (data) => {
                const text = data.toString();
                if (!text.startsWith('{"type":"command"')) return;
                const { targetId } = JSON.parse(text);
                const t0 = sentAt.get(targetId);
                if (t0 !== undefined) {
                    samples.push(Number(process.hrtime.bigint() - t0) / 1e6);
                    sentAt.delete(targetId);
                }
            });
        }
    }
    return {
        samples,
        // One command from a random companion of a random account to one of its hosts.
        send() {
            const a = accounts[next % accounts.length];
            const companion = a.companions[next % a.companions.length];
            const host = a.hosts[(next * 7) % a.hosts.length];
            const id = `bench-${next++}`;
            sentAt.set(id, process.hrtime.bigint());
            companion.ws.send(JSON.stringify({ action: 'activate', targetId: id, hostId: host.hostId }));
        },
    };
}

function summary(samples) {
    const sorted = [...samples].sort((x, y) => x - y);
    return `n=${sorted.length} median ${percentile(sorted, 50).toFixed(2)} ms, p99 ${percentile(sorted, 99).toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms`;
}

async function snapshotLoad(relay, port) {
    const tokens = await createAccounts(port, 10, 'load');
    const accounts = await openAccounts(port, tokens, 10, 20);
    let delivered = 0;
    let deliveredBytes = 0;
    for (const a of accounts) {
        for (const c of a.companions) {
            c.ws.on('message', (data) => {
                if (data.length > 10000) {
                    delivered++;
                    deliveredBytes += data.length;
                }
            });
        }
    }
    const timer = commandTimer(accounts);
    const probe = await Probe.start(port, (await createAccounts(port, 1, 'probe'))[0]);

    // Idle first: the command path alone.
    probe.begin();
    await sleep(4000);
    const idle = await probe.end();

    // Each host sends a changed list every 3 s, spread over the period; commands keep flowing.
    const hosts = accounts.flatMap((a) => a.hosts);
    await relay.ask('resetLoop');
    const before = await relay.ask('stats');
    const started = Date.now();
    let sent = 0;
    let sentBytes = 0;
    let round = 0;
    const stopAt = started + LOAD_SECONDS * 1000;
    // The load's own commands: 100 a second from its companions to its hosts.
    const commandLoop = (async () => {
        while (Date.now() < stopAt) {
            timer.send();
            await sleep(10);
        }
    })();
    probe.begin();
    while (Date.now() < stopAt) {
        const roundStart = Date.now();
        for (let i = 0; i < hosts.length; i++) {
            const text = JSON.stringify({ type: 'snapshot', timestamp: Date.now() / 1000, agents: agentList(round, i) });
            hosts[i].ws.send(text);
            sent++;
            sentBytes += text.length;
            await sleep(SNAPSHOT_PERIOD_MS / hosts.length);
        }
        round++;
        await sleep(Math.max(0, SNAPSHOT_PERIOD_MS - (Date.now() - roundStart)));
    }
    await commandLoop;
    const underLoad = await probe.end();
    await probe.stop();
    await sleep(500);
    const after = await relay.ask('stats');
    const cpuMs = (after.stats.cpu.user + after.stats.cpu.system - before.stats.cpu.user - before.stats.cpu.system) / 1000;
    const seconds = (Date.now() - started) / 1000;
    console.log(`\n1. Snapshot load: 100 hosts, 200 companions, 10 accounts, ${seconds.toFixed(0)} s`);
    console.log(`   snapshots from hosts: ${sent} (${(sentBytes / sent / 1024).toFixed(0)} KB each), delivered to companions: ${delivered} (${(deliveredBytes / 1e6).toFixed(0)} MB)`);
    const userMs = (after.stats.cpu.user - before.stats.cpu.user) / 1000;
    console.log(`   relay CPU: ${cpuMs.toFixed(0)} ms in all (${userMs.toFixed(0)} ms user, ${(cpuMs - userMs).toFixed(0)} ms system) = ${(cpuMs / sent).toFixed(2)} ms per forwarded snapshot (${(cpuMs / delivered).toFixed(3)} ms per delivered copy), ${((cpuMs / 1000 / seconds) * 100).toFixed(0)} % of one core`);
    console.log(`   relay memory: ${memory(after.stats)}`);
    console.log(`   relay event loop under the load: longest stall ${after.stats.loopMaxMs.toFixed(1)} ms, p99 ${after.stats.loopP99Ms.toFixed(1)} ms`);
    console.log(`   command companion -> host (probe process), idle:       ${summary(idle)}`);
    console.log(`   command companion -> host (probe process), under load: ${summary(underLoad)}`);
    console.log(`   the load's own commands, timed in the load generator:   ${summary(timer.samples)}`);
    closeAll(accounts);
}

function memory(stats) {
    const mb = (n) => (n / 1048576).toFixed(0);
    return `${mb(stats.rss)} MB resident (JS heap ${mb(stats.heapUsed)} of ${mb(stats.heapTotal)} MB, buffers ${mb(stats.external)} MB), ${stats.sockets} sockets`;
}

async function thousandSockets(relay, port) {
    const tokens = await createAccounts(port, 40, 'mem');
    const accounts = await openAccounts(port, tokens, 10, 15);
    await sleep(1000);
    const idle = await relay.ask('stats');
    console.log(`\n2. 1,000 sockets: 40 accounts x (10 hosts + 15 companions), in a fresh relay`);
    console.log(`   connected, before any snapshot: ${memory(idle.stats)}`);
    // Three rounds of a changed ~100 KB list from every host, 3 s apart.
    const hosts = accounts.flatMap((a) => a.hosts);
    for (let round = 0; round < 3; round++) {
        for (let i = 0; i < hosts.length; i++) {
            hosts[i].ws.send(JSON.stringify({ type: 'snapshot', timestamp: Date.now() / 1000, agents: agentList(round, i) }));
            await sleep(SNAPSHOT_PERIOD_MS / hosts.length);
        }
    }
    await sleep(2000);
    const busy = await relay.ask('stats');
    console.log(`   after 3 rounds of snapshots (400 hosts' lists kept): ${memory(busy.stats)}`);
    if (process.env.BENCH_GC) console.log(`   after a forced GC: ${memory((await relay.ask('gcstats')).stats)}`);
    closeAll(accounts);
}

async function logins(relay, port) {
    await post(port, '/api/auth/register', { email: 'login@bench.example', password: 'bench-password' });
    const probe = await Probe.start(port, (await createAccounts(port, 1, 'probe'))[0]);

    // The same command traffic without hashing first: what this machine's other work costs.
    await relay.ask('resetLoop');
    probe.begin();
    await sleep(5000);
    const control = await relay.ask('stats');
    const controlSamples = await probe.end();

    await relay.ask('resetLoop');
    probe.begin();
    const started = process.hrtime.bigint();
    const results = await Promise.all(
        Array.from({ length: LOGINS }, () => post(port, '/api/auth/login', { email: 'login@bench.example', password: 'bench-password' })),
    );
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const stats = await relay.ask('stats');
    const hashingSamples = await probe.end();
    await probe.stop();
    const ok = results.filter((r) => r.status === 200).length;
    console.log(`\n3. Logins with scrypt N=2^17, r=8, p=1, at most 2 at once: ${LOGINS} requests sent together`);
    console.log(`   ${ok} succeeded in ${seconds.toFixed(2)} s = ${(ok / seconds).toFixed(1)} logins/s`);
    console.log(`   relay event loop while hashing: longest stall ${stats.stats.loopMaxMs.toFixed(1)} ms, p99 ${stats.stats.loopP99Ms.toFixed(1)} ms`);
    console.log(`   relay event loop, 5 s without hashing: longest stall ${control.stats.loopMaxMs.toFixed(1)} ms, p99 ${control.stats.loopP99Ms.toFixed(1)} ms`);
    console.log(`   relay resident memory after: ${(stats.stats.rss / 1048576).toFixed(0)} MB`);
    console.log(`   command companion -> host while hashing: ${summary(hashingSamples)}`);
    console.log(`   command companion -> host without hashing: ${summary(controlSamples)}`);
}

// Each part gets a relay process of its own, so one part's memory does not count in the next.
async function withRelay(part) {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'relay-bench-'));
    const relay = new Relay(dataDir);
    try {
        const { ready: port } = await relay.ask(null);
        await part(relay, port);
    } finally {
        await relay.stop();
        fs.rmSync(dataDir, { recursive: true, force: true });
    }
}

async function main() {
    console.log(
        `relay-bench: Node ${process.version}, ${os.cpus().length} CPUs, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}` +
            (process.env.BENCH_NICE ? `, relay and probe at nice ${process.env.BENCH_NICE}` : ''),
    );
    const only = process.env.BENCH_ONLY;
    if (!only || only === '1') await withRelay(snapshotLoad);
    if (!only || only === '2') await withRelay(thousandSockets);
    if (!only || only === '3') await withRelay(logins);
}

main().catch((err) => {
    console.error(err);
    process.exitCode = 1;
});
