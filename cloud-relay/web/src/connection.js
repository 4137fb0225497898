// The page's one WebSocket to the relay, reopened by itself after any loss with a growing wait.

const FIRST_DELAY_MS = 1000;
const MAX_DELAY_MS = 30000;
// A socket that neither opens nor fails in this time (a network that swallows packets) is dropped.
const OPEN_TIMEOUT_MS = 10000;

// The wait before reconnection attempt number `attempt` (0 for the first): 1, 2, 4, 8, 16, then
// 30 s, each spread by ±20 % so that many pages do not return at the same moment.
export function reconnectDelay(attempt, random = Math.random) {
    const base = Math.min(MAX_DELAY_MS, FIRST_DELAY_MS * 2 ** Math.min(Math.max(attempt, 0), 5));
    return Math.round(base * (0.8 + 0.4 * random()));
}

export function relaySocketUrl(location, token) {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return `${scheme}//${location.host}/relay?token=${encodeURIComponent(token)}`;
}

// status: "connecting", "open", "waiting" (for `retryAt`) or "stopped".
// onFailedOpen() is asked after an attempt that never opened; resolving to false stops retrying
// (the token is no longer valid).
export class RelayConnection {
    constructor({ url, onMessage, onStatus, onFailedOpen }) {
        this.url = url;
        this.onMessage = onMessage;
        this.onStatus = onStatus;
        this.onFailedOpen = onFailedOpen;
        this.socket = null;
        this.status = 'stopped';
        this.retryAt = null;
        this.attempt = 0;
        this.timer = null;
    }

    start() {
        if (this.status !== 'stopped') return;
        this._open();
    }

    stop() {
        this._setStatus('stopped');
        clearTimeout(this.timer);
        this.timer = null;
        this._dropSocket();
    }

    // Tries at once, for the "reconnect now" button and when the phone wakes up or goes online.
    retryNow() {
        if (this.status === 'stopped' || this.status === 'connecting') return;
        if (this.status === 'open') this._dropSocket();
        clearTimeout(this.timer);
        this.attempt = 0;
        this._open();
    }

    send(value) {
        if (this.status !== 'open' || !this.socket) return false;
        this.socket.send(JSON.stringify(value));
        return true;
    }

    _setStatus(status, retryAt = null) {
        this.status = status;
        this.retryAt = retryAt;
        this.onStatus(status);
    }

    _dropSocket() {
        const socket = this.socket;
        this.socket = null;
        if (!socket) return;
        socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
        try {
            socket.close(1000);
        } catch {
            /* already closing */
        }
    }

    _open() {
        this._setStatus('connecting');
        let opened = false;
        let socket;
        try {
            socket = new WebSocket(this.url);
        } catch {
            this._afterClose(false);
            return;
        }
        this.socket = socket;
        clearTimeout(this.timer);
        this.timer = setTimeout(() => {
            if (this.socket === socket && !opened) {
                this._dropSocket();
                this._afterClose(false);
            }
        }, OPEN_TIMEOUT_MS);
        socket.onopen = () => {
            opened = true;
            clearTimeout(this.timer);
            this._setStatus('open');
        };
        socket.onmessage = (event) => {
            if (typeof event.data !== 'string') return;
            let message;
            try {
                message = JSON.parse(event.data);
            } catch {
                return;
            }
            // A link that delivers its first message is healthy: the next loss starts over at 1 s.
            this.attempt = 0;
            this.onMessage(message);
        };
        socket.onclose = () => {
            if (this.socket !== socket) return;
            this.socket = null;
            this._afterClose(opened);
        };
    }

    async _afterClose(opened) {
        if (this.status === 'stopped') return;
        const delay = reconnectDelay(this.attempt);
        this.attempt++;
        this._setStatus('waiting', Date.now() + delay);
        if (!opened && this.onFailedOpen && !(await this.onFailedOpen())) {
            this.stop();
            return;
        }
        if (this.status !== 'waiting') return;
        clearTimeout(this.timer);
        this.timer = setTimeout(() => this._open(), Math.max(0, this.retryAt - Date.now()));
    }
}
