'use strict';
// Several relay instances against one, on loopback, bounded in time (about two minutes with the
// defaults). The same load runs twice:
//   - three instances sharing a PostgreSQL and a redis-server that this script starts and stops,
//     every host and companion of an account spread over the instances, and every timed command
//     crossing from a companion on one instance to a host on another;
//   - one instance with neither engine (the accounts file, routing inside the process).
// Load: 30 accounts, 300 hosts, 600 companions; each host sends a changed ~100 KB agent list every
// 3 s (so each is forwarded to its account's 20 companions), and companions send 50 commands a second.
// Figures: command time companion -> host (median, p99), relay CPU per forwarded snapshot, and for
// the shared run Redis and PostgreSQL work per second.
//
// This process holds the hosts and one companion per account (which sends the timed commands);
// the other companions, which take most of the ~200 MB/s of snapshot copies, live in two sink
// processes (scale-sink.js), so this one is not the bottleneck it measures.
//
//   node bench/scale-bench.js                       BENCH_SECONDS=30 by default
const { fork } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const Redis = require('ioredis');
const { WebSocket } = require('ws');
const { startEngines, sleep } = require('../test/scale/engines');

const SECONDS = Number(process.env.BENCH_SECONDS || 30);
// "cluster" or "single" runs one of the two.
const ONLY = process.env.BENCH_ONLY || '';
const ACCOUNTS = 30;
const HOSTS_PER_ACCOUNT = 10;
const COMPANIONS_PER_ACCOUNT = 20;
const SNAPSHOT_PERIOD_MS = 3000;
const COMMAND_PERIOD_MS = 20;
// Clients come from many loopback addresses, as they would from many machines: the per-address
// limits stay as in production.
const CLIENT_ADDRESSES = 120;
const SINKS = 2;
const IDLE_COMMANDS = 300;

