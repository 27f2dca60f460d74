'use strict';

// The Notes page on a fixed clock (2026-03-02 09:00:01 UTC), en-US: the list,
// the start box and its consent, the live panel and its notices, stopping,
// the import's stages and the own templates.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, backEnd, storedNote } = require('./harness');

const pages = useBrowser();
const NOW = Date.parse('2026-03-02T09:00:01Z');

const summary = (id, extra = {}) => ({ id, kind: 'meeting', title: 'Weekly sync', seconds: 75.9, template: 'Meeting notes', keep: false, ...extra });
const note = (extra = {}) =>
  storedNote({
    id: NOW - 3600000,
    template: { id: 'meeting', name: 'Meeting notes', prompt: 'p' },
    notes: '## Summary\n- Ship it',
    lines: [{ who: 'me', text: 'Ship it.', at: 1000 }],
    ...extra,
  });

async function open(answers = {}) {
  const page = await pages.open('index.html', {
    answers: { get_state: [{ resolve: backEnd() }], notes_list: [{ resolve: [] }], ...answers },
  });
  await page.clock.runFor(1);
  await page.click('.sidebar .nav[data-view="notes"]');
  await page.clock.runFor(1);
  return page;
}

const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name);
const answer = (page, name, list) => page.evaluate(([n, l]) => (window.__bridge.answers[n] = l), [name, list]);
const visible = (page) =>
  page.evaluate(() =>
    ['notes-start', 'notes-live', 'notes-writing', 'note-view', 'notes-list-head', 'notes-list']
      .filter((id) => !document.getElementById(id).hidden)
  );
const text = (page, css) => page.evaluate((c) => document.querySelector(c).textContent, css);
const toastText = (page) => page.evaluate(() => ($('#toast').classList.contains('show') ? $('#toast').textContent : ''));
const lines = (page) => page.evaluate(() => [...document.querySelectorAll('#notes-lines > p')].map((p) => p.textContent));

test('clock and the speaker labels of transcript lines', async () => {
  const page = await open();
  const got = await page.evaluate(() => ({
    clocks: [0, 59.99, 75.9, 3725].map(clock),
    labels: [
      { who: 'me', text: 'a', speaker: 3 },
      { who: 'them', text: 'b' },
      { who: 'them', text: 'c', speaker: 0 },
      { who: 'them', text: 'd', speaker: 2 },
    ].map((l) => {
      const p = noteLine(l);
      return [p.querySelector('b').className, p.querySelector('b').textContent, p.querySelector('span').translate, p.textContent];
    }),
  }));
  assert.deepEqual(got.clocks, ['0:00', '0:59', '1:15', '62:05']);
  assert.deepEqual(got.labels, [
    ['me', 'Me', false, 'Me a'],
    ['them', 'Them', false, 'Them b'],
    ['them', 'Them', false, 'Them c'],
    ['them', 'Speaker 2', false, 'Speaker 2 d'],
  ]);
});

test('the list: cards, labels, the Kept badge, and the head during a session', async () => {
  const empty = await open();
  assert.deepEqual(await visible(empty), ['notes-start', 'notes-list']);
  assert.equal(await empty.evaluate(() => $('#notes-list').children.length), 0);
  await pages.closeLast();

  const list = [
    summary(Date.parse('2026-03-01T14:05:00Z'), { keep: true }),
    summary(Date.parse('2026-02-27T09:30:00Z'), { title: '', template: null }),
    summary(Date.parse('2026-02-20T18:00:00Z'), { kind: 'upload', title: 'Interview', template: 'Retro', seconds: 3725 }),
    summary(Date.parse('2026-02-19T08:00:00Z'), { kind: 'thinking', title: 'Plans', template: 'Think out loud' }),
    summary(Date.parse('2026-02-18T08:00:00Z'), { template: 'Acme call' }),
  ];
  const page = await open({ notes_list: [{ resolve: list }] });
  const cards = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#notes-list .note-card')].map((c) => [
        c.querySelector('strong').textContent,
        c.querySelector('strong').translate,
        c.querySelector('small').textContent,
        c.querySelector('.kept') ? c.querySelector('.kept').textContent : null,
      ])
    );
  assert.deepEqual(await cards(), [
    ['Weekly sync', false, 'Mar 1, 2:05 PM · 1:15 · Meeting notes', 'Kept'],
    ['Untitled notes', true, 'Feb 27, 9:30 AM · 1:15 · Meeting', null],
    ['Interview', false, 'Feb 20, 6:00 PM · 62:05 · Uploaded recording', null],
    ['Plans', false, 'Feb 19, 8:00 AM · 1:15 · Thinking out loud', null],
    ['Weekly sync', false, 'Feb 18, 8:00 AM · 1:15 · Acme call', null],
  ]);
  // Built-in names are translated, the user's own template names are not.
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#notes-list small span')].map((s) => s.translate)),
    [true, true, true, true, false]
  );
  assert.deepEqual(await visible(page), ['notes-start', 'notes-list-head', 'notes-list']);

  await answer(page, 'notes_status', [{ resolve: { id: 1, kind: 'meeting', elapsed: 5, lines: [] } }]);
  await page.evaluate(() => renderNotesView());
  assert.deepEqual(await visible(page), ['notes-live', 'notes-list']);
  assert.equal((await cards()).length, 5);

  await answer(page, 'notes_get', [{ resolve: note({ id: list[0].id }) }]);
  await page.click('#notes-list .note-card');
  assert.deepEqual((await calls(page, 'notes_get')).map((c) => c.args), [{ id: list[0].id }]);
  assert.ok((await visible(page)).includes('note-view'));
});

