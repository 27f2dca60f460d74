'use strict';

// The hosting bar and "Coming up" on the Notes page, notes started from the
// pill's meeting prompt, and the Settings view's Meetings group.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, backEnd } = require('./harness');

const pages = useBrowser();

// The fake clock stands just after 2026-03-02 09:00:01 UTC, a Monday.
const MIN = 60000;

async function mainPage(answers = {}, settings = {}) {
  const page = await pages.open('index.html', {
    answers: { get_state: [{ resolve: backEnd({ settings: { onboarded: true, ...settings } }) }], ...answers },
  });
  await page.clock.runFor(1);
  return page;
}

const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name).map((c) => c.args);
const toastShown = (page) =>
  page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') ? t.textContent : null;
  });
const answer = (page, name, list) => page.evaluate(([n, l]) => (window.__bridge.answers[n] = l), [name, list]);
// Stand-ins for the Notes page's routines, recording how they are called.
const fakeNotesPage = (page) =>
  page.evaluate(() => {
    window.notesCalls = [];
    views.renderNotesView = () => window.notesCalls.push(['renderNotesView']);
    views.startNotes = (kind, event) => window.notesCalls.push(['startNotes', kind, event === undefined ? 'none' : event]);
    views.exportAll = () => window.notesCalls.push(['exportAll']);
  });
const notesCalls = (page) => page.evaluate(() => window.notesCalls);

const bar = (page) =>
  page.evaluate(() => ({
    hidden: $('#hosting-bar').hidden,
    warn: $('#hosting-bar').classList.contains('warn'),
    bold: $('#hosting-text b') && $('#hosting-text b').textContent,
    text: $('#hosting-text').textContent,
    button: $('#hosting-go').textContent,
    exportShown: !$('#hosting-export').hidden,
  }));

test('the hosting bar follows the status, by the first matching row', async () => {
  const page = await mainPage();
  await page.click('.sidebar .nav[data-view="notes"]');
  const cases = [
    {
      status: { available: true, status: 'off', cancelAtPeriodEnd: false, periodEnd: null, deleteAfter: null },
      bold: 'Keep every meeting, on every device.',
      text: 'Keep every meeting, on every device. Meeting hosting is $5 a month from your credit.',
      button: 'Turn on',
      active: false,
    },
    {
      status: { available: true, status: 'active', cancelAtPeriodEnd: false, periodEnd: '2026-04-01T12:00:00Z' },
      bold: 'Meeting hosting is on.',
      text: 'Meeting hosting is on. Every meeting is kept and synced. Renews Apr 1 for $5 from your credit.',
      button: 'Cancel hosting',
      active: true,
    },
    {
      status: { available: true, status: 'active', cancelAtPeriodEnd: true, periodEnd: Date.parse('2026-04-01T12:00:00Z') },
      bold: 'Hosting ends Apr 1.',
      text: "Hosting ends Apr 1. You'll then have 30 days to export your meetings.",
      button: 'Keep hosting',
      active: true,
    },
    {
      status: { available: true, status: 'ended', cancelAtPeriodEnd: false, periodEnd: null, deleteAfter: '2026-05-01T12:00:00Z' },
      bold: 'Hosting has ended.',
      text: 'Hosting has ended. Your hosted meetings are deleted on May 1. Export them before then.',
      button: 'Turn back on',
      warn: true,
      active: false,
    },
  ];
  for (const c of cases) {
    await answer(page, 'hosting_status', [{ resolve: c.status }]);
    await page.evaluate(() => views.renderHosting());
    assert.deepEqual(
      await bar(page),
      { hidden: false, warn: !!c.warn, bold: c.bold, text: c.text, button: c.button, exportShown: !!c.warn },
      c.status.status
    );
    assert.equal(await page.evaluate(() => state.settings.hosting_active), c.active);
  }
  assert.equal((await calls(page, 'notes_sync')).length, 1, 'one sync per page load, and none while hosting is off');

  for (const hidden of [[{ resolve: { available: false, status: 'ended', deleteAfter: '2026-05-01' } }], [{ reject: 'Sign in first.' }]]) {
    await answer(page, 'hosting_status', hidden);
    await page.evaluate(() => views.renderHosting());
    assert.equal((await bar(page)).hidden, true);
  }
  assert.equal(await page.evaluate(() => hosting), null, 'a failed read forgets the status');

  await fakeNotesPage(page);
  await answer(page, 'hosting_status', [{ resolve: cases[3].status }]);
  await page.evaluate(() => views.renderHosting());
  await page.click('#hosting-export');
  assert.deepEqual(await notesCalls(page), [['exportAll']]);
});

