'use strict';
// The web companion as the relay serves it: the page and its assets with their headers, gzip,
// revalidation, and the paths that stay 404; the page itself carries no inline code and inserts
// nothing as HTML; the first load stays small; server.cjs carries the same page.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { startRelay, spawnRelay, request } = require('./helpers');
const { acceptsGzip, contentSecurityPolicy } = require('../src/site/staticSite');
const { loadSiteAssets } = require('../src/site/assets');
const { WEB_DIR } = require('../src/site/buildSite');

const LIMIT = { timeout: 60000 };
// The first load (page, script, style sheet, icon) must stay under this, compressed.
const FIRST_LOAD_BUDGET = 60 * 1024;

function assetPaths(html) {
    return [...html.matchAll(/(?:src|href)="(\/app\/[^"]+)"/g)].map((m) => m[1]);
}

function get(base, pathname, headers = {}) {
    return request(base, 'GET', pathname, { headers });
}

test('the page and every asset it names, with their headers', LIMIT, async (t) => {
    const { base, port } = await startRelay(t);
    const page = await get(base, '/');
    assert.equal(page.status, 200);
    const assets = assetPaths(page.text);
    assert.deepEqual(assets.map((p) => path.extname(p)).sort(), ['.css', '.js', '.svg']);
    // [path, content type, cache control]
    const cases = [
        ['/', 'text/html; charset=utf-8', 'no-cache'],
        ...assets.map((p) => [
            p,
            { '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml' }[path.extname(p)],
            'public, max-age=31536000, immutable',
        ]),
    ];
    for (const [pathname, type, cache] of cases) {
        await t.test(pathname, async () => {
            const res = await get(base, pathname);
            assert.equal(res.status, 200);
            assert.equal(res.headers['content-type'], type);
            assert.equal(res.headers['cache-control'], cache);
            assert.equal(res.headers['x-content-type-options'], 'nosniff');
            assert.equal(res.headers['x-frame-options'], 'DENY');
            assert.equal(res.headers['referrer-policy'], 'no-referrer');
            assert.equal(res.headers.vary, 'Accept-Encoding');
            assert.match(res.headers.etag, /^W\/"[\w-]+"$/);
            assert.equal(Number(res.headers['content-length']), Buffer.byteLength(res.text));
            const csp = res.headers['content-security-policy'];
            assert.equal(csp, contentSecurityPolicy(`127.0.0.1:${port}`));
            assert.match(csp, /default-src 'none'/);
            assert.match(csp, /script-src 'self'(;|$)/);
            assert.match(csp, /style-src 'self'(;|$)/);
            assert.match(csp, new RegExp(`connect-src 'self' ws://127\\.0\\.0\\.1:${port} wss://127\\.0\\.0\\.1:${port}(;|$)`));
            assert.doesNotMatch(csp, /unsafe|\*/);
        });
    }
    await t.test('an asset name changes with its content', () => {
        for (const p of assets) assert.match(p, /^\/app\/(main|style|icon)-[\w-]{12}\.(js|css|svg)$/);
    });
});

test('gzip when the client accepts it, the same bytes either way', LIMIT, async (t) => {
    const { base } = await startRelay(t);
    const page = await get(base, '/');
    const script = assetPaths(page.text).find((p) => p.endsWith('.js'));
    const plain = await get(base, script);
    // [Accept-Encoding, compressed?]
    const cases = [
        ['gzip', true],
        ['gzip, deflate, br', true],
        ['br;q=1.0, gzip;q=0.8, *;q=0.1', true],
        ['GZIP', true],
        ['x-gzip', true],
        ['*', true],
        ['br', false],
        ['identity', false],
        ['gzip;q=0', false],
        ['gzip;q=0, *', false],
        ['*;q=0', false],
        [undefined, false],
    ];
    for (const [accept, compressed] of cases) {
        await t.test(String(accept), async () => {
            const res = await new Promise((resolve, reject) => {
                const http = require('node:http');
                const req = http.get(new URL(script, base), { headers: accept === undefined ? {} : { 'Accept-Encoding': accept }, agent: false }, (r) => {
                    const chunks = [];
                    r.on('data', (c) => chunks.push(c));
                    r.on('end', () => resolve({ headers: r.headers, body: Buffer.concat(chunks) }));
                });
                req.on('error', reject);
            });
            assert.equal(res.headers['content-encoding'], compressed ? 'gzip' : undefined);
            assert.equal(Number(res.headers['content-length']), res.body.length);
            const body = compressed ? zlib.gunzipSync(res.body) : res.body;
            assert.equal(body.toString('utf8'), plain.text);
            if (compressed) assert.ok(res.body.length < body.length / 2, 'the script compresses well');
        });
    }
});

