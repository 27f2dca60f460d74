'use strict';

// The note view on a fixed clock (2026-03-02 09:00:01 UTC), en-US: the meta
// row with its removal date, freshness, questions, keep, rewrite, copy,
// delete, the share link and the export of every note.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, backEnd, storedNote } = require('./harness');

const pages = useBrowser();
const NOW = Date.parse('2026-03-02T09:00:01Z');
const HOUR = 3600000;
const DAY = 24 * HOUR;

const note = storedNote;

async function openNoteOf(n, settings = {}, answers = {}) {
  const page = await pages.open('index.html', {
    answers: {
      get_state: [{ resolve: backEnd({ settings: { onboarded: true, ...settings } }) }],
      notes_list: [{ resolve: [] }],
      notes_get: [{ resolve: n }],
      ...answers,
    },
  });
  await page.clock.runFor(1);
  await page.click('.sidebar .nav[data-view="notes"]');
  await page.evaluate((id) => openNote(id), n.id);
  return page;
}

const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name).map((c) => c.args);
const answer = (page, name, list) => page.evaluate(([n, l]) => (window.__bridge.answers[n] = l), [name, list]);
const toastText = (page) => page.evaluate(() => ($('#toast').classList.contains('show') ? $('#toast').textContent : ''));
const stubClipboard = (page, works = true) =>
  page.evaluate((ok) => {
    window.copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (t) => (ok ? (window.copied.push(t), Promise.resolve()) : Promise.reject(new Error('denied'))) },
    });
  }, works);

test('the meta row: its removal date by the retention setting, and keep', async () => {
  const cases = [
    [{ notes_days: 30 }, note(), 'Sun, Mar 1, 12:00 PM · 10:00 · Retro · Removed Mar 31 unless kept'],
    [{}, note(), 'Sun, Mar 1, 12:00 PM · 10:00 · Retro · Removed May 30 unless kept'],
    [{ notes_days: 365 }, note({ template: null }), 'Sun, Mar 1, 12:00 PM · 10:00 ·  · Removed Mar 1, 2027 unless kept'],
    [{ notes_days: 30 }, note({ keep: true }), 'Sun, Mar 1, 12:00 PM · 10:00 · Retro · Kept until you delete it'],
  ];
  for (const [settings, n, meta] of cases) {
    const page = await openNoteOf(n, settings);
    assert.equal(await page.evaluate(() => $('#note-meta').textContent), meta);
    assert.deepEqual(
      await page.evaluate(() => [$('#note-keep').textContent, $('#note-keep').getAttribute('aria-pressed')]),
      n.keep ? ["Don't keep", 'true'] : ['Keep', 'false']
    );
    await pages.closeLast();
  }

  const page = await openNoteOf(note(), { notes_days: 30 }, { notes_keep: [{ reject: 'That note is gone.' }, { resolve: null }] });
  await page.click('#note-keep');
  assert.equal(await toastText(page), 'That note is gone.');
  assert.equal(await page.evaluate(() => $('#note-keep').textContent), 'Keep');
  await page.click('#note-keep');
  assert.deepEqual(await calls(page, 'notes_keep'), [{ id: note().id, keep: true }, { id: note().id, keep: true }]);
  assert.match(await page.evaluate(() => $('#note-meta').textContent), / · Kept until you delete it$/);
  assert.equal(await page.evaluate(() => $('#note-keep').getAttribute('aria-pressed')), 'true');
});

test('freshness: rewrite and the question hint', async () => {
  const stale = 'Notes can be rewritten for a week after recording.';
  const cases = [
    ['eight days old', note({ id: NOW - 8 * DAY }), false, stale, '1¢ per question.'],
    ['no permit', note({ id: NOW - HOUR, permit: undefined }), false, stale, '1¢ per question.'],
    // The week counts from the meeting's end.
    ['an hour-long meeting 6 days 23 hours ago', note({ id: NOW - 6 * DAY - 23 * HOUR, seconds: 3600 }), true, '', 'Questions are included with this meeting until Mar 2.'],
    ['new', note({ id: NOW - HOUR }), true, '', 'Questions are included with this meeting until Mar 9.'],
    ['no transcript', note({ id: NOW - HOUR, lines: [] }), true, '', 'This note has no transcript to ask about.'],
  ];
  for (const [what, n, fresh, tooltip, hint] of cases) {
    const page = await openNoteOf(n);
    const got = await page.evaluate(() => ({
      rewrite: !$('#note-rewrite').disabled,
      tooltip: $('#note-rewrite').title,
      hint: $('#note-ask-hint').textContent,
      asking: [$('#note-ask-go'), $('#note-ask-input'), ...$$('.ask-chips .chip')].map((c) => !c.disabled),
    }));
    assert.deepEqual(got, { rewrite: fresh, tooltip, hint, asking: Array(6).fill(n.lines.length > 0) }, what);
    await pages.closeLast();
  }
});

