'use strict';
// The last snapshot of every online host is kept for companions that connect later. Most of its
// bytes are agent icons, and an application shows the same icon on every computer: so a kept
// snapshot is its envelope without icons, as compact bytes, plus references to icon texts that
// all hosts share.

// Icon texts seen recently, one copy each. Bounded in characters (Base64: bytes); when full, the
// least recently seen are forgotten (snapshots that hold them keep their copy, later ones just stop
// sharing it).
class IconTable {
    constructor({ maxChars = 16 * 1024 * 1024 } = {}) {
        this.maxChars = maxChars;
        this.chars = 0;
        this.icons = new Map(); // text -> the same text, in order of last use
    }

    share(text) {
        const known = this.icons.get(text);
        if (known !== undefined) {
            this.icons.delete(known);
            this.icons.set(known, known);
            return known;
        }
        if (text.length > this.maxChars / 2) return text;
        this.icons.set(text, text);
        this.chars += text.length;
        for (const old of this.icons.keys()) {
            if (this.chars <= this.maxChars) break;
            this.icons.delete(old);
            this.chars -= old.length;
        }
        return text;
    }
}

function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The snapshot message companions receive, as UTF-8 bytes. `agents` is the agent list as JSON,
// text or bytes.
function encodeSnapshot({ timestamp, hostId, hostName }, agents) {
    return Buffer.concat([
        Buffer.from(`{"type":"snapshot","timestamp":${JSON.stringify(timestamp)},"agents":`),
        typeof agents === 'string' ? Buffer.from(agents) : agents,
        Buffer.from(`,"hostId":${JSON.stringify(hostId)},"hostName":${JSON.stringify(hostName)}}`),
    ]);
}

// Packs a snapshot for keeping. Takes the agents' icons out of `snapshot.agents` (which it owns
// from here on).
function packSnapshot(snapshot, iconTable) {
    const icons = snapshot.agents.map((agent) => {
        if (!isPlainObject(agent) || typeof agent.iconBase64 !== 'string') return null;
        const icon = iconTable.share(agent.iconBase64);
        // Left out by JSON.stringify; cheaper than deleting the key.
        agent.iconBase64 = undefined;
        return icon;
    });
    return { head: encodeSnapshot(snapshot, JSON.stringify(snapshot.agents)), icons };
}

// The message a kept snapshot stands for, as UTF-8 bytes.
function unpackSnapshot({ head, icons }) {
    const message = JSON.parse(head.toString('utf8'));
    message.agents.forEach((agent, i) => {
        if (icons[i] !== null) agent.iconBase64 = icons[i];
    });
    return encodeSnapshot(message, JSON.stringify(message.agents));
}

module.exports = { IconTable, encodeSnapshot, packSnapshot, unpackSnapshot };
