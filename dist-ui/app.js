// The main window: shared helpers, navigation, the back end's events, the
// update button and the boot (started by pages/boot.js, loaded last). The
// views register their drawing and their event handlers in `views`,
// `renderers` and `eventHandlers` below.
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

// The parts of a translated "{0} …" line with `figure` in place of "{0}":
// the words on either side in spans of their own, as the page styles them.
function aroundFigure(template, figure) {
  const [before, after] = t(template).split('{0}');
  return [before ? el('span', { text: before }) : null, figure, after ? el('span', { text: after }) : null].filter(Boolean);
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

// A key cap is a key's name, not a page text: left to the page's translation,
// the Home and Delete keys would read as the navigation's "Home" and the
// button's "Delete". Only the names the dictionaries hold as key names are
// translated.
function keyCap(code) {
  const name = keyName(code);
  const translated = name === 'Middle click' || name === 'Menu' || /^(Key|Num) \d+$/.test(name);
  return el('kbd', { text: translated ? t(name) : name, translate: false });
}

function comboEl(keys) {
  const span = el('span', { className: 'combo' });
  sortKeys(keys).forEach((code, i) => {
    if (i > 0) span.append('+');
    span.append(keyCap(code));
  });
  return span;
}

// ---- Feedback ----

const TOAST_MS = 2200;
let toastTimer = null;

function toast(message) {
  const line = $('#toast');
  line.textContent = String(message);
  // Shown again each time, so it lies above any sheet opened since.
  if (line.matches(':popover-open')) line.hidePopover();
  line.showPopover();
  line.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    line.classList.remove('show');
  }, TOAST_MS);
}

// Puts `text` on the clipboard and says `done`, or why it could not.
async function copyText(text, done) {
  try {
    await navigator.clipboard.writeText(text);
    toast(done);
  } catch (err) {
    toast(err && err.message ? err.message : String(err));
  }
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

// Runs after the translation: its first pass follows the translation's (both
// wait for the parsed page, the translation registered first), and its
// observer, created later, sees every change after the translation's has.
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

if (IS_MAC) document.addEventListener('DOMContentLoaded', adaptToMac);

// ---- Onboarding and sign-in ----
// The first-run overlay, also the sign-in screen whenever the session is gone.

const SIGN_IN_POLL_MS = 2000;
const PERMISSION_ROUND_MS = 1000;
const PERMISSIONS_DONE_MS = 900;
const TRIAL_NOTE =
  "You've got $1 free this week: a 75¢ welcome credit plus 25¢ that refills every week. After that, you only pay for the minutes you use.";

let stepIndex = 0;
let loginId = null;
let signInPoll = null;
let permissionTimer = null;
let askedAccessibility = false;

const onboardingSteps = () => $$('#onboarding .step');

// The shortcut hints are drawn by the Settings view's shortcut rows.
function fillComboSlots() {
  render('comboSlots');
}

function stopSignInPoll() {
  clearInterval(signInPoll);
  signInPoll = null;
}

function showEmailStage() {
  stopSignInPoll();
  loginId = null;
  $('#email-stage').hidden = false;
  $('#code-stage').hidden = true;
  $('#email').focus();
}

function prepareOnboarding() {
  showEmailStage();
  const account = $('#onboarding [data-step="account"]');
  account.dataset.skip = state.keys && state.keys.session === true ? 'true' : 'false';
  $('#onboarding [data-step="permissions"]').dataset.skip = IS_MAC ? 'false' : 'true';
}

function showStep(i) {
  const steps = onboardingSteps();
  while (i < steps.length - 1 && steps[i].dataset.skip === 'true') i++;
  stepIndex = i;
  const current = steps[i];
  steps.forEach((s) => s.classList.toggle('current', s === current));
  const counted = steps.filter((s) => s.dataset.skip !== 'true' && s.dataset.step !== 'welcome');
  counted.forEach((s, n) => {
    const line = $('.eyebrow', s);
    if (line) line.textContent = 'Step ' + (n + 1) + ' of ' + counted.length;
  });
  if (current.dataset.step !== 'account') stopSignInPoll();
  if (current.dataset.step === 'permissions') watchPermissions();
  else clearTimeout(permissionTimer);
  $('#onboarding .dots').replaceChildren(...steps.map((s) => el('span', { className: s === current ? 'dot on' : 'dot' })));
  const field = $$('input:not([disabled]), textarea:not([disabled])', current)[0];
  if (field && !field.closest('[hidden]')) setTimeout(() => field.focus(), 50);
}

function startOnboarding() {
  $('#onboarding').hidden = false;
  fillComboSlots();
  prepareOnboarding();
  showStep(0);
}

for (const button of $$('#onboarding [data-next]')) {
  button.addEventListener('click', () => showStep(stepIndex + 1));
}

function feedback(id, text, bad) {
  const line = $('#' + id);
  line.textContent = text;
  line.classList.toggle('bad', !!bad);
}

async function signedIn(answer) {
  stopSignInPoll();
  state.keys = state.keys || {};
  state.keys.session = true;
  await refreshAccount();
  if (answer && answer.trial === true) $('#trial-note').textContent = TRIAL_NOTE;
  showStep(stepIndex + 1);
}

function pollOnce() {
  if (loginId === null) return;
  invoke('cloud_poll_login', { loginId }).then(
    (answer) => {
      if (answer !== null && answer !== undefined) signedIn(answer);
    },
    () => {}
  );
}

$('#email-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const button = $('button', e.target);
  const field = $('#email');
  button.disabled = true;
  feedback('email-feedback', '', false);
  try {
    loginId = await invoke('cloud_start_login', { email: field.value });
    $('#sent-to').textContent = field.value.trim();
    $('#email-stage').hidden = true;
    $('#code-stage').hidden = false;
    $('#code').value = '';
    feedback('code-feedback', '', false);
    $('#code').focus();
    stopSignInPoll();
    signInPoll = setInterval(pollOnce, SIGN_IN_POLL_MS);
  } catch (err) {
    feedback('email-feedback', String(err), true);
  } finally {
    button.disabled = false;
  }
});