function percentile(sorted, p) {
    if (sorted.length === 0) return NaN;
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function loopback(i) {
    return `127.0.${1 + Math.floor(i / 250)}.${1 + (i % 250)}`;
}

function post(port, pathname, body, localAddress) {
    return new Promise((resolve, reject) => {
        const text = JSON.stringify(body);
        const req = http.request(
            { host: '127.0.0.1', port, path: pathname, method: 'POST', agent: false, localAddress,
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

function open(port, query, localAddress) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/relay?${query}`, { perMessageDeflate: false, localAddress });
        // The first message can arrive with the upgrade's answer, before 'open' has been handled.
        ws.first = new Promise((resolveFirst) => ws.once('message', (d) => resolveFirst(JSON.parse(d))));
        ws.once('open', () => resolve(ws));
        ws.once('error', reject);
        ws.once('unexpected-response', (req, res) => reject(new Error(`upgrade refused: ${res.statusCode}`)));
    });
}

// A ~100 KB agent list like a busy host's (26 agents with icons), as a template whose marker
// changes every round.
function snapshotTemplate(hostIndex) {
    const agents = Array.from({ length: 26 }, (_, i) => ({
        id: `Agent${i}_com.example.agent${i}`,
        name: `Agent${i}`,
        displayName: `Agent ${i}`,
        bundleId: `com.example.agent${i}`,
        isRunning: i < 8,
        pid: 1000 + i,
        state: i < 8 ? 'inferencing' : 'stopped',
        currentTask: '终端全自主编程与代码重构 '.repeat(4),
        modelName: 'Claude 3.7 Sonnet (Thinking CLI)',
        inputTokens: i === 0 ? 'ROUND' : 22000,
        outputTokens: 10000 + hostIndex,
        todayTokens: 32000,
        historyTokens: 110000,
        tokensPerSec: 0,
        iconBase64: 'A'.repeat(3600),
    }));
    return JSON.stringify({ type: 'snapshot', timestamp: 0, agents });
}

// A child process spoken to over IPC, answering one message with one message.
class Child {
    constructor(script, args) {
        this.child = fork(path.join(__dirname, script), args, { stdio: ['ignore', 'ignore', 'inherit', 'ipc'] });
        this.waiters = [];
        this.unclaimed = [];
        this.child.on('message', (m) => {
            const waiter = this.waiters.shift();
            if (waiter) waiter(m);
            else this.unclaimed.push(m);
        });
        this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    }

    // Sends `message` (if any) and resolves to the next answer.
    ask(message) {
        return new Promise((resolve) => {
            if (this.unclaimed.length > 0) resolve(this.unclaimed.shift());
            else this.waiters.push(resolve);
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

class Instance extends Child {
    constructor(options) {
        super('scale-process.js', [JSON.stringify(options)]);
    }
}

// CPU seconds of a process and its children (PostgreSQL's backends), from /proc: the children
// running now, and through the parent's own count those that have ended.
function processTreeCpuSeconds(rootPid) {
    const ticks = 100;
    let total = 0;
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        } catch {
            continue;
        }
        // After the name: state, ppid, ... utime (12th), stime, cutime, cstime.
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const [utime, stime, cutime, cstime] = fields.slice(11, 15).map(Number);
        if (Number(entry) === rootPid) total += (utime + stime + cutime + cstime) / ticks;
        else if (Number(fields[1]) === rootPid) total += (utime + stime) / ticks;
    }
    return total;
}

async function redisFigures(admin) {
    const info = await admin.info();
    const value = (name) => Number(new RegExp(`^${name}:([\\d.]+)`, 'm').exec(info)[1]);
    return {
        commands: value('total_commands_processed'),
        netIn: value('total_net_input_bytes'),
        netOut: value('total_net_output_bytes'),
        cpu: value('used_cpu_sys') + value('used_cpu_user'),
    };
}

async function pgFigures(engines, database) {
    const { rows } = await engines.pg.query(
        'SELECT xact_commit + xact_rollback AS xacts, tup_returned + tup_fetched AS reads, tup_inserted + tup_updated + tup_deleted AS writes FROM pg_stat_database WHERE datname = $1',
        [database],
    );
    return {
        xacts: Number(rows[0].xacts),
        reads: Number(rows[0].reads),
        writes: Number(rows[0].writes),
        cpu: processTreeCpuSeconds(engines.pg.server.child.pid),
    };
}

async function run(label, instanceOptions, engineProbe) {
    const instances = instanceOptions.map((o) => new Instance(o));
    const sinks = Array.from({ length: SINKS }, () => new Child('scale-sink.js', []));
    const ports = (await Promise.all(instances.map((i) => i.ask(null)))).map((m) => m.ready);
    await Promise.all(sinks.map((s) => s.ask(null)));
    const n = instances.length;
    const sockets = [];
    try {
        // Accounts, registered on the instances in turn.
        const connectStart = Date.now();
        const before0 = engineProbe ? await engineProbe() : null;
        const tokens = [];
        for (let a = 0; a < ACCOUNTS; a++) {
            const res = await post(ports[a % n], '/api/auth/register', { email: `scale${a}@bench.example`, password: 'bench-password' }, loopback(200 + a));
            if (res.status !== 201) throw new Error(`register: ${res.status} ${JSON.stringify(res.json)}`);
            tokens.push(res.json.token);
        }
        // Hosts and companions of each account spread over the instances.
        let clientIndex = 0;
        const accounts = [];
        for (let a = 0; a < ACCOUNTS; a++) {
            const hosts = [];
            for (let h = 0; h < HOSTS_PER_ACCOUNT; h++) {
                const instance = (a + h) % n;
                const ws = await open(ports[instance], `token=${tokens[a]}&role=host&name=host-${h}`, loopback(clientIndex++ % CLIENT_ADDRESSES));
                sockets.push(ws);
                const hello = await ws.first;
                hosts.push({ ws, hostId: hello.hostId, instance, template: snapshotTemplate(a * HOSTS_PER_ACCOUNT + h) });
            }
            // The first companion stays here and sends the timed commands; the rest go to the sinks.
            const instance = (a + 1) % n;
            const ws = await open(ports[instance], `token=${tokens[a]}`, loopback(clientIndex++ % CLIENT_ADDRESSES));
            sockets.push(ws);
            const companions = [{ ws, instance }];
            const rest = [];
            for (let c = 1; c < COMPANIONS_PER_ACCOUNT; c++) {
                rest.push({ port: ports[(a + c + 1) % n], token: tokens[a], localAddress: loopback(clientIndex++ % CLIENT_ADDRESSES) });
            }
            await sinks[a % SINKS].ask({ connect: rest });
            accounts.push({ hosts, companions });
        }
        const connectSeconds = (Date.now() - connectStart) / 1000;
        const after0 = engineProbe ? await engineProbe() : null;

        // What arrives: snapshots counted (not parsed) at companions, commands timed at hosts.
        let delivered = 0;
        let deliveredBytes = 0;
        const sentAt = new Map();
        const samples = [];
        for (const account of accounts) {
            for (const c of account.companions) {
                c.ws.on('message', (data) => {
                    if (data.length > 10000) {
                        delivered++;
                        deliveredBytes += data.length;
                    }
                });
            }
            for (const h of account.hosts) {
                h.ws.on('message', (data) => {
                    if (data[0] !== 0x7b || data.toString('latin1', 0, 17) !== '{"type":"command"') return;
                    const { targetId } = JSON.parse(data);
                    const t0 = sentAt.get(targetId);
                    if (t0 !== undefined) {
                        if (measuring) samples.push(Number(process.hrtime.bigint() - t0) / 1e6);
                        sentAt.delete(targetId);
                    }
                });
            }
        }
        const hosts = accounts.flatMap((a) => a.hosts);
        let measuring = true;
        // The command path alone first, with no snapshots flowing.
        let nextCommand = 0;
        const sendCommand = () => {
            const account = accounts[nextCommand % ACCOUNTS];
            const companion = account.companions[0];
            // Across instances whenever there are several.
            const candidates = account.hosts.filter((h) => n === 1 || h.instance !== companion.instance);
            const host = candidates[nextCommand % candidates.length];
            const id = `bench-${nextCommand++}`;
            sentAt.set(id, process.hrtime.bigint());
            companion.ws.send(JSON.stringify({ action: 'activate', targetId: id, hostId: host.hostId }));
        };
        for (let i = 0; i < IDLE_COMMANDS; i++) {
            sendCommand();
            await sleep(COMMAND_PERIOD_MS);
        }
        await sleep(300);
        const idle = samples.splice(0).sort((x, y) => x - y);
        measuring = false;
        let round = 0;
        let stopAt = Date.now() + SNAPSHOT_PERIOD_MS + SECONDS * 1000;
        let sent = 0;

        const commands = (async () => {
            while (Date.now() < stopAt) {
                sendCommand();
                await sleep(COMMAND_PERIOD_MS);
            }
        })();

        // The first round warms up; measuring starts with the second.
        let before = null;
        let sinkBefore = null;
        let beforeEngines = null;
        let measureStart = 0;
        while (Date.now() < stopAt) {
            if (round === 1) {
                await Promise.all(instances.map((i) => i.ask('resetLoop')));
                before = await Promise.all(instances.map((i) => i.ask('stats')));
                sinkBefore = await Promise.all(sinks.map((s) => s.ask('stats')));
                beforeEngines = engineProbe ? await engineProbe() : null;
                measuring = true;
                measureStart = Date.now();
                delivered = 0;
                deliveredBytes = 0;
                sent = 0;
                stopAt = measureStart + SECONDS * 1000;
            }
            const roundStart = Date.now();
            for (let i = 0; i < hosts.length && Date.now() < stopAt; i++) {
                hosts[i].ws.send(hosts[i].template.replace('"ROUND"', String(round * 1000 + i)));
                sent++;
                const due = roundStart + ((i + 1) * SNAPSHOT_PERIOD_MS) / hosts.length;
                await sleep(Math.max(0, due - Date.now()));
            }
            round++;
        }
        await commands;
        await sleep(300);
        measuring = false;
        const seconds = (Date.now() - measureStart) / 1000;
        const after = await Promise.all(instances.map((i) => i.ask('stats')));
        const sinkAfter = await Promise.all(sinks.map((s) => s.ask('stats')));
        sinkAfter.forEach((m, i) => {
            delivered += m.copies - sinkBefore[i].copies;
            deliveredBytes += m.bytes - sinkBefore[i].bytes;
        });
        const afterEngines = engineProbe ? await engineProbe() : null;

        const cpuSeconds = after.reduce((sum, m, i) => {
            const b = before[i].stats.cpu;
            return sum + (m.stats.cpu.user + m.stats.cpu.system - b.user - b.system) / 1e6;
        }, 0);
        const sorted = samples.sort((x, y) => x - y);
        const result = {
            label,
            instances: n,
            seconds,
            connectSeconds,
            sent,
            delivered,
            deliveredMB: deliveredBytes / 1e6,
            cpuSeconds,
            cpuMsPerSnapshot: (cpuSeconds * 1000) / sent,
            cpuMsPerCopy: (cpuSeconds * 1000) / delivered,
            coreShare: cpuSeconds / seconds,
            rssMB: after.map((m) => m.stats.rss / 1048576),
            loop: after.map((m) => `p99 ${m.stats.loopP99Ms.toFixed(0)} ms, max ${m.stats.loopMaxMs.toFixed(0)} ms`),
            socketsPerInstance: after.map((m) => m.stats.sockets),
            commands: sorted.length,
            median: percentile(sorted, 50),
            p99: percentile(sorted, 99),
            max: sorted[sorted.length - 1],
            idle: { n: idle.length, median: percentile(idle, 50), p99: percentile(idle, 99) },
        };
        if (engineProbe) {
            result.connectEngines = diff(before0, after0, connectSeconds);
            result.engines = diff(beforeEngines, afterEngines, seconds);
        }
        return result;
    } finally {
        for (const ws of sockets) ws.terminate();
        await Promise.all([...sinks, ...instances].map((c) => c.stop()));
    }
}

function diff(before, after, seconds) {
    const out = {};
    for (const side of Object.keys(after)) {
        out[side] = {};
        for (const key of Object.keys(after[side])) out[side][key] = (after[side][key] - before[side][key]) / seconds;
    }
    return out;
}

function report(r) {
    const f = (x, d = 2) => x.toFixed(d);
    console.log(`\n${r.label}`);
    console.log(`  sockets per instance: ${r.socketsPerInstance.join(', ')}; connecting 30 accounts and 900 sockets took ${f(r.connectSeconds, 1)} s`);
    console.log(`  ${f(r.seconds, 0)} s measured: ${r.sent} snapshots from hosts, ${r.delivered} copies delivered to companions (${f(r.deliveredMB, 0)} MB)`);
    const across = r.instances > 1 ? ' (always across instances)' : '';
    console.log(`  command companion -> host${across}, no snapshots flowing: n=${r.idle.n}, median ${f(r.idle.median)} ms, p99 ${f(r.idle.p99)} ms`);
    console.log(`  command companion -> host${across}, under the snapshot load: n=${r.commands}, median ${f(r.median)} ms, p99 ${f(r.p99)} ms, max ${f(r.max)} ms`);
    console.log(`  relay CPU, all instances: ${f(r.cpuSeconds, 1)} s = ${f(r.cpuMsPerSnapshot, 3)} ms per forwarded snapshot (${f(r.cpuMsPerCopy, 3)} ms per delivered copy), ${f(r.coreShare * 100, 0)} % of one core`);
    console.log(`  relay resident memory: ${r.rssMB.map((m) => f(m, 0) + ' MB').join(', ')}`);
    console.log(`  relay event-loop delay: ${r.loop.join('; ')}`);
    if (r.engines) {
        const e = r.engines;
        console.log(`  Redis, steady load: ${f(e.redis.commands, 0)} commands/s, in ${f(e.redis.netIn / 1e6, 1)} MB/s, out ${f(e.redis.netOut / 1e6, 1)} MB/s, CPU ${f(e.redis.cpu * 100, 0)} % of one core`);
        console.log(`  PostgreSQL, steady load: ${f(e.pg.xacts, 1)} transactions/s, ${f(e.pg.reads, 1)} rows read/s, ${f(e.pg.writes, 1)} rows written/s, CPU ${f(e.pg.cpu * 100, 1)} % of one core`);
        const c = r.connectEngines;
        console.log(`  while connecting (${f(r.connectSeconds, 1)} s): Redis ${f(c.redis.commands, 0)} commands/s; PostgreSQL ${f(c.pg.xacts, 1)} transactions/s, CPU ${f(c.pg.cpu * 100, 1)} % of one core`);
    }
}

async function main() {
    console.log(`scale-bench: Node ${process.version}, ${os.cpus().length} CPUs, load average ${os.loadavg()[0].toFixed(1)}, ${SECONDS} s of load per run`);
    const results = [];
    const engines = await startEngines();
    try {
        if (!engines.pg || !engines.redis) throw new Error(Object.values(engines.whyNot).join('; '));
        const databaseUrl = await engines.pg.createDatabase();
        const redisUrl = engines.redis.url();
        const admin = new Redis(redisUrl);
        const database = new URL(databaseUrl).pathname.slice(1);
        const probe = async () => ({ redis: await redisFigures(admin), pg: await pgFigures(engines, database) });
        try {
            if (ONLY !== 'single') results.push(await run('3 instances, PostgreSQL + Redis', Array(3).fill({ databaseUrl, redisUrl }), probe));
            if (process.env.BENCH_DEBUG) console.log(await admin.client('LIST'));
        } finally {
            admin.disconnect();
        }
    } finally {
        await engines.stop();
    }
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'scale-bench-'));
    try {
        if (ONLY !== 'cluster') results.push(await run('1 instance, accounts file, routing in process', [{ dataDir }], null));
    } finally {
        fs.rmSync(dataDir, { recursive: true, force: true });
    }
    for (const r of results) report(r);
    console.log(`\nload average at the end: ${os.loadavg()[0].toFixed(1)} (other work on the machine shares its CPUs)`);
    if (results.length < 2) return;
    const [cluster, single] = results;
    console.log('\nside by side                              3 instances + engines       1 instance alone');
    const row = (name, a, b) => console.log(`  ${name.padEnd(40)}${a.padEnd(28)}${b}`);
    row('command, no snapshots: median / p99', `${cluster.idle.median.toFixed(2)} / ${cluster.idle.p99.toFixed(2)} ms`, `${single.idle.median.toFixed(2)} / ${single.idle.p99.toFixed(2)} ms`);
    row('command, under load: median / p99', `${cluster.median.toFixed(2)} / ${cluster.p99.toFixed(2)} ms`, `${single.median.toFixed(2)} / ${single.p99.toFixed(2)} ms`);
    row('relay CPU per forwarded snapshot (ms)', cluster.cpuMsPerSnapshot.toFixed(3), single.cpuMsPerSnapshot.toFixed(3));
    row('relay CPU, share of one core', `${(cluster.coreShare * 100).toFixed(0)} %`, `${(single.coreShare * 100).toFixed(0)} %`);
}

main().catch((err) => {
    console.error(err);
    process.exitCode = 1;
});
