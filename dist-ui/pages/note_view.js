// One stored note on the Notes page: its written notes, the user's own notes,
// the transcript and the questions asked about it, with keep, rewrite, copy,
// save, delete, the share link and the hand-over to the workspace; and the
// export of every note.
'use strict';

// Rewrites and questions are included with a meeting for a week after its end.
const NOTES_INCLUDED_MS = 7 * DAY_MS;

// The id of the note on screen, the view's copy of it, and a count of openings
// so that an answer arriving after another opening is dropped.
let openNoteId = null;
let openedNote = null;
let openings = 0;

function notesDays() {
  const days = Number(state.settings.notes_days);
  return days > 0 ? days : 90;
}

const includedUntil = (note) => Number(note.id) + (Number(note.seconds) || 0) * 1000 + NOTES_INCLUDED_MS;
const isFresh = (note) => !!note.permit && Date.now() < includedUntil(note);

// Short month and day, with the year only when it is not this year's.
function removalDate(note) {
  const at = new Date(Number(note.id) + notesDays() * DAY_MS);
  const options = { month: 'short', day: 'numeric' };
  if (at.getFullYear() !== new Date().getFullYear()) options.year = 'numeric';
  return at.toLocaleDateString(undefined, options);
}

function drawMeta(note) {
  const when = new Date(Number(note.id)).toLocaleString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
  const name = note.template && note.template.name ? note.template.name : '';
  const ours = NOTE_TEMPLATES.some((t) => t.name === name);
  const kept = note.keep
    ? el('span', { text: 'Kept until you delete it' })
    : el('span', { text: t('Removed {0} unless kept').replace('{0}', removalDate(note)) });
  $('#note-meta').replaceChildren(
    when + ' · ' + clock(note.seconds) + ' · ',
    el('span', { text: name, translate: ours }),
    ' · ',
    kept
  );
  const keep = $('#note-keep');
  keep.textContent = note.keep ? "Don't keep" : 'Keep';
  keep.setAttribute('aria-pressed', note.keep ? 'true' : 'false');
}

async function openNote(id) {
  let note;
  try {
    note = await invoke('notes_get', { id });
  } catch {
    return;
  }
  openings += 1;
  openNoteId = id;
  openedNote = note;
  for (const hidden of ['notes-list', 'notes-list-head', 'notes-start']) $('#' + hidden).hidden = true;
  $('#note-view').hidden = false;
  $('main').scrollTop = 0;
  drawMeta(note);
  const typed = String((note.context && note.context.typed) || '').trim();
  $('#note-mine-wrap').hidden = typed === '';
  $('#note-mine').textContent = typed;
  const body = $('#note-body');
  if (note.notes) body.replaceChildren(...renderMarkdown(note.notes));
  else body.replaceChildren(el('p', { className: 'muted', text: t("The notes couldn't be written. Try Rewrite below; the transcript is saved.") }));
  $('#note-transcript').replaceChildren(...(note.lines || []).map(noteLine));
  fillTemplateSelect($('#note-rewrite-template'), note.template ? note.template.id : '');
  const fresh = isFresh(note);
  const rewrite = $('#note-rewrite');
  rewrite.textContent = 'Rewrite';
  rewrite.disabled = !fresh;
  rewrite.title = fresh ? '' : 'Notes can be rewritten for a week after recording.';
  renderAsks(note, fresh, includedUntil(note));
}

// ---- Questions ----

function setAskBusy(busy) {
  const none = !openedNote || (openedNote.lines || []).length === 0;
  for (const control of [$('#note-ask-go'), $('#note-ask-input'), ...$$('#note-ask .ask-chips .chip')]) {
    control.disabled = busy || none;
  }
}

function askItem(question, answer, cost) {
  const item = el('div', { className: 'ask-item' }, el('div', { className: 'ask-q', text: question, translate: false }));
  if (answer === undefined || answer === null) {
    item.append(el('div', { className: 'ask-a pending', text: 'Thinking…' }));
    return item;
  }
  const copy = el('button', { className: 'link small', type: 'button', text: 'Copy' });
  copy.addEventListener('click', () => copyText(answer, 'Copied'));
  const price = Number(cost) > 0 ? el('span', { className: 'ask-cost', text: Math.round(Number(cost) * 100) + '¢' }) : null;
  item.append(el('div', { className: 'ask-a md', translate: false }, renderMarkdown(answer)), el('div', { className: 'ask-foot' }, copy, price));
  return item;
}

function renderAsks(note, fresh, until) {
  const hint = $('#note-ask-hint');
  if ((note.lines || []).length === 0) hint.textContent = 'This note has no transcript to ask about.';
  else if (fresh)
    hint.textContent = t('Questions are included with this meeting until {0}.').replace('{0}', shortDate(until));
  else hint.textContent = '1¢ per question.';
  const list = $('#note-asks');
  list.replaceChildren(...(note.asks || []).map((a) => askItem(a.q, a.a, a.cost)));
  list.hidden = list.children.length === 0;
  setAskBusy(false);
}