$('#code').addEventListener('input', (e) => {
  if (e.target.value.trim().length === 6) $('#code-form').requestSubmit();
});

$('#code-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  feedback('code-feedback', '', false);
  const id = loginId;
  try {
    await invoke('cloud_submit_code', { loginId: id, code: $('#code').value.trim() });
    const answer = await invoke('cloud_poll_login', { loginId: id });
    if (answer !== null && answer !== undefined) await signedIn(answer);
  } catch (err) {
    feedback('code-feedback', String(err), true);
  }
});

$('#change-email').addEventListener('click', showEmailStage);

// macOS: the two permission rows, checked once a second while the step shows.
function drawPermission(row, done, label) {
  row.classList.toggle('done', done);
  $('button', row).hidden = done;
  $('button', row).textContent = label;
  $('.perm-done', row).hidden = !done;
}

async function permissionRound() {
  clearTimeout(permissionTimer);
  const step = onboardingSteps()[stepIndex];
  if (!step || step.dataset.step !== 'permissions') return;
  const [mic, ax] = await Promise.all([
    invoke('microphone_status').catch(() => 'granted'),
    invoke('accessibility_status').catch(() => true),
  ]);
  const micRow = $('#perm-mic');
  const axRow = $('#perm-ax');
  const micDone = mic === 'granted';
  const axDone = ax === true;
  const axWasDone = axRow.classList.contains('done');
  drawPermission(micRow, micDone, mic === 'denied' ? 'Open settings' : 'Allow');
  drawPermission(axRow, axDone, askedAccessibility ? 'Open settings' : 'Allow');
  if (axDone && !axWasDone && askedAccessibility) invoke('bring_to_front').catch(() => {});
  $('#perm-continue').disabled = !(micDone && axDone);
  if (micDone && axDone) {
    permissionTimer = setTimeout(() => {
      if (onboardingSteps()[stepIndex].dataset.step === 'permissions') showStep(stepIndex + 1);
    }, PERMISSIONS_DONE_MS);
    return;
  }
  permissionTimer = setTimeout(permissionRound, PERMISSION_ROUND_MS);
}

function watchPermissions() {
  permissionRound();
}

$('#perm-mic button').addEventListener('click', () => invoke('request_microphone').catch(() => {}));
$('#perm-ax button').addEventListener('click', () => {
  askedAccessibility = true;
  invoke('open_accessibility').catch(() => {});
});

