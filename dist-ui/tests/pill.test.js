'use strict';

const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit } = require('./harness');

const pages = useBrowser();

async function pillPage() {
  return pages.open('pill.html');
}

function shown(page) {
  return page.evaluate(() => {
    const pill = document.getElementById('pill');
    const badge = document.getElementById('badge');
    const text = document.getElementById('text');
    return {
      state: pill.dataset.state,
      mode: pill.dataset.mode,
      caption: text.textContent,
      userWords: text.getAttribute('translate') === 'no',
      hint: text.classList.contains('hint'),
      badge: getComputedStyle(badge).display === 'none' ? '' : badge.textContent,
      chips: [...document.querySelectorAll('#actions button')].map((b) => b.textContent),
      captionShown: getComputedStyle(document.querySelector('.caption')).display !== 'none',
    };
  });
}

async function send(page, ...objects) {
  for (const o of objects) await emit(page, 'pill', o);
}

const START = { state: 'listening', start: true, text: '', mode: 'dictate', locked: false, sounds: false, private: false };
const DONE = { state: 'done', words: 12, cost: 0.04, sounds: false, instruction: null, milestone: null, actions: [] };

// before: objects sent first; obj: the object under test; hide: ms until idle
// (0 at once, null never).
const STATES = [
  { name: 'start, dictation', obj: START, want: { state: 'listening', caption: 'Listening…', hint: true, badge: '' }, hide: null },
  {
    name: 'start, private Command Mode',
    obj: { ...START, mode: 'command', private: true, locked: true },
    want: { state: 'listening', caption: 'Say what to change…', badge: 'Private · Command', mode: 'command' },
    hide: null,
  },
  { name: 'start, hands-free', obj: { ...START, locked: true }, want: { badge: 'Hands-free', caption: 'Listening…' }, hide: null },
  {
    name: 'heard words',
    before: [START],
    obj: { state: 'listening', text: 'hello there' },
    want: { caption: 'hello there', userWords: true, hint: false },
    hide: null,
  },
  {
    name: 'text-less update keeps the words',
    before: [START, { state: 'listening', text: 'hello there' }],
    obj: { state: 'listening', locked: true, mode: 'dictate' },
    want: { caption: 'hello there', badge: 'Hands-free', userWords: true },
    hide: null,
  },
  {
    name: 'a new start shows the hint again',
    before: [START, { state: 'listening', text: 'hello there' }],
    obj: START,
    want: { caption: 'Listening…', hint: true, userWords: false },
    hide: null,
  },
  {
    name: 'switch to Command Mode',
    before: [START],
    obj: { state: 'listening', locked: false, mode: 'command' },
    want: { badge: 'Command', mode: 'command', caption: 'Listening…' },
    hide: null,
  },
  { name: 'thinking', before: [START], obj: { state: 'thinking', mode: 'dictate' }, want: { state: 'thinking', caption: 'Polishing…' }, hide: null },
  { name: 'thinking, Command Mode', obj: { state: 'thinking', mode: 'command' }, want: { caption: 'Editing…', badge: 'Command' }, hide: null },
  {
    name: 'thinking with an instruction',
    obj: { state: 'thinking', mode: 'dictate', instruction: 'make it formal' },
    want: { caption: 'Make it formal…', userWords: false },
    hide: null,
  },
  { name: 'done, tiny cost', obj: { ...DONE, cost: 0.004 }, want: { state: 'done', caption: '12 words · $0.0040', chips: [] }, hide: 1600 },
  { name: 'done, a cent', obj: { ...DONE, cost: 0.01 }, want: { caption: '12 words · $0.01' }, hide: 1600 },
  { name: 'done, cents', obj: { ...DONE, words: 3, cost: 0.25 }, want: { caption: '3 words · $0.25' }, hide: 1600 },
  {
    name: 'done, badge hidden',
    before: [{ ...START, locked: true }],
    obj: DONE,
    want: { badge: '' },
    hide: 1600,
  },
  {
    name: 'done with chips',
    obj: { ...DONE, actions: ['shorter', 'friendlier', 'formal', 'undo', 'mystery'] },
    want: { chips: ['Shorter', 'Friendlier', 'Formal', 'Original', 'mystery'], captionShown: false },
    hide: 5500,
  },
  { name: 'done with an instruction', obj: { ...DONE, instruction: 'as bullets' }, want: { caption: '✓ as bullets' }, hide: 1600 },
  {
    name: 'done with a milestone shows no chips',
    obj: { ...DONE, milestone: 10000, actions: ['shorter'] },
    want: { caption: '🎉 10,000 words dictated!', chips: [] },
    hide: 2800,
  },
  { name: 'toast', obj: { state: 'toast', text: '✓ Deleted' }, want: { state: 'toast', caption: '✓ Deleted' }, hide: 1600 },
  { name: 'error', obj: { state: 'error', text: 'No microphone.' }, want: { state: 'error', caption: 'No microphone.' }, hide: 3500 },
  { name: 'error without text', obj: { state: 'error', text: '' }, want: { caption: 'Something went wrong' }, hide: 3500 },
  {
    name: 'error hides the badge',
    before: [{ ...START, private: true }],
    obj: { state: 'error', text: 'x' },
    want: { badge: '' },
    hide: 3500,
  },
  { name: 'idle', before: [START], obj: { state: 'idle' }, want: { state: 'idle', mode: '' }, hide: 0 },
  { name: 'unknown state word', before: [{ ...START, mode: 'command' }], obj: { state: 'sparkle' }, want: { state: 'idle', mode: '' }, hide: 0 },
];

