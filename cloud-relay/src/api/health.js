'use strict';
// GET /healthz, for load balancers and orchestrators: 200 when this instance can serve, 503 when
// the account store or Redis (where one is used) does not answer, or while the instance stops.
// {"store": "up"|"down", "redis": "up"|"down" (only with Redis)}; a 503 also carries "error".
const { sendJson } = require('../http/respond');
const texts = require('../texts');

// A check that hangs counts as down: the balancer must hear back well within its own timeout.
const CHECK_TIMEOUT_MS = 2000;

function within(promise, ms) {
    let timer;
    const timeout = new Promise((resolve) => {
        timer = setTimeout(() => resolve(false), ms);
    });
    return Promise.race([promise.then(Boolean, () => false), timeout]).finally(() => clearTimeout(timer));
}

// `checks`: {name: () => Promise<boolean>}; `isStopping`: () => boolean.
function healthRoutes({ checks, isStopping }) {
    async function health(req, res) {
        const names = Object.keys(checks);
        const results = await Promise.all(names.map((name) => within(Promise.resolve().then(checks[name]), CHECK_TIMEOUT_MS)));
        const body = {};
        names.forEach((name, i) => {
            body[name] = results[i] ? 'up' : 'down';
        });
        const ok = results.every(Boolean) && !isStopping();
        if (!ok) body.error = texts.unavailable;
        sendJson(res, ok ? 200 : 503, body);
    }
    return { health };
}

module.exports = { healthRoutes, CHECK_TIMEOUT_MS };
