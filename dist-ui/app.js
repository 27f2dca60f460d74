// The main window: shared helpers, navigation, the back end's events, the
// update button and the boot. The views register their drawing and their
// event handlers in `views`, `renderers` and `eventHandlers` below.
'use strict';

const api = window.__PELIMO__;
const invoke = (command, args) => api.core.invoke(command, args === undefined ? {} : args);
const listen = (event, handler) => api.event.listen(event, handler);

// The page's copy of the back end's state, replaced whole at boot.
let state = { settings: {}, usage: {}, history: [], keys: {}, launchAtLogin: false };
// The signed-in account, or null.
let account = null;

const TYPING_WPM = 40;
const IS_MAC = /Macintosh|Mac OS X/.test(navigator.userAgent) || location.search.includes('mac-preview');
const APP_BASE = document.currentScript ? document.currentScript.src : location.href;

// ---- DOM helpers ----

function $(selector, root) {
  return (root || document).querySelector(selector);
}

function $$(selector, root) {
  return Array.from((root || document).querySelectorAll(selector));
}

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (key === 'text') node.textContent = value;
      else node[key] = value;
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

// An outline icon around trusted, built-in path markup.
function icon(path) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('aria-hidden', 'true');
  svg.innerHTML = path;
  return svg;
}

const ICONS = {
  copy: '<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15V5a1 1 0 0 1 1-1h10"/>',
  trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
};

function badgeUrl(key) {
  return new URL('badges/' + key + '.svg', APP_BASE).href;
}

// ---- Formatting ----

function money(usd) {
  if (usd === null || usd === undefined || Number.isNaN(usd) || usd === 0) return '$0.00';
  return usd < 0.01 ? '$' + usd.toFixed(4) : '$' + usd.toFixed(2);
}

const APP_NAMES = {
  chrome: 'Chrome',
  msedge: 'Edge',
  firefox: 'Firefox',
  code: 'VS Code',
  slack: 'Slack',
  discord: 'Discord',
  outlook: 'Outlook',
  olk: 'Outlook',
  winword: 'Word',
  notepad: 'Notepad',
  windowsterminal: 'Terminal',
  cursor: 'Cursor',
  notion: 'Notion',
  teams: 'Teams',
  'ms-teams': 'Teams',
};

// The display name of a history item's app label.
function prettyApp(app) {
  const label = typeof app === 'string' ? app.trim() : '';
  if (label === '' || label === 'unknown') return '';
  if (label.endsWith(')')) {
    const open = label.lastIndexOf('(');
    if (open >= 0) return label.slice(open + 1, -1);
  }
  const base = label.replace(/\.exe$/i, '');
  const known = APP_NAMES[base.toLowerCase()];
  if (known) return known;
  return base.charAt(0).toUpperCase() + base.slice(1);
}

// ---- Keys ----

const KEY_NAMES = {
  4: 'Middle click',
  5: 'Mouse 4',
  6: 'Mouse 5',
  8: 'Backspace',
  9: 'Tab',
  13: 'Enter',
  16: 'Shift',
  17: 'Ctrl',
  18: 'Alt',
  19: 'Pause',
  20: 'Caps Lock',
  27: 'Esc',
  32: 'Space',
  33: 'Page Up',
  34: 'Page Down',
  35: 'End',
  36: 'Home',
  37: '←',
  38: '↑',
  39: '→',
  40: '↓',
  45: 'Insert',
  46: 'Delete',
  91: 'Win',
  93: 'Menu',
  186: ';',
  187: '=',
  188: ',',
  189: '-',
  190: '.',
  191: '/',
  192: '`',
  219: '[',
  220: '\\',
  221: ']',
  222: "'",
};
const MAC_KEY_NAMES = {
  8: 'Delete',
  13: 'Return',
  16: '⇧ Shift',
  17: '⌃ Control',
  18: '⌥ Option',
  46: '⌦ Delete',
  91: '⌘ Command',
  255: 'Fn',
};
if (IS_MAC) Object.assign(KEY_NAMES, MAC_KEY_NAMES);

const MODIFIER_ORDER = IS_MAC ? [255, 17, 18, 16, 91] : [17, 16, 18, 91];

