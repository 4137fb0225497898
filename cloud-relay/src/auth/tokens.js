'use strict';
// Account tokens: 32 random bytes behind a short prefix that makes them easy to recognise (and to
// find in a leaked text). Only their SHA-256 is ever stored.
const crypto = require('node:crypto');

const TOKEN_PREFIX = 'vlr_';
const TOKEN_PATTERN = /^vlr_[A-Za-z0-9_-]{43}$/;

function newToken() {
    return TOKEN_PREFIX + crypto.randomBytes(32).toString('base64url');
}

// Hex SHA-256 of a well-formed token; null for anything else, so junk never reaches the store.
function tokenDigest(token) {
    if (typeof token !== 'string' || !TOKEN_PATTERN.test(token)) return null;
    return crypto.createHash('sha256').update(token).digest('hex');
}

// The token of an "Authorization: Bearer <token>" header, or null.
function bearerToken(req) {
    const header = req.headers.authorization;
    if (typeof header !== 'string') return null;
    const m = /^Bearer[ \t]+(\S+)[ \t]*$/i.exec(header);
    return m ? m[1] : null;
}

module.exports = { newToken, tokenDigest, bearerToken, TOKEN_PREFIX };