$('#try-box').addEventListener('input', (e) => {
  if (e.target.value.trim() !== '') $('#try-feedback').textContent = "That's it. You're ready to dictate anywhere.";
});

$('#finish').addEventListener('click', async () => {
  await saveSettings({ onboarded: true });
  try {
    await invoke('set_launch_at_login', { enabled: true });
    state.launchAtLogin = true;
  } catch {}
  $('#onboarding').hidden = true;
  renderAll();
});

views.startOnboarding = startOnboarding;

// ---- Account and credit ----

const LOW_BALANCE = 0.25;
const NUDGE_BELOW = 0.5;
const NUDGE_FREE_BELOW = 0.05;
const NUDGE_SNOOZE_DAYS = 3;
const DAY_MS = 86400000;
const BALANCE_REFRESH_MS = 1500;

const shortDate = (value) => new Date(value).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });

$('.sidebar-foot .balance').replaceChildren(...aroundFigure('{0} credit', $('#side-balance')));

async function refreshAccount() {
  if (!state.keys || state.keys.session !== true) return;
  let answer;
  try {
    answer = await invoke('cloud_account');
  } catch (err) {
    if (String(err).includes('sign in')) {
      state.keys.session = false;
      account = null;
      startOnboarding();
    }
    return;
  }
  account = answer;
  renderAccount();
  await callView('refreshWorkspacePicker');
}

function freeLeft(a) {
  return a.free ? Number(a.free.left) || 0 : 0;
}

function renderAccount() {
  if (!account) return;
  const a = account;
  const owner = a.owner === true;
  const company = !!a.workspace;

  const balance = $('#balance');
  const shown = owner ? 'Unlimited' : money(a.balance);
  balance.textContent = shown;
  $('#side-balance').textContent = shown;
  balance.classList.toggle('low', !owner && a.balance < LOW_BALANCE);
  for (const b of $$('[data-topup]')) b.hidden = owner || company;

  const free = !owner && a.free ? a.free : null;
  $('#free-row').hidden = !free;
  $('#side-free').hidden = !free;
  if (free) {
    $('#free-left').textContent = money(free.left) + ' left';
    const pct = free.weekly > 0 ? Math.round((free.left / free.weekly) * 100) : 0;
    $('#free-fill').style.width = Math.max(0, Math.min(100, pct)) + '%';
    $('#free-hint').textContent =
      money(free.weekly) + ' of free dictation a week, used before your credit. Refills ' + resetTime(free.resets) + '.';
    $('#side-free').textContent = '+ ' + money(free.left) + ' free this week';
  }

  $('#side-add').hidden = owner || company || !(a.balance + freeLeft(a) < LOW_BALANCE);
  renderNudge(owner || company);

  const monthly = !owner && !company && a.monthly ? a.monthly : null;
  $('#monthly-row').hidden = !monthly;
  if (monthly) {
    $('#monthly-hint').textContent =
      monthly.pausedUntil && monthly.renews
        ? 'Skipping the ' + shortDate(monthly.renews) + ' payment · picks back up after'
        : money(monthly.amount) + ' of credit every month' + (monthly.renews ? ' · renews ' + shortDate(monthly.renews) : '');
    $('#monthly-resume').hidden = !monthly.pausedUntil;
  }

  renderInvite();
  renderAccess();
  render('privateMode');
  $('#month-spent').textContent = owner ? "Owner account: you're never charged" : money(a.monthSpent) + ' used this month';
  renderCosts();
  $('#account-email').textContent = a.email || '';
}

// A weekday, hour and minute, with " at " between the day and the time.
function resetTime(value) {
  const text = new Date(value).toLocaleString(undefined, { weekday: 'long', hour: 'numeric', minute: '2-digit' });
  return text.replace(/,? /, ' at ');
}

