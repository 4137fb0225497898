// What the page knows about the account's computers, built only from the relay's messages. Every
// value comes from another machine: each field is checked for its type and bounded in size here,
// so the view can rely on it.

const MAX_HOSTS = 100;
const MAX_AGENTS_PER_HOST = 500;
const MAX_ID_CHARS = 256;
const MAX_NAME_CHARS = 200;
const MAX_TASK_CHARS = 2000;
const MAX_ICON_CHARS = 512 * 1024;
export const UNNAMED_HOST = '未命名主机';

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;
// The first bytes of each image format, as they start in Base64.
const ICON_TYPES = [
    ['/9j/', 'image/jpeg'],
    ['iVBORw0KGgo', 'image/png'],
    ['R0lGOD', 'image/gif'],
    ['UklGR', 'image/webp'],
];

function boundedText(value, max) {
    return typeof value === 'string' ? value.slice(0, max) : undefined;
}

function whole(value) {
    return typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : 0;
}

// A data: address for an icon the host sent, or undefined when it is not a known image in Base64.
export function iconUrl(base64) {
    if (typeof base64 !== 'string' || base64.length > MAX_ICON_CHARS || !BASE64.test(base64)) return undefined;
    const known = ICON_TYPES.find(([start]) => base64.startsWith(start));
    return known ? `data:${known[1]};base64,${base64}` : undefined;
}

// One agent record as the view uses it, or null when it has no usable id.
export function cleanAgent(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    const id = boundedText(raw.id, MAX_ID_CHARS);
    if (!id) return null;
    const displayName = boundedText(raw.displayName, MAX_NAME_CHARS) ?? boundedText(raw.name, MAX_NAME_CHARS) ?? id;
    return {
        id,
        displayName,
        isRunning: raw.isRunning === true,
        pid: Number.isInteger(raw.pid) ? raw.pid : undefined,
        state: boundedText(raw.state, 32) ?? 'stopped',
        currentTask: boundedText(raw.currentTask, MAX_TASK_CHARS),
        modelName: boundedText(raw.modelName, MAX_NAME_CHARS),
        inputTokens: whole(raw.inputTokens),
        outputTokens: whole(raw.outputTokens),
        todayTokens: whole(raw.todayTokens),
        historyTokens: whole(raw.historyTokens),
        tokensPerSec: whole(raw.tokensPerSec),
        icon: iconUrl(raw.iconBase64),
    };
}

// The agents of a snapshot in the host's order; a repeated id keeps its first record.
export function cleanAgents(list) {
    const agents = [];
    const seen = new Set();
    for (const raw of list.slice(0, MAX_AGENTS_PER_HOST)) {
        const agent = cleanAgent(raw);
        if (!agent || seen.has(agent.id)) continue;
        seen.add(agent.id);
        agents.push(agent);
    }
    return agents;
}

function hostName(value) {
    const name = boundedText(value, 128);
    return name && name.trim() ? name : UNNAMED_HOST;
}

function hostId(value) {
    return typeof value === 'string' && value.length > 0 && value.length <= 64 ? value : null;
}

// Hosts in the order they were first seen. `agents` is null while the page has no list for a
// host (offline, or not sent yet).
export function createLiveState() {
    return { hosts: new Map() };
}

function ensureHost(state, id, name) {
    let host = state.hosts.get(id);
    if (!host) {
        if (state.hosts.size >= MAX_HOSTS) return null;
        host = { hostId: id, name, online: false, agents: null, updatedAt: null };
        state.hosts.set(id, host);
    }
    return host;
}

function goOffline(host) {
    host.online = false;
    host.agents = null;
    host.updatedAt = null;
}

// Applies one message from the relay. Returns what happened: `snapshotOf` names the host whose
// list was replaced, `offline` the hosts that went away (their pending commands are moot).
export function applyMessage(state, message, receivedAtMs) {
    const result = { changed: false, snapshotOf: null, offline: [] };
    if (!message || typeof message !== 'object') return result;
    switch (message.type) {
        case 'clientConnected': {
            if (!Array.isArray(message.hosts)) return result;
            const listed = new Set();
            for (const entry of message.hosts) {
                const id = hostId(entry && entry.hostId);
                if (!id) continue;
                const host = ensureHost(state, id, hostName(entry.name));
                if (!host) continue;
                listed.add(id);
                host.name = hostName(entry.name);
                host.online = true;
                // The relay sends each host's last list right after this message.
                host.agents = null;
                host.updatedAt = null;
            }
            for (const host of state.hosts.values()) {
                if (!listed.has(host.hostId) && host.online) {
                    goOffline(host);
                    result.offline.push(host.hostId);
                }
            }
            result.changed = true;
            return result;
        }
        case 'snapshot': {
            const id = hostId(message.hostId);
            if (!id || !Array.isArray(message.agents)) return result;
            const host = ensureHost(state, id, hostName(message.hostName));
            if (!host) return result;
            host.name = hostName(message.hostName);
            host.online = true;
            host.agents = cleanAgents(message.agents);
            const stamp = message.timestamp;
            host.updatedAt =
                typeof stamp === 'number' && Number.isFinite(stamp) && stamp > 0 ? stamp * 1000 : receivedAtMs;
            result.changed = true;
            result.snapshotOf = id;
            return result;
        }
        case 'hostStatus': {
            const id = hostId(message.hostId);
            if (!id || typeof message.online !== 'boolean') return result;
            if (message.online) {
                const host = ensureHost(state, id, hostName(message.name));
                if (!host) return result;
                host.name = hostName(message.name);
                host.online = true;
            } else {
                const host = state.hosts.get(id);
                if (!host) return result;
                goOffline(host);
                result.offline.push(id);
            }
            result.changed = true;
            return result;
        }
        default:
            return result;
    }
}

export function runningCount(host) {
    return host.agents ? host.agents.filter((a) => a.isRunning).length : 0;
}
