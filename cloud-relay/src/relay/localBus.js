'use strict';
// Delivery between the sockets of one account, and the account's presence (which hosts are
// online, and the last snapshot of each), inside this one process.
//
// The hub talks to it only through these Promise-returning methods, so a bus shared by several
// relay instances can replace it. Events are plain objects:
//   {kind: "snapshot", hostId, data}            a host's snapshot, for the account's companions
// ("data" is the message to send, as text or as UTF-8 bytes.)
//   {kind: "hostStatus", hostId, online, data}  a host came or went, for the companions
//   {kind: "command", hostId | null, data}      a companion's command, for one host or all of them
//   {kind: "hostReplaced", hostId, connectionId} a newer link of that host exists; older ones close
class LocalRelayBus {
    constructor() {
        this.listeners = new Map(); // accountId -> Set of listeners
        this.presence = new Map(); // accountId -> Map hostId -> {hostId, name, connectedAt, connectionId, snapshot}
    }

    // Resolves to a function that ends the subscription.
    async subscribe(accountId, listener) {
        let set = this.listeners.get(accountId);
        if (!set) {
            set = new Set();
            this.listeners.set(accountId, set);
        }
        set.add(listener);
        return async () => {
            set.delete(listener);
            if (set.size === 0 && this.listeners.get(accountId) === set) this.listeners.delete(accountId);
        };
    }

    async publish(accountId, event) {
        const set = this.listeners.get(accountId);
        if (!set) return;
        for (const listener of [...set]) listener(event);
    }

    // Records a host link as the current one for its hostId. Resolves to true when the host was
    // offline before (a replaced link does not make it come and go).
    async hostOnline(accountId, { hostId, name, connectedAt, connectionId }) {
        let hosts = this.presence.get(accountId);
        if (!hosts) {
            hosts = new Map();
            this.presence.set(accountId, hosts);
        }
        const wasOnline = hosts.has(hostId);
        hosts.set(hostId, { hostId, name, connectedAt, connectionId, snapshot: null });
        return !wasOnline;
    }

    // Removes the host only if `connectionId` is still its current link. Resolves to true when
    // it did (the host is now offline).
    async hostOffline(accountId, hostId, connectionId) {
        const hosts = this.presence.get(accountId);
        const entry = hosts && hosts.get(hostId);
        if (!entry || entry.connectionId !== connectionId) return false;
        hosts.delete(hostId);
        if (hosts.size === 0) this.presence.delete(accountId);
        return true;
    }

    // The account's online hosts, oldest link first: [{hostId, name, connectedAt}].
    async hosts(accountId) {
        const hosts = this.presence.get(accountId);
        if (!hosts) return [];
        return [...hosts.values()].map(({ hostId, name, connectedAt }) => ({ hostId, name, connectedAt }));
    }

    // Keeps a host's last snapshot (packed by the hub; this bus does not look inside).
    async saveSnapshot(accountId, hostId, connectionId, kept) {
        const entry = this.presence.get(accountId)?.get(hostId);
        if (entry && entry.connectionId === connectionId) entry.snapshot = kept;
    }

    // The last snapshot of each online host that has sent one, as saved.
    async lastSnapshots(accountId) {
        const hosts = this.presence.get(accountId);
        if (!hosts) return [];
        return [...hosts.values()].filter((h) => h.snapshot !== null).map((h) => h.snapshot);
    }
}

module.exports = { LocalRelayBus };