function renderNudge(paidFor) {
  const card = $('#low-credit');
  const a = account;
  const left = a.balance + freeLeft(a);
  const dismissed = Number(localStorage.getItem('nudge-dismissed')) || 0;
  const show =
    !paidFor && !a.monthly && left < NUDGE_BELOW && Date.now() - dismissed >= NUDGE_SNOOZE_DAYS * DAY_MS;
  card.hidden = !show;
  if (!show) return;
  if (a.free && a.balance < NUDGE_FREE_BELOW) {
    $('#nudge-title').textContent =
      freeLeft(a) > 0 ? 'Your free minutes are almost gone' : 'You’ve used this week’s free minutes';
    const day = new Date(a.free.resets).toLocaleDateString(undefined, { weekday: 'long' });
    $('#nudge-body').textContent = 'They refill ' + day + '. Or set up $5 a month and never get cut off mid-sentence.';
  } else {
    $('#nudge-title').textContent = money(left) + ' of credit left';
    $('#nudge-body').textContent = 'Set up $5 a month and never run out mid-sentence. Unused credit never expires.';
  }
}

$('#nudge-go').addEventListener('click', () => addCredit(5));
$('#nudge-dismiss').addEventListener('click', () => {
  localStorage.setItem('nudge-dismissed', String(Date.now()));
  $('#low-credit').hidden = true;
});

async function addCredit(amount) {
  let monthly = false;
  if (!(account && account.monthly)) {
    const dialog = $('#topup-dialog');
    $('#topup-title').textContent = 'Add $' + amount;
    $('#topup-monthly-label').textContent = '$' + amount + ' every month';
    $('#topup-once-label').textContent = 'Just $' + amount + ' this time';
    $('input[name="topup-kind"][value="monthly"]', dialog).checked = true;
    if ((await ask(dialog)) !== 'go') return;
    monthly = $('input[name="topup-kind"][value="monthly"]', dialog).checked;
  }
  try {
    await invoke('cloud_add_credit', { amount, monthly });
    toast('Finish paying in your browser. Your credit appears here right after.');
  } catch (err) {
    toast(err);
  }
}

for (const button of $$('[data-topup]')) {
  button.addEventListener('click', () => addCredit(Number(button.dataset.topup)));
}

const MONTHLY_TOASTS = {
  cancel: 'Monthly top-up cancelled. Your credit stays.',
  skip: 'Next payment skipped. It picks back up on its own after.',
  resume: 'Monthly top-up resumed.',
};

async function changeMonthly(action, reason, details) {
  try {
    await invoke('cloud_change_monthly', { action, reason, details });
    await refreshAccount();
    toast(MONTHLY_TOASTS[action]);
  } catch (err) {
    toast(err);
  }
}

const chosen = (form, name) => {
  const input = $('input[name="' + name + '"]:checked', form);
  return input ? input.value : '';
};

$('#monthly-cancel').addEventListener('click', async () => {
  if (!account || !account.monthly) return;
  const dialog = $('#cancel-dialog');
  const form = $('form', dialog);
  $('#cancel-keep').textContent =
    'Your ' + money(account.balance) + ' of credit stays, and it never expires. You can still top up whenever you need to.';
  $('#skip-hint').textContent =
    'Skip your next ' + money(account.monthly.amount) + ' payment. It picks back up on its own after.';
  $('#skip-offer').hidden = !!account.monthly.pausedUntil;
  for (const r of $$('input[name="cancel-reason"]', form)) r.checked = false;
  $('#cancel-details').value = '';
  $('#cancel-confirm').disabled = true;
  const answer = await ask(dialog);
  if (answer === 'stop') await changeMonthly('cancel', chosen(form, 'cancel-reason'), $('#cancel-details').value);
  else if (answer === 'skip') await changeMonthly('skip', chosen(form, 'cancel-reason'), $('#cancel-details').value);
});
$('#cancel-dialog form').addEventListener('change', (e) => {
  $('#cancel-confirm').disabled = chosen(e.currentTarget, 'cancel-reason') === '';
});
$('#monthly-resume').addEventListener('click', () => changeMonthly('resume', '', ''));

function renderInvite() {
  const ref = account.referral;
  $('#invite-row').hidden = !ref;
  if (!ref) return;
  $('#invite-code').textContent = ref.code;
  $('#invite-hint').textContent =
    ref.joined > 0
      ? ref.joined + ' ' + (ref.joined === 1 ? 'friend' : 'friends') + ' joined' +
        (ref.earned > 0 ? ' ' + t('· {0} earned').replace('{0}', money(ref.earned)) : '') +
        '. You get ' + money(ref.reward) + ' when each one first adds credit.'
      : 'Give a friend ' + money(1) + ' to try Pelimo. When they first add credit, you get ' + money(ref.reward) + ' too.';
}

