'use strict';

const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, backEnd } = require('./harness');

const pages = useBrowser();

const STATE = backEnd({
  settings: { onboarded: true, vocabulary: ['Tovin'], sounds: true },
  usage: { words: 10 },
  history: [{ at: Date.parse('2026-03-02T08:30:00Z'), text: 'older' }],
});

async function mainPage(setup = {}) {
  const answers = { get_state: [{ resolve: STATE }], ...setup.answers };
  return pages.open('index.html', { ...setup, answers });
}

const getStateCalls = async (page) => (await bridgeState(page)).calls.filter((c) => c.name === 'get_state').length;
const toastShown = (page) =>
  page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') ? t.textContent : null;
  });

test('boot retries get_state after 200 and 400 ms, then takes its answer', async () => {
  const page = await mainPage({
    answers: { get_state: [{ reject: 'Starting up.' }, { reject: 'Starting up.' }, { resolve: { ...STATE, updateReady: '0.3.0' } }] },
  });
  assert.equal(await getStateCalls(page), 1);
  await page.clock.runFor(199);
  assert.equal(await getStateCalls(page), 1);
  await page.clock.runFor(1);
  assert.equal(await getStateCalls(page), 2);
  await page.clock.runFor(399);
  assert.equal(await getStateCalls(page), 2);
  await page.clock.runFor(1);
  assert.equal(await getStateCalls(page), 3);
  assert.equal(await page.evaluate(() => state.version), '0.2.24');
  const update = await page.evaluate(() => {
    const b = document.getElementById('update-btn');
    return { hidden: b.hidden, text: b.textContent };
  });
  assert.deepEqual(update, { hidden: false, text: 'Update to 0.3.0 · Restart' });
  assert.equal(await toastShown(page), null);
});

test('six failed get_state calls end in a toast and leave the state as it was', async () => {
  const page = await mainPage({ answers: { get_state: [{ reject: 'The service is down.' }] } });
  for (const [wait, calls] of [[200, 2], [400, 3], [600, 4], [800, 5]]) {
    await page.clock.runFor(wait - 1);
    assert.equal(await getStateCalls(page), calls - 1);
    await page.clock.runFor(1);
    assert.equal(await getStateCalls(page), calls);
  }
  await page.clock.runFor(999);
  assert.equal(await toastShown(page), null);
  await page.clock.runFor(1);
  assert.equal(await getStateCalls(page), 6);
  assert.equal(await toastShown(page), "Couldn't load your settings: The service is down.");
  await page.clock.runFor(10000);
  assert.equal(await getStateCalls(page), 6);
  assert.deepEqual(await page.evaluate(() => state), {
    settings: {},
    usage: {},
    history: [],
    keys: {},
    launchAtLogin: false,
  });
});

test('money, keyName, sortKeys and prettyApp', async () => {
  const page = await mainPage();
  const got = await page.evaluate(() => ({
    money: [0, null, undefined, NaN, 0.004, 0.01, 12.5, -0.5, 0.0042, 1234.567].map(money),
    names: [8, 13, 17, 65, 48, 96, 105, 112, 124, 135, 220, 37, 4, 300, 255].map(keyName),
    sorted: sortKeys([65, 91, 18, 16, 17, 66]),
    combo: comboEl([91, 17, 65]).textContent,
    apps: ['Google Chrome (Gmail)', 'slack.exe', 'SLACK.EXE', 'unknown', '', 'msedge', 'Ms-Teams.exe', 'obsidian', 'Foo (Bar) baz', 'Code'].map(
      prettyApp
    ),
  }));
  assert.deepEqual(got.money, ['$0.00', '$0.00', '$0.00', '$0.00', '$0.0040', '$0.01', '$12.50', '$-0.5000', '$0.0042', '$1234.57']);
  assert.deepEqual(got.names, [
    'Backspace', 'Enter', 'Ctrl', 'A', '0', 'Num 0', 'Num 9', 'F1', 'F13', 'F24', '\\', '←', 'Middle click', 'Key 300', 'Key 255',
  ]);
  assert.deepEqual(got.sorted, [17, 16, 18, 91, 65, 66]);
  assert.equal(got.combo, 'Ctrl+Win+A');
  assert.deepEqual(got.apps, ['Gmail', 'Slack', 'Slack', '', '', 'Edge', 'Teams', 'Obsidian', 'Foo (Bar) baz', 'VS Code']);
});

test('on macOS the keys, their order and the wording change, but not the user\'s own text', async () => {
  const page = await mainPage({ query: '?mac-preview' });
  const got = await page.evaluate(async () => {
    const mine = el('p', { translate: false, text: 'my PC' });
    const theirs = el('p', { text: 'Keep it on this PC, not a PCB or UPC, with Ctrl + Win + Alt.' });
    const later = el('p', { translate: false });
    document.getElementById('view-home').append(mine, theirs, later);
    later.textContent = 'PCs at home';
    const field = el('input', { placeholder: 'Your PCs' });
    document.body.append(field);
    await new Promise((r) => queueMicrotask(r));
    return {
      mac: document.documentElement.classList.contains('mac'),
      combo: [...comboEl([91, 17, 65]).querySelectorAll('kbd')].map((k) => k.textContent),
      sorted: sortKeys([91, 16, 18, 17, 255]),
      names: [8, 13, 46, 255].map(keyName),
      mine: mine.textContent,
      theirs: theirs.textContent,
      later: later.textContent,
      placeholder: field.placeholder,
    };
  });
  assert.deepEqual(got, {
    mac: true,
    combo: ['⌃ Control', '⌘ Command', 'A'],
    sorted: [255, 17, 18, 16, 91],
    names: ['Delete', 'Return', '⌦ Delete', 'Fn'],
    mine: 'my PC',
    theirs: 'Keep it on this Mac, not a PCB or UPC, with Control + Option + Command.',
    later: 'PCs at home',
    placeholder: 'Your Macs',
  });
});

