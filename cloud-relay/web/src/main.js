// The web companion: sign in with the account of the computers, then see their agents live and
// steer them through the relay. Data flows one way: relay messages → state → view.
import { signIn, signOut, checkToken } from './api.js';
import { RelayConnection, relaySocketUrl } from './connection.js';
import { createLiveState, applyMessage, runningCount } from './model.js';
import { PendingCommands } from './pending.js';
import { createSignIn, renderLive } from './view.js';
import { h } from './dom.js';

const TOKEN_KEY = 'velomar.relay.token';
const EMAIL_KEY = 'velomar.relay.email';
const TOAST_MS = 5000;
// After this long in the background a phone may have lost the socket without noticing.
const STALE_AFTER_HIDDEN_MS = 60000;

const TEXT_EXPIRED = '登录已失效，请重新登录';
const TEXT_NOT_SENT = '未连接到服务器，命令未发送';

// Browsers may refuse storage (private modes); the page then keeps the login for this visit only.
const memory = new Map();
const storage = {
    get(key) {
        try {
            return window.localStorage.getItem(key);
        } catch {
            return memory.get(key) ?? null;
        }
    },
    set(key, value) {
        try {
            window.localStorage.setItem(key, value);
        } catch {
            memory.set(key, value);
        }
    },
    remove(key) {
        memory.delete(key);
        try {
            window.localStorage.removeItem(key);
        } catch {
            /* nothing stored */
        }
    },
};

const root = document.getElementById('app');
let signInView = null;
let live = null;
let connection = null;
let renderQueued = false;
let countdown = null;
let pendingTimer = null;
let hiddenSince = null;

// --- small pieces of the page ---------------------------------------------------------------

const toast = h('div', { class: 'toast', role: 'status', 'aria-live': 'polite', hidden: true });
let toastTimer = null;
function showToast(text) {
    toast.textContent = text;
    toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
        toast.hidden = true;
    }, TOAST_MS);
}

// A question before an action that is easy to tap by mistake. Resolves to true to go ahead.
function confirmAction({ title, message, confirmLabel }) {
    return new Promise((resolve) => {
        const dialog = h('dialog', { class: 'confirm', 'aria-labelledby': 'confirm-title' });
        const finish = (answer) => {
            dialog.close();
            dialog.remove();
            resolve(answer);
        };
        dialog.append(
            h('h2', { id: 'confirm-title' }, title),
            h('p', null, message),
            h(
                'div',
                { class: 'confirm-buttons' },
                h(
                    'button',
                    { type: 'button', class: 'button secondary', 'data-answer': 'no', onclick: () => finish(false) },
                    '取消',
                ),
                h(
                    'button',
                    {
                        type: 'button',
                        class: 'button danger-filled',
                        'data-answer': 'yes',
                        onclick: () => finish(true),
                    },
                    confirmLabel,
                ),
            ),
        );
        // Escape, or a tap on the backdrop, is a "no".
        dialog.addEventListener('cancel', (event) => {
            event.preventDefault();
            finish(false);
        });
        dialog.addEventListener('click', (event) => {
            if (event.target === dialog) finish(false);
        });
        document.body.append(dialog);
        dialog.showModal();
    });
}

// --- rendering ------------------------------------------------------------------------------

function render() {
    renderQueued = false;
    if (!live) return;
    root.replaceChildren(...renderLive(live, liveHandlers, Date.now()));
}

function scheduleRender() {
    if (renderQueued) return;
    renderQueued = true;
    requestAnimationFrame(render);
}

// --- signing in and out ---------------------------------------------------------------------

function showSignIn({ notice = null } = {}) {
    const form = { busy: null, error: null, notice };
    signInView = createSignIn(storage.get(EMAIL_KEY), {
        async submit(kind, email, password) {
            form.busy = kind;
            form.error = null;
            form.notice = null;
            signInView.update(form);
            try {
                const account = await signIn(kind, email, password);
                storage.set(TOKEN_KEY, account.token);
                storage.set(EMAIL_KEY, account.email);
                startLive(account.token, account.email);
            } catch (err) {
                form.busy = null;
                form.error = err.message;
                signInView.update(form);
            }
        },
    });
    signInView.update(form);
    document.title = 'Velomar 云控台 · 登录';
    root.replaceChildren(signInView.el);
}

// Leaves the live view for the sign-in screen.
function endSession(notice) {
    if (connection) connection.stop();
    connection = null;
    clearInterval(countdown);
    countdown = null;
    clearTimeout(pendingTimer);
    pendingTimer = null;
    live = null;
    storage.remove(TOKEN_KEY);
    showSignIn({ notice });
}