$('#invite-copy').addEventListener('click', async () => {
  if (!account || !account.referral) return;
  try {
    await navigator.clipboard.writeText("I type with my voice using Pelimo. Here's $1 to try it: " + account.referral.link);
    toast('Invite link copied');
  } catch (err) {
    toast(err && err.message ? err.message : String(err));
  }
});

function renderAccess() {
  const acc = account.accessibility;
  const row = $('#access-row');
  row.hidden = !acc || account.owner === true || acc.status === 'unavailable' || acc.status === 'revoked';
  if (row.hidden) return;
  const join = $('#access-join');
  join.hidden = acc.status === 'active';
  join.disabled = acc.status === 'not_yet';
  $('#access-hint').textContent =
    acc.status === 'active'
      ? "You're in. Your free minutes keep coming every week."
      : acc.status === 'not_yet'
        ? 'Typing is hard for you? Get $5 of free dictation. Opens once you\'ve used Pelimo a little (' +
          acc.dictations + '/' + acc.needDictations + ' dictations, ' + acc.days + '/' + acc.needDays + ' days).'
        : 'Typing is hard for you? Get $5 of free dictation, and keep your free minutes every week.';
}

$('#access-join').addEventListener('click', async () => {
  const dialog = $('#access-dialog');
  const form = $('form', dialog);
  for (const r of $$('input[name="access-reason"]', form)) r.checked = false;
  $('#access-note').value = '';
  $('#access-confirm').disabled = true;
  if ((await ask(dialog)) !== 'join') return;
  try {
    await invoke('cloud_join_accessibility', { reason: chosen(form, 'access-reason'), note: $('#access-note').value });
    toast('Welcome to the program. $5 is in your credit.');
    await refreshAccount();
  } catch (err) {
    toast(err);
  }
});
$('#access-dialog form').addEventListener('change', (e) => {
  $('#access-confirm').disabled = chosen(e.currentTarget, 'access-reason') === '';
});

$('#redeem-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const field = $('#code-input');
  if (field.value.trim() === '') return;
  try {
    const answer = await invoke('cloud_redeem_code', { code: field.value });
    field.value = '';
    toast(answer && answer.kind === 'promo' ? money(answer.amount) + ' added to your credit' : 'Invite applied. Welcome to Pelimo!');
    await refreshAccount();
  } catch (err) {
    toast(err);
  }
});

$('#sign-out').addEventListener('click', async () => {
  await invoke('cloud_logout').catch(() => {});
  state.keys.session = false;
  account = null;
  startOnboarding();
});

$('#side-add').addEventListener('click', () => {
  $('.sidebar .nav[data-view="settings"]').click();
  $('#balance').scrollIntoView({ block: 'center' });
});

views.balance = (usd) => {
  if (!account) return;
  account.balance = usd;
  renderAccount();
  setTimeout(refreshAccount, BALANCE_REFRESH_MS);
};
views.refreshAccount = refreshAccount;

// The owner's sections; the Business view fills in the rest when it opens.
function renderCosts() {
  render('spending');
  const owner = !!account && account.owner === true;
  $('#nav-business').hidden = !owner;
  if (owner && account.costs) renderOwnerSections();
}

// ---- The owner's pages ----

const ACCESS_REASONS = { rsi: 'Pain or strain', mobility: 'Limited movement', vision: 'Low vision', dyslexia: 'Learning difference', other: 'Something else' };
const CANCEL_REASONS = {
  too_expensive: 'Costs more than they use',
  not_using: 'Not using it much',
  prefer_manual: 'Prefers topping up manually',
  not_working: "Something isn't working",
  switching: 'Switching apps',
  other: 'Something else',
};

const grouped = (n) => Math.round(Number(n) || 0).toLocaleString();
const cents = (x) => '$' + (Math.abs(Number(x) || 0) < 1 ? (Number(x) || 0).toFixed(4) : (Number(x) || 0).toFixed(2));
const pct = (x) => (x === null || x === undefined ? '–' : Math.round(x * 100) + '%');
function dollars(x) {
  const v = Number(x) || 0;
  return v !== 0 && Math.abs(v) < 1 ? '$' + v.toFixed(2) : '$' + Math.round(v).toLocaleString();
}
// A daily row's day, read as noon local time of that date.
const dayOf = (text) => new Date(text + 'T12:00:00');

