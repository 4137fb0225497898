'use strict';
// Companions that only receive (started by scale-bench.js over IPC): they take the bulk of the
// snapshot copies in a process of their own, so that the process timing commands is not the
// bottleneck it measures. Counts what arrives, without parsing it.
const { WebSocket } = require('ws');

const sockets = [];
let copies = 0;
let bytes = 0;

function open({ port, token, localAddress }) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/relay?token=${token}`, { perMessageDeflate: false, localAddress });
        ws.on('message', (data) => {
            if (data.length > 10000) {
                copies++;
                bytes += data.length;
            }
        });
        ws.once('open', () => resolve(ws));
        ws.once('error', reject);
        ws.once('unexpected-response', (req, res) => reject(new Error(`upgrade refused: ${res.statusCode}`)));
    });
}

process.on('message', async (message) => {
    if (message.connect) {
        for (const companion of message.connect) sockets.push(await open(companion));
        process.send({ connected: sockets.length });
    } else if (message === 'stats') {
        process.send({ copies, bytes });
    } else if (message === 'stop') {
        for (const ws of sockets) ws.terminate();
        process.exit(0);
    }
});
process.send({ ready: true });
