'use strict';
// The web companion in a real browser: Debian's Chromium, headless, against the relay as the
// supervisor runs it (server.cjs when the build names it) on a free port, with a scripted host
// socket standing in for a computer. Screenshots at phone size go to VELOMAR_SCREENSHOT_DIR
// (default build/screenshots/).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnRelay, stopChild, tempDir, request, connect, snapshot, agent } = require('../helpers');
const { launchChromium } = require('./chromium');

const SCREENSHOT_DIR = process.env.VELOMAR_SCREENSHOT_DIR || path.resolve(__dirname, '..', '..', '..', 'build', 'screenshots');
const PHONE = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const WAIT = { timeout: 20000 };
const EMAIL = 'ada@example.com';
const PASSWORD = 'correct horse';

const HOSTILE_TASK = '<img src=x onerror="window.__pwned=1">修复 <b>登录</b>';
const HOSTILE_HOST = 'Studio <i>x</i>';

const AGENTS = [
    agent('ClaudeCode_com.anthropic.claude-code', {
        name: 'ClaudeCode',
        displayName: 'Claude Code',
        pid: 27447,
        state: 'inferencing',
        currentTask: HOSTILE_TASK,
        modelName: 'Claude 3.7 Sonnet (Thinking CLI)',
        inputTokens: 22000,
        outputTokens: 1250,
        todayTokens: 2500000,
        historyTokens: 999999,
        tokensPerSec: 42,
    }),
    agent('Cursor_com.todesktop.230313mzl4w4u92', {
        name: 'Cursor',
        displayName: 'Cursor',
        pid: 1234,
        currentTask: '',
        modelName: '',
        inputTokens: 999,
        outputTokens: 1000,
        todayTokens: 0,
        historyTokens: 1125000,
        tokensPerSec: 0,
    }),
    agent('Windsurf_com.codeium.windsurf', {
        name: 'Windsurf',
        displayName: 'Windsurf 编辑器（超长名称的测试版本 Insiders Edition）',
        currentTask: '重构支付模块中关于退款对账与发票生成的全部逻辑，并补齐所有边界条件的单元测试',
        modelName: 'gpt-4.1-mini-2025-04-14-very-long-model-identifier',
        inputTokens: 12345678,
        outputTokens: 0,
        todayTokens: 1000,
        historyTokens: 1000000,
        tokensPerSec: 1,
    }),
    agent('Ollama_com.electron.ollama', {
        name: 'Ollama',
        displayName: 'Ollama',
        isRunning: false,
        pid: 4321,
        state: 'stopped',
        inputTokens: 0,
        outputTokens: 0,
        todayTokens: -5,
        historyTokens: 0,
    }),
];

// What each card must show: [agent id, expected texts and buttons].
const CARDS = [
    ['ClaudeCode_com.anthropic.claude-code', {
        running: true, name: 'Claude Code', pid: 'PID: 27447', model: 'Claude 3.7 Sonnet (Thinking CLI)', speed: '42 T/s',
        activity: `任务: ${HOSTILE_TASK}`, tokens: ['入: 22.0k T', '出: 1.3k T'], totals: ['今日:2.50M T', '历史:1000.0k T'],
        buttons: ['activate', 'terminate'], icon: 'picture',
    }],
    ['Cursor_com.todesktop.230313mzl4w4u92', {
        running: true, name: 'Cursor', pid: 'PID: 1234', model: '', speed: null,
        activity: '监听待命中', tokens: ['入: 999 T', '出: 1.0k T'], totals: ['今日:0 T', '历史:1.13M T'],
        buttons: ['activate', 'terminate'], icon: 'C',
    }],
    ['Windsurf_com.codeium.windsurf', {
        running: true, name: AGENTS[2].displayName, pid: null, model: AGENTS[2].modelName, speed: '1 T/s',
        activity: `任务: ${AGENTS[2].currentTask}`, tokens: ['入: 12.35M T', '出: 0 T'], totals: ['今日:1.0k T', '历史:1.00M T'],
        buttons: ['activate', 'terminate'], icon: 'W',
    }],
    ['Ollama_com.electron.ollama', {
        running: false, name: 'Ollama', pid: null, model: null, speed: null,
        activity: '未启动', tokens: ['入: 0 T', '出: 0 T'], totals: ['今日:-5 T', '历史:0 T'],
        buttons: ['launch'], icon: 'O',
    }],
];