// One table row: a label and its cells, with an optional style (total, margin).
function tableRow(label, cells, style) {
  return el('tr', { className: style || '' }, el('td', { text: label }), ...cells.map((c) => el('td', { text: c })));
}

function ownerList(container, rows, empty) {
  container.replaceChildren(...(rows.length ? rows : [el('div', { className: 'row muted', text: empty })]));
}

function renderOwnerSections() {
  const a = account;
  const c = a.costs;
  const both = (f) => [f(c.thisMonth || {}), f(c.allTime || {})];
  const margin = (p) => (p.customerPrice > 0 ? Math.round((1 - p.total / p.customerPrice) * 100) + '%' : '–');
  $('#costs-body').replaceChildren(
    tableRow('Dictations', both((p) => grouped(p.dictations))),
    tableRow('Minutes spoken', both((p) => (Number(p.minutes) || 0).toFixed(1))),
    tableRow('Speech recognition', both((p) => cents(p.speech))),
    tableRow('AI formatting', both((p) => cents(p.ai))),
    tableRow('Total cost to deliver', both((p) => cents(p.total)), 'total'),
    tableRow('A customer would pay', both((p) => cents(p.customerPrice))),
    tableRow('Gross margin', both(margin), 'margin')
  );
  if (a.business) {
    const b = a.business;
    const two = (f) => [f(b.thisMonth || {}), f(b.allTime || {})];
    const src = (p, k) => (p.bySource && p.bySource[k] ? p.bySource[k].margin : null);
    $('#business-body').replaceChildren(
      tableRow('Cash in (top-ups)', two((p) => cents(p.cashIn))),
      tableRow('Payment fees (est.)', two((p) => cents(p.paymentFees))),
      tableRow('Cost to deliver', two((p) => cents(p.cost))),
      tableRow('Net', two((p) => cents(p.net)), 'total'),
      tableRow('Free credit given', two((p) => cents(p.freeCreditGiven))),
      tableRow('Free weekly minutes used', two((p) => cents(p.freeAllowanceUsed))),
      tableRow('Dictation margin', two((p) => pct(src(p, 'dictation'))), 'margin'),
      tableRow('Meeting notes margin', two((p) => pct(src(p, 'notes'))), 'margin'),
      tableRow('Private mode margin', two((p) => pct(src(p, 'private'))), 'margin'),
      tableRow('Meeting hosting sold', two((p) => cents(p.hostingSold || 0)))
    );
  }

  const now = Date.now();
  ownerList(
    $('#promo-list'),
    (a.promos || []).map((p) => {
      const uses = p.maxUses ? p.uses + ' of ' + p.maxUses + ' used' : p.uses + ' used';
      const expiry = p.expiresAt ? (new Date(p.expiresAt).getTime() < now ? 'expired ' : 'expires ') + shortDate(p.expiresAt) : 'no expiry';
      return el(
        'div',
        { className: 'row' },
        el('div', {}, el('strong', { text: p.code + ': ' + money(p.amount), translate: false }),
          el('small', { text: [uses, expiry, p.newAccountsOnly ? 'new accounts only' : 'any account'].join(' · ') }))
      );
    }),
    'No promo codes yet.'
  );

  ownerList(
    $('#access-members'),
    (a.accessMembers || []).map((m) => {
      let line = 'Joined ' + shortDate(m.at) + ' · ' + money(m.used) + ' used since';
      const note = m.note ? el('span', { text: ' · “' + m.note + '”', translate: false }) : null;
      const revoke = m.revoked
        ? el('button', { className: 'ghost small', type: 'button', text: 'Revoked', disabled: true })
        : el('button', { className: 'ghost small', type: 'button', text: 'Revoke', onclick: () => revokeAccess(m) });
      return el(
        'div',
        { className: 'row' },
        el('div', {},
          el('strong', {}, el('span', { text: m.email, translate: false }), ': ' + (ACCESS_REASONS[m.reason] || m.reason)),
          el('small', {}, line, note)),
        revoke
      );
    }),
    'No members yet.'
  );

  ownerList(
    $('#cancel-feedback'),
    (a.cancellations || []).map((x) =>
      el(
        'div',
        { className: 'row' },
        el('div', {},
          el('strong', { text: (x.outcome === 'skipped' ? 'Skipped a month' : 'Cancelled') + ': ' + (CANCEL_REASONS[x.reason] || 'No reason given') }),
          x.details ? el('small', { text: '“' + x.details + '”', translate: false }) : null),
        el('span', { className: 'muted', text: shortDate(x.at) })
      )
    ),
    'No cancellations yet.'
  );
}