async function askQuestion(text) {
  const question = String(text || '').trim();
  if (question === '') return;
  const opening = openings;
  const list = $('#note-asks');
  const pending = askItem(question);
  list.append(pending);
  list.hidden = false;
  pending.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  setAskBusy(true);
  try {
    const answer = await invoke('notes_ask', { id: openNoteId, question });
    if (opening !== openings) return;
    pending.replaceWith(askItem(answer.q, answer.a, answer.cost));
    $('#note-ask-input').value = '';
    openedNote.asks = [...(openedNote.asks || []), answer];
  } catch (err) {
    if (opening !== openings) return;
    pending.remove();
    list.hidden = list.children.length === 0;
    toast(err);
  }
  setAskBusy(false);
  $('#note-ask-input').focus();
}

$('#note-ask-form').addEventListener('submit', (e) => {
  e.preventDefault();
  askQuestion($('#note-ask-input').value);
});
for (const chip of $$('#note-ask .ask-chips .chip')) {
  chip.addEventListener('click', () => askQuestion(chip.dataset.question));
}

// ---- Actions ----

$('#note-keep').addEventListener('click', async () => {
  const note = openedNote;
  if (!note) return;
  const keep = !note.keep;
  try {
    await invoke('notes_keep', { id: note.id, keep });
  } catch (err) {
    toast(err);
    return;
  }
  note.keep = keep;
  if (note === openedNote) drawMeta(note);
});

$('#note-rewrite').addEventListener('click', async () => {
  const button = $('#note-rewrite');
  const template = templateById($('#note-rewrite-template').value);
  button.disabled = true;
  button.textContent = 'Rewriting…';
  try {
    await invoke('notes_rewrite', { id: openNoteId, template: templateArg(template) });
  } catch (err) {
    toast(err);
    button.textContent = 'Rewrite';
    return;
  }
  button.textContent = 'Rewrite';
  await openNote(openNoteId);
});

$('#note-copy').addEventListener('click', () => copyText((openedNote && openedNote.notes) || '', 'Copied'));

$('#note-export').addEventListener('click', async () => {
  try {
    await invoke('notes_export', { id: openNoteId });
    toast('Saved to Documents › Pelimo Notes');
  } catch (err) {
    toast(err);
  }
});

const leaveNote = () => views.open.notes();

$('#note-back').addEventListener('click', leaveNote);

$('#note-delete').addEventListener('click', async () => {
  try {
    await invoke('notes_delete', { id: openNoteId });
  } catch {
    return;
  }
  await leaveNote();
});

$('#note-share').addEventListener('click', () => shareToWorkspace(openNoteId));

// ---- The share link ----

function showShare(note) {
  const share = note ? note.share : null;
  const link = share && share.link ? share.link : '';
  $('#link-row').hidden = link === '';
  $('#link-url').value = link;
  $('#link-off').hidden = link === '';
  $('#link-transcript').checked = !!share && share.transcript === true;
  $('#link-make').textContent = link ? 'Update link' : 'Create link';
}

async function refreshShare() {
  const note = await invoke('notes_get', { id: openNoteId }).catch(() => null);
  if (note) showShare(note);
}

$('#note-link').addEventListener('click', async () => {
  showShare(openedNote);
  await refreshShare();
  await ask($('#link-dialog'));
});

$('#link-make').addEventListener('click', async () => {
  const button = $('#link-make');
  button.disabled = true;
  try {
    const link = await invoke('notes_share', { id: openNoteId, transcript: $('#link-transcript').checked });
    await refreshShare();
    // The link exists whether or not the clipboard takes it.
    await navigator.clipboard.writeText(link).then(() => toast('Link copied'), () => {});
  } catch (err) {
    toast(err);
  }
  button.disabled = false;
});

$('#link-copy').addEventListener('click', () => copyText($('#link-url').value, 'Link copied'));

$('#link-off').addEventListener('click', async () => {
  try {
    await invoke('notes_unshare', { id: openNoteId });
  } catch (err) {
    toast(err);
    return;
  }
  await refreshShare();
  toast('Link turned off');
});

// ---- Export all ----

async function exportAll() {
  // The hosting status last read by the hosting bar: with hosting, meetings
  // hosted from other devices are brought in first.
  if (hosting && hosting.status !== 'off') await invoke('notes_sync').catch(() => {});
  try {
    const answer = await invoke('notes_export_all');
    const count = Number(answer && answer.count) || 0;
    toast(
      count === 1
        ? 'Exported 1 meeting to Documents › Pelimo Notes'
        : t('Exported {0} meetings to Documents › Pelimo Notes').replace('{0}', count)
    );
  } catch (err) {
    toast(err);
  }
}

$('#notes-export-all').addEventListener('click', exportAll);

views.exportAll = exportAll;
views.openNote = openNote;
