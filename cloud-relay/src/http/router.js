'use strict';
const { sendError } = require('./respond');
const texts = require('../texts');

// A small table of routes. A path is matched exactly, or as a prefix when it ends with "*" (for a
// folder of static files). Unknown paths get a JSON 404, known paths with another method a 405.
class Router {
    constructor() {
        this.routes = [];
    }

    add(method, path, handler) {
        const prefix = path.endsWith('*');
        const pattern = prefix ? path.slice(0, -1) : path;
        let route = this.routes.find((r) => r.pattern === pattern && r.prefix === prefix);
        if (!route) {
            route = { pattern, prefix, handlers: new Map() };
            this.routes.push(route);
        }
        route.handlers.set(method.toUpperCase(), handler);
        return this;
    }

    // Exact paths win over prefixes; among prefixes the longest wins.
    match(pathname) {
        let best = null;
        for (const route of this.routes) {
            if (!route.prefix) {
                if (route.pattern === pathname) return route;
            } else if (pathname.startsWith(route.pattern)) {
                if (!best || route.pattern.length > best.pattern.length) best = route;
            }
        }
        return best;
    }

    // Resolves to the handler's promise; the handler gets (req, res, url).
    handle(req, res) {
        let url;
        try {
            url = new URL(req.url, 'http://relay.invalid');
        } catch {
            sendError(res, 400, texts.badRequest);
            return Promise.resolve();
        }
        const route = this.match(url.pathname);
        if (!route) {
            sendError(res, 404, texts.notFound);
            return Promise.resolve();
        }
        const handler = route.handlers.get(req.method);
        if (!handler) {
            sendError(res, 405, texts.methodNotAllowed, { Allow: [...route.handlers.keys()].join(', ') });
            return Promise.resolve();
        }
        return Promise.resolve().then(() => handler(req, res, url));
    }
}

module.exports = { Router };