test('turning hosting on goes through its dialog; each action allows one more sync', async () => {
  const off = { available: true, status: 'off' };
  const on = { available: true, status: 'active', cancelAtPeriodEnd: false, periodEnd: '2026-04-01T12:00:00Z' };
  const ending = { ...on, cancelAtPeriodEnd: true };
  const page = await mainPage({ hosting_status: [{ resolve: off }] });
  await page.click('.sidebar .nav[data-view="notes"]');
  await page.evaluate(() => views.renderHosting());
  const before = (await calls(page, 'hosting_status')).length;

  await page.click('#hosting-go');
  assert.equal(await page.evaluate(() => $('#hosting-dialog').open), true);
  await page.click('#hosting-dialog button:has-text("Not now")');
  assert.deepEqual(await calls(page, 'hosting_action'), []);
  await page.click('#hosting-go');
  await page.keyboard.press('Escape');
  assert.deepEqual(await calls(page, 'hosting_action'), []);

  await answer(page, 'hosting_action', [{ resolve: on }]);
  await answer(page, 'hosting_status', [{ resolve: on }]);
  await page.click('#hosting-go');
  await page.click('#hosting-dialog button[value="go"]');
  assert.deepEqual(await calls(page, 'hosting_action'), [{ action: 'start' }]);
  assert.equal(await toastShown(page), 'Meeting hosting is on');
  assert.equal((await bar(page)).button, 'Cancel hosting');
  assert.equal((await calls(page, 'notes_sync')).length, 1);

  await answer(page, 'hosting_action', [{ resolve: ending }]);
  await answer(page, 'hosting_status', [{ resolve: ending }]);
  await page.click('#hosting-go');
  assert.deepEqual((await calls(page, 'hosting_action')).at(-1), { action: 'cancel' });
  assert.equal(await toastShown(page), 'Hosting ends Apr 1');
  assert.equal((await bar(page)).button, 'Keep hosting');
  assert.equal((await calls(page, 'notes_sync')).length, 2);

  await answer(page, 'hosting_action', [{ reject: 'Hosting isn\'t ending.' }]);
  await page.click('#hosting-go');
  assert.deepEqual((await calls(page, 'hosting_action')).at(-1), { action: 'resume' });
  assert.equal(await toastShown(page), "Hosting isn't ending.");
  assert.equal((await calls(page, 'hosting_status')).length, before + 3, 'the bar is read anew after every action');
});

const CONNECTED = {
  google: { available: true, connected: true, email: 'me@gmail.test' },
  microsoft: { available: true, connected: false, email: null },
  icloud: { available: true, connected: false, email: null },
};
const person = (name, email) => ({ name, email });
const meetings = (NOW) => [
  { title: 'Standup', start: NOW + 5 * MIN, end: NOW + 35 * MIN, attendees: [], join_url: 'https://meet.google.com/abc-defg-hij' },
  {
    title: 'Design review',
    start: NOW + 5 * MIN + 1,
    end: NOW + 65 * MIN,
    attendees: [person('Ann Lee', 'ann@x.test'), person('Bo', 'bo@x.test'), person('Cy', 'cy@x.test'), person('Di', 'di@x.test')],
  },
  { title: 'Ended just now', start: NOW - 20 * MIN, end: NOW, attendees: [person('', 'dana.k@example.org')] },
  {
    title: 'Planning',
    start: Date.parse('2026-03-03T10:00:00Z'),
    end: Date.parse('2026-03-03T11:00:00Z'),
    attendees: [person('Ann Lee', 'ann@x.test'), person('', 'bo@x.test'), person('Cy', 'cy@x.test')],
  },
  { title: 'Fifth', start: Date.parse('2026-03-03T12:00:00Z'), end: Date.parse('2026-03-03T13:00:00Z'), attendees: [] },
  { title: 'Sixth', start: Date.parse('2026-03-03T14:00:00Z'), end: Date.parse('2026-03-03T15:00:00Z'), attendees: [] },
];

