'use strict';
const texts = require('../texts');

const MAX_BODY_BYTES = 16 * 1024;

function isJsonContentType(header) {
    if (typeof header !== 'string') return false;
    return header.split(';')[0].trim().toLowerCase() === 'application/json';
}

// Reads a JSON request body of at most `limit` bytes. Resolves to {value} or to
// {status, error, close} for the caller to send; a body over the limit is not read further and the
// connection is closed after the answer, so a sender cannot make us buffer more.
function readJsonBody(req, limit = MAX_BODY_BYTES) {
    if (!isJsonContentType(req.headers['content-type'])) {
        return Promise.resolve({ status: 415, error: texts.notJson, close: true });
    }
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
        return Promise.resolve({ status: 413, error: texts.tooLarge, close: true });
    }
    return new Promise((resolve) => {
        const chunks = [];
        let size = 0;
        let done = false;
        const finish = (result) => {
            if (done) return;
            done = true;
            req.removeListener('data', onData);
            req.removeListener('end', onEnd);
            req.removeListener('error', onError);
            req.removeListener('aborted', onError);
            resolve(result);
        };
        const onData = (chunk) => {
            size += chunk.length;
            if (size > limit) {
                req.pause();
                finish({ status: 413, error: texts.tooLarge, close: true });
                return;
            }
            chunks.push(chunk);
        };
        const onEnd = () => {
            let value;
            try {
                value = JSON.parse(Buffer.concat(chunks, size).toString('utf8'));
            } catch {
                finish({ status: 400, error: texts.badRequest });
                return;
            }
            finish({ value });
        };
        // The peer went away: there is nobody to answer.
        const onError = () => finish({ gone: true });
        req.on('data', onData);
        req.on('end', onEnd);
        req.on('error', onError);
        req.on('aborted', onError);
    });
}

module.exports = { readJsonBody, isJsonContentType, MAX_BODY_BYTES };
