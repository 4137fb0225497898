'use strict';
// A shared engine (the database, Redis) cannot be reached right now. Callers answer 503 rather
// than 500: the request was fine, and another try later, or on another instance, may work.
class ServiceUnavailableError extends Error {
    constructor(what, cause) {
        super(`${what} is unavailable (${describe(cause)})`);
        this.name = 'ServiceUnavailableError';
        this.what = what;
    }
}

// A short reason without anything a peer sent: a code if there is one, else the message's first line.
function describe(err) {
    if (!err) return 'unknown reason';
    return String(err.code || err.message || err).split('\n')[0].slice(0, 120);
}

module.exports = { ServiceUnavailableError, describe };