// Everything a card shows, read from the page.
function readCards(page) {
    return page.$$eval('.host[data-online="true"] .card', (cards) =>
        cards.map((card) => {
            const text = (selector) => {
                const el = card.querySelector(selector);
                return el ? el.textContent : null;
            };
            const img = card.querySelector('img.agent-icon');
            return {
                id: card.dataset.agentId,
                running: card.classList.contains('running') && card.querySelector('.run-dot.on') !== null,
                name: text('.agent-name'),
                pid: text('.badge.pid'),
                model: text('.badge.model'),
                speed: text('.badge.speed'),
                activity: text('.activity-text'),
                tokens: [...card.querySelectorAll('.tok')].map((el) => el.textContent),
                totals: [...card.querySelectorAll('.total')].map((el) => el.textContent),
                buttons: [...card.querySelectorAll('.card-actions button')].map((el) => el.dataset.action),
                icon: img !== null && img.complete && img.naturalWidth === 60 ? 'picture' : text('.agent-icon.placeholder'),
            };
        }),
    );
}

function cardButton(id, action) {
    return `.card[data-agent-id="${id}"] button[data-action="${action}"]`;
}

// WCAG contrast of every visible text against what lies under it, skipping disabled controls.
function lowContrastTexts(page) {
    return page.evaluate(() => {
        const parse = (value) => {
            let m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(value);
            if (m) return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
            m = /color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)(?: \/ ([\d.]+))?\)/.exec(value);
            if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : Number(m[4])];
            return [0, 0, 0, 0];
        };
        const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
        const luminance = (c) => {
            const [r, g, b] = c.slice(0, 3).map((v) => {
                const s = v / 255;
                return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
            });
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const failures = [];
        for (const el of document.querySelectorAll('body *')) {
            const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
            if (!ownText || el.closest('button:disabled') || el.getClientRects().length === 0) continue;
            const chain = [];
            for (let node = el; node; node = node.parentElement) chain.unshift(node);
            let background = [255, 255, 255, 1];
            if (matchMedia('(prefers-color-scheme: dark)').matches) background = [0, 0, 0, 1];
            for (const node of chain) background = over(parse(getComputedStyle(node).backgroundColor), background);
            const color = over(parse(getComputedStyle(el).color), background);
            const [a, b] = [luminance(color), luminance(background)].sort((x, y) => y - x);
            const ratio = (a + 0.05) / (b + 0.05);
            if (ratio < 4.5) failures.push(`${el.className || el.tagName} "${el.textContent.slice(0, 20)}": ${ratio.toFixed(2)}`);
        }
        return failures;
    });
}

async function screenshot(t, page, name, fullPage = false) {
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    const file = path.join(SCREENSHOT_DIR, name);
    await page.screenshot({ path: file, fullPage });
    t.diagnostic(`screenshot: ${file}`);
}

// A 60 × 60 PNG such as a host sends for an agent's icon, drawn by the browser; or, blank, the
// black JPEG a host sends for an agent without an icon.
function drawIcon(page, { blank = false } = {}) {
    return page.evaluate((blankIcon) => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 60;
        const g = canvas.getContext('2d');
        if (blankIcon) return canvas.toDataURL('image/jpeg', 0.8).split(',')[1];
        const fill = g.createLinearGradient(0, 0, 60, 60);
        fill.addColorStop(0, '#d97757');
        fill.addColorStop(1, '#a8472a');
        g.fillStyle = fill;
        g.fillRect(0, 0, 60, 60);
        g.fillStyle = '#fff';
        g.font = 'bold 34px sans-serif';
        g.textAlign = 'center';
        g.textBaseline = 'middle';
        g.fillText('C', 30, 32);
        return canvas.toDataURL('image/png').split(',')[1];
    }, blank);
}

async function textOf(page, selector) {
    return page.$eval(selector, (el) => el.textContent);
}

// Visible buttons lower than a finger's 44 px, named for the failure message.
function buttonsUnderTapSize(page) {
    return page.$$eval('button', (buttons) =>
        buttons
            .filter((b) => b.getClientRects().length > 0 && b.getBoundingClientRect().height < 44)
            .map((b) => `${b.className || b.textContent}: ${b.getBoundingClientRect().height}px`),
    );
}

