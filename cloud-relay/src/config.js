'use strict';
// The service reads its settings from the environment only, so the supervisor, a systemd unit or a
// container can set them without a file.
const net = require('node:net');
const path = require('node:path');

const DEFAULT_PORT = 8765;

class ConfigError extends Error {}

function parsePort(text) {
    if (text === undefined || text === '') return DEFAULT_PORT;
    if (!/^\d{1,5}$/.test(text) || Number(text) > 65535) {
        throw new ConfigError(`PORT must be a number from 0 to 65535, not "${text.slice(0, 20)}"`);
    }
    return Number(text);
}

// Returns { port, host, dataDir, tls } or throws ConfigError with a one-line reason.
function loadConfig(env = process.env, cwd = process.cwd()) {
    const port = parsePort(env.PORT);
    // No host means every interface: a phone on the network must reach a local relay.
    const host = env.HOST ? env.HOST : undefined;
    const dataDir = path.resolve(cwd, env.VELOMAR_RELAY_DATA_DIR || 'data');
    const cert = env.TLS_CERT || '';
    const key = env.TLS_KEY || '';
    if (Boolean(cert) !== Boolean(key)) {
        throw new ConfigError('TLS_CERT and TLS_KEY must be set together');
    }
    const tls = cert ? { certFile: path.resolve(cwd, cert), keyFile: path.resolve(cwd, key) } : null;
    return { port, host, dataDir, tls };
}

// Settings of a relay that runs as one of several instances. Kept apart from loadConfig: without
// them the service is the single process the supervisor starts, and its settings stay as they were.
const DEFAULT_POOL_SIZE = 10;
const DEFAULT_OFFLINE_AFTER_S = 60;

function parseBoundedInteger(env, name, fallback, low, high) {
    const text = env[name];
    if (text === undefined || text === '') return fallback;
    if (!/^\d{1,7}$/.test(text) || Number(text) < low || Number(text) > high) {
        throw new ConfigError(`${name} must be a whole number from ${low} to ${high}, not "${text.slice(0, 20)}"`);
    }
    return Number(text);
}

function parseServiceUrl(env, name, protocols) {
    const text = env[name];
    if (text === undefined || text === '') return null;
    let url;
    try {
        url = new URL(text);
    } catch {
        // Never echo the value: it may hold a password.
        throw new ConfigError(`${name} is not a valid address`);
    }
    if (!protocols.includes(url.protocol)) {
        throw new ConfigError(`${name} must start with ${protocols.map((p) => p + '//').join(' or ')}`);
    }
    return text;
}

// Addresses or CIDR ranges of reverse proxies whose X-Forwarded-For is believed, comma-separated.
function parseTrustedProxies(env) {
    const text = env.VELOMAR_RELAY_TRUSTED_PROXIES;
    if (!text) return [];
    const entries = text
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean);
    for (const entry of entries) {
        const [address, bits, extra] = entry.split('/');
        const family = net.isIP(address);
        const maxBits = family === 6 ? 128 : 32;
        const badBits = bits !== undefined && (!/^\d{1,3}$/.test(bits) || Number(bits) > maxBits);
        if (!family || badBits || extra !== undefined) {
            throw new ConfigError(`VELOMAR_RELAY_TRUSTED_PROXIES: "${entry.slice(0, 50)}" is not an address or CIDR range`);
        }
    }
    return entries;
}

// Returns {databaseUrl, redisUrl, dbPoolSize, offlineAfterMs, trustedProxies}; the two addresses
// are null when unset (embedded store, routing inside this process).
function loadScaleConfig(env = process.env) {
    return {
        databaseUrl: parseServiceUrl(env, 'DATABASE_URL', ['postgres:', 'postgresql:']),
        redisUrl: parseServiceUrl(env, 'REDIS_URL', ['redis:', 'rediss:']),
        dbPoolSize: parseBoundedInteger(env, 'VELOMAR_RELAY_DB_POOL_SIZE', DEFAULT_POOL_SIZE, 1, 1000),
        offlineAfterMs: 1000 * parseBoundedInteger(env, 'VELOMAR_RELAY_OFFLINE_AFTER', DEFAULT_OFFLINE_AFTER_S, 2, 3600),
        trustedProxies: parseTrustedProxies(env),
    };
}

module.exports = { loadConfig, loadScaleConfig, ConfigError, DEFAULT_PORT, DEFAULT_OFFLINE_AFTER_S };
