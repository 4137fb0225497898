'use strict';
// The web companion's logic without a browser: number texts, the state built from relay messages,
// how untrusted agent records are cleaned, when a command counts as done, the reconnection waits.
const test = require('node:test');
const assert = require('node:assert/strict');

const web = (name) => import(`../web/src/${name}.js`);

test('token counts read as on the computer’s cards', async (t) => {
    const { formatTokens } = await web('format');
    // [count, text]; exact halves round up, as the tray's own formatting does.
    const cases = [
        [0, '0'],
        [999, '999'],
        [-5, '-5'],
        [-1500, '-1500'],
        [1000, '1.0k'],
        [1250, '1.3k'],
        [1500, '1.5k'],
        [2250, '2.3k'],
        [999949, '999.9k'],
        [999999, '1000.0k'],
        [1000000, '1.00M'],
        [1125000, '1.13M'],
        [2500000, '2.50M'],
        [12345678, '12.35M'],
        [9007199254740991, '9007199254.74M'],
        [Number.NaN, '0'],
        ['1500', '0'],
    ];
    for (const [count, text] of cases) {
        await t.test(`${String(count)} → ${text}`, () => assert.equal(formatTokens(count), text));
    }
});

test('an agent record from a host is checked field by field', async (t) => {
    const { cleanAgent, cleanAgents } = await web('model');
    const base = { id: 'a', name: 'A', displayName: 'Agent A', bundleId: 'x', isRunning: true, state: 'idle' };
    const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
    // [name, record, expected subset (null: the record is dropped)]
    const cases = [
        ['no id', { ...base, id: undefined }, null],
        ['an empty id', { ...base, id: '' }, null],
        ['a numeric id', { ...base, id: 7 }, null],
        ['an array', [base], null],
        ['no display name falls back to the name', { ...base, displayName: undefined }, { displayName: 'A' }],
        ['no names at all fall back to the id', { id: 'only-id' }, { displayName: 'only-id', isRunning: false, state: 'stopped' }],
        ['isRunning must be the boolean true', { ...base, isRunning: 'true' }, { isRunning: false }],
        ['a pid that is not an integer is left out', { ...base, pid: 12.5 }, { pid: undefined }],
        ['a pid as text is left out', { ...base, pid: '12' }, { pid: undefined }],
        ['figures that are not numbers count as 0', { ...base, inputTokens: '5', outputTokens: null, todayTokens: 1e400 }, { inputTokens: 0, outputTokens: 0, todayTokens: 0 }],
        ['an empty task and model stay empty texts', { ...base, currentTask: '', modelName: '' }, { currentTask: '', modelName: '' }],
        ['a task that is not text is left out', { ...base, currentTask: { html: '<b>' } }, { currentTask: undefined }],
        ['a long task is bounded', { ...base, currentTask: 'x'.repeat(10000) }, { currentTask: 'x'.repeat(2000) }],
        ['a PNG icon', { ...base, iconBase64: PNG }, { icon: `data:image/png;base64,${PNG}` }],
        ['a JPEG icon', { ...base, iconBase64: '/9j/4AAQSkZJRg==' }, { icon: 'data:image/jpeg;base64,/9j/4AAQSkZJRg==' }],
        ['an SVG icon is refused', { ...base, iconBase64: 'PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+' }, { icon: undefined }],
        ['an icon that breaks out of the address is refused', { ...base, iconBase64: 'iVBORw0KGgo")x;(' }, { icon: undefined }],
        ['an oversized icon is refused', { ...base, iconBase64: 'iVBORw0KGgo' + 'A'.repeat(600 * 1024) }, { icon: undefined }],
    ];
    for (const [name, record, expected] of cases) {
        await t.test(name, () => {
            const agent = cleanAgent(record);
            if (expected === null) {
                assert.equal(agent, null);
                return;
            }
            for (const [key, value] of Object.entries(expected)) assert.deepEqual(agent[key], value, key);
        });
    }
    await t.test('a list keeps the host’s order, drops bad records and repeated ids', () => {
        const list = cleanAgents([{ ...base, id: 'b' }, 'junk', null, { ...base, id: 'a' }, { ...base, id: 'b', displayName: 'again' }]);
        assert.deepEqual(list.map((a) => [a.id, a.displayName]), [['b', 'Agent A'], ['a', 'Agent A']]);
    });
});