async function logout() {
    if (!live || live.loggingOut) return;
    live.loggingOut = true;
    render();
    const token = live.token;
    let notice = null;
    try {
        await signOut(token);
    } catch (err) {
        // 401: the token was already revoked, which is what logging out wants.
        if (err.status !== 401) notice = '已在此浏览器退出，但服务器未能确认注销（' + err.message + '）';
    }
    endSession(notice);
}

// --- the live view --------------------------------------------------------------------------

function sendCommand(hostId, action, targetId) {
    if (!live || !connection) return;
    const message = { action, hostId };
    if (targetId !== undefined) message.targetId = targetId;
    if (!connection.send(message)) {
        showToast(TEXT_NOT_SENT);
        return;
    }
    live.pending.add(hostId, action, targetId, Date.now());
    armPendingTimer();
    render();
}

async function terminateAll(hostId) {
    const host = live && live.hosts.get(hostId);
    if (!host) return;
    const count = runningCount(host);
    const yes = await confirmAction({
        title: '全部关闭？',
        message: `将关闭「${host.name}」上 ${count} 个运行中的 AI 软件。`,
        confirmLabel: '全部关闭',
    });
    if (yes && live && live.hosts.get(hostId) === host && host.online) sendCommand(hostId, 'terminateAll');
}

function failureText(item) {
    const host = live.hosts.get(item.hostId);
    const agent = host && host.agents ? host.agents.find((a) => a.id === item.targetId) : null;
    const name = agent ? agent.displayName : item.targetId;
    if (item.action === 'terminate') return `「${name}」未能关闭，请重试`;
    if (item.action === 'launch') return `「${name}」未能启动，请在电脑上查看`;
    return `「${host ? host.name : ''}」上仍有 AI 软件在运行`;
}

function armPendingTimer() {
    clearTimeout(pendingTimer);
    if (!live) return;
    const next = live.pending.nextDeadline();
    if (next === Infinity) return;
    pendingTimer = setTimeout(
        () => {
            if (!live) return;
            const failed = live.pending.expire(Date.now());
            if (failed.length > 0) showToast(failed.map(failureText).join('；'));
            armPendingTimer();
            scheduleRender();
        },
        Math.max(0, next - Date.now()) + 50,
    );
}

function onRelayMessage(message) {
    if (!live) return;
    const result = applyMessage(live, message, Date.now());
    if (!result.changed) return;
    for (const hostId of result.offline) live.pending.dropHost(hostId);
    if (result.snapshotOf) {
        const host = live.hosts.get(result.snapshotOf);
        live.pending.settle(result.snapshotOf, host.agents, Date.now());
    }
    armPendingTimer();
    scheduleRender();
}

function onLinkStatus(status) {
    if (!live || !connection) return;
    live.link = { status, retryAt: connection.retryAt };
    clearInterval(countdown);
    countdown = status === 'waiting' ? setInterval(scheduleRender, 1000) : null;
    scheduleRender();
}

const liveHandlers = {
    command: sendCommand,
    terminateAll,
    logout,
    retryNow: () => connection && connection.retryNow(),
};

function startLive(token, email) {
    signInView = null;
    live = {
        token,
        email,
        link: { status: 'connecting', retryAt: null },
        ...createLiveState(),
        pending: new PendingCommands(),
        cards: new Map(),
        loggingOut: false,
    };
    document.title = 'Velomar 云控台';
    const session = live;
    connection = new RelayConnection({
        url: relaySocketUrl(window.location, token),
        onMessage: onRelayMessage,
        onStatus: onLinkStatus,
        // A link that never opened may have been refused for its token: ask the relay.
        onFailedOpen: async () => {
            if ((await checkToken(token)) !== 'invalid') return true;
            if (live === session) setTimeout(() => endSession(TEXT_EXPIRED), 0);
            return false;
        },
    });
    render();
    connection.start();
}

// --- the browser around the page ------------------------------------------------------------

document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') {
        hiddenSince = Date.now();
        return;
    }
    const away = hiddenSince === null ? 0 : Date.now() - hiddenSince;
    hiddenSince = null;
    if (!connection) return;
    if (connection.status === 'waiting' || away > STALE_AFTER_HIDDEN_MS) connection.retryNow();
    scheduleRender();
});

window.addEventListener('online', () => {
    if (connection && connection.status === 'waiting') connection.retryNow();
});

// Logging out in another tab ends this one too.
window.addEventListener('storage', (event) => {
    if (event.key === TOKEN_KEY && !event.newValue && live) endSession(null);
});

document.body.append(toast);
const savedToken = storage.get(TOKEN_KEY);
if (savedToken) startLive(savedToken, storage.get(EMAIL_KEY) || '');
else showSignIn();