const upcoming = (page) =>
  page.evaluate(() => ({
    hidden: $('#upcoming').hidden,
    cards: $$('#upcoming-list .upcoming-card').map((c) => ({
      time: $('.upcoming-time', c).textContent.replace(/\s/g, ' '),
      title: $('strong', c).textContent,
      who: $('small', c).textContent,
      buttons: $$('button', c).map((b) => b.textContent + (b.classList.contains('primary') ? '*' : '')),
      live: c.classList.contains('live'),
    })),
  }));

test('"Coming up": the first four meetings, live from five minutes before the start until the end', async () => {
  const page = await mainPage({ calendar_status: [{ resolve: CONNECTED }] });
  const EVENTS = meetings(await page.evaluate(() => Date.now()));
  await answer(page, 'calendar_upcoming', [{ resolve: EVENTS }]);
  await page.click('.sidebar .nav[data-view="notes"]');
  await fakeNotesPage(page);
  await page.evaluate(() => views.renderUpcoming());
  const asked = await calls(page, 'calendar_upcoming');
  assert.ok(asked.length > 0 && asked.every((a) => a.hours === 36), JSON.stringify(asked));
  assert.deepEqual(await upcoming(page), {
    hidden: false,
    cards: [
      { time: 'Now', title: 'Standup', who: 'Just you', buttons: ['Join', 'Take notes*'], live: true },
      { time: '9:05 AM', title: 'Design review', who: 'Ann Lee, Bo, Cy +1', buttons: ['Take notes'], live: false },
      { time: '8:40 AM', title: 'Ended just now', who: 'dana.k', buttons: ['Take notes'], live: false },
      { time: 'Tue 10:00 AM', title: 'Planning', who: 'Ann Lee, bo, Cy', buttons: ['Take notes'], live: false },
    ],
  });
  assert.equal(await page.evaluate(() => $('#upcoming-list strong').getAttribute('translate')), 'no');

  await page.click('#upcoming-list .upcoming-card:nth-child(2) button:has-text("Take notes")');
  assert.deepEqual(await notesCalls(page), [['startNotes', 'meeting', EVENTS[1]]]);
  await answer(page, 'calendar_open', [{ reject: "That link can't be opened from here." }]);
  await page.click('#upcoming-list button:has-text("Join")');
  assert.deepEqual(await calls(page, 'calendar_open'), [{ url: 'https://meet.google.com/abc-defg-hij' }]);
  assert.equal(await toastShown(page), "That link can't be opened from here.");

  const none = { ...CONNECTED, google: { available: true, connected: false, email: null } };
  for (const [status, events] of [
    [[{ resolve: none }], [{ resolve: EVENTS }]],
    [[{ reject: 'Keychain locked.' }], [{ resolve: EVENTS }]],
    [[{ resolve: CONNECTED }], [{ resolve: [] }]],
    [[{ resolve: CONNECTED }], [{ reject: 'Offline.' }]],
  ]) {
    await answer(page, 'calendar_status', status);
    await answer(page, 'calendar_upcoming', events);
    await page.evaluate(() => views.renderUpcoming());
    assert.equal((await upcoming(page)).hidden, true, JSON.stringify([status, events]));
  }
});

test('"notes-synced" redraws the list only while it is on screen, and a taken meeting starts notes', async () => {
  const event = meetings(Date.now())[0];
  const page = await mainPage({ meeting_pending: [{ resolve: null }, { resolve: { event } }, { resolve: { event: null } }, { resolve: null }] });
  await fakeNotesPage(page);
  assert.equal((await calls(page, 'meeting_pending')).length, 1, 'a prompt accepted before the window existed is asked for at load');

  await emit(page, 'notes-synced', 2);
  assert.deepEqual(await notesCalls(page), [], 'Home is on screen');
  await page.click('.sidebar .nav[data-view="notes"]');
  await emit(page, 'notes-synced', 2);
  assert.deepEqual(await notesCalls(page), [['renderNotesView']]);
  await page.evaluate(() => ($('#note-view').hidden = false));
  await emit(page, 'notes-synced', 1);
  assert.deepEqual(await notesCalls(page), [['renderNotesView']], 'a note is open');
  await page.evaluate(() => ($('#note-view').hidden = true));

  await page.click('.sidebar .nav[data-view="home"]');
  await page.evaluate(() => (window.notesCalls = []));
  await emit(page, 'meeting-take');
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => $('#view-notes').hidden), false);
  assert.deepEqual(await notesCalls(page), [['renderNotesView'], ['startNotes', 'meeting', event]]);
  await emit(page, 'meeting-take');
  await page.clock.runFor(1);
  assert.deepEqual((await notesCalls(page)).slice(2), [['renderNotesView'], ['startNotes', 'meeting', 'none']]);
  await emit(page, 'meeting-take');
  await page.clock.runFor(1);
  assert.equal((await notesCalls(page)).length, 4, 'nothing waits');
});

