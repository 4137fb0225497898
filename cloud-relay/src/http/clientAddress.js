'use strict';
const net = require('node:net');

// The key a client's requests are counted under: its IPv4 address, or the /64 network of an IPv6
// address (one machine usually holds a whole /64, so counting single addresses would let it
// through unbounded).
function clientKey(address) {
    if (typeof address !== 'string' || address === '') return 'unknown';
    const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
    if (mapped) return mapped[1];
    if (net.isIPv4(address)) return address;
    if (!net.isIPv6(address)) return 'unknown';
    return expandIPv6(address).slice(0, 4).join(':') + '::/64';
}

function expandIPv6(address) {
    const [head, tail] = address.split('%')[0].split('::');
    const left = head ? head.split(':') : [];
    const right = tail !== undefined && tail !== '' ? tail.split(':') : [];
    // An embedded IPv4 tail counts as two groups.
    const groups = [...left, ...right];
    const missing = 8 - groups.length - groups.filter((g) => g.includes('.')).length;
    const filled = tail !== undefined ? [...left, ...Array(Math.max(0, missing)).fill('0'), ...right] : left;
    return filled.map((g) => (g.includes('.') ? g : parseInt(g, 16).toString(16)));
}

module.exports = { clientKey };
