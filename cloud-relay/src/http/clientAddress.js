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

function plainAddress(address) {
    const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
    return mapped ? mapped[1] : address;
}

// One X-Forwarded-For entry as an address: "[v6]:port" and "v4:port" lose the port.
function forwardedAddress(entry) {
    const text = entry.trim();
    const bracketed = /^\[([^\]]+)\](?::\d+)?$/.exec(text);
    if (bracketed) return net.isIPv6(bracketed[1]) ? bracketed[1] : null;
    const v4port = /^(\d+\.\d+\.\d+\.\d+):\d+$/.exec(text);
    const candidate = v4port ? v4port[1] : text;
    return net.isIP(candidate) ? plainAddress(candidate) : null;
}

// Returns req => the client's address. Behind reverse proxies every request comes from a proxy,
// so counting by the socket's peer would put all users under one limit: when the peer is one of
// `trustedProxies` (addresses or CIDR ranges), the client is the nearest X-Forwarded-For entry
// that is not a trusted proxy. Without trusted proxies the header is never read: anyone could
// write it.
function createAddressResolver(trustedProxies = []) {
    if (trustedProxies.length === 0) return (req) => req.socket.remoteAddress;
    const trusted = new net.BlockList();
    for (const entry of trustedProxies) {
        const [address, bits] = entry.split('/');
        const type = net.isIPv6(address) ? 'ipv6' : 'ipv4';
        if (bits === undefined) trusted.addAddress(address, type);
        else trusted.addSubnet(address, Number(bits), type);
    }
    const isTrusted = (address) => trusted.check(address, net.isIPv6(address) ? 'ipv6' : 'ipv4');
    return (req) => {
        let client = plainAddress(req.socket.remoteAddress || '');
        if (!net.isIP(client) || !isTrusted(client)) return req.socket.remoteAddress;
        const header = req.headers['x-forwarded-for'];
        if (typeof header !== 'string') return client;
        const hops = header.split(',');
        for (let i = hops.length - 1; i >= 0; i--) {
            const hop = forwardedAddress(hops[i]);
            // A proxy we trust wrote something that is no address: stop at that proxy.
            if (!hop) break;
            client = hop;
            if (!isTrusted(hop)) break;
        }
        return client;
    };
}

module.exports = { clientKey, createAddressResolver };