const rows = (page) =>
  page.evaluate(() =>
    $$('#meetings-group .calendar-row').map((r) => ({
      provider: r.dataset.provider,
      hidden: r.hidden,
      caption: $('small', r).textContent,
      button: $('button', r).textContent,
    }))
  );

test('calendar rows: connected, not connected, not available; disconnect and connect', async () => {
  const first = {
    google: { available: true, connected: true, email: 'me@gmail.test' },
    microsoft: { available: false, connected: false, email: null },
    icloud: { available: true, connected: true, email: null },
  };
  const page = await mainPage({ calendar_status: [{ resolve: first }] });
  await page.click('.sidebar .nav[data-view="settings"]');
  assert.deepEqual(await rows(page), [
    { provider: 'google', hidden: false, caption: 'Connected as me@gmail.test', button: 'Disconnect' },
    { provider: 'microsoft', hidden: true, caption: 'Microsoft 365 and Outlook.com, with your Teams meetings', button: 'Connect' },
    { provider: 'icloud', hidden: false, caption: 'Connected', button: 'Disconnect' },
  ]);

  const second = { ...first, google: { available: true, connected: false, email: null }, microsoft: { available: true, connected: false, email: null } };
  await answer(page, 'calendar_status', [{ resolve: second }]);
  await page.click('.calendar-row[data-provider="google"] button');
  assert.deepEqual(await calls(page, 'calendar_disconnect'), [{ provider: 'google' }]);
  assert.deepEqual((await rows(page))[0], {
    provider: 'google',
    hidden: false,
    caption: 'Start notes from your meetings, with their attendees',
    button: 'Connect',
  });

  await answer(page, 'calendar_connect', [{ resolve: 'me@outlook.test' }, { reject: 'Sign-in timed out. Try connecting again.' }]);
  await page.click('.calendar-row[data-provider="microsoft"] button');
  assert.deepEqual(await calls(page, 'calendar_connect'), [{ provider: 'microsoft' }]);
  assert.equal(await toastShown(page), 'Outlook calendar connected');
  await page.click('.calendar-row[data-provider="google"] button');
  assert.equal(await toastShown(page), 'Sign-in timed out. Try connecting again.');
  assert.equal((await calls(page, 'calendar_status')).length, 4, 'the rows are drawn anew after each attempt');

  await answer(page, 'calendar_status', [{ reject: 'Keychain locked.' }]);
  await page.evaluate(() => renderCalendars());
  assert.equal((await rows(page))[0].caption, 'Start notes from your meetings, with their attendees', 'a failed read changes nothing');
});