test('HEAD, revalidation, and the paths that are not the page', LIMIT, async (t) => {
    const { base } = await startRelay(t);
    const page = await get(base, '/');
    const style = assetPaths(page.text).find((p) => p.endsWith('.css'));

    await t.test('HEAD gives the headers of GET and no body', async () => {
        const res = await request(base, 'HEAD', style);
        const full = await get(base, style);
        assert.equal(res.status, 200);
        assert.equal(res.text, '');
        for (const h of ['content-type', 'content-length', 'etag', 'cache-control', 'content-security-policy']) {
            assert.equal(res.headers[h], full.headers[h], h);
        }
    });

    // [If-None-Match, status]
    const revalidation = [
        [page.headers.etag, 304],
        [page.headers.etag.replace(/^W\//, ''), 304],
        [`"other", ${page.headers.etag}`, 304],
        ['*', 304],
        ['W/"other"', 200],
    ];
    for (const [tag, status] of revalidation) {
        await t.test(`If-None-Match ${tag}`, async () => {
            const res = await get(base, '/', { 'If-None-Match': tag });
            assert.equal(res.status, status);
            assert.equal(res.headers.etag, page.headers.etag);
            assert.equal(res.headers['cache-control'], 'no-cache');
            if (status === 304) assert.equal(res.text, '');
        });
    }

    // [method, path, status, body]
    const refusals = [
        ['GET', '/app/', 404, { error: '未找到' }],
        ['GET', '/app/nope.js', 404, { error: '未找到' }],
        ['GET', '/app/main.js', 404, { error: '未找到' }],
        ['GET', `${style}x`, 404, { error: '未找到' }],
        ['GET', '/index.html', 404, { error: '未找到' }],
        ['GET', '/favicon.ico', 404, { error: '未找到' }],
        ['GET', '/app/../api/device/status', 401, { error: '未授权' }],
        ['GET', '/api/nothing', 404, { error: '未找到' }],
        ['POST', '/', 405, { error: '方法不允许' }],
        ['DELETE', style, 405, { error: '方法不允许' }],
    ];
    for (const [method, pathname, status, body] of refusals) {
        await t.test(`${method} ${pathname}`, async () => {
            const res = await request(base, method, pathname);
            assert.equal(res.status, status);
            assert.deepEqual(res.json, body);
            assert.equal(res.headers['content-type'], 'application/json; charset=utf-8');
            if (status === 405) assert.equal(res.headers.allow, 'GET, HEAD');
        });
    }

    await t.test('a query string does not change the page', async () => {
        const res = await get(base, '/?utm=1');
        assert.equal(res.status, 200);
        assert.equal(res.text, page.text);
    });
});

test('the socket origin in the policy comes only from a plain Host header', async (t) => {
    // [Host header, connect-src]
    const cases = [
        ['relay.example.com', "connect-src 'self' ws://relay.example.com wss://relay.example.com"],
        ['192.168.1.20:8765', "connect-src 'self' ws://192.168.1.20:8765 wss://192.168.1.20:8765"],
        ['[::1]:8765', "connect-src 'self' ws://[::1]:8765 wss://[::1]:8765"],
        ['evil.com; script-src *', "connect-src 'self'"],
        ["a.com 'unsafe-inline'", "connect-src 'self'"],
        ['', "connect-src 'self'"],
        [undefined, "connect-src 'self'"],
    ];
    for (const [host, expected] of cases) {
        await t.test(String(host), () => {
            const directive = contentSecurityPolicy(host).split('; ').find((d) => d.startsWith('connect-src'));
            assert.equal(directive, expected);
        });
    }
    await t.test('acceptsGzip ignores what it cannot read', () => {
        assert.equal(acceptsGzip('gzip;q=abc'), false);
        assert.equal(acceptsGzip(42), false);
    });
});

test('the page runs no inline code and never turns text into markup', async (t) => {
    const [page] = loadSiteAssets();
    const html = page.body.toString('utf8');
    await t.test('every script is a file of this origin; no inline style or handlers', () => {
        const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
        assert.ok(scripts.length > 0);
        for (const [, attrs, body] of scripts) {
            assert.match(attrs, /\bsrc="\/app\//);
            assert.equal(body.trim(), '');
        }
        assert.doesNotMatch(html, /<style\b|\sstyle=|\son[a-z]+=|javascript:|https?:\/\//i);
    });
    await t.test('the browser code has no HTML sink', () => {
        const dir = path.join(WEB_DIR, 'src');
        for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.js'))) {
            const code = fs.readFileSync(path.join(dir, file), 'utf8');
            assert.doesNotMatch(code, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment|\beval\(|new Function/, file);
        }
    });
});

test('the first load stays under 60 KB compressed', async () => {
    const assets = loadSiteAssets();
    const html = assets[0].body.toString('utf8');
    const firstLoad = ['/', ...assetPaths(html)];
    let bytes = 0;
    for (const p of firstLoad) {
        const asset = assets.find((a) => a.path === p);
        assert.ok(asset, `${p} is served`);
        bytes += zlib.gzipSync(asset.body, { level: 9 }).length;
    }
    assert.ok(bytes < FIRST_LOAD_BUDGET, `first load is ${bytes} bytes compressed`);
});

test('server.cjs serves the same page as the sources build', LIMIT, async (t) => {
    const relay = await spawnRelay(t);
    for (const asset of loadSiteAssets()) {
        const res = await request(relay.base, 'GET', asset.path);
        assert.equal(res.status, 200, asset.path);
        assert.equal(res.text, asset.body.toString('utf8'), asset.path);
    }
});
