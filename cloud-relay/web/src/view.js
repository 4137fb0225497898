// The page's screens, built from the controller's state. Cards are kept while what they show is
// unchanged, so a new list every few seconds does not rebuild (or flicker) the whole page.
import { h, icon } from './dom.js';
import { formatTokens, formatClock } from './format.js';
import { runningCount } from './model.js';

const PENDING_LABELS = {
    terminate: '正在关闭…',
    launch: '正在启动…',
    activate: '正在置顶…',
    terminateAll: '正在关闭…',
    refresh: '正在刷新…',
};

function logoSrc() {
    const link = document.querySelector('link[rel="icon"]');
    return link ? link.getAttribute('href') : '';
}

// --- signing in ---------------------------------------------------------------------------

// The sign-in screen is built once and then updated in place, so what the user typed stays.
// on: {submit(kind, email, password)}. Returns {el, update(form)}, form being
// {busy ("login", "register" or null), error, notice}.
export function createSignIn(email, on) {
    const emailInput = h('input', {
        id: 'email',
        name: 'email',
        type: 'email',
        inputmode: 'email',
        autocomplete: 'username',
        autocapitalize: 'none',
        spellcheck: 'false',
        required: true,
    });
    emailInput.value = email || '';
    const passwordInput = h('input', {
        id: 'password',
        name: 'password',
        type: 'password',
        autocomplete: 'current-password',
        required: true,
    });
    let busy = false;
    const submit = (kind) => (event) => {
        event.preventDefault();
        if (!busy) on.submit(kind, emailInput.value, passwordInput.value);
    };
    const error = h('p', { class: 'form-error', role: 'alert', hidden: true });
    const notice = h('p', { class: 'form-notice', role: 'status', hidden: true });
    const loginButton = h('button', { type: 'submit', class: 'button primary', 'data-kind': 'login' }, '登录');
    const registerButton = h(
        'button',
        { type: 'button', class: 'button secondary', 'data-kind': 'register', onclick: submit('register') },
        '注册新账号',
    );
    const el = h(
        'main',
        { class: 'signin' },
        h(
            'section',
            { class: 'signin-card' },
            h('img', { class: 'signin-logo', src: logoSrc(), alt: '', width: 56, height: 56 }),
            h('h1', null, 'Velomar 云控台'),
            h(
                'p',
                { class: 'lead' },
                '使用电脑端 Velomar 的同一个邮箱和密码登录，随时随地查看并控制电脑上的 AI 智能体。',
            ),
            h(
                'form',
                { class: 'signin-form', novalidate: true, onsubmit: submit('login') },
                h('label', { for: 'email' }, '邮箱'),
                emailInput,
                h('label', { for: 'password' }, '密码'),
                passwordInput,
                error,
                notice,
                loginButton,
                registerButton,
            ),
        ),
        h('p', { class: 'slogan' }, '纯净 Token 统计模式 · 拒绝虚假积分'),
    );
    const show = (p, text) => {
        p.textContent = text || '';
        p.hidden = !text;
    };
    function update(form) {
        busy = Boolean(form.busy);
        loginButton.disabled = busy;
        registerButton.disabled = busy;
        loginButton.textContent = form.busy === 'login' ? '正在登录…' : '登录';
        registerButton.textContent = form.busy === 'register' ? '正在注册…' : '注册新账号';
        show(error, form.error);
        show(notice, form.notice);
    }
    return { el, update };
}

// --- the live view --------------------------------------------------------------------------

function linkBar(link, on, nowMs) {
    let text;
    let button = null;
    if (link.status === 'open') {
        text = '已连接 · 实时更新';
    } else if (link.status === 'waiting' && link.retryAt) {
        const seconds = Math.max(1, Math.ceil((link.retryAt - nowMs) / 1000));
        text = `连接已断开，${seconds} 秒后重连`;
        button = h('button', { type: 'button', class: 'link-retry', onclick: on.retryNow }, '立即重连');
    } else {
        text = '正在连接…';
    }
    return h(
        'div',
        { class: 'linkbar', 'data-status': link.status, role: 'status' },
        h('span', { class: 'link-dot' }),
        h('span', { class: 'link-text' }, text),
        button,
    );
}