test('the consent dialog comes before the first meeting only', async () => {
  const page = await open({ notes_start: [{ resolve: { id: NOW, kind: 'meeting', channels: 2 } }] });
  await page.evaluate(() => {
    window.copied = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => (window.copied.push(t), Promise.resolve()) } });
  });
  await page.click('#start-meeting');
  assert.equal(await page.evaluate(() => $('#consent-dialog').open), true);
  assert.equal(await page.evaluate(() => $('#consent-start').disabled), true);
  await page.click('#consent-copy');
  assert.deepEqual(await page.evaluate(() => window.copied), [
    "Heads up: I'm taking notes with Pelimo. It keeps a transcript for my notes; no audio is saved.",
  ]);
  assert.equal(await toastText(page), 'Copied. Paste it in the meeting chat.');
  // Cancelling starts nothing and remembers nothing.
  await page.click('#consent-dialog button[value=""]');
  assert.equal(await page.evaluate(() => $('#consent-dialog').open), false);
  assert.equal((await calls(page, 'notes_start')).length, 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('consent-ack')), null);

  // The box was ticked before, yet the dialog opens unticked with Start disabled.
  await page.click('#start-meeting');
  await page.check('#consent-check');
  assert.equal(await page.evaluate(() => $('#consent-start').disabled), false);
  await page.click('#consent-dialog');
  await page.keyboard.press('Escape');
  assert.equal((await calls(page, 'notes_start')).length, 0);
  await page.click('#start-meeting');
  assert.deepEqual(await page.evaluate(() => [$('#consent-check').checked, $('#consent-start').disabled]), [false, true]);
  await page.check('#consent-check');
  await page.click('#consent-start');
  await page.clock.runFor(1);
  assert.deepEqual((await calls(page, 'notes_start')).map((c) => c.args), [{ kind: 'meeting' }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('consent-ack')), '1');
  assert.deepEqual(await visible(page), ['notes-live', 'notes-list']);
  assert.equal(await text(page, '#notes-live-kind'), 'Taking meeting notes');

  // Later meetings start at once, also from a calendar event, whose attendees fill the notepad.
  await page.evaluate(() => startNotes('meeting', { title: 'Acme renewal', attendees: [{ name: 'Ana', email: 'ana@acme.test' }, { name: '', email: 'bo@acme.test' }] }));
  assert.equal(await page.evaluate(() => $('#consent-dialog').open), false);
  assert.equal((await calls(page, 'notes_start')).length, 2);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('notes-pad'))), {
    attendees: 'Ana, bo@acme.test',
    typed: '',
    event: 'Acme renewal',
  });
  assert.equal(await page.evaluate(() => $('#notes-attendees').value), 'Ana, bo@acme.test');
});

