#!/usr/bin/env node
'use strict';
// Bundles the service into one file, server.cjs, for Node.js 18 and newer, with the web companion
// built and carried inside it: the relay serves its page with no file beside it.
//   node build.js [--outfile=<path>]     (default ../build/cloud-relay/server.cjs)
const path = require('node:path');
const esbuild = require('esbuild');
const { buildSite } = require('./src/site/buildSite');

const ROOT = __dirname;
const ASSETS_MODULE = /[\\/]src[\\/]site[\\/]assets\.js$/;

function outfileFromArgs(argv) {
    const arg = argv.find((a) => a.startsWith('--outfile='));
    return arg
        ? path.resolve(arg.slice('--outfile='.length))
        : path.resolve(ROOT, '..', 'build', 'cloud-relay', 'server.cjs');
}

// The module that stands in for src/site/assets.js: the built files as Base64 text.
function embeddedAssetsModule(assets) {
    const entries = assets.map((a) => ({
        path: a.path,
        type: a.type,
        immutable: a.immutable,
        body: a.body.toString('base64'),
    }));
    return (
        '"use strict";\n' +
        `const embedded = ${JSON.stringify(entries)};\n` +
        'let cached = null;\n' +
        'function loadSiteAssets() {\n' +
        '    if (!cached) cached = embedded.map((a) => ({ ...a, body: Buffer.from(a.body, "base64") }));\n' +
        '    return cached;\n' +
        '}\n' +
        'module.exports = { loadSiteAssets };\n'
    );
}

async function main() {
    const outfile = outfileFromArgs(process.argv.slice(2));
    const assets = buildSite();
    let embedded = false;
    const embedSite = {
        name: 'embed-site',
        setup(build) {
            build.onLoad({ filter: ASSETS_MODULE }, () => {
                embedded = true;
                return {
                    contents: embeddedAssetsModule(assets),
                    loader: 'js',
                    resolveDir: path.join(ROOT, 'src', 'site'),
                };
            });
        },
    };
    await esbuild.build({
        entryPoints: [path.join(ROOT, 'src', 'main.js')],
        bundle: true,
        platform: 'node',
        target: 'node18',
        format: 'cjs',
        // ws and pg load their optional native helpers only when present; the bundle goes without them.
        external: ['bufferutil', 'utf-8-validate', 'pg-native'],
        outfile,
        logLevel: 'warning',
        plugins: [embedSite],
    });
    if (!embedded) throw new Error('the web companion was not embedded (src/site/assets.js was not bundled)');
}

main().catch((err) => {
    console.error(`build failed: ${err.message}`);
    process.exit(1);
});
