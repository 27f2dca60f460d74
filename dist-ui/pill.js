// The pill: shows what dictation is doing. Every change comes from the
// back end's "pill" and "level" events; the page's own timers return it to idle.
'use strict';

const pillApi = window.__PELIMO__;
const pill = document.getElementById('pill');
const badge = document.getElementById('badge');
const caption = document.getElementById('text');
const actions = document.getElementById('actions');

const ACTION_LABELS = { shorter: 'Shorter', friendlier: 'Friendlier', formal: 'Formal', undo: 'Original' };

// How long each ending state stays before the pill returns to idle (ms).
const HIDE_AFTER = { milestone: 2800, chips: 5500, done: 1600, toast: 1600, error: 3500 };
// The meeting prompt first shows as the dot alone, then opens out.
const MEETING_OPEN_DELAY = 450;

let hideTimer = null;
let openTimer = null;
let meetingId = null;

function send(command, args) {
  return pillApi.core.invoke(command, args);
}

function formatCost(usd) {
  return usd < 0.01 ? '$' + usd.toFixed(4) : '$' + usd.toFixed(2);
}

function upperFirst(s) {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

// The badge's words joined with " · ", each its own text so that each is
// translated on its own.
function setBadge(words) {
  const shown = words.filter(Boolean);
  badge.replaceChildren(...shown.flatMap((w, i) => (i === 0 ? [w] : [' · ', w])));
}

function dismissMeeting() {
  const id = meetingId;
  meetingId = null;
  badge.textContent = '';
  send('meeting_dismiss', { id }).catch(() => {});
}

// content: a string, or an array of strings and elements.
// options: user (the user's own words, never translated), hint (muted look).
function setState(state, content, options) {
  const opts = options || {};
  clearTimeout(hideTimer);
  hideTimer = null;
  clearTimeout(openTimer);
  openTimer = null;
  pill.classList.remove('collapsed');
  if (meetingId !== null && state !== 'meeting') dismissMeeting();
  pill.dataset.state = state;
  if (state !== 'done') actions.replaceChildren();
  const parts = content === undefined || content === null ? [] : Array.isArray(content) ? content : [content];
  caption.replaceChildren(...parts);
  caption.setAttribute('translate', opts.user ? 'no' : 'yes');
  caption.classList.toggle('hint', !!opts.hint);
  if (state === 'idle') pill.dataset.mode = '';
}

function hideAfter(ms) {
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    setState('idle');
  }, ms);
}

function isCommandMode() {
  return pill.dataset.mode === 'command';
}

// Mode and latch carried by any state object update the badge first.
function applyMode(obj) {
  const hasMode = Object.prototype.hasOwnProperty.call(obj, 'mode');
  const hasLocked = Object.prototype.hasOwnProperty.call(obj, 'locked');
  if (hasMode) pill.dataset.mode = obj.mode == null ? '' : String(obj.mode);
  if (hasMode || hasLocked) {
    setBadge([obj.mode === 'command' && 'Command', obj.locked === true && 'Hands-free']);
  }
}

function showListening(obj) {
  const wasListening = pill.dataset.state === 'listening';
  const start = obj.start === true;
  if (typeof obj.text === 'string' && obj.text !== '') {
    setState('listening', obj.text, { user: true });
  } else if (!wasListening || start) {
    setState('listening', isCommandMode() ? 'Say what to change…' : 'Listening…', { hint: true });
  }
  if (start) {
    setBadge([obj.private === true && 'Private', obj.mode === 'command' ? 'Command' : obj.locked === true && 'Hands-free']);
    pill.style.setProperty('--level', '0');
    if (obj.sounds === true) startSound();
  }
}

function showThinking(obj) {
  const instruction = typeof obj.instruction === 'string' && obj.instruction !== '' ? obj.instruction : null;
  const text = instruction ? upperFirst(instruction) + '…' : isCommandMode() ? 'Editing…' : 'Polishing…';
  setState('thinking', text);
}

function chip(action) {
  const label = Object.prototype.hasOwnProperty.call(ACTION_LABELS, action) ? ACTION_LABELS[action] : String(action);
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'chip';
  b.textContent = label;
  b.addEventListener('click', () => {
    actions.replaceChildren();
    pill.classList.remove('with-chips');
    send('quick_action', { action }).catch(() => {});
  });
  return b;
}