test('each pill state shows its caption, badge and chips and returns to idle on time', async () => {
  for (const c of STATES) {
    const page = await pillPage();
    await send(page, ...(c.before || []), c.obj);
    const got = await shown(page);
    for (const [key, value] of Object.entries(c.want)) {
      assert.deepEqual(got[key], value, `${c.name}: ${key}`);
    }
    if (c.hide === null) {
      await page.clock.runFor(60000);
      assert.equal((await shown(page)).state, got.state, `${c.name}: stays`);
    } else if (c.hide === 0) {
      assert.equal(got.state, 'idle', `${c.name}: idle at once`);
    } else {
      await page.clock.runFor(c.hide - 1);
      assert.equal((await shown(page)).state, got.state, `${c.name}: still shown before ${c.hide} ms`);
      await page.clock.runFor(1);
      assert.equal((await shown(page)).state, 'idle', `${c.name}: idle after ${c.hide} ms`);
    }
    await pages.closeLast();
  }
});

test('a new state cancels the pending hide, so a late timer never hides it', async () => {
  const page = await pillPage();
  await send(page, { state: 'toast', text: 'one' });
  await page.clock.runFor(1000);
  await send(page, START);
  await page.clock.runFor(5000);
  assert.equal((await shown(page)).state, 'listening');
  await send(page, { ...DONE, actions: ['shorter'] });
  await page.clock.runFor(1000);
  await send(page, { state: 'toast', text: 'two' });
  await page.clock.runFor(1599);
  assert.equal((await shown(page)).caption, 'two');
  await page.clock.runFor(1);
  assert.equal((await shown(page)).state, 'idle');
});

test('clicking a chip removes every chip and sends the quick action', async () => {
  const page = await pillPage();
  await send(page, { ...DONE, actions: ['shorter', 'undo'] });
  await page.click('#actions button:nth-child(2)');
  assert.deepEqual((await shown(page)).chips, []);
  assert.deepEqual((await bridgeState(page)).calls, [{ name: 'quick_action', args: { action: 'undo' } }]);
});