test('the body, the own notes and the transcript', async () => {
  const page = await openNoteOf(note({ notes: '', context: { typed: '  call Ana\nback  ' }, lines: [{ who: 'them', text: '<b>hi</b>', speaker: 2 }] }));
  assert.deepEqual(
    await page.evaluate(() => [
      $('#note-body').textContent,
      $('#note-mine-wrap').hidden,
      $('#note-mine').textContent,
      $('#note-transcript').textContent,
      $('#note-rewrite-template').value,
    ]),
    ["The notes couldn't be written. Try Rewrite below; the transcript is saved.", false, 'call Ana\nback', 'Speaker 2 <b>hi</b>', 'retro']
  );
  await pages.closeLast();
  const written = await openNoteOf(note());
  assert.deepEqual(
    await written.evaluate(() => [$('#note-body').innerHTML, $('#note-body').translate, $('#note-mine-wrap').hidden]),
    ['<h2>Summary</h2><ul><li>Ship <strong>Friday</strong></li></ul>', false, true]
  );
});

test('questions: pending and busy, answers with their price, failures and blanks', async () => {
  const asked = (q, a, cost) => ({ resolve: { q, a, at: NOW, cost } });
  const page = await openNoteOf(note({ asks: [{ q: 'Earlier?', a: 'Yes.', cost: 0 }] }), {}, {
    notes_ask: [asked('Who?', '**Ana**', 0.012), asked('x', 'y', 0.004), asked('x', 'y', 0.02), { reject: "Couldn't answer right now. Try again." }],
  });
  await stubClipboard(page);
  const items = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#note-asks .ask-item')].map((i) => [
        i.querySelector('.ask-q').textContent,
        i.querySelector('.ask-a').textContent,
        i.querySelector('.ask-cost') ? i.querySelector('.ask-cost').textContent : null,
      ])
    );
  assert.deepEqual(await items(), [['Earlier?', 'Yes.', null]]);

  // While the question is out, the field, Ask and the chips are disabled.
  const during = await page.evaluate(() => {
    $('#note-ask-input').value = '  Who?  ';
    $('#note-ask-form').requestSubmit();
    return {
      pending: [...$$('#note-asks .ask-item')].pop().textContent,
      disabled: [$('#note-ask-go'), $('#note-ask-input'), ...$$('.ask-chips .chip')].every((c) => c.disabled),
    };
  });
  assert.deepEqual(during, { pending: 'Who?Thinking…', disabled: true });
  await page.clock.runFor(1);
  assert.deepEqual(await items(), [['Earlier?', 'Yes.', null], ['Who?', 'Ana', '1¢']]);
  assert.equal(await page.evaluate(() => $('#note-asks .ask-item:last-child strong').textContent), 'Ana');
  assert.deepEqual(await page.evaluate(() => [$('#note-ask-input').value, $('#note-ask-input').disabled, document.activeElement.id]), ['', false, 'note-ask-input']);

  await page.click('.ask-chips .chip >> nth=1');
  await page.click('.ask-chips .chip >> nth=3');
  assert.deepEqual((await calls(page, 'notes_ask')).map((a) => a.question), [
    'Who?',
    'List every number, price, quantity and date that came up, with who said it.',
    'Turn the next steps into a checklist, grouped by owner.',
  ]);
  assert.deepEqual((await items()).slice(2).map((i) => i[2]), ['0¢', '2¢']);

  await page.click('#note-asks .ask-item:nth-child(2) .ask-foot button');
  assert.deepEqual(await page.evaluate(() => window.copied), ['**Ana**']);

  await page.fill('#note-ask-input', 'Fails?');
  await page.click('#note-ask-go');
  assert.equal(await toastText(page), "Couldn't answer right now. Try again.");
  assert.equal((await items()).length, 4);
  assert.equal(await page.evaluate(() => $('#note-ask-input').value), 'Fails?');

  await page.fill('#note-ask-input', '   ');
  await page.click('#note-ask-go');
  assert.equal((await calls(page, 'notes_ask')).length, 4);
  assert.deepEqual((await calls(page, 'notes_ask'))[0], { id: note().id, question: 'Who?' });
});

