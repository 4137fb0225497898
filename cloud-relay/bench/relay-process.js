'use strict';
// The relay under measurement, in a process of its own (started by relay-bench.js over IPC): the
// service with its production settings, except that rate limits do not stop one loopback address
// from opening a thousand sockets. Reports its own CPU time, resident memory and event-loop delay.
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { createRelayServer } = require('../src/server');
const { MemoryRateLimiter } = require('../src/limits/rateLimiter');

const unlimited = () => new MemoryRateLimiter({ limit: 1e9, windowMs: 60000 });
const relay = createRelayServer({
    port: 0,
    host: '127.0.0.1',
    dataDir: process.argv[2],
    ...(process.env.BENCH_HASH_CONCURRENCY ? { hashConcurrency: Number(process.env.BENCH_HASH_CONCURRENCY) } : {}),
    limiters: { authByAddress: unlimited(), failedLogins: unlimited(), upgradesByAddress: unlimited() },
});
const loop = monitorEventLoopDelay({ resolution: 5 });
loop.enable();

process.on('message', async (message) => {
    if (message === 'stats' || message === 'gcstats') {
        if (message === 'gcstats' && global.gc) global.gc();
        process.send({
            stats: {
                rss: process.memoryUsage().rss,
                heapUsed: process.memoryUsage().heapUsed,
                heapTotal: process.memoryUsage().heapTotal,
                // Buffers are part of "external".
                external: process.memoryUsage().external,
                cpu: process.cpuUsage(),
                loopMaxMs: loop.max / 1e6,
                loopP99Ms: loop.percentile(99) / 1e6,
                sockets: relay.hub.socketCount,
            },
        });
    } else if (message === 'resetLoop') {
        loop.reset();
        process.send({ reset: true });
    } else if (message === 'stop') {
        await relay.stop();
        process.exit(0);
    }
});

relay.start().then((port) => process.send({ ready: port }));