function runBadge(count) {
    return h('span', { class: count > 0 ? 'run-badge active' : 'run-badge' }, `${count}`, ' 个运行中');
}

function cardSignature(host, agent, pending, canSend) {
    return JSON.stringify([agent, pending ? pending.action : null, canSend && host.online]);
}

// A host sends an icon even for an agent it has none for: an empty square that JPEG turns black.
// Each icon is looked at once (scaled to 8 × 8); one with nothing visible shows the initial instead.
const iconVerdicts = new Map(); // icon address -> true (shows something) or false (blank)
const iconChecks = new Map(); // icon address -> Promise of that verdict
const MAX_VERDICTS = 200;

function isBlank(img) {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 8;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    g.drawImage(img, 0, 0, 8, 8);
    let pixels;
    try {
        pixels = g.getImageData(0, 0, 8, 8).data;
    } catch {
        return false; // a browser that will not let us look: show the icon as it is
    }
    for (let i = 0; i < pixels.length; i += 4) {
        if (pixels[i + 3] > 16 && Math.max(pixels[i], pixels[i + 1], pixels[i + 2]) > 16) return false;
    }
    return true;
}

function checkIcon(src) {
    if (!iconChecks.has(src)) {
        const check = new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(!isBlank(img));
            img.onerror = () => resolve(false);
            img.src = src;
        }).then((shows) => {
            if (iconVerdicts.size >= MAX_VERDICTS) iconVerdicts.clear();
            iconVerdicts.set(src, shows);
            iconChecks.delete(src);
            return shows;
        });
        iconChecks.set(src, check);
    }
    return iconChecks.get(src);
}

function iconBlock(agent) {
    const picture = () => h('img', { class: 'agent-icon', src: agent.icon, alt: '', width: 40, height: 40 });
    const initial = () =>
        h('span', { class: 'agent-icon placeholder', 'aria-hidden': 'true' }, Array.from(agent.displayName)[0] || '?');
    const verdict = agent.icon ? iconVerdicts.get(agent.icon) : false;
    const shown = verdict === true ? picture() : initial();
    if (verdict === undefined) {
        shown.dataset.checking = '';
        checkIcon(agent.icon).then((shows) => {
            if (shows) shown.replaceWith(picture());
            else delete shown.dataset.checking;
        });
    }
    return h(
        'div',
        { class: 'icon-box' },
        shown,
        h('span', { class: agent.isRunning ? 'run-dot on' : 'run-dot', title: agent.isRunning ? '运行中' : '未运行' }),
    );
}

function activityRow(agent) {
    if (!agent.isRunning) {
        return h(
            'div',
            { class: 'activity stopped' },
            icon('dashed', 'sym'),
            h('span', { class: 'activity-text' }, '未启动'),
        );
    }
    if (agent.currentTask) {
        return h(
            'div',
            { class: 'activity task' },
            icon('bolt', 'sym'),
            h('span', { class: 'activity-text', title: agent.currentTask }, '任务: ', agent.currentTask),
        );
    }
    return h(
        'div',
        { class: 'activity idle' },
        icon('check', 'sym'),
        h('span', { class: 'activity-text' }, '监听待命中'),
    );
}

function actionButton({ action, label, symbol, tip, kind, pending, enabled, onclick, agentName }) {
    const busy = pending && pending.action === action;
    return h(
        'button',
        {
            type: 'button',
            class: `button action ${kind}${busy ? ' busy' : ''}`,
            'data-action': action,
            title: tip,
            'aria-label': `${busy ? PENDING_LABELS[action] : label}「${agentName}」`,
            disabled: !enabled || Boolean(pending),
            onclick,
        },
        icon(symbol, 'button-icon'),
        busy ? PENDING_LABELS[action] : label,
    );
}