test('the level meter follows the level only while listening', async () => {
  const page = await pillPage();
  const level = () => page.evaluate(() => document.getElementById('pill').style.getPropertyValue('--level'));
  await send(page, START);
  await emit(page, 'level', 0.42317);
  assert.equal(await level(), '0.423');
  await send(page, { state: 'thinking', mode: 'dictate' });
  await emit(page, 'level', 0.9);
  assert.equal(await level(), '0.423');
  await send(page, START);
  assert.equal(await level(), '0');
});

const MEETING = { state: 'meeting', id: 1700000000123, kind: 'detected', title: null, app: 'Zoom' };

test('a meeting prompt opens from the dot and shows title, app and kind', async () => {
  const page = await pillPage();
  const title = 'Weekly <img src=x onerror="window.hacked=1"> sync';
  await send(page, { ...MEETING, kind: 'starting', title, app: null });
  const collapsed = () => page.evaluate(() => document.getElementById('pill').classList.contains('collapsed'));
  let got = await shown(page);
  assert.equal(got.state, 'meeting');
  assert.equal(got.caption, title + ' · Starting now');
  assert.equal(got.badge, 'Meeting starting');
  const bold = await page.evaluate(() => {
    const b = document.querySelector('#text b');
    return { text: b.textContent, translate: b.getAttribute('translate'), images: document.querySelectorAll('#text img').length };
  });
  assert.deepEqual(bold, { text: title, translate: 'no', images: 0 });
  assert.equal(await collapsed(), true);
  await page.clock.runFor(449);
  assert.equal(await collapsed(), true);
  await page.clock.runFor(1);
  assert.equal(await collapsed(), false);

  // A second prompt replaces the first without the dot, and without a dismiss.
  await send(page, { ...MEETING, id: 2 });
  got = await shown(page);
  assert.equal(got.caption, 'On Zoom');
  assert.equal(got.badge, 'Meeting detected');
  assert.equal(await collapsed(), false);
  await page.clock.runFor(60000);
  assert.equal((await shown(page)).state, 'meeting');
  assert.deepEqual((await bridgeState(page)).calls, []);
});

// Each sequence: objects sent, clicks made, then what the pill shows and
// which meeting commands went out.
const MEETING_SEQUENCES = [
  {
    name: 'refused while listening',
    steps: [START, { state: 'listening', text: 'so anyway' }, MEETING],
    want: { state: 'listening', caption: 'so anyway' },
    calls: [{ name: 'meeting_dismiss', args: { id: MEETING.id } }],
  },
  {
    name: 'refused while thinking',
    steps: [{ state: 'thinking', mode: 'dictate' }, MEETING],
    want: { state: 'thinking' },
    calls: [{ name: 'meeting_dismiss', args: { id: MEETING.id } }],
  },
  {
    name: 'meeting-end for another id changes nothing',
    steps: [MEETING, { state: 'meeting-end', id: 99 }],
    want: { state: 'meeting', caption: 'On Zoom' },
    calls: [],
  },
  {
    name: 'meeting-end for the shown id goes idle without a dismiss',
    steps: [MEETING, { state: 'meeting-end', id: MEETING.id }, { state: 'toast', text: 'later' }],
    want: { state: 'toast' },
    calls: [],
  },
  {
    name: 'superseded by a toast',
    steps: [MEETING, { state: 'toast', text: 'Copied your last dictation' }],
    want: { state: 'toast', caption: 'Copied your last dictation', badge: '' },
    calls: [{ name: 'meeting_dismiss', args: { id: MEETING.id } }],
  },
  {
    name: 'superseded by a dictation start',
    steps: [MEETING, START],
    want: { state: 'listening', badge: '' },
    calls: [{ name: 'meeting_dismiss', args: { id: MEETING.id } }],
  },
  {
    name: 'Take notes',
    steps: [MEETING, '#meet-take', { state: 'toast', text: 'x' }],
    want: { state: 'toast' },
    calls: [{ name: 'meeting_take', args: { id: MEETING.id } }],
  },
  {
    name: 'Not now',
    steps: [MEETING, '#meet-close'],
    want: { state: 'idle' },
    calls: [{ name: 'meeting_dismiss', args: { id: MEETING.id } }],
  },
];

