'use strict';
// Builds the web companion (web/): the page, its script, its style sheet and its icon, each asset
// named after a hash of its content so browsers may keep it for good. Used by build.js when
// bundling server.cjs, and by runs from the sources (tests, `npm start`); needs esbuild.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const esbuild = require('esbuild');

const WEB_DIR = path.resolve(__dirname, '..', '..', 'web');
// Current phone and desktop browsers.
const BROWSERS = ['chrome110', 'edge110', 'firefox110', 'safari16'];

function contentHash(body) {
    return crypto.createHash('sha256').update(body).digest('base64url').slice(0, 12);
}

function bundle(entry, extra = {}) {
    const result = esbuild.buildSync({
        entryPoints: [path.join(WEB_DIR, entry)],
        bundle: true,
        minify: true,
        write: false,
        charset: 'utf8',
        legalComments: 'none',
        target: BROWSERS,
        logLevel: 'error',
        ...extra,
    });
    return Buffer.from(result.outputFiles[0].contents);
}

// Returns [{path, type, immutable, body}]: "/" (the page, revalidated on each load) and the
// assets under /app/ it names.
function buildSite() {
    const parts = [
        { name: 'main.js', type: 'text/javascript; charset=utf-8', body: bundle('src/main.js', { format: 'iife' }) },
        { name: 'style.css', type: 'text/css; charset=utf-8', body: bundle('style.css') },
        { name: 'icon.svg', type: 'image/svg+xml', body: fs.readFileSync(path.join(WEB_DIR, 'icon.svg')) },
    ];
    const assets = [];
    const hrefs = new Map();
    for (const part of parts) {
        const ext = path.extname(part.name);
        const href = `/app/${path.basename(part.name, ext)}-${contentHash(part.body)}${ext}`;
        hrefs.set(part.name, href);
        assets.push({ path: href, type: part.type, immutable: true, body: part.body });
    }
    const template = fs.readFileSync(path.join(WEB_DIR, 'index.html'), 'utf8');
    const html = template.replace(/\{\{([\w.]+)\}\}/g, (whole, name) => {
        if (!hrefs.has(name)) throw new Error(`index.html names an unknown asset: ${name}`);
        return hrefs.get(name);
    });
    assets.unshift({ path: '/', type: 'text/html; charset=utf-8', immutable: false, body: Buffer.from(html) });
    return assets;
}

module.exports = { buildSite, WEB_DIR };