function buildCard(host, agent, pending, canSend, on) {
    const enabled = canSend && host.online;
    const send = (action) => () => on.command(host.hostId, action, agent.id);
    const agentName = agent.displayName;
    const nameRow = h(
        'div',
        { class: 'name-row' },
        h('span', { class: 'agent-name' }, agent.displayName),
        agent.isRunning && agent.pid !== undefined
            ? h('span', { class: 'badge pid' }, 'PID: ', String(agent.pid))
            : null,
        agent.modelName !== undefined ? h('span', { class: 'badge model' }, agent.modelName) : null,
        agent.tokensPerSec > 0
            ? h('span', { class: 'badge speed' }, icon('bolt', 'badge-icon'), `${agent.tokensPerSec} T/s`)
            : null,
    );
    const tokens = h(
        'div',
        { class: 'tokens' },
        h('span', { class: 'tok in' }, icon('down', 'sym'), `入: ${formatTokens(agent.inputTokens)} T`),
        h('span', { class: 'tok out' }, icon('up', 'sym'), `出: ${formatTokens(agent.outputTokens)} T`),
    );
    const totals = h(
        'div',
        { class: 'totals' },
        h(
            'span',
            { class: 'total today' },
            h('span', { class: 'total-label' }, '今日:'),
            h('span', { class: 'total-value' }, `${formatTokens(agent.todayTokens)} T`),
        ),
        h(
            'span',
            { class: 'total history' },
            h('span', { class: 'total-label' }, '历史:'),
            h('span', { class: 'total-value' }, `${formatTokens(agent.historyTokens)} T`),
        ),
    );
    const buttons = agent.isRunning
        ? [
              actionButton({
                  action: 'activate',
                  label: '置顶',
                  symbol: 'front',
                  tip: '展开并置顶窗口',
                  kind: 'plain',
                  pending,
                  enabled,
                  agentName,
                  onclick: send('activate'),
              }),
              actionButton({
                  action: 'terminate',
                  label: '关闭',
                  symbol: 'close',
                  tip: '快速关闭此应用',
                  kind: 'danger',
                  pending,
                  enabled,
                  agentName,
                  onclick: send('terminate'),
              }),
          ]
        : [
              actionButton({
                  action: 'launch',
                  label: '启动',
                  symbol: 'play',
                  tip: '启动此应用',
                  kind: 'filled',
                  pending,
                  enabled,
                  agentName,
                  onclick: send('launch'),
              }),
          ];
    return h(
        'li',
        { class: agent.isRunning ? 'card running' : 'card', 'data-agent-id': agent.id },
        iconBlock(agent),
        h('div', { class: 'card-body' }, nameRow, activityRow(agent), tokens),
        totals,
        h('div', { class: 'card-actions' }, buttons),
    );
}

