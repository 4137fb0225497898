'use strict';
// Web companion figures on loopback, against server.cjs (or the sources when it is not built):
//   1. Page weight: bytes on the wire for a first load with gzip (page, script, style sheet,
//      icon), bodies and headers.
//   2. First render in headless Chromium, each run in a fresh browser context (empty cache):
//      the sign-in screen (first contentful paint), and the live view of a signed-in page with
//      one host of 26 agents with icons (from navigation to the frame that shows every card).
// The relay runs as a child process and Chromium as the browser's own; both are stopped by PID.
//
//   node bench/web-page.js            BENCH_RUNS (15) runs of each render
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { WebSocket } = require('ws');
const { launchChromium } = require('../test/browser/chromium');

const RUNS = Number(process.env.BENCH_RUNS || 15);
const AGENTS = 26;
const ROOT = path.resolve(__dirname, '..');
const BUNDLE = path.resolve(ROOT, '..', 'build', 'cloud-relay', 'server.cjs');
const SERVER = process.env.VELOMAR_RELAY_SERVER || (fs.existsSync(BUNDLE) ? BUNDLE : path.join(ROOT, 'src', 'main.js'));

function percentile(sorted, p) {
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const f = (v) => v.toFixed(1);
    return `median ${f(percentile(sorted, 50))} ms, p90 ${f(percentile(sorted, 90))} ms, min ${f(sorted[0])} ms, max ${f(sorted[sorted.length - 1])} ms (${sorted.length} runs)`;
}

// A stand-in for node:test's context, so the browser helper can register its clean-up here.
function cleanupScope() {
    const steps = [];
    return {
        after: (fn) => steps.push(fn),
        async run() {
            for (const fn of steps.reverse()) await fn();
        },
    };
}

function startRelay(dir) {
    const child = spawn(process.execPath, [SERVER], {
        cwd: dir,
        env: { PATH: process.env.PATH, HOME: dir, PORT: '0', HOST: '127.0.0.1' },
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    return new Promise((resolve, reject) => {
        let out = '';
        child.stdout.on('data', (d) => {
            out += d;
            const m = /ready \(port (\d+)/.exec(out);
            if (m) resolve({ child, port: Number(m[1]) });
        });
        child.on('exit', (code) => reject(new Error(`relay exited with ${code}: ${out}`)));
    });
}

function fetchRaw(port, pathname, headers = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port, path: pathname, method: 'GET', headers, agent: false }, (res) => {
            const chunks = [];
            res.on('data', (c) => chunks.push(c));
            res.on('end', () => {
                // Status line and header lines as sent, with their CR LF.
                let headerBytes = `HTTP/1.1 ${res.statusCode} ${res.statusMessage}\r\n`.length + 2;
                for (let i = 0; i < res.rawHeaders.length; i += 2) {
                    headerBytes += Buffer.byteLength(`${res.rawHeaders[i]}: ${res.rawHeaders[i + 1]}\r\n`);
                }
                resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), headerBytes });
            });
        });
        req.on('error', reject);
        req.end();
    });
}

function postJson(port, pathname, body) {
    return new Promise((resolve, reject) => {
        const text = JSON.stringify(body);
        const req = http.request(
            { host: '127.0.0.1', port, path: pathname, method: 'POST', agent: false, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } },
            (res) => {
                let data = '';
                res.on('data', (c) => (data += c));
                res.on('end', () => resolve(JSON.parse(data)));
            },
        );
        req.on('error', reject);
        req.end(text);
    });
}

