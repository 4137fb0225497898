'use strict';
// Debian's Chromium, headless, driven by puppeteer-core (which downloads no browser). Each launch
// gets fresh profile and home folders; the test ends the browser it started by its PID, and
// removes those folders once every process of the browser has exited.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir, onCleanup } = require('../helpers');

const CHROMIUM = process.env.VELOMAR_CHROMIUM || '/usr/bin/chromium';
const SKIP_NOTE = "the web companion's browser tests are skipped";

// The flags this closed network needs: without the background-networking ones Chromium keeps
// trying to reach Google's services at start.
const FLAGS = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-dev-shm-usage',
];

// Whether a process of the group `pgid` still runs (one that has exited but was not collected
// yet, state Z, does not).
function groupRuns(pgid) {
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        } catch {
            continue; // gone meanwhile
        }
        // After the command name in parentheses: state, parent, process group.
        const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(group) === pgid && state !== 'Z') return true;
    }
    return false;
}

// Resolves to true once no process of the group runs, false at the deadline.
async function groupExited(pgid, ms) {
    const deadline = Date.now() + ms;
    while (groupRuns(pgid)) {
        if (Date.now() >= deadline) return false;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return true;
}

function killGroup(pgid) {
    try {
        process.kill(-pgid, 'SIGKILL');
    } catch {
        // none left
    }
}

// Resolves to {browser} or to {skip: <reason>} when Chromium or puppeteer-core is missing or
// Chromium cannot start here. The browser is closed (and its process ended) when the test ends.
async function launchChromium(t) {
    if (!fs.existsSync(CHROMIUM)) {
        return { skip: `chromium is not installed at ${CHROMIUM} (apt-get install chromium): ${SKIP_NOTE}` };
    }
    let puppeteer;
    try {
        puppeteer = require('puppeteer-core');
    } catch {
        return { skip: `puppeteer-core is not installed (npm ci in cloud-relay/): ${SKIP_NOTE}` };
    }
    // Removed after the browser's cleanup below, which is registered later and so runs first.
    const home = tempDir(t, 'relay-chromium-');
    const profile = path.join(home, 'profile');
    let browser;
    try {
        browser = await puppeteer.launch({
            executablePath: CHROMIUM,
            headless: true,
            pipe: true,
            args: [...FLAGS, `--user-data-dir=${profile}`],
            env: {
                PATH: process.env.PATH,
                TZ: process.env.TZ,
                LANG: 'zh_CN.UTF-8',
                HOME: home,
                XDG_CONFIG_HOME: path.join(home, '.config'),
                XDG_CACHE_HOME: path.join(home, '.cache'),
                XDG_DATA_HOME: path.join(home, '.local', 'share'),
            },
            timeout: 60000,
        });
    } catch (err) {
        return { skip: `chromium did not start (${String(err.message).split('\n')[0]}): ${SKIP_NOTE}` };
    }
    const pid = browser.process().pid;
    onCleanup(t, async () => {
        // puppeteer starts Chromium as the leader of its own process group (the renderer and
        // helper processes). Asked to close, Chromium still writes to its profile as it exits:
        // the folders go only once the whole group has exited, ended by force if it lingers.
        let timer;
        const closed = await Promise.race([
            browser.close().then(
                () => true,
                () => false,
            ),
            new Promise((resolve) => (timer = setTimeout(resolve, 20000, false))),
        ]);
        clearTimeout(timer);
        if (!closed || !(await groupExited(pid, 20000))) {
            killGroup(pid);
            assert.ok(await groupExited(pid, 20000), `Chromium (process group ${pid}) did not exit`);
        }
    });
    return { browser, pid };
}

module.exports = { launchChromium, CHROMIUM };
