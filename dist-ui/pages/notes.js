// The Notes page: the start box with its consent dialog, the live panel of a
// running session or import (restored from the back end whenever the page is
// drawn), stopping and writing, the import of a recording, and the list of
// stored notes. The session itself lives in the back end.
'use strict';

const TIMER_TICK_MS = 500;
const STATUS_FADE_MS = 8000;
const CHAT_MESSAGE = "Heads up: I'm taking notes with Pelimo. It keeps a transcript for my notes; no audio is saved.";
// Notices that stay until another replaces them (or, for a reconnect, a line arrives).
const LASTING_NOTICES = ["isn't coming through", 'Reconnecting', 'muted'];

// The kind of the session last shown in the live panel.
let notesKind = 'meeting';
let liveTimer = null;
let statusTimer = null;

// ---- Formatting shared with the note view ----

function clock(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

// The label is written translated: a stored note's transcript sits in a
// translate="no" box, where the engine does not reach.
function noteLine(line) {
  let label = t('Them');
  if (line.who === 'me') label = t('Me');
  else if (line.speaker) label = t('Speaker {0}').replace('{0}', line.speaker);
  return el('p', { className: 'note-line' }, el('b', { className: line.who, text: label }), ' ', el('span', { text: line.text, translate: false }));
}

// ---- The three boxes ----

const show = (id, visible) => {
  $('#' + id).hidden = !visible;
};

function notesBusy(text) {
  const box = $('#notes-writing');
  box.textContent = text;
  box.hidden = false;
}

function readPad() {
  try {
    const pad = JSON.parse(localStorage.getItem('notes-pad') || 'null');
    return pad && typeof pad === 'object' ? pad : {};
  } catch {
    return {};
  }
}

function writePad() {
  const pad = readPad();
  localStorage.setItem(
    'notes-pad',
    JSON.stringify({ attendees: $('#notes-attendees').value, typed: $('#notes-pad').value, event: pad.event || '' })
  );
}

$('#notes-attendees').addEventListener('input', writePad);
$('#notes-pad').addEventListener('input', writePad);

function stopTimer() {
  clearInterval(liveTimer);
  liveTimer = null;
}

function showProgress(done, seconds) {
  $('#notes-timer').textContent = t('{0} of {1} transcribed').replace('{0}', clock(done || 0)).replace('{1}', clock(seconds));
}

function waitingLine(kind) {
  const text =
    kind === 'upload'
      ? 'Transcribing… sentences appear here as each part of the recording is done.'
      : "Listening… sentences appear here about a minute after they're said.";
  return el('p', { className: 'waiting', text });
}

// Fills the live panel from a `notes_status` answer.
function showLive(status) {
  notesKind = status.kind;
  const upload = status.kind === 'upload';
  const panel = $('#notes-live');
  panel.classList.toggle('upload', upload);
  const title = $('#notes-live-kind');
  title.translate = !upload;
  title.textContent = upload ? status.name : status.kind === 'thinking' ? 'Thinking out loud' : 'Taking meeting notes';
  $('#notes-attendees').hidden = status.kind === 'thinking';
  $('.live-mine', panel).hidden = upload;
  const stop = $('#notes-stop');
  stop.disabled = status.stopping === true;
  stop.textContent = status.stopping === true ? 'Stopping…' : 'Stop and write notes';
  const pad = readPad();
  $('#notes-attendees').value = pad.attendees || '';
  $('#notes-pad').value = pad.typed || '';
  const lines = status.lines || [];
  $('#notes-lines').replaceChildren(...(lines.length ? lines.map(noteLine) : [waitingLine(status.kind)]));
  stopTimer();
  if (upload) {
    showProgress(status.done, status.seconds);
  } else {
    const started = Date.now() - (Number(status.elapsed) || 0) * 1000;
    const tick = () => {
      $('#notes-timer').textContent = clock((Date.now() - started) / 1000);
    };
    tick();
    liveTimer = setInterval(tick, TIMER_TICK_MS);
  }
}

// ---- The list ----

function kindLabel(note) {
  if (note.kind === 'thinking') return 'Thinking out loud';
  if (note.kind === 'upload') return 'Uploaded recording';
  return note.template ? note.template : 'Meeting';
}

function noteCard(note) {
  const when = new Date(Number(note.id)).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
  const title = note.title
    ? el('strong', { text: note.title, translate: false })
    : el('strong', { text: 'Untitled notes' });
  // Built-in template names are ours to translate; the others are the user's or the workspace's.
  const ours = NOTE_TEMPLATES.some((t) => t.name === note.template);
  const label = el('span', { text: kindLabel(note), translate: ours || kindLabel(note) !== note.template });
  const card = el(
    'button',
    { className: 'note-card', type: 'button' },
    el('span', { className: 'note-card-text' }, title, el('small', {}, when + ' · ' + clock(note.seconds) + ' · ', label)),
    note.keep ? el('span', { className: 'kept', text: 'Kept' }) : null
  );
  card.addEventListener('click', () => openNote(note.id));
  return card;
}

async function renderNotesView() {
  const status = await invoke('notes_status').catch(() => null);
  const running = status !== null && status !== undefined;
  show('notes-start', !running);
  show('notes-live', running);
  if (running) showLive(status);
  else stopTimer();
  fillTemplateSelect($('#note-template'), chosenTemplateId());
  callView('renderHosting');
  if (running) show('upcoming', false);
  else callView('renderUpcoming');
  const notes = (await invoke('notes_list').catch(() => [])) || [];
  show('notes-list-head', notes.length > 0 && !running);
  $('#notes-list').replaceChildren(...notes.map(noteCard));
}

// ---- Starting ----

async function confirmConsent() {
  const dialog = $('#consent-dialog');
  $('#consent-check').checked = false;
  $('#consent-start').disabled = true;
  if ((await ask(dialog)) !== 'go') return false;
  localStorage.setItem('consent-ack', '1');
  return true;
}

$('#consent-check').addEventListener('change', (e) => {
  $('#consent-start').disabled = !e.target.checked;
});

$('#consent-copy').addEventListener('click', () => copyText(CHAT_MESSAGE, 'Copied. Paste it in the meeting chat.'));

const personName = (p) => (p && p.name ? p.name : (p && p.email) || '');

async function startNotes(kind, event) {
  localStorage.setItem('note-template', $('#note-template').value || chosenTemplateId());
  if (kind === 'meeting' && localStorage.getItem('consent-ack') !== '1' && !(await confirmConsent())) return;
  try {
    await invoke('notes_start', { kind });
  } catch (err) {
    toast(err);
    return;
  }
  localStorage.removeItem('notes-pad');
  if (event) {
    localStorage.setItem(
      'notes-pad',
      JSON.stringify({ attendees: (event.attendees || []).map(personName).join(', '), typed: '', event: event.title || '' })
    );
  }
  show('note-view', false);
  show('notes-start', false);
  show('notes-live', true);
  showLive({ kind, elapsed: 0, lines: [] });
}

$('#start-meeting').addEventListener('click', () => startNotes('meeting'));
$('#start-thinking').addEventListener('click', () => {
  const select = $('#note-template');
  if (select.value === 'meeting') select.value = 'think';
  startNotes('thinking');
});

// ---- Live events ----

function addLine(line) {
  const list = $('#notes-lines');
  for (const waiting of $$('.waiting', list)) waiting.remove();
  list.append(noteLine(line));
  list.scrollTop = list.scrollHeight;
  // Words arriving again mean the connection is back.
  const status = $('#notes-status');
  if (status.textContent.includes('Reconnecting')) status.hidden = true;
}

function audioNotice(text) {
  const status = $('#notes-status');
  status.textContent = text;
  status.hidden = false;
  clearTimeout(statusTimer);
  statusTimer = null;
  if (!LASTING_NOTICES.some((part) => String(text).includes(part))) {
    statusTimer = setTimeout(() => {
      statusTimer = null;
      status.hidden = true;
    }, STATUS_FADE_MS);
  }
}

// ---- Stopping ----

async function stopNotes() {
  const button = $('#notes-stop');
  if (notesKind === 'upload') {
    button.disabled = true;
    button.textContent = 'Stopping…';
    await invoke('notes_import_stop').catch((err) => toast(err));
    return;
  }
  stopTimer();
  show('notes-live', false);
  notesBusy('Writing your notes…');
  const template = templateById(chosenTemplateId());
  const pad = readPad();
  const context = {
    attendees: String(pad.attendees || '').trim(),
    typed: String(pad.typed || '').trim(),
    event: String(pad.event || ''),
  };
  let note;
  try {
    note = await invoke('notes_stop', { template: templateArg(template), context });
  } catch (err) {
    show('notes-writing', false);
    show('notes-start', true);
    toast(err);
    await renderNotesView();
    return;
  }
  localStorage.removeItem('notes-pad');
  show('notes-writing', false);
  show('notes-start', true);
  const said = note && Array.isArray(note.lines) && note.lines.length > 0;
  if (!said) toast("Nothing was said, so there's nothing to write up.");
  await renderNotesView();
  if (said) await openNote(note.id);
}

$('#notes-stop').addEventListener('click', stopNotes);

// ---- Importing a recording ----

async function importRecording() {
  localStorage.setItem('note-template', $('#note-template').value || chosenTemplateId());
  const template = templateById(chosenTemplateId());
  let answer;
  try {
    answer = await invoke('notes_import', { template: templateArg(template) });
  } catch (err) {
    show('notes-writing', false);
    show('notes-start', true);
    toast(err);
    return;
  }
  show('notes-writing', false);
  if (answer) {
    show('note-view', false);
    await renderNotesView();
  }
}

$('#start-upload').addEventListener('click', importRecording);

async function importDone(p) {
  show('notes-writing', false);
  show('notes-live', false);
  show('notes-start', true);
  stopTimer();
  if (p.empty) toast(p.problem || 'No speech was found in that recording.');
  else if (p.problem) toast(t('Only part of the recording was transcribed. ') + p.problem);
  await renderNotesView();
  if (!p.empty) await openNote(p.id);
}

views.notesLine = addLine;
views.notesAudio = audioNotice;
views.notesInterrupted = (text) => {
  toast(text);
  return stopNotes();
};
views.importReading = () => {
  show('notes-start', false);
  notesBusy('Reading the recording…');
};
views.importProgress = (p) => {
  if (notesKind === 'upload') showProgress(p.done, p.seconds);
};
views.importWriting = () => {
  show('notes-live', false);
  notesBusy('Writing your notes…');
};
views.importDone = importDone;
views.startNotes = startNotes;
views.renderNotesView = renderNotesView;
views.open.notes = () => {
  show('note-view', false);
  show('notes-list', true);
  return renderNotesView();
};