async function pageWeight(port) {
    const encoding = { 'Accept-Encoding': 'gzip, deflate, br' };
    const page = await fetchRaw(port, '/', encoding);
    const html = require('node:zlib').gunzipSync(page.body).toString('utf8');
    const files = [['/', page], ...(await Promise.all([...html.matchAll(/(?:src|href)="(\/app\/[^"]+)"/g)].map(async (m) => [m[1], await fetchRaw(port, m[1], encoding)])))];
    let bodies = 0;
    let all = 0;
    console.log('1. First load, gzip (body bytes on the wire / plain size):');
    for (const [name, res] of files) {
        const plain = res.headers['content-encoding'] === 'gzip' ? require('node:zlib').gunzipSync(res.body).length : res.body.length;
        console.log(`   ${name.padEnd(32)} ${String(res.body.length).padStart(6)} / ${String(plain).padStart(6)}  ${res.headers['content-encoding'] || 'identity'}`);
        bodies += res.body.length;
        all += res.body.length + res.headerBytes;
    }
    console.log(`   total: ${bodies} bytes of bodies, ${all} bytes with headers (${(all / 1024).toFixed(1)} KiB; goal under 60 KB)`);
}

function iconPng(page) {
    return page.evaluate(() => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 60;
        const g = canvas.getContext('2d');
        for (let i = 0; i < 60; i++) {
            g.fillStyle = `hsl(${i * 6}, 70%, 50%)`;
            g.fillRect(i, 0, 1, 60);
        }
        return canvas.toDataURL('image/png').split(',')[1];
    });
}

function agentList(icon) {
    return Array.from({ length: AGENTS }, (_, i) => ({
        id: `Agent${i}_com.example.agent${i}`,
        name: `Agent${i}`,
        displayName: `智能体 ${i}`,
        bundleId: `com.example.agent${i}`,
        isRunning: i < 6,
        pid: i < 6 ? 1000 + i : undefined,
        state: i < 6 ? 'inferencing' : 'stopped',
        currentTask: i < 6 ? `任务 ${i}：重构模块并补齐测试` : undefined,
        modelName: i < 6 ? 'Claude 3.7 Sonnet' : undefined,
        inputTokens: 12345 * i,
        outputTokens: 6789 * i,
        todayTokens: 100000 * i,
        historyTokens: 1000000 * i,
        tokensPerSec: i < 6 ? 40 + i : 0,
        iconBase64: icon,
    }));
}

// For scale: the same measurement of a bare page ("<p>你好</p>", no style sheet, no script) from a
// plain Node server, which is how fast this machine paints anything at the moment.
async function bareFcp(browser) {
    const server = http.createServer((req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end('<!doctype html><meta name="viewport" content="width=device-width"><p>你好</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const times = [];
    try {
        for (let run = 0; run < RUNS; run++) {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
            await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
            await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, { timeout: 20000 });
            times.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime));
            await context.close();
        }
    } finally {
        server.close();
    }
    return times;
}

async function renderTimes(browser, port, token) {
    const signIn = [];
    const live = [];
    const bare = await bareFcp(browser);
    for (let run = 0; run < RUNS; run++) {
        for (const signedIn of [false, true]) {
            const context = await browser.createBrowserContext();
            const page = await context.newPage();
            await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
            await page.evaluateOnNewDocument(
                (storedToken, count) => {
                    if (storedToken) {
                        localStorage.setItem('velomar.relay.token', storedToken);
                        localStorage.setItem('velomar.relay.email', 'bench@example.com');
                    }
                    // The frame after every card is in the page.
                    new MutationObserver((_, observer) => {
                        if (document.querySelectorAll('.card').length >= count) {
                            observer.disconnect();
                            requestAnimationFrame(() => (window.__cardsShownAt = performance.now()));
                        }
                    }).observe(document, { childList: true, subtree: true });
                },
                signedIn ? token : null,
                AGENTS,
            );
            await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });
            if (signedIn) {
                await page.waitForFunction(() => window.__cardsShownAt !== undefined, { timeout: 20000 });
                live.push(await page.evaluate(() => window.__cardsShownAt));
            } else {
                await page.waitForSelector('form.signin-form');
                await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0, { timeout: 20000 });
                signIn.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime));
            }
            await context.close();
        }
    }
    console.log('2. First render on loopback, cold cache, 390 × 844:');
    console.log(`   sign-in screen, first contentful paint:     ${summary(signIn)}`);
    console.log(`   live view, ${AGENTS} agents on screen:            ${summary(live)}`);
    console.log(`   for scale, a bare page's first paint:        ${summary(bare)}`);
    console.log(`   (goal: under 300 ms; machine load average now ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores)`);
}

async function main() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-bench-'));
    const scope = cleanupScope();
    const relay = await startRelay(dir);
    scope.after(() => {
        process.kill(relay.child.pid, 'SIGTERM');
        fs.rmSync(dir, { recursive: true, force: true });
    });
    try {
        console.log(`relay: ${path.relative(process.cwd(), SERVER)} on port ${relay.port}`);
        await pageWeight(relay.port);
        const launched = await launchChromium(scope);
        if (launched.skip) {
            console.log(`2. skipped: ${launched.skip}`);
            return;
        }
        const { token } = await postJson(relay.port, '/api/auth/register', { email: 'bench@example.com', password: 'bench-password' });
        const helper = await launched.browser.newPage();
        const icon = await iconPng(helper);
        await helper.close();
        const host = new WebSocket(`ws://127.0.0.1:${relay.port}/relay?token=${encodeURIComponent(token)}&role=host&name=Bench`);
        await new Promise((resolve, reject) => {
            host.once('message', resolve);
            host.once('error', reject);
        });
        host.send(JSON.stringify({ type: 'snapshot', timestamp: Date.now() / 1000, agents: agentList(icon) }));
        scope.after(() => host.terminate());
        await renderTimes(launched.browser, relay.port, token);
    } finally {
        await scope.run();
    }
}

main().catch((err) => {
    console.error(err);
    process.exitCode = 1;
});
