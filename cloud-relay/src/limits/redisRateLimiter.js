'use strict';
// The sliding-window rate limiter counted in Redis, so a limit holds across every instance: the
// same methods and verdicts as MemoryRateLimiter. Each key is a sorted set of the times of its
// counted events, trimmed and checked in one script. Times come from the instance's clock (the
// instances of one deployment agree on it to far better than a window).
//
// While Redis is away the instance counts in memory instead: limits then hold per instance rather
// than not at all, and logins keep working.
const crypto = require('node:crypto');
const { MemoryRateLimiter } = require('./rateLimiter');

// KEYS: the counter. ARGV: now, window, limit, member, "1" to count. Returns 0 when allowed,
// otherwise the milliseconds until the oldest counted event leaves the window.
const SLIDING_WINDOW = `
    local now = tonumber(ARGV[1])
    local window = tonumber(ARGV[2])
    redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now - window)
    if redis.call('ZCARD', KEYS[1]) < tonumber(ARGV[3]) then
        if ARGV[5] == '1' then
            redis.call('ZADD', KEYS[1], now, ARGV[4])
            redis.call('PEXPIRE', KEYS[1], window)
        end
        return 0
    end
    local oldest = redis.call('ZRANGE', KEYS[1], 0, 0, 'WITHSCORES')
    return math.max(1, tonumber(oldest[2]) + window - now)`;

class RedisRateLimiter {
    // `name` keeps the counters of different limits apart; `redis` is a connected ioredis client.
    constructor({ redis, name, limit, windowMs, now = Date.now, prefix = 'velomar:relay:', log }) {
        this.redis = redis;
        this.key = `${prefix}limit:${name}:`;
        this.limit = limit;
        this.windowMs = windowMs;
        this.now = now;
        this.log = log;
        this.fallback = new MemoryRateLimiter({ limit, windowMs, now });
        this.usingFallback = false;
        if (!redis.relaySlidingWindow) redis.defineCommand('relaySlidingWindow', { numberOfKeys: 1, lua: SLIDING_WINDOW });
    }

    async consume(key) {
        return this._run(key, true, () => this.fallback.consume(key));
    }

    async check(key) {
        return this._run(key, false, () => this.fallback.check(key));
    }

    async reset(key) {
        await this.fallback.reset(key);
        try {
            await this.redis.del(this.key + key);
        } catch (err) {
            this._fellBack(err);
        }
    }

    async _run(key, count, fallback) {
        const member = `${this.now()}:${crypto.randomBytes(6).toString('base64url')}`;
        let waitMs;
        try {
            const counter = this.key + key;
            waitMs = await this.redis.relaySlidingWindow(counter, this.now(), this.windowMs, this.limit, member, count ? '1' : '0');
        } catch (err) {
            this._fellBack(err);
            return fallback();
        }
        if (this.usingFallback) {
            this.usingFallback = false;
            this.log?.info('rate limits counted in Redis again');
        }
        if (waitMs === 0) return { allowed: true, retryAfterSeconds: 0 };
        return { allowed: false, retryAfterSeconds: Math.max(1, Math.ceil(waitMs / 1000)) };
    }

    _fellBack(err) {
        if (this.usingFallback) return;
        this.usingFallback = true;
        this.log?.error(`rate limits counted by this instance alone while Redis is unavailable (${err.code || err.message})`);
    }
}

module.exports = { RedisRateLimiter };
