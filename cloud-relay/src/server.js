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
const { healthRoutes } = require('./api/health');
const { createAddressResolver } = require('./http/clientAddress');
const { ServiceUnavailableError } = require('./errors');
const { silentLogger } = require('./log');
const texts = require('./texts');

const MINUTE = 60 * 1000;
const MAX_MESSAGE_BYTES = 1024 * 1024;
// A relay that is one of several tells its sockets "service restart": they reconnect at once and
// the load balancer hands them to another instance. A relay on its own is "going away".
const CLOSE_GOING_AWAY = 1001;
const CLOSE_SERVICE_RESTART = 1012;

const LIMITS = Object.freeze({
    authByAddress: { limit: 10, windowMs: MINUTE },
    failedLogins: { limit: 5, windowMs: 15 * MINUTE },
    // A host that retries every 5 s makes 12 attempts a minute.
    upgradesByAddress: { limit: 30, windowMs: MINUTE },
});

// `makeLimiter(name, settings)` builds one counter; in memory unless told otherwise.
function createLimiters(now, makeLimiter = (name, settings) => new MemoryRateLimiter({ ...settings, now })) {
    const limiters = {};
    for (const [name, settings] of Object.entries(LIMITS)) limiters[name] = makeLimiter(name, settings);
    return limiters;
}

// The embedded engines (accounts file, in-process bus and counters) unless a database or Redis
// is named. Their client libraries load only then: the supervisor's copy never pays for them.
function createEngines(options, log, now) {
    const { databaseUrl = null, redisUrl = null, dbPoolSize, offlineAfterMs } = options;
    let store;
    if (databaseUrl) {
        const { PgAccountStore } = require('./store/pgStore');
        store = new PgAccountStore({ url: databaseUrl, log, poolSize: dbPoolSize });
    } else {
        store = new FileAccountStore({ dir: options.dataDir, log });
    }
    let bus;
    let limiters = options.limiters;
    if (redisUrl) {
        const { RedisRelayBus } = require('./relay/redisBus');
        const { RedisRateLimiter } = require('./limits/redisRateLimiter');
        bus = new RedisRelayBus({ url: redisUrl, log, offlineAfterMs });
        limiters =
            limiters ||
            createLimiters(now, (name, settings) => new RedisRateLimiter({ redis: bus.redis, name, ...settings, now, log }));
    } else {
        bus = new LocalRelayBus();
        limiters = limiters || createLimiters(now);
    }
    return { store, bus, limiters, clustered: Boolean(redisUrl) };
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

// Options: port, host, dataDir, tls ({certFile, keyFile} or null), log; for several instances
// databaseUrl, redisUrl, dbPoolSize, offlineAfterMs, trustedProxies; for tests and benchmarks
// also hashParams (scrypt cost), hashConcurrency, limits (relay hub limits), now (clock), limiters,
// siteAssets.
function createRelayServer(options) {
    const { port = 8765, host, tls = null, log = silentLogger, now = Date.now } = options;
    const { store, bus, limiters, clustered } = createEngines(options, log, now);
    const closeCode = clustered ? CLOSE_SERVICE_RESTART : CLOSE_GOING_AWAY;
    const addressOf = createAddressResolver(options.trustedProxies || []);
    const hasher = new PasswordHasher({
        ...(options.hashParams ? { params: options.hashParams } : {}),
        ...(options.hashConcurrency ? { concurrency: options.hashConcurrency } : {}),
    });
    const hub = new RelayHub({ bus, log, limits: options.limits, now });
    const wss = new WebSocketServer({
        noServer: true,
        maxPayload: MAX_MESSAGE_BYTES,
        perMessageDeflate: false,
        clientTracking: false,
    });

    const router = new Router();
    const auth = authRoutes({ store, hasher, limiters, log, addressOf });
    const device = deviceRoutes({ store, bus });
    const site = createStaticSite({ assets: options.siteAssets || loadSiteAssets() });
    const checks = { store: () => (store.healthy ? store.healthy() : true) };
    if (bus.healthy) checks.redis = () => bus.healthy();
    const health = healthRoutes({ checks, isStopping: () => stopping });
    router
        .add('POST', '/api/auth/register', auth.register)
        .add('POST', '/api/auth/login', auth.login)
        .add('POST', '/api/auth/logout', auth.logout)
        .add('GET', '/api/device/status', device.status)
        .add('GET', '/healthz', health.health)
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
            if (failure.status === 500 || err instanceof ServiceUnavailableError) {
                const path = (req.url || '').split('?')[0];
                log.error(`request failed (${req.method} ${path}: ${err.message})`);
            }
            sendError(res, failure.status, failure.error);
        });
    }

    async function start() {
        await store.open();
        if (bus.start) {
            try {
                await bus.start();
            } catch (err) {
                await store.close().catch(() => {});
                throw err;
            }
        }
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
            createUpgradeHandler({ wss, hub, store, limiters, log, addressOf, isStopping: () => stopping }),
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

    // Stops accepting, closes every socket (1001 "going away", or 1012 "service restart" when
    // other instances can take the sockets over) while requests in flight finish, then writes out
    // the store and lets go of the engines.
    async function stop() {
        if (!server || stopping) return;
        stopping = true;
        server.close();
        server.closeIdleConnections?.();
        await Promise.all([hub.closeAll(2000, closeCode), waitFor(() => activeRequests === 0, 3000)]);
        server.closeAllConnections?.();
        await store.close();
        if (bus.close) await bus.close();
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
        closeCode,
    };
}

module.exports = { createRelayServer, createLimiters, MAX_MESSAGE_BYTES, CLOSE_GOING_AWAY, CLOSE_SERVICE_RESTART };