test('meeting prompt sequences send the right commands', async () => {
  for (const c of MEETING_SEQUENCES) {
    const page = await pillPage();
    for (const step of c.steps) {
      if (typeof step === 'string') {
        await page.clock.runFor(500);
        await page.click(step);
      } else await send(page, step);
    }
    const got = await shown(page);
    for (const [key, value] of Object.entries(c.want)) assert.deepEqual(got[key], value, `${c.name}: ${key}`);
    assert.deepEqual((await bridgeState(page)).calls, c.calls, `${c.name}: calls`);
    await pages.closeLast();
  }
});

test('a failing dismiss is ignored', async () => {
  const page = await pages.open('pill.html', { answers: { meeting_dismiss: [{ reject: 'Nope.' }] } });
  await send(page, MEETING, { state: 'toast', text: 'after' });
  assert.equal((await shown(page)).caption, 'after');
});

test('chimes: a rising pair on start, a falling pair when done, then the output is suspended', async () => {
  const page = await pillPage();
  const audio = () => page.evaluate(() => window.__audio);
  await send(page, START, { ...DONE, sounds: false });
  assert.deepEqual(await audio(), [], 'no sound when sounds are off');

  await send(page, { ...START, sounds: true });
  await page.clock.runFor(300);
  await send(page, { ...DONE, sounds: true });
  const log = await audio();
  const notes = log.filter((e) => e.op === 'note');
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  const want = [
    [660, 0],
    [880, 0.06],
    [880, 0],
    [660, 0.06],
  ];
  assert.equal(notes.length, want.length);
  notes.forEach((n, i) => {
    const [frequency, offset] = want[i];
    const at = 10 + offset;
    assert.equal(n.type, 'sine');
    assert.equal(n.frequency, frequency);
    assert.ok(near(n.start, at) && near(n.stop, at + 0.2), `note ${i} runs 200 ms from its offset`);
    assert.ok(n.toSpeakers, `note ${i} reaches the output through its gain`);
    const [set, rise, fall] = n.gain;
    assert.deepEqual([set[0], set[1]], ['set', 0]);
    assert.ok(near(set[2], at));
    assert.deepEqual([rise[0], rise[1]], ['linear', 0.12]);
    assert.ok(near(rise[2], at + 0.01));
    assert.deepEqual([fall[0], fall[1]], ['exp', 0.001]);
    assert.ok(near(fall[2], at + 0.18));
  });
  assert.equal(log.filter((e) => e.op === 'create').length, 1, 'one audio context');

  const suspends = async () => (await audio()).filter((e) => e.op === 'suspend').length;
  await page.clock.runFor(499);
  assert.equal(await suspends(), 0, 'the first idle timer was replaced by the second chime');
  await page.clock.runFor(1);
  assert.equal(await suspends(), 1);
});

test('the page reloads when another window changes the UI language', async () => {
  const page = await pillPage();
  let loads = 0;
  page.on('load', () => loads++);
  // The page's own storage handler runs before this one, and a reload that it
  // starts shows at once as a navigation of type "reload".
  await page.evaluate(() => {
    window.seen = [];
    navigation.addEventListener('navigate', (e) => window.seen.push('navigate ' + e.navigationType));
    addEventListener('storage', (e) => window.seen.push('storage ' + e.key));
  });
  const other = await page.context().newPage();
  await other.goto(page.url());
  await other.evaluate(() => localStorage.setItem('perks-hidden', '1'));
  await page.waitForFunction(() => window.seen.length > 0);
  assert.deepEqual(await page.evaluate(() => window.seen), ['storage perks-hidden'], 'another key does not reload');
  const reloaded = page.waitForEvent('load');
  await other.evaluate(() => localStorage.setItem('ui-language', 'de'));
  await reloaded;
  assert.equal(loads, 1);
  await other.close();
});
