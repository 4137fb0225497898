'use strict';
// The service reads its settings from the environment only, so the supervisor, a systemd unit or a
// container can set them without a file.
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

module.exports = { loadConfig, ConfigError, DEFAULT_PORT };
