'use strict';
// Times commands companion -> host from a process of its own, so the load generator's work does
// not count in the figures. Started by relay-bench.js with the relay's port and a token; both
// processes read the same monotonic clock, but only this one's stamps are compared.
const { WebSocket } = require('ws');

const [port, token] = process.argv.slice(2);
// The relay takes 10 commands a second from one socket: ten companions take turns, each sending
// about 8 a second.
const COMPANIONS = 10;
const PERIOD_MS = 12;

function open(query) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/relay?${query}`, { perMessageDeflate: false });
        const first = new Promise((r) => ws.once('message', (d) => r(JSON.parse(d))));
        ws.once('open', () => first.then((m) => resolve({ ws, first: m })));
        ws.once('error', reject);
    });
}

async function main() {
    const host = await open(`token=${token}&role=host&name=probe`);
    const companions = [];
    for (let i = 0; i < COMPANIONS; i++) companions.push(await open(`token=${token}`));
    const sentAt = new Map();
    let samples = [];
    let next = 0;
    let timer = null;
    host.ws.on('message', (data) => {
        const { targetId } = JSON.parse(data);
        const t0 = sentAt.get(targetId);
        if (t0 === undefined) return;
        sentAt.delete(targetId);
        samples.push(Number(process.hrtime.bigint() - t0) / 1e6);
    });
    process.on('message', (message) => {
        if (message === 'start') {
            samples = [];
            timer = setInterval(() => {
                const id = `p${next++}`;
                sentAt.set(id, process.hrtime.bigint());
                const companion = companions[next % COMPANIONS];
                companion.ws.send(JSON.stringify({ action: 'activate', targetId: id, hostId: host.first.hostId }));
            }, PERIOD_MS);
        } else if (message === 'report') {
            clearInterval(timer);
            process.send({ samples });
        } else if (message === 'stop') {
            host.ws.terminate();
            for (const companion of companions) companion.ws.terminate();
            process.exit(0);
        }
    });
    process.send({ ready: true });
}

main().catch((err) => {
    console.error(err);
    process.exit(1);
});
