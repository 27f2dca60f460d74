'use strict';

// Home's history on a fixed clock (2026-03-02 09:00:01 UTC), en-US.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, backEnd } = require('./harness');

const pages = useBrowser();
const NOW = Date.parse('2026-03-02T09:00:01Z');

const STATE = backEnd({
  settings: { onboarded: true, history_hours: 24 },
});

const item = (secondsAgo, extra = {}) => ({
  at: NOW - secondsAgo * 1000,
  app: 'firefox',
  text: 'said ' + secondsAgo,
  raw: '',
  kind: 'dictation',
  words: 12,
  cost: 0.0021,
  ...extra,
});

async function open(history, settings = {}, answers = {}) {
  const page = await pages.open('index.html', {
    answers: { get_state: [{ resolve: { ...STATE, history, settings: { ...STATE.settings, ...settings } } }], ...answers },
  });
  await page.clock.runFor(1);
  return page;
}

const listed = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#history-list > *')].map((n) =>
      n.classList.contains('history-item')
        ? [n.querySelector('.when').textContent, n.querySelector('.said').textContent, n.querySelector('.details').textContent]
        : n.textContent
    )
  );
const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name);

test('relative times, day headings and details', async () => {
  const page = await open([
    item(59),
    item(60, { app: 'Google Chrome (Gmail)', kind: 'command', raw: 'make it shorter', text: 'Short.' }),
    item(3599, { app: 'unknown', words: 1, cost: 0 }),
    item(3600),
    item(21599),
    item(21600, { app: 'slack' }),
    item(9 * 3600 + 2),
  ]);
  assert.deepEqual(await listed(page), [
    'Today',
    ['just now', 'said 59', 'Firefox · 12 words · $0.0021'],
    ['1 min ago', 'Short.', 'Command · Gmail · 12 words · $0.0021 Show instruction'],
    ['59 min ago', 'said 3599', '1 words · $0.00'],
    ['1 hr ago', 'said 3600', 'Firefox · 12 words · $0.0021'],
    ['5 hr ago', 'said 21599', 'Firefox · 12 words · $0.0021'],
    ['3:00 AM', 'said 21600', 'Slack · 12 words · $0.0021'],
    'Yesterday',
    ['11:59 PM', 'said 32402', 'Firefox · 12 words · $0.0021'],
  ]);
  const avatars = await page.evaluate(() => [...document.querySelectorAll('.avatar')].map((a) => a.textContent));
  assert.deepEqual(avatars, ['F', 'G', '?', 'F', 'F', 'S', 'F']);
  await page.click('text=Show instruction');
  assert.equal(await page.evaluate(() => document.querySelector('.original:not([hidden])').textContent), 'make it shorter');
  await page.click('.details >> text=Hide');
  assert.equal(await page.locator('.original:not([hidden])').count(), 0);
  assert.equal(await page.locator('text=Show instruction').count(), 1);
});

test('the cut-off, privacy and the empty states', async () => {
  const cases = [
    { settings: { history_hours: 1 }, history: [item(3599), item(3601)], texts: ['said 3599'] },
    { settings: { history_hours: 0 }, history: [item(86399), item(86401)], texts: ['said 86399'] },
    { settings: { privacy: true }, history: [item(1)], empty: 'History is offDictations aren\'t saved on this PC. Change this in Settings.' },
    { settings: { history_hours: 1 }, history: [], empty: 'Nothing here yetWhat you dictate stays here for an hour, so you never lose a word.' },
    { settings: {}, history: [item(90000)], empty: 'Nothing here yetWhat you dictate stays here for 24 hours, so you never lose a word.' },
  ];
  for (const c of cases) {
    const page = await open(c.history, c.settings);
    const got = await page.evaluate(() => ({
      texts: [...document.querySelectorAll('.said')].map((s) => s.textContent),
      empty: document.querySelector('#history-list .empty') && document.querySelector('#history-list .empty').textContent,
      clear: !document.getElementById('history-clear').hidden,
      search: !document.getElementById('history-search').hidden,
      kept: state.history.length,
    }));
    assert.deepEqual(got.texts, c.texts || [], JSON.stringify(c.settings));
    assert.equal(got.empty, c.empty || null);
    assert.equal(got.clear, !c.empty);
    assert.equal(got.search, !c.empty);
    assert.equal(got.kept, (c.texts || []).length, 'older items leave the page');
    await pages.closeLast();
  }
});

test('search looks in the text and the original; a new item comes in front', async () => {
  const page = await open([item(10, { text: 'Lunch at noon', raw: 'um lunch at like noon' }), item(20, { text: 'Call Ana' })]);
  await page.fill('#history-search', '  LIKE ');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.said')].map((s) => s.textContent)), ['Lunch at noon']);
  await page.fill('#history-search', 'zebra');
  assert.equal(await page.textContent('#history-list .empty'), 'No matchesNothing in your history mentions “zebra”.');
  await page.fill('#history-search', '');
  await emit(page, 'history-item', item(0, { text: 'Fresh' }));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.said')].map((s) => s.textContent)), [
    'Fresh',
    'Lunch at noon',
    'Call Ana',
  ]);
});

test('delete removes every item with that time; a failed delete keeps it', async () => {
  const twin = item(30);
  const page = await open([item(10), twin, { ...twin, text: 'twin' }], {}, {
    delete_history: [{ reject: 'The disk is full.' }, { resolve: null }],
  });
  const del = (i) => page.evaluate((n) => document.querySelectorAll('.history-item button[title="Delete"]')[n].click(), i);
  await del(1);
  await page.clock.runFor(1);
  assert.equal(await page.locator('.history-item').count(), 3);
  assert.equal(await page.textContent('#toast'), 'The disk is full.');
  await del(1);
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.said')].map((s) => s.textContent)), ['said 10']);
  assert.deepEqual((await calls(page, 'delete_history')).map((c) => c.args), [{ at: twin.at }, { at: twin.at }]);
});

test('Clear needs a second press within 3 s', async () => {
  const page = await open([item(10), item(20)]);
  const clear = () => page.evaluate(() => document.getElementById('history-clear').click());
  const label = () => page.textContent('#history-clear');
  await clear();
  assert.equal(await label(), 'Click again to clear all');
  await page.clock.runFor(2999);
  assert.equal(await label(), 'Click again to clear all');
  await page.clock.runFor(1);
  assert.equal(await label(), 'Clear');
  assert.equal((await calls(page, 'delete_history')).length, 0, 'one press left for 3 s deletes nothing');

  await clear();
  await page.clock.runFor(2999);
  await clear();
  await page.clock.runFor(1);
  assert.deepEqual((await calls(page, 'delete_history')).map((c) => c.args), [{ at: null }]);
  assert.equal(await label(), 'Clear');
  assert.equal(await page.evaluate(() => state.history.length), 0);
  assert.equal(await page.isHidden('#history-clear'), true);
});

test('copy puts the delivered text on the clipboard', async () => {
  const page = await open([item(10, { text: 'Copy me\nplease' })]);
  await page.evaluate(() => {
    window.copied = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => (window.copied.push(t), Promise.resolve()) } });
  });
  await page.evaluate(() => document.querySelector('.history-item button[title="Copy"]').click());
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.copied), ['Copy me\nplease']);
  assert.equal(await page.textContent('#toast'), 'Copied');
});