function hostSection(host, ctx) {
    const { pending, canSend, on, cards, usedCards } = ctx;
    const running = runningCount(host);
    // Host-wide commands: each button waits only for its own command.
    const hostPending = pending.get(host.hostId, undefined);
    const busy = (action) => Boolean(hostPending && hostPending.action === action);
    const enabled = canSend && host.online;
    const actions = host.online
        ? h(
              'div',
              { class: 'host-actions' },
              h(
                  'button',
                  {
                      type: 'button',
                      class: `button tool${busy('refresh') ? ' busy' : ''}`,
                      'data-action': 'refresh',
                      title: '重新探测并刷新',
                      disabled: !enabled || busy('refresh'),
                      onclick: () => on.command(host.hostId, 'refresh'),
                  },
                  icon('refresh', 'button-icon'),
                  busy('refresh') ? PENDING_LABELS.refresh : '刷新',
              ),
              running > 0 || busy('terminateAll')
                  ? h(
                        'button',
                        {
                            type: 'button',
                            class: `button stop-all${busy('terminateAll') ? ' busy' : ''}`,
                            'data-action': 'terminateAll',
                            title: '一键关闭所有运行中的 AI 软件',
                            disabled: !enabled || busy('terminateAll'),
                            onclick: () => on.terminateAll(host.hostId),
                        },
                        icon('stop', 'button-icon'),
                        busy('terminateAll') ? PENDING_LABELS.terminateAll : '全部关闭',
                    )
                  : null,
          )
        : null;
    const head = h(
        'div',
        { class: 'host-head' },
        h(
            'div',
            { class: 'host-title' },
            h('h2', { class: 'host-name' }, host.name),
            h('span', { class: host.online ? 'pill online' : 'pill offline' }, host.online ? '在线' : '离线'),
        ),
        h(
            'div',
            { class: 'host-meta' },
            host.agents ? runBadge(running) : null,
            host.updatedAt ? h('span', { class: 'updated' }, `更新于 ${formatClock(host.updatedAt)}`) : null,
        ),
        actions,
    );
    let body;
    if (!host.online) {
        body = h('p', { class: 'host-note' }, '这台电脑已离线。它重新连上服务器后，这里会自动更新。');
    } else if (!host.agents) {
        body = h('p', { class: 'host-note' }, '正在等待这台电脑发来智能体列表…');
    } else if (host.agents.length === 0) {
        body = h('p', { class: 'host-note' }, '这台电脑上没有检测到已安装的 AI 智能体。');
    } else {
        body = h('ul', { class: 'cards' });
        for (const agent of host.agents) {
            const key = `${host.hostId}\n${agent.id}`;
            const agentPending = pending.get(host.hostId, agent.id);
            const sig = cardSignature(host, agent, agentPending, canSend);
            let entry = cards.get(key);
            if (!entry || entry.sig !== sig) {
                entry = { sig, el: buildCard(host, agent, agentPending, canSend, on) };
                cards.set(key, entry);
            }
            usedCards.add(key);
            body.append(entry.el);
        }
    }
    return h('section', { class: 'host', 'data-host-id': host.hostId, 'data-online': String(host.online) }, head, body);
}

// live: {email, link: {status, retryAt}, hosts (Map), pending, cards (Map kept between renders)}
export function renderLive(live, on, nowMs) {
    const canSend = live.link.status === 'open';
    const usedCards = new Set();
    const ctx = { pending: live.pending, canSend, on, cards: live.cards, usedCards };
    const hosts = [...live.hosts.values()];
    const main = h('main', { class: 'hosts' });
    if (hosts.length === 0) {
        main.append(
            h(
                'div',
                { class: 'empty' },
                h('h2', null, live.link.status === 'open' ? '还没有电脑在线' : '正在连接服务器…'),
                h(
                    'p',
                    null,
                    '在电脑上的 Velomar 里登录同一个账号（',
                    h('span', { class: 'empty-email' }, live.email),
                    '），它的 AI 智能体就会出现在这里。',
                ),
            ),
        );
    }
    for (const host of hosts) main.append(hostSection(host, ctx));
    for (const key of [...live.cards.keys()]) if (!usedCards.has(key)) live.cards.delete(key);

    const top = h(
        'header',
        { class: 'topbar' },
        h(
            'div',
            { class: 'brand' },
            h('img', { class: 'brand-logo', src: logoSrc(), alt: '', width: 28, height: 28 }),
            h('span', { class: 'brand-title' }, 'Velomar'),
        ),
        h(
            'div',
            { class: 'account' },
            h('span', { class: 'account-email', title: live.email }, live.email),
            h(
                'button',
                { type: 'button', class: 'button ghost logout', onclick: on.logout, disabled: live.loggingOut },
                icon('logout', 'button-icon'),
                live.loggingOut ? '正在退出…' : '退出登录',
            ),
        ),
    );
    return [
        top,
        linkBar(live.link, on, nowMs),
        main,
        h('footer', { class: 'slogan' }, '纯净 Token 统计模式 · 拒绝虚假积分'),
    ];
}