test('the iCloud dialog: Cancel and Escape connect nothing; the password is emptied, the address kept', async () => {
  const status = { ...CONNECTED, google: { available: false, connected: false, email: null } };
  const page = await mainPage({
    calendar_status: [{ resolve: status }],
    calendar_connect_icloud: [{ reject: "iCloud didn't accept that Apple ID and app-specific password." }, { resolve: null }],
  });
  await page.click('.sidebar .nav[data-view="settings"]');
  const open = () => page.click('.calendar-row[data-provider="icloud"] button');
  const fields = () => page.evaluate(() => [$('#icloud-email').value, $('#icloud-password').value, $('#icloud-dialog').open]);

  await open();
  await page.fill('#icloud-email', 'me@icloud.test');
  await page.fill('#icloud-password', 'abcd-efgh-ijkl-mnop');
  await page.click('#icloud-dialog button:has-text("Cancel")');
  await open();
  assert.deepEqual(await fields(), ['me@icloud.test', '', true]);
  await page.fill('#icloud-password', 'abcd-efgh-ijkl-mnop');
  await page.click('#icloud-help');
  assert.deepEqual(await calls(page, 'calendar_open'), [{ url: 'https://support.apple.com/102654' }]);
  await page.keyboard.press('Escape');
  assert.deepEqual(await calls(page, 'calendar_connect_icloud'), []);

  await open();
  assert.deepEqual(await fields(), ['me@icloud.test', '', true]);
  await page.fill('#icloud-password', ' wxyz-wxyz-wxyz-wxyz');
  await page.click('#icloud-dialog button:has-text("Connect")');
  assert.equal(await toastShown(page), "iCloud didn't accept that Apple ID and app-specific password.");
  await open();
  await page.fill('#icloud-password', 'abcd-efgh-ijkl-mnop');
  await page.click('#icloud-dialog button:has-text("Connect")');
  assert.equal(await toastShown(page), 'iCloud Calendar connected');
  assert.deepEqual(await calls(page, 'calendar_connect_icloud'), [
    { email: 'me@icloud.test', password: ' wxyz-wxyz-wxyz-wxyz' },
    { email: 'me@icloud.test', password: 'abcd-efgh-ijkl-mnop' },
  ]);
});

test('detection and retention rows: stored values, hosting keeps notes, changes are saved', async () => {
  const keep = (page) =>
    page.evaluate(() => ({ value: $('#notes-keep').value, disabled: $('#notes-keep').disabled, title: $('#notes-keep').title, detect: $('#meeting-detect').checked }));
  const page = await mainPage({}, { notes_days: 7 });
  await page.click('.sidebar .nav[data-view="settings"]');
  assert.deepEqual(await keep(page), { value: '90', disabled: false, title: '', detect: true });
  await page.selectOption('#notes-keep', '30');
  await page.click('.row:has(#meeting-detect) .toggle');
  const saved = (await calls(page, 'save_settings')).map((c) => c.settings);
  assert.equal(saved[0].notes_days, 30);
  assert.equal(saved[1].meeting_detect, false);

  const hosted = await mainPage({}, { notes_days: 365, meeting_detect: false, hosting_active: true });
  await hosted.click('.sidebar .nav[data-view="settings"]');
  assert.deepEqual(await keep(hosted), { value: '365', disabled: true, title: 'Kept for as long as meeting hosting is on', detect: false });
});

test('the AI apps row: Claude Desktop added, already connected or missing; the setup copied', async () => {
  const setup = (installed, connected) => ({ resolve: { snippet: '{"mcpServers": {}}', claudeInstalled: installed, claudeConnected: connected } });
  const page = await mainPage({
    mcp_setup: [setup(true, false), setup(true, true), setup(false, false)],
    mcp_connect_claude: [{ resolve: null }, { reject: "Claude Desktop isn't installed on this PC." }],
  });
  await page.evaluate(() => {
    window.copied = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => (window.copied.push(t), Promise.resolve()) } });
  });
  const claude = () => page.evaluate(() => ({ hidden: $('#mcp-claude').hidden, disabled: $('#mcp-claude').disabled, text: $('#mcp-claude').textContent }));
  await page.click('.sidebar .nav[data-view="settings"]');
  assert.deepEqual(await claude(), { hidden: false, disabled: false, text: 'Add to Claude Desktop' });
  await page.click('#mcp-claude');
  assert.equal(await toastShown(page), 'Added. Restart Claude Desktop, then ask it about your meetings.');
  assert.deepEqual(await claude(), { hidden: false, disabled: true, text: 'Connected to Claude Desktop' });

  await page.evaluate(() => renderMcp());
  assert.deepEqual(await claude(), { hidden: true, disabled: false, text: 'Add to Claude Desktop' });
  await page.click('#mcp-copy');
  assert.deepEqual(await page.evaluate(() => window.copied), ['{"mcpServers": {}}']);
  assert.equal(await toastShown(page), "Copied. Paste it into your AI app's MCP settings.");

  await answer(page, 'mcp_setup', [{ reject: 'No executable.' }]);
  await page.evaluate(() => renderMcp());
  assert.deepEqual(await claude(), { hidden: true, disabled: false, text: 'Add to Claude Desktop' }, 'a failed read leaves the row');
});
