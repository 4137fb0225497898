'use strict';
// WebSocket upgrades at /relay: every check (address rate, token, the account's socket limits)
// is made before the upgrade completes, and a refusal is a plain HTTP answer with a JSON body.
const http = require('node:http');
const { clientKey } = require('../http/clientAddress');
const { tokenDigest } = require('../auth/tokens');
const { parseLinkQuery } = require('./messages');
const { failureStatus } = require('../api/auth');
const texts = require('../texts');

const RELAY_PATH = '/relay';

function refuse(socket, status, message, headers = {}) {
    if (socket.destroyed) return;
    const body = JSON.stringify({ error: message });
    const lines = [
        `HTTP/1.1 ${status} ${http.STATUS_CODES[status]}`,
        'Connection: close',
        'Content-Type: application/json; charset=utf-8',
        'Cache-Control: no-store',
        `Content-Length: ${Buffer.byteLength(body)}`,
        ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`),
    ];
    socket.end(lines.join('\r\n') + '\r\n\r\n' + body);
    // A peer that never reads its answer is not kept.
    socket.setTimeout(2000, () => socket.destroy());
}

function createUpgradeHandler({ wss, hub, store, limiters, log, isStopping, addressOf = (req) => req.socket.remoteAddress }) {
    async function admit(req, socket, head) {
        let url;
        try {
            url = new URL(req.url, 'http://relay.invalid');
        } catch {
            return refuse(socket, 400, texts.badRequest);
        }
        if (url.pathname !== RELAY_PATH) return refuse(socket, 404, texts.notFound);
        if (isStopping()) return refuse(socket, 503, texts.shuttingDown);
        const verdict = await limiters.upgradesByAddress.consume(clientKey(addressOf(req)));
        if (!verdict.allowed) {
            log.info('relay link refused: too many attempts from one address');
            return refuse(socket, 429, texts.tooManyRequests, { 'Retry-After': verdict.retryAfterSeconds });
        }
        const { token, role, name } = parseLinkQuery(url.search);
        const digest = tokenDigest(token);
        const account = digest && (await store.findAccountByToken(digest));
        if (!account) {
            log.info('relay link refused: no valid token');
            return refuse(socket, 401, texts.unauthorized);
        }
        const answer = await hub.reserve(account, role, name);
        if (!answer.reservation) {
            log.info(`relay link refused: ${answer.status}`);
            return refuse(socket, answer.status, answer.error);
        }
        if (socket.destroyed || isStopping()) {
            answer.reservation.release();
            return refuse(socket, 503, texts.shuttingDown);
        }
        let attached = false;
        // ws completes (or refuses, for bad WebSocket headers) synchronously.
        wss.handleUpgrade(req, socket, head, (ws) => {
            attached = true;
            hub.attach(ws, answer.reservation);
        });
        if (!attached) answer.reservation.release();
    }

    return function onUpgrade(req, socket, head) {
        socket.on('error', () => {});
        admit(req, socket, head).catch((err) => {
            log.error(`relay link setup failed (${err.message})`);
            const failure = failureStatus(err);
            refuse(socket, failure.status, failure.error);
        });
    };
}

module.exports = { createUpgradeHandler, RELAY_PATH };