test('the hosts as relay messages describe them', async (t) => {
    const { createLiveState, applyMessage, runningCount } = await web('model');
    const agent = (id, isRunning = true) => ({ id, name: id, displayName: id, bundleId: id, isRunning, state: 'idle' });
    const view = (state) =>
        [...state.hosts.values()].map((h) => [h.hostId, h.name, h.online, h.agents && h.agents.map((a) => a.id), h.updatedAt]);
    // [step, message, hosts afterwards, what the step reports]
    const steps = [
        ['connected: one host online, its list still to come',
            { type: 'clientConnected', hosts: [{ hostId: 'h_a', name: 'Studio', connectedAt: 'x' }] },
            [['h_a', 'Studio', true, null, null]], { changed: true, snapshotOf: null, offline: [] }],
        ['its snapshot, stamped by the host',
            { type: 'snapshot', timestamp: 1797000000.5, hostId: 'h_a', hostName: 'Studio', agents: [agent('x'), agent('y', false)] },
            [['h_a', 'Studio', true, ['x', 'y'], 1797000000500]], { changed: true, snapshotOf: 'h_a', offline: [] }],
        ['a second host comes online, after the first',
            { type: 'hostStatus', hostId: 'h_b', name: 'Laptop', online: true },
            [['h_a', 'Studio', true, ['x', 'y'], 1797000000500], ['h_b', 'Laptop', true, null, null]], { changed: true, snapshotOf: null, offline: [] }],
        ['a snapshot without a usable timestamp is stamped on arrival',
            { type: 'snapshot', timestamp: 'soon', hostId: 'h_b', hostName: 'Laptop', agents: [] },
            [['h_a', 'Studio', true, ['x', 'y'], 1797000000500], ['h_b', 'Laptop', true, [], 5000]], { changed: true, snapshotOf: 'h_b', offline: [] }],
        ['the first goes offline: its list is forgotten',
            { type: 'hostStatus', hostId: 'h_a', name: 'Studio', online: false },
            [['h_a', 'Studio', false, null, null], ['h_b', 'Laptop', true, [], 5000]], { changed: true, snapshotOf: null, offline: ['h_a'] }],
        ['a reconnection lists only the second: the first stays offline, in its place',
            { type: 'clientConnected', hosts: [{ hostId: 'h_b', name: 'Laptop' }] },
            [['h_a', 'Studio', false, null, null], ['h_b', 'Laptop', true, null, null]], { changed: true, snapshotOf: null, offline: [] }],
        ['a reconnection without the second takes it offline',
            { type: 'clientConnected', hosts: [] },
            [['h_a', 'Studio', false, null, null], ['h_b', 'Laptop', false, null, null]], { changed: true, snapshotOf: null, offline: ['h_b'] }],
        ['a snapshot of an unknown host adds it, online; a blank name gets the default',
            { type: 'snapshot', timestamp: 1, hostId: 'h_c', hostName: '  ', agents: [agent('z')] },
            [['h_a', 'Studio', false, null, null], ['h_b', 'Laptop', false, null, null], ['h_c', '未命名主机', true, ['z'], 1000]],
            { changed: true, snapshotOf: 'h_c', offline: [] }],
    ];
    const ignored = [
        ['not an object', 'snapshot'],
        ['an unknown type', { type: 'command', action: 'terminate' }],
        ['a snapshot without agents', { type: 'snapshot', hostId: 'h_c', agents: 'x' }],
        ['a snapshot without a host', { type: 'snapshot', agents: [] }],
        ['a host status whose online is text', { type: 'hostStatus', hostId: 'h_c', online: 'false' }],
        ['an offline status of a host never seen', { type: 'hostStatus', hostId: 'h_zz', online: false }],
        ['a host id over 64 characters', { type: 'hostStatus', hostId: 'h'.repeat(65), online: true }],
    ];
    const state = createLiveState();
    for (const [name, message, hosts, result] of steps) {
        await t.test(name, () => {
            assert.deepEqual(applyMessage(state, message, 5000), result);
            assert.deepEqual(view(state), hosts);
        });
    }
    const before = view(state);
    for (const [name, message] of ignored) {
        await t.test(`ignored: ${name}`, () => {
            assert.equal(applyMessage(state, message, 9000).changed, false);
            assert.deepEqual(view(state), before);
        });
    }
    await t.test('running count', () => {
        assert.equal(runningCount(state.hosts.get('h_c')), 1);
        assert.equal(runningCount(state.hosts.get('h_a')), 0);
    });
});

