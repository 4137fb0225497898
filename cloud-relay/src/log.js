'use strict';
// One line per event, each starting with the component prefix. Callers pass only texts of their own
// making: never a token, a password, a query string or a request body.
const PREFIX = '[CloudRelay] ';

function createLogger({ out = process.stdout, err = process.stderr } = {}) {
    return {
        info(message) {
            out.write(PREFIX + message + '\n');
        },
        error(message) {
            err.write(PREFIX + message + '\n');
        },
    };
}

// For tests and tools that must stay quiet.
const silentLogger = { info() {}, error() {} };

module.exports = { createLogger, silentLogger, PREFIX };
