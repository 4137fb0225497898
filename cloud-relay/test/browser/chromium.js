'use strict';
// Debian's Chromium, headless, driven by puppeteer-core (which downloads no browser). Each launch
// gets fresh profile and home folders; the test ends the browser it started by its PID.
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('../helpers');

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

function isAlive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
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
    t.after(async () => {
        await browser.close().catch(() => {});
        // puppeteer starts Chromium as the leader of its own process group: end the group
        // (the renderer and helper processes) if anything is left of it.
        if (isAlive(pid)) {
            try {
                process.kill(-pid, 'SIGKILL');
            } catch {
                process.kill(pid, 'SIGKILL');
            }
        }
    });
    return { browser, pid };
}

module.exports = { launchChromium, CHROMIUM };