test('think out loud never asks for consent and switches only the meeting template', async () => {
  const page = await open({ notes_start: [{ resolve: { id: NOW, kind: 'thinking', channels: 1 } }] });
  await page.click('#start-thinking');
  assert.equal(await page.evaluate(() => $('#consent-dialog').open), false);
  assert.deepEqual((await calls(page, 'notes_start')).map((c) => c.args), [{ kind: 'thinking' }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('note-template')), 'think');
  assert.equal(await text(page, '#notes-live-kind'), 'Thinking out loud');
  assert.equal(await page.evaluate(() => $('#notes-attendees').hidden), true);

  await answer(page, 'notes_start', [{ reject: "You're already taking notes." }]);
  await page.evaluate(() => {
    $('#notes-live').hidden = true;
    $('#notes-start').hidden = false;
    $('#note-template').value = 'retro';
  });
  await page.click('#start-thinking');
  assert.equal(await page.evaluate(() => localStorage.getItem('note-template')), 'retro');
  assert.equal(await toastText(page), "You're already taking notes.");
  assert.deepEqual(await visible(page), ['notes-start', 'notes-list']);
});

test('a session is restored with its timer, lines and notepad; notices and lines arrive', async () => {
  const page = await open({
    notes_status: [{ resolve: { id: NOW - 90000, kind: 'meeting', elapsed: 90, lines: [{ who: 'them', text: 'Hello.', at: 500, speaker: 1 }] } }],
  });
  await page.evaluate(() => {
    localStorage.setItem('notes-pad', JSON.stringify({ attendees: 'Ana', typed: 'Budget?', event: 'Sync' }));
    return renderNotesView();
  });
  assert.deepEqual(await visible(page), ['notes-live', 'notes-list']);
  assert.equal(await text(page, '#notes-timer'), '1:30');
  await page.clock.runFor(2000);
  assert.equal(await text(page, '#notes-timer'), '1:32');
  assert.deepEqual(await lines(page), ['Speaker 1 Hello.']);
  assert.deepEqual(await page.evaluate(() => [$('#notes-attendees').value, $('#notes-pad').value]), ['Ana', 'Budget?']);
  // Typing keeps the event's title in the stored notepad.
  await page.fill('#notes-pad', 'Budget? 40k');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('notes-pad'))), { attendees: 'Ana', typed: 'Budget? 40k', event: 'Sync' });

  const status = () => page.evaluate(() => ($('#notes-status').hidden ? null : $('#notes-status').textContent));
  await emit(page, 'notes-audio', 'Your microphone changed. Still recording.');
  assert.equal(await status(), 'Your microphone changed. Still recording.');
  await page.clock.runFor(7900);
  assert.equal(await status(), 'Your microphone changed. Still recording.');
  await page.clock.runFor(200);
  assert.equal(await status(), null);

  await emit(page, 'notes-audio', 'Your microphone is back.');
  await page.clock.runFor(5000);
  await emit(page, 'notes-audio', 'We haven\'t heard your microphone for a minute. Is it muted?');
  await page.clock.runFor(60000);
  assert.equal(await status(), "We haven't heard your microphone for a minute. Is it muted?");

  await emit(page, 'notes-audio', 'Connection dropped. Reconnecting… nothing said is lost.');
  await page.clock.runFor(60000);
  assert.equal(await status(), 'Connection dropped. Reconnecting… nothing said is lost.');
  await emit(page, 'notes-line', { who: 'me', text: 'Back again.', at: 70000 });
  assert.equal(await status(), null);
  assert.deepEqual(await lines(page), ['Speaker 1 Hello.', 'Me Back again.']);

  // A line removes the waiting text of a fresh panel.
  await page.evaluate(() => showLive({ kind: 'meeting', elapsed: 0, lines: [] }));
  assert.deepEqual(await lines(page), ["Listening… sentences appear here about a minute after they're said."]);
  await emit(page, 'notes-line', { who: 'them', text: 'Hi.', at: 1 });
  assert.deepEqual(await lines(page), ['Them Hi.']);
});

