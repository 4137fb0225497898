'use strict';
// One relay instance under measurement, in a process of its own (started by scale-bench.js over
// IPC) with the production settings and engines it is given: rate limits included (the benchmark
// spreads its clients over many loopback addresses). Only the password cost is lowered: hashing is
// measured elsewhere. Reports its own CPU time and resident memory.
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { createRelayServer } = require('../src/server');

const loop = monitorEventLoopDelay({ resolution: 5 });
loop.enable();

const options = JSON.parse(process.argv[2]);
const relay = createRelayServer({
    port: 0,
    host: '127.0.0.1',
    hashParams: { ln: 10, r: 8, p: 1 },
    ...options,
});

process.on('message', async (message) => {
    if (message === 'resetLoop') {
        loop.reset();
        process.send({ reset: true });
    } else if (message === 'stats') {
        process.send({
            stats: {
                cpu: process.cpuUsage(),
                rss: process.memoryUsage().rss,
                sockets: relay.hub.socketCount,
                loopP99Ms: loop.percentile(99) / 1e6,
                loopMaxMs: loop.max / 1e6,
            },
        });
    } else if (message === 'stop') {
        await relay.stop();
        process.exit(0);
    }
});

relay.start().then(
    (port) => process.send({ ready: port }),
    (err) => {
        console.error(`relay instance did not start: ${err.message}`);
        process.exit(1);
    },
);