test('a second toast replaces the first and stays a full 2,200 ms', async () => {
  const page = await mainPage();
  await page.evaluate(() => toast('first'));
  await page.clock.runFor(1500);
  await page.evaluate(() => toast('second'));
  await page.clock.runFor(2199);
  assert.equal(await toastShown(page), 'second');
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), null);
});

const EVENTS = [
  'history-item', 'history-pruned', 'usage', 'milestone', 'settings-changed', 'balance', 'update-ready',
  'shortcut-captured', 'model-progress', 'notes-line', 'notes-audio', 'notes-interrupted', 'notes-import-reading',
  'notes-import-progress', 'notes-import-writing', 'notes-import-done', 'notes-synced', 'meeting-take',
];

test('the page subscribes to every back-end event and keeps its state from them', async () => {
  const page = await mainPage({
    answers: {
      get_state: [
        { resolve: STATE },
        { resolve: { ...STATE, settings: { vocabulary: ['Tovin', 'Zeta'], sounds: false }, styleRules: [{ key: 'k' }] } },
      ],
    },
  });
  assert.deepEqual((await page.evaluate(() => window.__bridge.listened)).sort(), [...EVENTS].sort());
  await page.evaluate(() => {
    window.drawn = [];
    for (const name of ['history', 'stats', 'words', 'styleRules']) renderers[name] = () => window.drawn.push(name);
  });
  await emit(page, 'history-item', { text: 'newest' });
  await emit(page, 'usage', { words: 99 });
  await emit(page, 'update-ready', '0.2.25');
  await emit(page, 'milestone', 10000);
  await emit(page, 'settings-changed', null);
  await page.clock.runFor(1);
  const got = await page.evaluate(() => ({
    history: state.history.map((h) => h.text),
    usage: state.usage,
    settings: state.settings,
    styleRules: state.styleRules,
    drawn: window.drawn,
    update: document.getElementById('update-btn').textContent,
  }));
  assert.deepEqual(got.history, ['newest', 'older']);
  assert.deepEqual(got.usage, { words: 99 });
  assert.deepEqual(got.settings, { onboarded: true, vocabulary: ['Tovin', 'Zeta'], sounds: true }, 'only the vocabulary is taken');
  assert.deepEqual(got.styleRules, [{ key: 'k' }]);
  assert.deepEqual(got.drawn, ['history', 'stats', 'words', 'styleRules']);
  assert.equal(got.update, 'Update to 0.2.25 · Restart');
  assert.equal(await toastShown(page), '🎉 10,000 words dictated!');
});

test('navigation shows one view and marks its button', async () => {
  const page = await mainPage();
  const shownViews = () =>
    page.evaluate(() => ({
      visible: $$('main > .view').filter((v) => !v.hidden).map((v) => v.id),
      active: $$('.sidebar .nav.active').map((b) => b.dataset.view),
    }));
  assert.deepEqual(await shownViews(), { visible: ['view-home'], active: ['home'] });
  for (const view of ['dictionary', 'workspace', 'settings', 'home']) {
    await page.click(`.sidebar .nav[data-view="${view}"]`);
    assert.deepEqual(await shownViews(), { visible: ['view-' + view], active: [view] });
  }
});

test('saveSettings merges, sends the whole record and keeps it when saving fails', async () => {
  const page = await mainPage({ answers: { save_settings: [{ reject: 'Disk full.' }] } });
  await page.evaluate(() => saveSettings({ sounds: false, language: 'de' }));
  const sent = (await bridgeState(page)).calls.filter((c) => c.name === 'save_settings');
  const record = { onboarded: true, vocabulary: ['Tovin'], sounds: false, language: 'de' };
  assert.deepEqual(sent, [{ name: 'save_settings', args: { settings: record } }]);
  assert.deepEqual(await page.evaluate(() => state.settings), record);
  assert.equal(await toastShown(page), "Couldn't save: Disk full.");
});

test('the update button installs, and a refusal shows as a toast', async () => {
  const page = await mainPage({
    answers: { get_state: [{ resolve: { ...STATE, updateReady: '0.3.0' } }], install_update: [{ reject: 'Finish your dictation first.' }] },
  });
  await page.click('#update-btn');
  assert.deepEqual((await bridgeState(page)).calls.filter((c) => c.name === 'install_update'), [{ name: 'install_update', args: {} }]);
  assert.equal(await toastShown(page), 'Finish your dictation first.');
  assert.equal(await page.evaluate(() => document.getElementById('update-btn').hidden), false);
});

test('ask resolves with the closing button\'s value, or empty for Esc and a button without one', async () => {
  const page = await mainPage();
  await page.evaluate(() => {
    const form = $('#cancel-dialog form');
    form.append(el('button', { value: 'yes', id: 'yes-btn', text: 'Yes' }), el('button', { id: 'bare-btn', text: 'Bare' }));
  });
  const cases = [
    ['#yes-btn', 'yes'],
    ['#bare-btn', ''],
    ['Escape', ''],
  ];
  for (const [action, want] of cases) {
    await page.evaluate(() => {
      window.answer = ask($('#cancel-dialog'));
    });
    if (action === 'Escape') await page.keyboard.press('Escape');
    else await page.click(action);
    assert.equal(await page.evaluate(() => window.answer), want, action);
    assert.equal(await page.evaluate(() => $('#cancel-dialog').open), false, `${action} closes the sheet`);
  }
});
