// Commands sent and not yet seen to take effect. The relay sends nothing back for a command: a
// command counts as done when a later list of its host shows the result, and as failed when no
// such list comes in time.

// done(agent, agents): whether a list of the host shows the command carried out; `agent` is the
// target's record in that list (undefined when it is not in the list).
const RULES = {
    terminate: { timeoutMs: 15000, done: (agent) => !agent || !agent.isRunning },
    launch: { timeoutMs: 30000, done: (agent) => Boolean(agent && agent.isRunning) },
    terminateAll: { timeoutMs: 20000, done: (agent, agents) => agents.every((a) => !a.isRunning) },
    // Bringing a window to the front and refreshing may change nothing in the list; any newer
    // list, or a short wait, ends them, and neither counts as failed.
    activate: { timeoutMs: 5000, done: () => true, quiet: true },
    refresh: { timeoutMs: 5000, done: () => true, quiet: true },
};

export const PENDING_ACTIONS = Object.freeze(Object.keys(RULES));

function keyOf(hostId, targetId) {
    return `${hostId}\n${targetId ?? ''}`;
}

export class PendingCommands {
    constructor() {
        this.items = new Map();
    }

    // Records a command; a newer command for the same target replaces the older one.
    add(hostId, action, targetId, nowMs) {
        const rule = RULES[action];
        if (!rule) return null;
        const item = { hostId, action, targetId, sentAt: nowMs, deadline: nowMs + rule.timeoutMs };
        this.items.set(keyOf(hostId, targetId), item);
        return item;
    }

    get(hostId, targetId) {
        return this.items.get(keyOf(hostId, targetId));
    }

    // A new list of this host arrived: removes and returns the commands it shows carried out.
    settle(hostId, agents, nowMs) {
        const settled = [];
        for (const [key, item] of this.items) {
            if (item.hostId !== hostId || item.sentAt > nowMs) continue;
            const agent = item.targetId === undefined ? undefined : agents.find((a) => a.id === item.targetId);
            if (RULES[item.action].done(agent, agents)) {
                this.items.delete(key);
                settled.push(item);
            }
        }
        return settled;
    }

    // Removes the commands whose time is up; returns those that count as failed.
    expire(nowMs) {
        const failed = [];
        for (const [key, item] of this.items) {
            if (nowMs < item.deadline) continue;
            this.items.delete(key);
            if (!RULES[item.action].quiet) failed.push(item);
        }
        return failed;
    }

    // The host went offline: its commands will not be carried out.
    dropHost(hostId) {
        for (const [key, item] of this.items) {
            if (item.hostId === hostId) this.items.delete(key);
        }
    }

    clear() {
        this.items.clear();
    }

    nextDeadline() {
        let next = Infinity;
        for (const item of this.items.values()) next = Math.min(next, item.deadline);
        return next;
    }
}
