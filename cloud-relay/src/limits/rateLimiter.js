'use strict';
// Counts events per key over a sliding window. The methods return Promises so that a counter
// shared by several instances (in a database or cache) can take this one's place.
class MemoryRateLimiter {
    constructor({ limit, windowMs, now = Date.now, maxKeys = 100000 }) {
        this.limit = limit;
        this.windowMs = windowMs;
        this.now = now;
        this.maxKeys = maxKeys;
        this.hits = new Map(); // key -> ascending times of the counted events
    }

    // Counts one event for `key` unless the limit is reached. A refused event is not counted,
    // so a client that keeps retrying is let in as soon as the window allows.
    async consume(key) {
        const verdict = this._verdict(key);
        if (verdict.allowed) {
            let times = this.hits.get(key);
            if (!times) {
                this._makeRoom();
                times = [];
                this.hits.set(key, times);
            }
            times.push(this.now());
        }
        return verdict;
    }

    // The verdict consume() would give, without counting anything.
    async check(key) {
        return this._verdict(key);
    }

    async reset(key) {
        this.hits.delete(key);
    }

    _verdict(key) {
        const times = this.hits.get(key);
        if (!times) return { allowed: true, retryAfterSeconds: 0 };
        const now = this.now();
        while (times.length > 0 && times[0] <= now - this.windowMs) times.shift();
        if (times.length === 0) {
            this.hits.delete(key);
            return { allowed: true, retryAfterSeconds: 0 };
        }
        if (times.length < this.limit) return { allowed: true, retryAfterSeconds: 0 };
        const waitMs = times[0] + this.windowMs - now;
        return { allowed: false, retryAfterSeconds: Math.max(1, Math.ceil(waitMs / 1000)) };
    }

    // Keeps the table bounded: drop keys whose window has passed, then the oldest keys.
    _makeRoom() {
        if (this.hits.size < this.maxKeys) return;
        const cutoff = this.now() - this.windowMs;
        for (const [key, times] of this.hits) {
            if (times[times.length - 1] <= cutoff) this.hits.delete(key);
        }
        for (const key of this.hits.keys()) {
            if (this.hits.size < this.maxKeys) break;
            this.hits.delete(key);
        }
    }
}

// Per-socket message budget: `rate` messages a second on average, bursts up to `burst`.
class TokenBucket {
    constructor({ rate, burst, now = Date.now }) {
        this.rate = rate;
        this.burst = burst;
        this.now = now;
        this.tokens = burst;
        this.updatedAt = now();
    }

    take() {
        const now = this.now();
        this.tokens = Math.min(this.burst, this.tokens + ((now - this.updatedAt) / 1000) * this.rate);
        this.updatedAt = now;
        if (this.tokens < 1) return false;
        this.tokens -= 1;
        return true;
    }
}

module.exports = { MemoryRateLimiter, TokenBucket };