function keyName(code) {
  if (Object.prototype.hasOwnProperty.call(KEY_NAMES, code)) return KEY_NAMES[code];
  if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) return String.fromCharCode(code);
  if (code >= 96 && code <= 105) return 'Num ' + (code - 96);
  if (code >= 112 && code <= 135) return 'F' + (code - 111);
  return 'Key ' + code;
}

// Modifiers first in their display order, every other key after them in the
// order given.
function sortKeys(keys) {
  const rank = (code) => {
    const i = MODIFIER_ORDER.indexOf(code);
    return i < 0 ? MODIFIER_ORDER.length : i;
  };
  return keys
    .map((code, i) => ({ code, i }))
    .sort((a, b) => rank(a.code) - rank(b.code) || a.i - b.i)
    .map((k) => k.code);
}

function comboEl(keys) {
  const span = el('span', { className: 'combo' });
  sortKeys(keys).forEach((code, i) => {
    if (i > 0) span.append('+');
    span.append(el('kbd', { text: keyName(code) }));
  });
  return span;
}

// ---- Feedback ----

const TOAST_MS = 2200;
let toastTimer = null;

function toast(message) {
  const line = $('#toast');
  line.textContent = String(message);
  line.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    line.classList.remove('show');
  }, TOAST_MS);
}

function saveSettings(patch) {
  Object.assign(state.settings, patch);
  return invoke('save_settings', { settings: state.settings }).catch((err) => {
    toast("Couldn't save: " + err);
  });
}

// Shows a sheet modally; resolves with the value of the button that closed it,
// or an empty string for Esc or a button without a value.
function ask(dialog) {
  const form = $('form', dialog);
  return new Promise((resolve) => {
    const done = (value) => {
      form.removeEventListener('submit', onSubmit);
      dialog.removeEventListener('cancel', onCancel);
      resolve(value);
    };
    const onSubmit = (e) => done((e.submitter && e.submitter.value) || '');
    const onCancel = () => done('');
    form.addEventListener('submit', onSubmit);
    dialog.addEventListener('cancel', onCancel);
    dialog.showModal();
  });
}

// ---- What the views plug in ----

// Drawing functions by name, called by renderAll in this order.
const RENDER_ORDER = ['whatsNew', 'tour', 'stats', 'tip', 'history', 'words', 'snippets', 'settings', 'macAccess'];
const renderers = {};
// Hooks of the views: endCapture (before navigating), refreshAccount,
// startOnboarding, checkPendingMeeting, and open[view] for extra work on
// showing a view.
const views = { open: {} };

function renderAll() {
  for (const name of RENDER_ORDER) {
    if (renderers[name]) renderers[name]();
  }
}

function render(name) {
  if (renderers[name]) renderers[name]();
}

function callView(name, ...args) {
  return views[name] ? views[name](...args) : undefined;
}

// ---- Navigation ----

function showView(name) {
  callView('endCapture');
  for (const button of $$('.sidebar .nav')) button.classList.toggle('active', button.dataset.view === name);
  for (const section of $$('main > .view')) section.hidden = section.id !== 'view-' + name;
  if (views.open[name]) views.open[name]();
}

for (const button of $$('.sidebar .nav')) {
  button.addEventListener('click', () => showView(button.dataset.view));
}

// ---- Update button ----

function showUpdate(version) {
  const button = $('#update-btn');
  if (!version) return;
  button.textContent = 'Update to ' + version + ' · Restart';
  button.hidden = false;
}

$('#update-btn').addEventListener('click', () => {
  invoke('install_update').catch((err) => toast(err));
});

// ---- Back-end events ----

