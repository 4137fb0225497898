'use strict';
// What the relay reads from and writes to its sockets, as plain functions.

const MAX_NAME_CHARS = 128;
const MAX_ACTION_CHARS = 64;
const MAX_TARGET_CHARS = 256;
const MAX_HOST_ID_CHARS = 64;
const UNNAMED_HOST = '未命名主机';

// decodeURIComponent that keeps the raw text when the percent-encoding is broken. "+" stays a plus
// sign: hosts percent-encode their names, they do not form-encode them.
function decodeComponent(text) {
    try {
        return decodeURIComponent(text);
    } catch {
        return text;
    }
}

// The relay link's query: token, role ("host", anything else is a companion) and name.
function parseLinkQuery(search) {
    const values = new Map();
    for (const part of search.replace(/^\?/, '').split('&')) {
        if (!part) continue;
        const eq = part.indexOf('=');
        const key = decodeComponent(eq < 0 ? part : part.slice(0, eq));
        if (!values.has(key)) values.set(key, decodeComponent(eq < 0 ? '' : part.slice(eq + 1)));
    }
    return {
        token: values.get('token') || '',
        role: values.get('role') === 'host' ? 'host' : 'companion',
        name: cleanHostName(values.get('name') || ''),
    };
}

// A computer's name as companions see it: control characters removed, blanks trimmed, at most
// 128 characters (never half a surrogate pair).
function cleanHostName(raw) {
    const cleaned = raw.replace(/\p{Cc}/gu, '').trim();
    const chars = Array.from(cleaned);
    const name = chars.length > MAX_NAME_CHARS ? chars.slice(0, MAX_NAME_CHARS).join('').trim() : cleaned;
    return name || UNNAMED_HOST;
}

function parseObject(text) {
    let value;
    try {
        value = JSON.parse(text);
    } catch {
        return null;
    }
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

// A host's message (UTF-8 bytes): a "snapshot" envelope with an "agents" array; anything else is
// null. Returns the timestamp (null when the host gave no number), the parsed agents, and the
// agents written out again as compact JSON bytes: only that list, whatever else the host put in.
function parseHostSnapshot(bytes) {
    const message = parseObject(bytes.toString('utf8'));
    if (!message || message.type !== 'snapshot' || !Array.isArray(message.agents)) return null;
    const timestamp =
        typeof message.timestamp === 'number' && Number.isFinite(message.timestamp) ? message.timestamp : null;
    return { timestamp, agents: message.agents, agentsBytes: Buffer.from(JSON.stringify(message.agents)) };
}

function optionalString(message, key, max) {
    const value = message[key];
    if (value === undefined || value === null) return { ok: true, value: undefined };
    if (typeof value !== 'string' || value.length > max) return { ok: false };
    return { ok: true, value };
}

// A companion's command: a string "action" (1 to 64 characters), optional string "targetId"
// (at most 256) and optional string "hostId". Anything else is null.
function parseCompanionCommand(text) {
    const message = parseObject(text);
    if (!message) return null;
    const { action } = message;
    if (typeof action !== 'string' || action.length === 0 || action.length > MAX_ACTION_CHARS) return null;
    const targetId = optionalString(message, 'targetId', MAX_TARGET_CHARS);
    const hostId = optionalString(message, 'hostId', MAX_HOST_ID_CHARS);
    if (!targetId.ok || !hostId.ok) return null;
    return { action, targetId: targetId.value, hostId: hostId.value };
}

// The command as the host receives it: a whole companion envelope, so a host that insists on one
// accepts it too. "targetId" is left out, never null, when the companion gave none.
function commandForHost({ action, targetId }, nowMs) {
    const envelope = { type: 'command', timestamp: nowMs / 1000, action };
    if (targetId !== undefined) envelope.targetId = targetId;
    return JSON.stringify(envelope);
}

// What companions are told when a host comes or goes. "connectedAt" only with "online": true.
function hostStatusMessage({ hostId, name, online, connectedAt }) {
    const status = { type: 'hostStatus', hostId, name, online };
    if (online) status.connectedAt = connectedAt;
    return JSON.stringify(status);
}

module.exports = {
    hostStatusMessage,
    parseLinkQuery,
    cleanHostName,
    parseHostSnapshot,
    parseCompanionCommand,
    commandForHost,
    UNNAMED_HOST,
    MAX_NAME_CHARS,
};