function waitForText(page, selector, expected) {
    return page.waitForFunction(
        (s, e) => [...document.querySelectorAll(s)].some((el) => el.textContent.includes(e)),
        WAIT,
        selector,
        expected,
    );
}

// What the host socket receives next that is a command.
function nextCommand(host) {
    return host.next((m) => m.type === 'command', 10000);
}

test('the web companion in Chromium', { timeout: 240000 }, async (t) => {
    const launched = await launchChromium(t);
    if (launched.skip) {
        t.skip(launched.skip);
        return;
    }
    const { browser } = launched;
    const relayDir = tempDir(t, 'relay-web-');
    let relay = await spawnRelay(t, { cwd: relayDir });
    const page = await browser.newPage();
    await page.setViewport(PHONE);
    const pageErrors = [];
    // Uncaught exceptions of the page's script (the browser's own notes on refused requests and
    // sockets are expected here and not counted).
    page.on('pageerror', (err) => pageErrors.push(err.message));
    let host = null;
    let hostToken = null;

    await t.test('sign in shows the relay’s refusals, then registering opens the live view', async () => {
        await page.goto(relay.base, { waitUntil: 'load' });
        await page.waitForSelector('form.signin-form', WAIT);
        const cases = [
            ['register with a short password', 'register', EMAIL, '12345', '密码至少 6 位'],
            ['register with a bad address', 'register', 'ada.example.com', PASSWORD, '邮箱格式不正确'],
            ['log in to an account that does not exist', 'login', EMAIL, PASSWORD, '邮箱或密码错误'],
        ];
        for (const [, kind, email, password, error] of cases) {
            await page.$eval('#email', (el) => (el.value = ''));
            await page.$eval('#password', (el) => (el.value = ''));
            await page.type('#email', email);
            await page.type('#password', password);
            await page.click(`button[data-kind="${kind}"]`);
            await waitForText(page, '.form-error', error);
            assert.equal(await textOf(page, '.form-error'), error);
        }
        await screenshot(t, page, 'web-companion-signin-390x844-light.png');
        await page.$eval('#email', (el) => (el.value = ''));
        await page.$eval('#password', (el) => (el.value = ''));
        await page.type('#email', EMAIL);
        await page.type('#password', PASSWORD);
        await page.click('button[data-kind="register"]');
        await page.waitForSelector('.topbar', WAIT);
        assert.equal(await textOf(page, '.account-email'), EMAIL);
        await waitForText(page, '.linkbar', '已连接');
        assert.match(await textOf(page, '.empty'), /还没有电脑在线/);
        const token = await page.evaluate(() => localStorage.getItem('velomar.relay.token'));
        assert.match(token, /^vlr_/);
        const status = await request(relay.base, 'GET', '/api/device/status', { token });
        assert.equal(status.status, 200);
    });

    await t.test('a host and its agents: every card as on the computer, host texts shown as text', async () => {
        const login = await request(relay.base, 'POST', '/api/auth/login', { body: { email: EMAIL, password: PASSWORD } });
        hostToken = login.json.token;
        // A second computer of the account that comes and goes: it stays listed, offline.
        const laptop = await connect(t, relay.wsBase, { token: hostToken, role: 'host', name: '张三的 ThinkPad' });
        await laptop.ofType('hostConnected');
        laptop.send(snapshot([agent('Goose_com.block.goose', { displayName: 'Goose' })]));
        await page.waitForSelector('.host[data-online="true"] .card', WAIT);
        laptop.close();
        await page.waitForSelector('.host[data-online="false"]', WAIT);

        AGENTS[0].iconBase64 = await drawIcon(page);
        AGENTS[1].iconBase64 = await drawIcon(page, { blank: true });
        host = await connect(t, relay.wsBase, { token: hostToken, role: 'host', name: HOSTILE_HOST });
        await host.ofType('hostConnected');
        const stamp = 1797000000.5;
        host.send(snapshot(AGENTS, stamp));
        await page.waitForFunction((n) => document.querySelectorAll('.host[data-online="true"] .card').length === n, WAIT, AGENTS.length);
        // Icons are looked at before they are shown.
        await page.waitForFunction(() => !document.querySelector('.agent-icon[data-checking]'), WAIT);

        const shown = await readCards(page);
        assert.deepEqual(shown.map((c) => c.id), CARDS.map(([id]) => id), 'cards in the host’s order');
        for (const [i, [id, expected]] of CARDS.entries()) {
            const { id: shownId, ...rest } = shown[i];
            assert.equal(shownId, id);
            assert.deepEqual(rest, expected, id);
        }
        const section = '.host[data-online="true"]';
        assert.equal(await textOf(page, `${section} .host-name`), HOSTILE_HOST);
        assert.equal(await textOf(page, `${section} .pill`), '在线');
        assert.equal(await textOf(page, `${section} .run-badge`), '3 个运行中');
        const clock = new Date(stamp * 1000);
        const pad = (n) => String(n).padStart(2, '0');
        assert.equal(
            await textOf(page, `${section} .updated`),
            `更新于 ${pad(clock.getHours())}:${pad(clock.getMinutes())}:${pad(clock.getSeconds())}`,
        );
        assert.equal(await textOf(page, '.host[data-online="false"] .host-name'), '张三的 ThinkPad');
        assert.equal(await textOf(page, '.host[data-online="false"] .pill'), '离线');
        // Nothing the host sent became markup.
        const injected = await page.evaluate(() => ({
            pwned: typeof window.__pwned,
            img: document.querySelectorAll('img[src="x"]').length,
            bold: document.querySelectorAll('.cards b, .host-name i').length,
        }));
        assert.deepEqual(injected, { pwned: 'undefined', img: 0, bold: 0 });
    });

    await t.test('phone size: no sideways scrolling, readable contrast, screenshots light and dark', async () => {
        for (const scheme of ['light', 'dark']) {
            await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
            await page.setViewport(PHONE);
            await screenshot(t, page, `web-companion-390x844-${scheme}.png`);
            await screenshot(t, page, `web-companion-390-full-${scheme}.png`, true);
            assert.deepEqual(await lowContrastTexts(page), [], `text contrast, ${scheme}`);
            for (const width of [360, 320]) {
                await page.setViewport({ ...PHONE, width });
                const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
                assert.ok(overflow <= 0, `${scheme} at ${width} px scrolls sideways by ${overflow} px`);
            }
        }
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
        // From 720 px a card is one row, as on the computer. (Changing isMobile would reload the page.)
        await page.setViewport({ ...PHONE, width: 1024, height: 768, deviceScaleFactor: 1 });
        await screenshot(t, page, 'web-companion-1024-light.png', true);
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
        await page.setViewport(PHONE);
    });

    await t.test('quit on a card reaches the host and stays pending until a list shows it', async () => {
        const id = CARDS[0][0];
        await page.click(cardButton(id, 'terminate'));
        const command = await nextCommand(host);
        assert.equal(typeof command.timestamp, 'number');
        assert.deepEqual({ ...command, timestamp: 0 }, { type: 'command', timestamp: 0, action: 'terminate', targetId: id });
        await waitForText(page, cardButton(id, 'terminate'), '正在关闭…');
        assert.equal(await page.$eval(cardButton(id, 'terminate'), (b) => b.disabled), true);

        // A list from before the command took effect leaves it pending.
        host.send(snapshot(AGENTS.map((a) => ({ ...a, tokensPerSec: a.tokensPerSec + 1 }))));
        await waitForText(page, `.card[data-agent-id="${id}"] .badge.speed`, '43 T/s');
        assert.equal(await textOf(page, cardButton(id, 'terminate')), '正在关闭…');

        const stopped = AGENTS.map((a) => (a.id === id ? { ...a, isRunning: false, pid: undefined, state: 'stopped' } : a));
        host.send(snapshot(stopped));
        await page.waitForSelector(cardButton(id, 'launch'), WAIT);
        assert.equal(await textOf(page, `.card[data-agent-id="${id}"] .activity-text`), '未启动');
        assert.equal(await page.$eval(cardButton(id, 'launch'), (b) => b.disabled), false);
        assert.equal(await textOf(page, '.host[data-online="true"] .run-badge'), '2 个运行中');

        await page.click(cardButton(id, 'launch'));
        assert.deepEqual((({ action, targetId }) => ({ action, targetId }))(await nextCommand(host)), { action: 'launch', targetId: id });
        host.send(snapshot(AGENTS));
        await page.waitForSelector(cardButton(id, 'terminate'), WAIT);
    });

    await t.test('全部关闭 asks first; refresh goes to the host', async () => {
        const section = '.host[data-online="true"]';
        await page.click(`${section} button[data-action="terminateAll"]`);
        await page.waitForSelector('dialog.confirm[open]', WAIT);
        assert.match(await textOf(page, 'dialog.confirm p'), /将关闭「Studio <i>x<\/i>」上 3 个运行中的 AI 软件/);
        await screenshot(t, page, 'web-companion-confirm-390x844-light.png');
        await page.click('dialog.confirm button[data-answer="no"]');
        await page.waitForFunction(() => !document.querySelector('dialog.confirm'), WAIT);
        // The next command the host gets is the refresh: cancelling sent nothing.
        await page.click(`${section} button[data-action="refresh"]`);
        const refresh = await nextCommand(host);
        assert.equal(refresh.action, 'refresh');
        assert.equal('targetId' in refresh, false);

        await page.click(`${section} button[data-action="terminateAll"]`);
        await page.waitForSelector('dialog.confirm[open]', WAIT);
        await page.click('dialog.confirm button[data-answer="yes"]');
        const all = await nextCommand(host);
        assert.equal(all.action, 'terminateAll');
        assert.equal('targetId' in all, false);
        await waitForText(page, `${section} button[data-action="terminateAll"]`, '正在关闭…');
        host.send(snapshot(AGENTS.map((a) => ({ ...a, isRunning: false, pid: undefined, state: 'stopped' }))));
        await page.waitForFunction(
            (s) => !document.querySelector(`${s} button[data-action="terminateAll"]`) && document.querySelector(`${s} .run-badge`).textContent === '0 个运行中',
            WAIT,
            section,
        );
    });

    await t.test('a host that goes offline shows as offline, and its cards go', async () => {
        host.close();
        await page.waitForFunction(() => document.querySelectorAll('.host[data-online="false"]').length === 2, WAIT);
        assert.equal(await page.$$eval('.card', (cards) => cards.length), 0);
        assert.match(await textOf(page, '.host-note'), /已离线/);
    });

    await t.test('the page says it is waiting while the relay is down, and reconnects by itself', async () => {
        await stopChild(relay.child, relay.exited);
        await waitForText(page, '.linkbar', '秒后重连');
        assert.match(await textOf(page, '.linkbar'), /^连接已断开，\d+ 秒后重连立即重连$/);
        await screenshot(t, page, 'web-companion-reconnecting-390x844-light.png');
        assert.deepEqual(await buttonsUnderTapSize(page), [], 'every visible button is a 44 px tap target');
        relay = await spawnRelay(t, { cwd: relayDir, env: { PORT: String(relay.port) } });
        await waitForText(page, '.linkbar', '已连接');
        host = await connect(t, relay.wsBase, { token: hostToken, role: 'host', name: HOSTILE_HOST });
        await host.ofType('hostConnected');
        host.send(snapshot(AGENTS));
        await page.waitForFunction((n) => document.querySelectorAll('.host[data-online="true"] .card').length === n, WAIT, AGENTS.length);
        assert.deepEqual(await buttonsUnderTapSize(page), [], 'every visible button is a 44 px tap target');
    });

    await t.test('退出登录 revokes the token and returns to the form', async () => {
        const token = await page.evaluate(() => localStorage.getItem('velomar.relay.token'));
        await page.click('button.logout');
        await page.waitForSelector('form.signin-form', WAIT);
        assert.equal(await page.evaluate(() => localStorage.getItem('velomar.relay.token')), null);
        assert.equal(await page.$eval('#email', (el) => el.value), EMAIL, 'the address is kept for the next login');
        const status = await request(relay.base, 'GET', '/api/device/status', { token });
        assert.equal(status.status, 401);
    });

    await t.test('a stored token the relay no longer accepts leads back to the form', async () => {
        const context = await browser.createBrowserContext();
        const other = await context.newPage();
        await other.goto(relay.base, { waitUntil: 'load' });
        await other.evaluate(() => localStorage.setItem('velomar.relay.token', 'vlr_' + 'A'.repeat(43)));
        await other.reload({ waitUntil: 'load' });
        await waitForText(other, '.form-notice', '登录已失效，请重新登录');
        await context.close();
    });

    assert.deepEqual(pageErrors, [], 'errors in the page');
});
