'use strict';
// Entry point of server.cjs: settings from the environment, one log line per event, and a clean
// stop on SIGTERM/SIGINT.
const { loadConfig, loadScaleConfig } = require('./config');
const { createLogger } = require('./log');
const { createRelayServer } = require('./server');

const FORCED_EXIT_MS = 5000;

function main() {
    const log = createLogger();
    let config;
    try {
        config = { ...loadConfig(process.env, process.cwd()), ...loadScaleConfig(process.env) };
    } catch (err) {
        log.error(`bad configuration: ${err.message}`);
        process.exit(1);
    }

    const relay = createRelayServer({ ...config, log });
    let stopping = false;

    async function shutdown(signal) {
        if (stopping) return;
        stopping = true;
        log.info(`stopping (${signal})`);
        const forced = setTimeout(() => {
            log.error(`did not stop within ${FORCED_EXIT_MS / 1000} s; exiting anyway`);
            process.exit(1);
        }, FORCED_EXIT_MS);
        try {
            await relay.stop();
            log.info('stopped');
            process.exit(0);
        } catch (err) {
            clearTimeout(forced);
            log.error(`stop failed (${err.message})`);
            process.exit(1);
        }
    }

    process.on('SIGTERM', () => shutdown('SIGTERM'));
    process.on('SIGINT', () => shutdown('SIGINT'));

    // Where the shared engines are, without user names or passwords.
    const where = (url) => {
        const u = new URL(url);
        return `${u.hostname || 'localhost'}${u.port ? ':' + u.port : ''}${u.pathname.length > 1 ? u.pathname : ''}`;
    };
    if (config.databaseUrl) log.info(`accounts in PostgreSQL (${where(config.databaseUrl)})`);
    if (config.redisUrl) log.info(`routing through Redis (${where(config.redisUrl)})`);

    relay.start().then(
        (port) => {
            log.info(config.tls ? `ready (port ${port}, https and wss)` : `ready (port ${port})`);
        },
        (err) => {
            if (err.code === 'EADDRINUSE') log.error(`port ${config.port} is already in use`);
            else log.error(`cannot start (${err.message})`);
            process.exit(1);
        },
    );
}

main();
