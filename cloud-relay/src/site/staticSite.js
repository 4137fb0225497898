'use strict';
// Serves the web companion from memory: the page at "/" (revalidated on every load, so a new
// version shows at once) and its content-named assets under /app/ (kept by browsers for a year).
// Compressed once at start; sent compressed to clients that accept gzip.
const crypto = require('node:crypto');
const zlib = require('node:zlib');
const { sendError } = require('../http/respond');
const texts = require('../texts');

const CACHE_FOREVER = 'public, max-age=31536000, immutable';
const CACHE_REVALIDATE = 'no-cache';
// A Host header is reflected into the policy only when it is a plain host name or address.
const PLAIN_HOST = /^(?:[A-Za-z0-9.-]{1,253}|\[[0-9A-Fa-f:.]{2,45}\])(?::\d{1,5})?$/;

// No inline script or style, nothing from another origin. Icons arrive as data: images; the
// relay link is a WebSocket to this same host ('self' covers it in current browsers; the explicit
// ws:/wss: origin is for those that read 'self' as http(s) only).
function contentSecurityPolicy(hostHeader) {
    const socketOrigins =
        typeof hostHeader === 'string' && PLAIN_HOST.test(hostHeader) ? ` ws://${hostHeader} wss://${hostHeader}` : '';
    return [
        "default-src 'none'",
        "script-src 'self'",
        "style-src 'self'",
        "img-src 'self' data:",
        `connect-src 'self'${socketOrigins}`,
        "base-uri 'none'",
        "form-action 'none'",
        "frame-ancestors 'none'",
    ].join('; ');
}

// Whether an Accept-Encoding header allows gzip ("gzip", "x-gzip" or "*", not with q=0).
function acceptsGzip(header) {
    if (typeof header !== 'string') return false;
    let gzip = null;
    let star = null;
    for (const part of header.split(',')) {
        const [name, ...params] = part.trim().toLowerCase().split(';');
        let q = 1;
        for (const param of params) {
            const m = /^\s*q\s*=\s*(.*?)\s*$/.exec(param);
            // A weight that cannot be read counts as a refusal.
            if (m) q = /^[0-9.]+$/.test(m[1]) ? Number(m[1]) : 0;
        }
        const allowed = Number.isFinite(q) && q > 0;
        if (name === 'gzip' || name === 'x-gzip') gzip = gzip === null ? allowed : gzip || allowed;
        else if (name === '*') star = allowed;
    }
    return gzip !== null ? gzip : star === true;
}

function matchesEtag(header, etag) {
    if (typeof header !== 'string') return false;
    const weak = (tag) => tag.trim().replace(/^W\//, '');
    return header.split(',').some((tag) => tag.trim() === '*' || weak(tag) === weak(etag));
}

// assets: [{path, type, immutable, body}] (see buildSite.js).
function createStaticSite({ assets }) {
    const files = new Map();
    for (const asset of assets) {
        const gzip = zlib.gzipSync(asset.body, { level: zlib.constants.Z_BEST_COMPRESSION });
        files.set(asset.path, {
            ...asset,
            // Weak: the gzip and the plain body are the same content.
            etag: `W/"${crypto.createHash('sha256').update(asset.body).digest('base64url').slice(0, 22)}"`,
            gzip: gzip.length < asset.body.length ? gzip : null,
        });
    }

    function serve(req, res, url) {
        const file = files.get(url.pathname);
        if (!file) {
            sendError(res, 404, texts.notFound);
            return;
        }
        const headers = {
            'Content-Type': file.type,
            'Cache-Control': file.immutable ? CACHE_FOREVER : CACHE_REVALIDATE,
            ETag: file.etag,
            Vary: 'Accept-Encoding',
            'Content-Security-Policy': contentSecurityPolicy(req.headers.host),
            'X-Content-Type-Options': 'nosniff',
            'X-Frame-Options': 'DENY',
            'Referrer-Policy': 'no-referrer',
            'Cross-Origin-Opener-Policy': 'same-origin',
            'Cross-Origin-Resource-Policy': 'same-origin',
        };
        if (matchesEtag(req.headers['if-none-match'], file.etag)) {
            res.writeHead(304, headers);
            res.end();
            return;
        }
        const compressed = file.gzip !== null && acceptsGzip(req.headers['accept-encoding']);
        const body = compressed ? file.gzip : file.body;
        if (compressed) headers['Content-Encoding'] = 'gzip';
        headers['Content-Length'] = body.length;
        res.writeHead(200, headers);
        res.end(req.method === 'HEAD' ? undefined : body);
    }

    return { serve, paths: [...files.keys()] };
}

module.exports = { createStaticSite, acceptsGzip, contentSecurityPolicy };
