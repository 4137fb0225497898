'use strict';
const JSON_HEADERS = Object.freeze({
    'Content-Type': 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
});

function sendJson(res, status, body, extraHeaders = {}) {
    if (res.headersSent || res.destroyed) return;
    const text = JSON.stringify(body);
    res.writeHead(status, {
        ...JSON_HEADERS,
        'Content-Length': Buffer.byteLength(text),
        ...extraHeaders,
    });
    res.end(text);
}

// Every refusal has the same shape: {"error": <text for the user>}.
function sendError(res, status, message, extraHeaders = {}) {
    sendJson(res, status, { error: message }, extraHeaders);
}

module.exports = { sendJson, sendError, JSON_HEADERS };
