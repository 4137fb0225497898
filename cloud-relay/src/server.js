'use strict';
// Puts the service together: HTTP(S) server, routes, account store, limits and the relay hub.
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const { WebSocketServer } = require('ws');
const { Router } = require('./http/router');
const { sendError } = require('./http/respond');
const { PasswordHasher } = require('./auth/passwords');
const { FileAccountStore } = require('./store/fileStore');
const { MemoryRateLimiter } = require('./limits/rateLimiter');
const { LocalRelayBus } = require('./relay/localBus');
const { RelayHub } = require('./relay/hub');
const { createUpgradeHandler, RELAY_PATH } = require('./relay/upgrade');
const { authRoutes, failureStatus } = require('./api/auth');
const { deviceRoutes } = require('./api/device');
const { createStaticSite } = require('./site/staticSite');
const { loadSiteAssets } = require('./site/assets');
const { silentLogger } = require('./log');
const texts = require('./texts');

const MINUTE = 60 * 1000;
const MAX_MESSAGE_BYTES = 1024 * 1024;

function createLimiters(now) {
    return {
        authByAddress: new MemoryRateLimiter({ limit: 10, windowMs: MINUTE, now }),
        failedLogins: new MemoryRateLimiter({ limit: 5, windowMs: 15 * MINUTE, now }),
        // A host that retries every 5 s makes 12 attempts a minute.
        upgradesByAddress: new MemoryRateLimiter({ limit: 30, windowMs: MINUTE, now }),
    };
}

function readTlsFiles(tls) {
    const read = (file, variable) => {
        try {
            return fs.readFileSync(file);
        } catch (err) {
            throw new Error(`cannot read ${variable} (${err.code || err.message})`);
        }
    };
    return { cert: read(tls.certFile, 'TLS_CERT'), key: read(tls.keyFile, 'TLS_KEY') };
}

function waitFor(condition, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    return new Promise((resolve) => {
        const poll = () => {
            if (condition() || Date.now() >= deadline) resolve();
            else setTimeout(poll, 20);
        };
        poll();
    });
}

// Options: port, host, dataDir, tls ({certFile, keyFile} or null), log; for tests and benchmarks
// also hashParams (scrypt cost), hashConcurrency, limits (relay hub limits), now (clock), limiters,
// siteAssets.
function createRelayServer(options) {
    const { port = 8765, host, dataDir, tls = null, log = silentLogger, now = Date.now } = options;
    const store = new FileAccountStore({ dir: dataDir, log });
    const hasher = new PasswordHasher({
        ...(options.hashParams ? { params: options.hashParams } : {}),
        ...(options.hashConcurrency ? { concurrency: options.hashConcurrency } : {}),
    });
    const limiters = options.limiters || createLimiters(now);
    const bus = new LocalRelayBus();
    const hub = new RelayHub({ bus, log, limits: options.limits, now });
    const wss = new WebSocketServer({
        noServer: true,
        maxPayload: MAX_MESSAGE_BYTES,
        perMessageDeflate: false,
        clientTracking: false,
    });

    const router = new Router();
    const auth = authRoutes({ store, hasher, limiters, log });
    const device = deviceRoutes({ store, bus });
    const site = createStaticSite({ assets: options.siteAssets || loadSiteAssets() });
    router
        .add('POST', '/api/auth/register', auth.register)
        .add('POST', '/api/auth/login', auth.login)
        .add('POST', '/api/auth/logout', auth.logout)
        .add('GET', '/api/device/status', device.status)
        .add('GET', RELAY_PATH, (req, res) => sendError(res, 426, texts.upgradeRequired, { Upgrade: 'websocket' }))
        // The web companion: its page and the assets that page names.
        .add('GET', '/', site.serve)
        .add('HEAD', '/', site.serve)
        .add('GET', '/app/*', site.serve)
        .add('HEAD', '/app/*', site.serve);

    let server = null;
    let stopping = false;
    let activeRequests = 0;

    function onRequest(req, res) {
        activeRequests++;
        res.on('close', () => activeRequests--);
        if (stopping) {
            sendError(res, 503, texts.shuttingDown, { Connection: 'close' });
            return;
        }
        router.handle(req, res).catch((err) => {
            const failure = failureStatus(err);
            if (failure.status === 500) {
                const path = (req.url || '').split('?')[0];
                log.error(`request failed (${req.method} ${path}: ${err.message})`);
            }
            sendError(res, failure.status, failure.error);
        });
    }

    async function start() {
        await store.open();
        const limits = hub.limits;
        server = tls ? https.createServer(readTlsFiles(tls)) : http.createServer();
        server.requestTimeout = 15000;
        server.headersTimeout = 10000;
        server.keepAliveTimeout = 5000;
        server.maxHeadersCount = 64;
        // WebSockets stay counted as connections; leave room for ordinary requests beside them.
        server.maxConnections = limits.maxSockets + 256;
        server.on('request', onRequest);
        server.on(
            'upgrade',
            createUpgradeHandler({ wss, hub, store, limiters, log, isStopping: () => stopping }),
        );
        await new Promise((resolve, reject) => {
            server.once('error', reject);
            server.listen({ port, host }, () => {
                server.removeListener('error', reject);
                resolve();
            });
        });
        server.on('error', (err) => log.error(`server error (${err.code || err.message})`));
        hub.start();
        return server.address().port;
    }

    // Stops accepting, closes every socket with 1001 ("going away"), lets requests in flight
    // finish for a moment, then writes out the store.
    async function stop() {
        if (!server || stopping) return;
        stopping = true;
        server.close();
        server.closeIdleConnections?.();
        await hub.closeAll(2000);
        await waitFor(() => activeRequests === 0, 2000);
        server.closeAllConnections?.();
        await store.close();
    }

    return {
        start,
        stop,
        get port() {
            return server ? server.address().port : null;
        },
        hub,
        store,
        bus,
        limiters,
    };
}

module.exports = { createRelayServer, createLimiters, MAX_MESSAGE_BYTES };