// The page's own handling of each event; views add or extend entries.
const eventHandlers = {
  'history-item': (item) => {
    state.history.unshift(item);
    render('history');
  },
  'history-pruned': () => render('history'),
  usage: (usage) => {
    state.usage = usage;
    render('stats');
  },
  milestone: (words) => {
    callView('celebrate', words);
    toast('🎉 ' + Number(words).toLocaleString() + ' words dictated!');
  },
  'settings-changed': () =>
    invoke('get_state').then(
      (fresh) => {
        state.settings.vocabulary = fresh.settings.vocabulary;
        state.styleRules = fresh.styleRules;
        render('words');
        render('styleRules');
      },
      (err) => toast(err)
    ),
  balance: (usd) => callView('balance', usd),
  'update-ready': (version) => showUpdate(version),
  'shortcut-captured': (keys) => callView('shortcutCaptured', keys),
  'model-progress': (p) => callView('modelProgress', p),
  'notes-line': (line) => callView('notesLine', line),
  'notes-audio': (text) => callView('notesAudio', text),
  'notes-interrupted': (text) => callView('notesInterrupted', text),
  'notes-import-reading': () => callView('importReading'),
  'notes-import-progress': (p) => callView('importProgress', p),
  'notes-import-writing': () => callView('importWriting'),
  'notes-import-done': (p) => callView('importDone', p),
  'notes-synced': (count) => callView('notesSynced', count),
  'meeting-take': () => callView('meetingTake'),
};

for (const [event, handler] of Object.entries(eventHandlers)) {
  listen(event, (e) => eventHandlers[event](e.payload));
}

window.addEventListener('focus', () => callView('refreshAccount'));

// ---- Wording on macOS ----

const MAC_WORDING = [
  [/(?:Ctrl|Strg) \+ Win \+ Alt/g, 'Control + Option + Command'],
  [/(?:Ctrl|Strg) \+ Win/g, 'Control + Option'],
  [/Shift \+ Alt \+ Z/g, 'Shift + Option + Z'],
  [/Shift \+ Alt \+ X/g, 'Shift + Option + X'],
  [/Windows-Anmeldeinformationsverwaltung/g, 'Schlüsselbund'],
  [/Administrador de credenciales de Windows/g, 'Llavero'],
  [/Gerenciador de Credenciais do Windows/g, 'Chaves (Keychain)'],
  [/Windows Credential Manager/g, 'Keychain'],
  [/\bPC(s?)\b/g, 'Mac$1'],
];
const MAC_ATTRIBUTES = ['placeholder', 'title', 'aria-label'];

function macWording(text) {
  let out = text;
  for (const [pattern, replacement] of MAC_WORDING) out = out.replace(pattern, replacement);
  return out;
}

// The user's own text, scripts, styles and text areas are left alone.
function keepsOwnText(element) {
  return !element || !!element.closest('[translate="no"], script, style, textarea');
}

function macRewrite(node) {
  if (node.nodeType === Node.TEXT_NODE) {
    if (keepsOwnText(node.parentElement)) return;
    const next = macWording(node.data);
    if (next !== node.data) node.data = next;
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE || keepsOwnText(node)) return;
  for (const name of MAC_ATTRIBUTES) {
    const value = node.getAttribute(name);
    if (value === null) continue;
    const next = macWording(value);
    if (next !== value) node.setAttribute(name, next);
  }
  for (const child of Array.from(node.childNodes)) macRewrite(child);
}

// Runs after the translation layer, which is loaded first and so sees every
// change before this observer does.
function adaptToMac() {
  document.documentElement.classList.add('mac');
  macRewrite(document.body);
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'childList') r.addedNodes.forEach(macRewrite);
      else if (r.type === 'characterData') macRewrite(r.target);
      else if (r.type === 'attributes') macRewrite(r.target);
    }
  }).observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: MAC_ATTRIBUTES,
  });
}

if (IS_MAC) adaptToMac();

// ---- Boot ----

const BOOT_RETRIES = 5;
const BOOT_RETRY_STEP_MS = 200;

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The first call can race the back end's start-up, so failures are retried
// with a growing pause.
async function loadState() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await invoke('get_state');
    } catch (err) {
      if (attempt > BOOT_RETRIES) throw err;
      await wait(BOOT_RETRY_STEP_MS * attempt);
    }
  }
}

async function boot() {
  let loaded;
  try {
    loaded = await loadState();
  } catch (err) {
    toast("Couldn't load your settings: " + err);
    return;
  }
  state = loaded;
  if (state.updateReady) showUpdate(state.updateReady);
  renderAll();
  await callView('refreshAccount');
  const settings = state.settings || {};
  const keys = state.keys || {};
  if (settings.onboarded !== true || keys.session !== true) callView('startOnboarding');
}

callView('checkPendingMeeting');
boot();