async function revokeAccess(member) {
  try {
    await invoke('cloud_revoke_accessibility', { userId: member.userId });
    toast('Revoked ' + member.email);
    await refreshAccount();
  } catch (err) {
    toast(err);
  }
}

$('#promo-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const code = $('#promo-code').value;
  const uses = Number($('#promo-uses').value) || 0;
  const days = Number($('#promo-days').value) || 0;
  const promo = {
    code,
    amount: Number($('#promo-amount').value),
    maxUses: uses > 0 ? uses : null,
    expiresAt: days > 0 ? new Date(Date.now() + days * DAY_MS).toISOString() : null,
    newAccountsOnly: $('#promo-new').checked,
  };
  try {
    await invoke('cloud_create_promo', { promo });
    toast('Created ' + code.toUpperCase());
    $('#promo-code').value = '';
    await refreshAccount();
  } catch (err) {
    toast(err);
  }
});

// A bar chart of the last 30 days; each bar's height is its share of the largest.
function chart(title, days, value, format, total) {
  const values = days.map(value);
  const max = Math.max(0, ...values);
  const sum = total === undefined ? values.reduce((s, v) => s + v, 0) : total;
  const bars = el('div', { className: 'bars' });
  days.forEach((d, i) => {
    const v = values[i];
    const height = max > 0 ? (v > 0 ? Math.max(4, (v / max) * 100) : 1) : 1;
    const bar = el('span', { className: 'bar', title: shortDate(dayOf(d.day)) + ': ' + format(v) });
    bar.style.height = height + '%';
    bars.append(bar);
  });
  return el('div', { className: 'chart' }, el('div', { className: 'chart-head' }, el('span', { text: title }), el('b', { text: format(sum) })), bars);
}

function kpi(figure, label, line) {
  return el('div', { className: 'stat' }, el('b', { text: figure }), el('span', { text: label }), el('small', { text: line }));
}

function renderOverview(o) {
  const u = o.users || {};
  const month = (o.business && o.business.thisMonth) || {};
  $('#business-kpis').replaceChildren(
    kpi(grouped(u.total), 'accounts', '+' + grouped(u.new7) + ' this week · +' + grouped(u.new30) + ' in 30 days'),
    kpi(grouped(u.active7), 'active this week', grouped(u.active30) + ' in the last 30 days'),
    kpi(grouped(u.paying), 'have paid', grouped(u.payingThisMonth) + ' this month · ' + grouped(u.monthlyPlans) + ' monthly · ' + grouped(u.hosting) + ' hosting'),
    kpi(dollars(month.net), 'net this month', dollars(month.cashIn) + ' in, ' + dollars((month.cost || 0) + (month.paymentFees || 0)) + ' out')
  );
  const daily = o.daily || [];
  $('#business-charts').replaceChildren(
    chart('Active people', daily, (d) => Number(d.active) || 0, grouped, Number(u.active30) || 0),
    chart('Minutes used', daily, (d) => Number(d.minutes) || 0, grouped),
    chart('Cash in', daily, (d) => Number(d.cashIn) || 0, dollars),
    chart('Cost to deliver', daily, (d) => Number(d.cost) || 0, dollars)
  );
  const by = month.bySource || {};
  const product = (label, s) => {
    const p = s || {};
    const row = tableRow(label, [grouped(p.minutes), dollars(p.listValue), dollars(p.cost), pct(p.margin)]);
    row.lastChild.className = 'good';
    return row;
  };
  $('#business-products').replaceChildren(
    product('Dictation', by.dictation),
    product('Meeting notes', by.notes),
    product('Private mode', by.private),
    tableRow('Meeting hosting', ['–', dollars(month.hostingSold || 0), '–', '–'])
  );
  const recent = o.recent || [];
  $('#business-signups').replaceChildren(
    ...(recent.length
      ? recent.map((r) =>
          el('tr', {},
            el('td', { className: 'email-cell', text: r.email, translate: false }),
            el('td', { text: shortDate(r.joined) }),
            el('td', { text: r.lastUsed ? shortDate(r.lastUsed) : 'Never' }),
            el('td', { text: grouped(r.minutes) }),
            el('td', { text: dollars(r.used) }),
            el('td', { text: r.paid ? dollars(r.paid) : '–' }))
        )
      : [el('tr', {}, el('td', { colSpan: 6, text: 'No accounts yet.' }))])
  );
}

