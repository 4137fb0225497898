'use strict';
// Register, log in, log out.
const { readJsonBody } = require('../http/body');
const { sendJson, sendError } = require('../http/respond');
const { clientKey } = require('../http/clientAddress');
const { HasherBusyError } = require('../auth/passwords');
const { ServiceUnavailableError } = require('../errors');
const { newToken, tokenDigest, bearerToken } = require('../auth/tokens');
const { StoreFullError } = require('../store/fileStore');
const texts = require('../texts');

const MAX_EMAIL_CHARS = 254;
const MIN_PASSWORD_CHARS = 6;
const MAX_PASSWORD_CHARS = 1024;

function normaliseEmail(email) {
    return email.trim().toLowerCase();
}

// Something before and after one "@", no blanks or control characters, at most 254 characters.
function isAcceptableEmail(email) {
    return email.length <= MAX_EMAIL_CHARS && /^[^\s@\p{Cc}]+@[^\s@\p{Cc}]+$/u.test(email);
}

function codePoints(text) {
    return Array.from(text).length;
}

function shortId(id) {
    return String(id).slice(0, 8);
}

function retryHeaders(verdict) {
    return { 'Retry-After': String(verdict.retryAfterSeconds) };
}

// Reads {"email","password"} strings; sends the refusal itself and resolves to null otherwise.
async function readCredentials(req, res) {
    const body = await readJsonBody(req);
    if (body.gone) return null;
    if (body.error) {
        sendError(res, body.status, body.error, body.close ? { Connection: 'close' } : {});
        return null;
    }
    const value = body.value;
    if (
        value === null ||
        typeof value !== 'object' ||
        Array.isArray(value) ||
        typeof value.email !== 'string' ||
        typeof value.password !== 'string'
    ) {
        sendError(res, 400, texts.badRequest);
        return null;
    }
    return { email: normaliseEmail(value.email), password: value.password };
}

function authRoutes({ store, hasher, limiters, log, addressOf = (req) => req.socket.remoteAddress }) {
    // Every auth request of an address counts, refused or not.
    async function admit(req, res) {
        const verdict = await limiters.authByAddress.consume(clientKey(addressOf(req)));
        if (verdict.allowed) return true;
        sendError(res, 429, texts.tooManyRequests, retryHeaders(verdict));
        return false;
    }

    async function issueToken(accountId) {
        const token = newToken();
        await store.addToken(accountId, tokenDigest(token));
        return token;
    }

    async function register(req, res) {
        if (!(await admit(req, res))) return;
        const credentials = await readCredentials(req, res);
        if (!credentials) return;
        const { email, password } = credentials;
        if (!isAcceptableEmail(email)) return sendError(res, 400, texts.badEmail);
        const length = codePoints(password);
        if (length < MIN_PASSWORD_CHARS) return sendError(res, 400, texts.passwordTooShort);
        if (length > MAX_PASSWORD_CHARS) return sendError(res, 400, texts.passwordTooLong);
        // Checked before hashing to spare the work, and again when creating, for two racing requests.
        if (await store.findAccountByEmail(email)) return sendError(res, 409, texts.emailTaken);
        let account;
        try {
            account = await store.createAccount(email, await hasher.hash(password));
        } catch (err) {
            if (err instanceof StoreFullError) return sendError(res, 503, texts.accountsFull);
            throw err;
        }
        if (!account) return sendError(res, 409, texts.emailTaken);
        const token = await issueToken(account.id);
        log.info(`account registered (account ${shortId(account.id)})`);
        sendJson(res, 201, { token, email });
    }

    async function login(req, res) {
        if (!(await admit(req, res))) return;
        const credentials = await readCredentials(req, res);
        if (!credentials) return;
        const { email, password } = credentials;
        const blocked = await limiters.failedLogins.check(email);
        if (!blocked.allowed) {
            log.info('login refused: too many failed attempts for one address');
            return sendError(res, 429, texts.tooManyRequests, retryHeaders(blocked));
        }
        const account = await store.findAccountByEmail(email);
        // An unknown address is checked against a dummy record: both refusals cost the same time.
        const matches = await hasher.verify(password, account ? account.passwordHash : hasher.dummy);
        if (!account || !matches) {
            await limiters.failedLogins.consume(email);
            log.info('login failed');
            return sendError(res, 401, texts.badCredentials);
        }
        await limiters.failedLogins.reset(email);
        const token = await issueToken(account.id);
        log.info(`login (account ${shortId(account.id)})`);
        sendJson(res, 200, { token, email: account.email });
    }

    async function logout(req, res) {
        if (!(await admit(req, res))) return;
        const digest = tokenDigest(bearerToken(req));
        if (!digest || !(await store.revokeToken(digest))) return sendError(res, 401, texts.unauthorized);
        log.info('logout');
        sendJson(res, 200, { ok: true });
    }

    return { register, login, logout };
}

// Maps failures no route handled to an answer: a full hash queue is "busy", a database or Redis out
// of reach "unavailable", anything else internal.
function failureStatus(err) {
    if (err instanceof HasherBusyError) return { status: 503, error: texts.busy };
    if (err instanceof ServiceUnavailableError) return { status: 503, error: texts.unavailable };
    return { status: 500, error: texts.internal };
}

module.exports = { authRoutes, failureStatus, normaliseEmail, isAcceptableEmail };
