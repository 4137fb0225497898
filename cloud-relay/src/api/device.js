'use strict';
// GET /api/device/status: which of the account's computers are connected. Without a valid token
// it answers 401, which the supervisor's health probe takes as "the relay runs".
const { sendJson, sendError } = require('../http/respond');
const { tokenDigest, bearerToken } = require('../auth/tokens');
const texts = require('../texts');

function deviceRoutes({ store, bus }) {
    async function status(req, res) {
        const digest = tokenDigest(bearerToken(req));
        const account = digest && (await store.findAccountByToken(digest));
        if (!account) return sendError(res, 401, texts.unauthorized);
        const hosts = await bus.hosts(account.id);
        sendJson(res, 200, { online: hosts.length > 0, hosts });
    }
    return { status };
}

module.exports = { deviceRoutes };
