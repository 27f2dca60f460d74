// Home's dictation history: the kept items grouped by day, the search, copy,
// delete and the two-press "Clear".
'use strict';

const HOUR_MS = 3600000;
const CLEAR_CONFIRM_MS = 3000;

function historyHours() {
  const hours = Number(state.settings.history_hours);
  return hours > 0 ? hours : 24;
}

// The items inside the cut-off, or none at all while history is off. The page
// keeps only these, so older items leave before the back end prunes them.
function keptHistory() {
  if (state.settings.privacy === true) return [];
  const since = Date.now() - historyHours() * HOUR_MS;
  return (state.history || []).filter((item) => Number(item.at) >= since);
}

function relativeTime(at) {
  const s = Math.round((Date.now() - Number(at)) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return t('{0} min ago').replace('{0}', Math.floor(s / 60));
  if (s < 21600) return t('{0} hr ago').replace('{0}', Math.floor(s / 3600));
  return new Date(Number(at)).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
}

function dayLabel(at) {
  const when = new Date(Number(at));
  const now = new Date();
  if (dayKey(when) === dayKey(now)) return 'Today';
  if (dayKey(when) === dayKey(new Date(now.getTime() - DAY_MS))) return 'Yesterday';
  return when.toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
}

function emptyHistory(query) {
  let title = 'Nothing here yet';
  let text =
    historyHours() === 1
      ? 'What you dictate stays here for an hour, so you never lose a word.'
      : 'What you dictate stays here for 24 hours, so you never lose a word.';
  if (state.settings.privacy === true) {
    title = 'History is off';
    text = "Dictations aren't saved on this PC. Change this in Settings.";
  } else if (query) {
    title = 'No matches';
    text = t('Nothing in your history mentions “{0}”.').replace('{0}', query);
  }
  return el('div', { className: 'empty' }, el('strong', { text: title }), el('p', { text }));
}

async function deleteItem(at) {
  try {
    await invoke('delete_history', { at });
  } catch (err) {
    toast(err);
    return;
  }
  state.history = state.history.filter((item) => item.at !== at);
  renderHistory();
}

function historyRow(item) {
  const app = prettyApp(item.app);
  const command = item.kind === 'command';
  const details = el('div', { className: 'details' });
  const parts = [app, t('{0} words').replace('{0}', groupedWords(item.words)), money(Number(item.cost) || 0)].filter((p) => p !== '');
  // "Command · " on its own, so that it is translated on its own.
  if (command) details.append('Command · ');
  details.append(parts.join(' · '));
  const original = el('div', { className: 'original', translate: false, text: item.raw || '' });
  original.hidden = true;
  if (item.raw && item.raw !== item.text) {
    const label = command ? 'Show instruction' : 'Show original';
    const toggle = el('button', { className: 'link small', type: 'button', text: label });
    toggle.addEventListener('click', () => {
      original.hidden = !original.hidden;
      toggle.textContent = original.hidden ? label : 'Hide';
    });
    details.append(' ', toggle);
  }
  const copy = el('button', { className: 'ghost small', type: 'button', title: 'Copy' }, icon(ICONS.copy));
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(item.text || '');
      toast('Copied');
    } catch (err) {
      toast(err && err.message ? err.message : String(err));
    }
  });
  const remove = el('button', { className: 'ghost small', type: 'button', title: 'Delete' }, icon(ICONS.trash));
  remove.addEventListener('click', () => deleteItem(item.at));
  const when = new Date(Number(item.at));
  return el(
    'div',
    { className: 'history-item' },
    el('div', { className: 'avatar', title: app, text: app ? app.charAt(0).toUpperCase() : '?', translate: false }),
    el(
      'div',
      { className: 'history-body' },
      el('div', { className: 'when', title: when.toLocaleString(), text: relativeTime(item.at) }),
      el('div', { className: 'said', translate: false, text: item.text || '' }),
      details,
      original
    ),
    el('div', { className: 'history-actions' }, copy, remove)
  );
}

function renderHistory() {
  const kept = keptHistory();
  state.history = kept;
  const query = $('#history-search').value.trim().toLowerCase();
  const shown = query
    ? kept.filter((item) => String(item.text || '').toLowerCase().includes(query) || String(item.raw || '').toLowerCase().includes(query))
    : kept;
  $('#history-clear').hidden = kept.length === 0;
  $('#history-search').hidden = kept.length === 0;
  const list = $('#history-list');
  if (shown.length === 0) {
    list.replaceChildren(emptyHistory(query));
    return;
  }
  const nodes = [];
  let last = null;
  for (const item of shown) {
    const label = dayLabel(item.at);
    if (label !== last) nodes.push(el('h3', { className: 'day-heading', text: label }));
    last = label;
    nodes.push(historyRow(item));
  }
  list.replaceChildren(...nodes);
}

$('#history-search').addEventListener('input', renderHistory);

let clearTimer = null;

$('#history-clear').addEventListener('click', async () => {
  const button = $('#history-clear');
  if (clearTimer === null) {
    button.textContent = 'Click again to clear all';
    clearTimer = setTimeout(() => {
      clearTimer = null;
      button.textContent = 'Clear';
    }, CLEAR_CONFIRM_MS);
    return;
  }
  clearTimeout(clearTimer);
  clearTimer = null;
  button.textContent = 'Clear';
  try {
    await invoke('delete_history', { at: null });
  } catch (err) {
    toast(err);
    return;
  }
  state.history = [];
  renderHistory();
});

renderers.history = renderHistory;