test('rewrite, copy, save and delete', async () => {
  const n = note({ id: NOW - HOUR });
  const page = await openNoteOf(n, {}, {
    notes_rewrite: [{ reject: "These notes can't be rewritten anymore." }, { resolve: n }],
    notes_export: [{ resolve: '/home/a/Documents/Pelimo Notes/x.md' }],
    notes_delete: [{ reject: 'Permission denied' }, { resolve: null }],
  });
  await stubClipboard(page);
  await page.selectOption('#note-rewrite-template', 'standup');
  await page.click('#note-rewrite');
  assert.equal(await toastText(page), "These notes can't be rewritten anymore.");
  assert.deepEqual(await page.evaluate(() => [$('#note-rewrite').textContent, $('#note-rewrite').disabled]), ['Rewrite', true]);
  await page.evaluate((id) => openNote(id), n.id);
  await page.click('#note-rewrite');
  const rewrites = await calls(page, 'notes_rewrite');
  assert.equal(rewrites[1].template.id, 'retro');
  assert.deepEqual(Object.keys(rewrites[1].template).sort(), ['id', 'name', 'prompt']);
  assert.equal(rewrites[0].template.name, 'Standup');
  assert.equal((await calls(page, 'notes_get')).length, 3, 'opened again after the rewrite');
  assert.deepEqual(await page.evaluate(() => [$('#note-rewrite').textContent, $('#note-rewrite').disabled]), ['Rewrite', false]);

  await page.click('#note-copy');
  assert.deepEqual(await page.evaluate(() => window.copied), ['## Summary\n- Ship **Friday**']);
  assert.equal(await toastText(page), 'Copied');
  await page.click('#note-export');
  assert.equal(await toastText(page), 'Saved to Documents › Pelimo Notes');
  assert.deepEqual(await calls(page, 'notes_export'), [{ id: n.id }]);

  await page.click('#note-delete');
  assert.equal(await page.evaluate(() => $('#note-view').hidden), false);
  await page.click('#note-delete');
  assert.deepEqual(await page.evaluate(() => [$('#note-view').hidden, $('#notes-list').hidden, $('#notes-start').hidden]), [true, false, false]);
  assert.equal((await calls(page, 'notes_delete')).length, 2);
});

test('the share link: create, copy, a clipboard that refuses, stop sharing', async () => {
  const shared = note({ share: { id: 's1', link: 'http://127.0.0.1/s/#key', transcript: true } });
  const page = await openNoteOf(note(), {}, {});
  await answer(page, 'notes_get', [{ resolve: note() }, { resolve: shared }, { resolve: shared }, { resolve: note() }]);
  await answer(page, 'notes_share', [{ resolve: 'http://127.0.0.1/s/#key' }]);
  await stubClipboard(page);
  const dialog = () =>
    page.evaluate(() => ({
      open: $('#link-dialog').open,
      row: !$('#link-row').hidden,
      link: $('#link-url').value,
      off: !$('#link-off').hidden,
      transcript: $('#link-transcript').checked,
      make: $('#link-make').textContent,
    }));
  await page.click('#note-link');
  assert.deepEqual(await dialog(), { open: true, row: false, link: '', off: false, transcript: false, make: 'Create link' });
  await page.check('#link-transcript');
  await page.click('#link-make');
  assert.deepEqual(await calls(page, 'notes_share'), [{ id: note().id, transcript: true }]);
  assert.deepEqual(await dialog(), { open: true, row: true, link: 'http://127.0.0.1/s/#key', off: true, transcript: true, make: 'Update link' });
  assert.deepEqual(await page.evaluate(() => window.copied), ['http://127.0.0.1/s/#key']);
  assert.equal(await toastText(page), 'Link copied');

  // The link exists even when the clipboard refuses it; no toast then.
  await page.clock.runFor(3000);
  await stubClipboard(page, false);
  await page.click('#link-make');
  assert.equal((await dialog()).link, 'http://127.0.0.1/s/#key');
  assert.equal(await toastText(page), '');

  await page.click('#link-off');
  assert.deepEqual(await calls(page, 'notes_unshare'), [{ id: note().id }]);
  assert.equal(await toastText(page), 'Link turned off');
  assert.deepEqual(await dialog(), { open: true, row: false, link: '', off: false, transcript: false, make: 'Create link' });
  await page.click('#link-dialog button[value=""]');
  assert.equal(await page.evaluate(() => $('#link-dialog').open), false);
});

test('export all: singular, plural, failure, and a sync first while hosting', async () => {
  const page = await openNoteOf(note(), {}, {
    notes_export_all: [
      { resolve: { count: 1, folder: '/x' } },
      { resolve: { count: 0, folder: '/x' } },
      { resolve: { count: 12, folder: '/x' } },
      { reject: 'Permission denied' },
    ],
  });
  const messages = [];
  for (let i = 0; i < 4; i++) {
    await page.evaluate(() => exportAll());
    messages.push(await toastText(page));
  }
  assert.deepEqual(messages, [
    'Exported 1 meeting to Documents › Pelimo Notes',
    'Exported 0 meetings to Documents › Pelimo Notes',
    'Exported 12 meetings to Documents › Pelimo Notes',
    'Permission denied',
  ]);
  assert.equal((await calls(page, 'notes_sync')).length, 0);
  for (const status of ['off', 'ended']) {
    await page.evaluate((s) => (hosting = { available: true, status: s }), status);
    await page.evaluate(() => exportAll());
  }
  assert.equal((await calls(page, 'notes_sync')).length, 1);
});
