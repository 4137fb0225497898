// Building elements. Everything from outside goes in as text nodes or attribute values: nothing
// here parses HTML, so a name or task like "<img onerror=…>" shows as those characters.

// h('button', {class: 'x', onclick: f, disabled: true}, 'text', child, …)
export function h(tag, props, ...children) {
    const el = document.createElement(tag);
    setProps(el, props);
    append(el, children);
    return el;
}

function setProps(el, props) {
    if (!props) return;
    for (const [key, value] of Object.entries(props)) {
        if (value === undefined || value === null || value === false) continue;
        if (key.startsWith('on') && typeof value === 'function') {
            el.addEventListener(key.slice(2), value);
        } else if (key === 'class') {
            el.className = value;
        } else if (key === 'dataset') {
            Object.assign(el.dataset, value);
        } else if (value === true) {
            el.setAttribute(key, '');
        } else {
            el.setAttribute(key, String(value));
        }
    }
}

function append(el, children) {
    for (const child of children.flat()) {
        if (child === undefined || child === null || child === false) continue;
        el.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
}

const SVG = 'http://www.w3.org/2000/svg';

// Line icons on a 24 × 24 grid, drawn in the current text colour.
const ICONS = {
    bolt: ['M13 2 4 14h7l-1 8 9-12h-7z', true],
    check: ['M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm-1.2 14.2-4.3-4.3 1.4-1.4 2.9 2.9 5.9-5.9 1.4 1.4z', true],
    dashed: [
        'M12 3a9 9 0 0 1 3.4.7M19.1 6.5a9 9 0 0 1 1.7 4M20.4 15.5a9 9 0 0 1-2.6 3.6M13.9 20.8a9 9 0 0 1-4 0M6.2 19.1a9 9 0 0 1-2.6-3.6M3.2 10.5a9 9 0 0 1 1.7-4M8.6 3.7A9 9 0 0 1 12 3',
    ],
    down: ['M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 7.5v8.5M8.5 12.5 12 16l3.5-3.5'],
    up: ['M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 16.5V8M8.5 11.5 12 8l3.5 3.5'],
    play: ['M7 4.5v15l13-7.5z', true],
    front: ['M8 8V5h12v10h-3M4 9h12v10H4zM4 12h12'],
    close: ['M6 6l12 12M18 6 6 18'],
    refresh: ['M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7'],
    stop: ['M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zM9 9h6v6H9z', true],
    logout: ['M15 4h4v16h-4M10 8l-4 4 4 4M6 12h10'],
};

export function icon(name, className = 'icon') {
    const [d, filled] = ICONS[name];
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('class', className);
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    if (filled) {
        path.setAttribute('fill', 'currentColor');
        path.setAttribute('fill-rule', 'evenodd');
    } else {
        path.setAttribute('fill', 'none');
        path.setAttribute('stroke', 'currentColor');
        path.setAttribute('stroke-width', '2');
        path.setAttribute('stroke-linecap', 'round');
        path.setAttribute('stroke-linejoin', 'round');
    }
    svg.append(path);
    return svg;
}