test('stopping writes the notes with the chosen template and the notepad, then opens them', async () => {
  const written = note({ id: NOW - 90000 });
  const page = await open({ notes_get: [{ resolve: written }] });
  await answer(page, 'notes_status', [{ resolve: { id: NOW - 90000, kind: 'meeting', elapsed: 90, lines: [] } }, { resolve: null }]);
  await page.evaluate(() => {
    localStorage.setItem('note-template', 'retro');
    localStorage.setItem('notes-pad', JSON.stringify({ attendees: '  Ana, Bo ', typed: ' Budget ', event: 'Sync' }));
    return renderNotesView();
  });
  await answer(page, 'notes_stop', [{ resolve: written }]);
  // Until notes_stop answers, the working box stands alone.
  const during = await page.evaluate(() => {
    $('#notes-stop').click();
    return [['notes-start', 'notes-live', 'notes-writing'].filter((id) => !$('#' + id).hidden), $('#notes-writing').textContent];
  });
  assert.deepEqual(during, [['notes-writing'], 'Writing your notes…']);
  await page.clock.runFor(1);
  const [stop] = await calls(page, 'notes_stop');
  assert.deepEqual(stop.args, {
    template: {
      id: 'retro',
      name: 'Retro',
      prompt: "## What went well\n## What didn't\n## Ideas\n## Action items (owner)",
    },
    context: { attendees: 'Ana, Bo', typed: 'Budget', event: 'Sync' },
  });
  assert.equal(await page.evaluate(() => localStorage.getItem('notes-pad')), null);
  assert.deepEqual((await calls(page, 'notes_get')).map((c) => c.args), [{ id: NOW - 90000 }]);
  assert.deepEqual(await visible(page), ['note-view']);
});

test('an empty stop, a failed stop and an interruption', async () => {
  const page = await open({
    notes_status: [{ resolve: { id: 7, kind: 'meeting', elapsed: 3, lines: [] } }],
  });
  await page.evaluate(() => renderNotesView());
  await answer(page, 'notes_stop', [{ resolve: { id: 7, lines: [] } }]);
  await answer(page, 'notes_status', [{ resolve: null }]);
  await page.click('#notes-stop');
  await page.clock.runFor(1);
  assert.equal(await toastText(page), "Nothing was said, so there's nothing to write up.");
  assert.equal((await calls(page, 'notes_get')).length, 0);
  assert.deepEqual(await visible(page), ['notes-start', 'notes-list']);

  // A failed stop keeps the notepad and shows the panel again while the session runs.
  await answer(page, 'notes_status', [{ resolve: { id: 7, kind: 'meeting', elapsed: 9, lines: [] } }]);
  await answer(page, 'notes_stop', [{ reject: "Couldn't write the notes. Try again." }]);
  await page.evaluate(() => {
    localStorage.setItem('notes-pad', JSON.stringify({ attendees: '', typed: 'keep me', event: '' }));
    return renderNotesView();
  });
  await page.click('#notes-stop');
  await page.clock.runFor(1);
  assert.equal(await toastText(page), "Couldn't write the notes. Try again.");
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('notes-pad')).typed), 'keep me');
  assert.deepEqual(await visible(page), ['notes-live', 'notes-list']);

  // An interruption is shown, then the page stops the session itself.
  await answer(page, 'notes_stop', [{ resolve: { id: 7, lines: [] } }]);
  await emit(page, 'notes-interrupted', 'Your session ended.');
  await page.clock.runFor(1);
  assert.equal((await calls(page, 'notes_stop')).length, 3);
});

test('an import: reading, the upload panel, progress, stop, writing and done', async () => {
  const page = await open({ notes_get: [{ resolve: note({ id: 42, kind: 'upload' }) }] });
  await page.selectOption('#note-template', 'interview');
  // The picker was cancelled: nothing changes.
  await page.click('#start-upload');
  await page.clock.runFor(1);
  assert.deepEqual(await visible(page), ['notes-start', 'notes-list']);
  assert.deepEqual((await calls(page, 'notes_import')).map((c) => c.args.template.id), ['interview']);

  await emit(page, 'notes-import-reading');
  assert.deepEqual(await visible(page), ['notes-writing', 'notes-list']);
  assert.equal(await text(page, '#notes-writing'), 'Reading the recording…');
  // Progress before the page shows the import is ignored.
  await emit(page, 'notes-import-progress', { done: 60, seconds: 240 });
  assert.equal(await text(page, '#notes-timer'), '0:00');

  await answer(page, 'notes_status', [
    { resolve: { id: 42, kind: 'upload', name: 'interview <b>1</b>', seconds: 240, lines: [] } },
  ]);
  await answer(page, 'notes_import', [{ resolve: { id: 42, name: 'interview', seconds: 240 } }]);
  await page.evaluate(() => $('#start-upload').click());
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => localStorage.getItem('note-template')), 'interview');
  assert.deepEqual(await visible(page), ['notes-live', 'notes-list']);
  assert.deepEqual(
    await page.evaluate(() => [
      $('#notes-live-kind').textContent,
      $('#notes-live-kind').translate,
      $('#notes-live').classList.contains('upload'),
      $('.live-mine').hidden,
      $('#notes-timer').textContent,
    ]),
    ['interview <b>1</b>', false, true, true, '0:00 of 4:00 transcribed']
  );
  assert.deepEqual(await lines(page), ['Transcribing… sentences appear here as each part of the recording is done.']);
  await emit(page, 'notes-import-progress', { done: 61.5, seconds: 240 });
  assert.equal(await text(page, '#notes-timer'), '1:01 of 4:00 transcribed');

  await page.click('#notes-stop');
  assert.deepEqual(await page.evaluate(() => [$('#notes-stop').disabled, $('#notes-stop').textContent]), [true, 'Stopping…']);
  assert.equal((await calls(page, 'notes_import_stop')).length, 1);
  assert.equal((await calls(page, 'notes_stop')).length, 0);

  await emit(page, 'notes-import-writing');
  assert.deepEqual(await visible(page), ['notes-writing', 'notes-list']);
  assert.equal(await text(page, '#notes-writing'), 'Writing your notes…');
  await answer(page, 'notes_status', [{ resolve: null }]);
  await emit(page, 'notes-import-done', { id: 42, empty: false, problem: null });
  await page.clock.runFor(1);
  assert.deepEqual((await calls(page, 'notes_get')).map((c) => c.args), [{ id: 42 }]);
  assert.deepEqual(await visible(page), ['note-view']);
});