function showDone(obj) {
  const milestone = typeof obj.milestone === 'number' ? obj.milestone : null;
  const instruction = typeof obj.instruction === 'string' && obj.instruction !== '' ? obj.instruction : null;
  let text;
  if (milestone !== null) text = '🎉 ' + milestone.toLocaleString() + ' words dictated!';
  else if (instruction) text = '✓ ' + instruction;
  else text = (Number(obj.words) || 0) + ' words · ' + formatCost(Number(obj.cost) || 0);
  setState('done', text);
  const names = milestone === null && Array.isArray(obj.actions) ? obj.actions : [];
  actions.replaceChildren(...names.map(chip));
  pill.classList.toggle('with-chips', names.length > 0);
  if (obj.sounds === true) doneSound();
  hideAfter(milestone !== null ? HIDE_AFTER.milestone : names.length > 0 ? HIDE_AFTER.chips : HIDE_AFTER.done);
}

function showMeeting(obj) {
  const state = pill.dataset.state;
  if (state === 'listening' || state === 'thinking') {
    send('meeting_dismiss', { id: obj.id }).catch(() => {});
    return;
  }
  const wasShowing = meetingId !== null;
  const content = [];
  if (typeof obj.title === 'string' && obj.title !== '') {
    const b = document.createElement('b');
    b.setAttribute('translate', 'no');
    b.textContent = obj.title;
    content.push(b, ' · ');
  }
  content.push(typeof obj.app === 'string' && obj.app !== '' ? 'On ' + obj.app : 'Starting now');
  setState('meeting', content);
  badge.textContent = obj.kind === 'starting' ? 'Meeting starting' : 'Meeting detected';
  meetingId = obj.id;
  if (!wasShowing) {
    pill.classList.add('collapsed');
    openTimer = setTimeout(() => {
      openTimer = null;
      pill.classList.remove('collapsed');
    }, MEETING_OPEN_DELAY);
  }
}

function showMeetingEnd(obj) {
  if (meetingId === null || obj.id !== meetingId) return;
  meetingId = null;
  badge.textContent = '';
  setState('idle');
}

function onPill(obj) {
  if (obj === null || typeof obj !== 'object') return;
  applyMode(obj);
  pill.classList.remove('with-chips');
  switch (obj.state) {
    case 'listening':
      return showListening(obj);
    case 'thinking':
      return showThinking(obj);
    case 'done':
      return showDone(obj);
    case 'toast':
      setState('toast', typeof obj.text === 'string' ? obj.text : '');
      return hideAfter(HIDE_AFTER.toast);
    case 'error':
      setState('error', typeof obj.text === 'string' && obj.text !== '' ? obj.text : 'Something went wrong');
      return hideAfter(HIDE_AFTER.error);
    case 'meeting':
      return showMeeting(obj);
    case 'meeting-end':
      return showMeetingEnd(obj);
    default:
      return setState('idle');
  }
}

function onLevel(level) {
  if (pill.dataset.state !== 'listening') return;
  const n = Math.min(1, Math.max(0, Number(level) || 0));
  pill.style.setProperty('--level', n.toFixed(3));
}

// Chimes are synthesized; the context is suspended shortly after the last one
// so that it does not render silence in the background.
let audio = null;
let audioIdle = null;
const CHIME_PEAK = 0.12;
const CHIME_ATTACK = 0.01;
const CHIME_DECAY = 0.18;
const CHIME_LENGTH = 0.2;
const AUDIO_IDLE_MS = 500;

function chime(notes) {
  try {
    if (!audio) audio = new AudioContext();
    audio.resume().catch(() => {});
    clearTimeout(audioIdle);
    audioIdle = setTimeout(() => {
      audio.suspend().catch(() => {});
    }, AUDIO_IDLE_MS);
    const now = audio.currentTime;
    for (const [frequency, offset] of notes) {
      const at = now + offset;
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.type = 'sine';
      osc.frequency.value = frequency;
      gain.gain.setValueAtTime(0, at);
      gain.gain.linearRampToValueAtTime(CHIME_PEAK, at + CHIME_ATTACK);
      gain.gain.exponentialRampToValueAtTime(0.001, at + CHIME_DECAY);
      osc.connect(gain);
      gain.connect(audio.destination);
      osc.start(at);
      osc.stop(at + CHIME_LENGTH);
    }
  } catch (e) {
    console.error(e);
  }
}

function startSound() {
  chime([[660, 0], [880, 0.06]]);
}

function doneSound() {
  chime([[880, 0], [660, 0.06]]);
}

document.getElementById('meet-take').addEventListener('click', () => {
  const id = meetingId;
  if (id === null) return;
  meetingId = null;
  badge.textContent = '';
  setState('idle');
  send('meeting_take', { id }).catch(() => {});
});

document.getElementById('meet-close').addEventListener('click', () => setState('idle'));

// The main window writes the language choice into the storage both pages share.
window.addEventListener('storage', (e) => {
  if (e.key === 'ui-language') location.reload();
});

pillApi.event.listen('pill', (e) => onPill(e.payload));
pillApi.event.listen('level', (e) => onLevel(e.payload));