test('a command stays pending until a list shows it carried out', async (t) => {
    const { PendingCommands } = await web('pending');
    const running = (id) => ({ id, isRunning: true });
    const stopped = (id) => ({ id, isRunning: false });
    // [name, action, target, the host's next list, settled by it?]
    const cases = [
        ['quit, and the agent stopped', 'terminate', 'a', [stopped('a'), running('b')], true],
        ['quit, and the agent left the list', 'terminate', 'a', [running('b')], true],
        ['quit, and the agent still runs', 'terminate', 'a', [running('a')], false],
        ['launch, and it runs', 'launch', 'a', [running('a')], true],
        ['launch, and it does not run yet', 'launch', 'a', [stopped('a')], false],
        ['launch of an agent not in the list', 'launch', 'a', [running('b')], false],
        ['quit all, and nothing runs', 'terminateAll', undefined, [stopped('a'), stopped('b')], true],
        ['quit all, and one still runs', 'terminateAll', undefined, [stopped('a'), running('b')], false],
        ['bring to front: any newer list', 'activate', 'a', [running('a')], true],
        ['refresh: any newer list', 'refresh', undefined, [], true],
    ];
    for (const [name, action, target, list, settled] of cases) {
        await t.test(name, () => {
            const pending = new PendingCommands();
            pending.add('h', action, target, 1000);
            pending.add('other', action, target, 1000);
            const done = pending.settle('h', list, 2000);
            assert.equal(done.length, settled ? 1 : 0);
            assert.equal(pending.get('h', target) === undefined, settled);
            assert.ok(pending.get('other', target), 'another host’s command is untouched');
        });
    }

    await t.test('on time-out, quit and launch count as failed; front and refresh end quietly', () => {
        const pending = new PendingCommands();
        pending.add('h', 'terminate', 'a', 0);
        pending.add('h', 'launch', 'b', 0);
        pending.add('h', 'activate', 'c', 0);
        pending.add('h', 'refresh', undefined, 0);
        assert.equal(pending.nextDeadline(), 5000);
        assert.deepEqual(pending.expire(4999), []);
        assert.deepEqual(pending.expire(5000), []);
        assert.equal(pending.get('h', 'c'), undefined);
        assert.deepEqual(pending.expire(15000).map((i) => i.action), ['terminate']);
        assert.deepEqual(pending.expire(30000).map((i) => i.action), ['launch']);
        assert.equal(pending.nextDeadline(), Infinity);
    });

    await t.test('a host that goes offline drops its commands; unknown actions are not tracked', () => {
        const pending = new PendingCommands();
        pending.add('h', 'terminate', 'a', 0);
        pending.add('g', 'terminate', 'a', 0);
        assert.equal(pending.add('h', 'selfDestruct', 'a', 0), null);
        pending.dropHost('h');
        assert.equal(pending.get('h', 'a'), undefined);
        assert.ok(pending.get('g', 'a'));
    });
});

test('reconnection waits grow to 30 s, spread by a fifth either way', async (t) => {
    const { reconnectDelay, relaySocketUrl } = await web('connection');
    const bases = [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000];
    for (const [attempt, base] of bases.entries()) {
        await t.test(`attempt ${attempt}`, () => {
            assert.equal(reconnectDelay(attempt, () => 0.5), base);
            assert.equal(reconnectDelay(attempt, () => 0), base * 0.8);
            assert.equal(reconnectDelay(attempt, () => 0.999999), Math.round(base * 1.2 - base * 0.4 * 0.000001));
        });
    }
    await t.test('the socket address follows the page’s scheme and encodes the token', () => {
        assert.equal(relaySocketUrl({ protocol: 'http:', host: '127.0.0.1:8765' }, 'vlr_a+b/c='), 'ws://127.0.0.1:8765/relay?token=vlr_a%2Bb%2Fc%3D');
        assert.equal(relaySocketUrl({ protocol: 'https:', host: 'relay.example.com' }, 't&role=host'), 'wss://relay.example.com/relay?token=t%26role%3Dhost');
    });
});