test('the endings of an import and a refused one', async () => {
  const cases = [
    [{ id: 1, empty: true, problem: null }, 'No speech was found in that recording.', false],
    [{ id: 2, empty: true, problem: "Couldn't reach Pelimo." }, "Couldn't reach Pelimo.", false],
    [{ id: 3, empty: false, problem: 'The service stopped.' }, 'Only part of the recording was transcribed. The service stopped.', true],
  ];
  const page = await open({ notes_get: [{ resolve: note({ id: 3 }) }] });
  for (const [payload, message, opens] of cases) {
    await page.evaluate(() => leaveNote());
    await emit(page, 'notes-import-done', payload);
    await page.clock.runFor(1);
    assert.equal(await toastText(page), message);
    assert.equal(await page.evaluate(() => !$('#note-view').hidden), opens, JSON.stringify(payload));
  }
  await page.evaluate(() => leaveNote());
  await answer(page, 'notes_import', [{ reject: 'Recordings can be up to 3 hours long. Trim it into parts and upload each one.' }]);
  await emit(page, 'notes-import-reading');
  await page.evaluate(() => $('#start-upload').click());
  await page.clock.runFor(1);
  assert.equal(await toastText(page), 'Recordings can be up to 3 hours long. Trim it into parts and upload each one.');
  assert.deepEqual(await visible(page), ['notes-start', 'notes-list']);
});

test('own templates: trimmed, chosen, grouped last and not translated', async () => {
  const page = await open();
  const save = async (name, prompt) => {
    await page.click('#custom-template');
    assert.deepEqual(await page.evaluate(() => [$('#template-name').value, $('#template-prompt').value]), ['', '']);
    await page.fill('#template-name', name);
    await page.fill('#template-prompt', prompt);
    await page.click('#template-dialog button[value="save"]');
    await page.clock.runFor(1);
  };
  await save('  Weekly sync ', '  ## Wins\n## Blockers  ');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('note-templates')));
  const id = stored[0].id;
  assert.ok(/^custom-\d+$/.test(id) && Math.abs(Number(id.slice(7)) - NOW) < 1000, id);
  assert.deepEqual(stored, [{ id, name: 'Weekly sync', prompt: '## Wins\n## Blockers' }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('note-template')), id);
  const select = () =>
    page.evaluate(() => ({
      value: $('#note-template').value,
      groups: [...$('#note-template').children].map((g) => [g.label, g.translate, g.children.length]),
    }));
  assert.deepEqual(await select(), {
    value: id,
    groups: [
      ['General', true, 2],
      ['Sales', true, 3],
      ['Product', true, 3],
      ['Team', true, 3],
      ['Recruiting', true, 1],
      ['Yours', false, 1],
    ],
  });
  await save('Name only', '   ');
  assert.equal(await toastText(page), 'Give it a name and some sections');
  assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('note-templates')))).length, 1);
  // An unknown id falls back to the general meeting template.
  assert.equal(await page.evaluate(() => templateById('workspace-9-1').id), 'meeting');
});