async function openBusiness() {
  const refresh = $('#business-refresh');
  refresh.disabled = true;
  try {
    const overview = await invoke('cloud_owner_overview');
    if (account) account.business = overview.business;
    renderOverview(overview);
    if (account && account.costs) renderOwnerSections();
  } catch (err) {
    toast(err);
  } finally {
    refresh.disabled = false;
  }
}

$('#business-refresh').addEventListener('click', openBusiness);
views.open.business = openBusiness;

// ---- Workspaces: the panel and the "Pay from" picker ----

// The company note templates of the workspace that pays, empty when none does.
let workspaceTemplates = [];
let workspacePanel = null;
let workspaceMounting = null;

const workspaceApi = (path, method, body) =>
  invoke('workspace_request', { path, method: method || 'GET', body: body === undefined ? null : body });

async function selectWorkspace(id) {
  await invoke('workspace_select', { id: Number(id) });
  workspaceTemplates = [];
  await refreshAccount();
}

function setWorkspaceResources(resources) {
  workspaceTemplates = (resources || [])
    .filter((r) => r.kind === 'template')
    .map((r) => ({ id: 'workspace-' + r.id + '-' + r.version, name: r.name, prompt: r.detail, group: 'Company' }));
}

const payingWorkspace = () => (account && account.workspace ? String(account.workspace.id) : '0');

async function refreshWorkspacePicker() {
  try {
    const list = (await workspaceApi('/workspaces')).workspaces || [];
    const select = $('#workspace-mode');
    select.replaceChildren(
      el('option', { value: '0', text: 'Personal' }),
      ...list.map((w) => el('option', { value: String(w.id), text: w.name, translate: false }))
    );
    const paying = payingWorkspace();
    select.value = list.some((w) => String(w.id) === paying) ? paying : '0';
    $('#workspace-mode-label').hidden = list.length === 0;
    if (account && account.workspace) {
      const ws = await workspaceApi('/workspaces/' + account.workspace.id + '/state');
      setWorkspaceResources(ws.resources);
    } else {
      workspaceTemplates = [];
    }
  } catch {
    // The picker keeps what it showed.
  }
}

$('#workspace-mode').addEventListener('change', async (e) => {
  try {
    await selectWorkspace(e.target.value);
  } catch (err) {
    e.target.value = payingWorkspace();
    toast(err);
  }
});

function openWorkspace() {
  if (workspaceMounting) return workspaceMounting;
  workspaceMounting = mountWorkspace($('#workspace-root'), workspaceApi, {
    select: selectWorkspace,
    onResources: (resources) => {
      if (account && account.workspace) setWorkspaceResources(resources);
    },
    openUrl: (url) => invoke('workspace_open_payment', { url }),
  })
    .then((panel) => {
      workspacePanel = panel;
      return panel;
    })
    .finally(() => {
      workspaceMounting = null;
    });
  return workspaceMounting;
}

views.open.workspace = () => {
  openWorkspace().catch((err) => toast(err && err.message ? err.message : err));
};
views.refreshWorkspacePicker = refreshWorkspacePicker;

// Shares a note of the notes pages with the workspace.
async function shareToWorkspace(id) {
  try {
    const note = await invoke('notes_get', { id });
    $('.sidebar .nav[data-view="workspace"]').click();
    const panel = await openWorkspace();
    await panel.share(note);
  } catch (err) {
    toast(err && err.message ? err.message : err);
  }
}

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

