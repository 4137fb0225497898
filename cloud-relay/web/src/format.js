// Texts built from numbers, the same as the tray's cards show them.

// 1 000 000 and up as "1.23M", 1 000 and up as "1.2k", else the plain number. toFixed rounds an
// exact half up, as the tray does (1250 → "1.3k").
export function formatTokens(n) {
    if (typeof n !== 'number' || !Number.isFinite(n)) return '0';
    if (n >= 1000000) return `${(n / 1000000).toFixed(2)}M`;
    if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
    return String(Math.trunc(n));
}

function twoDigits(n) {
    return String(n).padStart(2, '0');
}

// A local wall-clock time, "08:05:09".
export function formatClock(ms) {
    const d = new Date(ms);
    return `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}`;
}
