'use strict';
// The web companion's files. Run from the sources, the page is built on first use; build.js
// replaces this module in server.cjs with one that carries the built page, so the bundle needs
// nothing beside it.
let cached = null;

function loadSiteAssets() {
    if (!cached) cached = require('./buildSite').buildSite();
    return cached;
}

module.exports = { loadSiteAssets };
