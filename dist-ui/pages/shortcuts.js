// The shortcut rows of Settings: recording a new shortcut through the
// shortcut engine, restoring the defaults, the combo slots elsewhere in the
// window, and the keys pressed inside the window, which reach the engine.
'use strict';

const SHORTCUT_ACTIONS = ['dictate', 'hands_free', 'command', 'paste_last', 'copy_last', 'cancel'];

// The action being recorded, or null.
let capturing = null;
// Key codes held down inside the window.
const heldKeys = new Set();

function bindingKeys(action) {
  const shortcuts = state.settings.shortcuts || {};
  return Array.isArray(shortcuts[action]) ? shortcuts[action] : [];
}

function renderComboSlots() {
  for (const slot of $$('[data-combo]')) {
    const keys = bindingKeys(slot.dataset.combo);
    if (keys.length === 0) continue;
    const parts = [];
    sortKeys(keys).forEach((code, i) => {
      if (i > 0) parts.push(' + ');
      parts.push(keyCap(code));
    });
    slot.replaceChildren(...parts);
  }
}

function renderShortcuts() {
  renderComboSlots();
  for (const action of SHORTCUT_ACTIONS) {
    const cell = $(`.shortcut-keys[data-action="${action}"]`);
    if (!cell) continue;
    if (capturing === action) {
      const cancel = el('button', { className: 'ghost small', type: 'button', text: 'Cancel' });
      cancel.addEventListener('click', stopCapture);
      cell.replaceChildren(el('span', { className: 'pulsing', text: 'Press your shortcut…' }), cancel);
    } else {
      const change = el('button', { className: 'ghost small', type: 'button', text: 'Change' });
      change.addEventListener('click', () => startCapture(action));
      const keys = bindingKeys(action);
      cell.replaceChildren(keys.length ? comboEl(keys) : '', change);
    }
  }
}

function startCapture(action) {
  capturing = action;
  renderShortcuts();
  invoke('capture_shortcut', { start: true }).catch((err) => toast(err));
}

function stopCapture() {
  if (capturing === null) return;
  capturing = null;
  invoke('capture_shortcut', { start: false }).catch(() => {});
  renderShortcuts();
}

async function shortcutCaptured(keys) {
  const action = capturing;
  capturing = null;
  if (action === null) {
    renderShortcuts();
    return;
  }
  if (!Array.isArray(keys) || keys.length === 0) {
    toast('No shortcut recorded. Click Change to try again.');
    renderShortcuts();
    return;
  }
  try {
    state.settings.shortcuts = await invoke('set_shortcut', { action, keys });
    toast('Shortcut saved');
  } catch (err) {
    toast(err);
  }
  renderShortcuts();
}

$('#shortcuts-reset').addEventListener('click', async () => {
  let answer;
  try {
    answer = await invoke('reset_shortcuts');
  } catch {
    return;
  }
  state.settings.shortcuts = answer;
  renderShortcuts();
  toast('Shortcuts restored');
});

// Ahead of every other key handler of the page.
window.addEventListener(
  'keydown',
  (e) => {
    if (e.repeat || !e.keyCode) return;
    heldKeys.add(e.keyCode);
    invoke('window_key', { vk: e.keyCode, down: true }).catch(() => {});
  },
  true
);
window.addEventListener(
  'keyup',
  (e) => {
    if (!e.keyCode) return;
    heldKeys.delete(e.keyCode);
    invoke('window_key', { vk: e.keyCode, down: false }).catch(() => {});
  },
  true
);
window.addEventListener('blur', () => {
  for (const vk of heldKeys) invoke('window_key', { vk, down: false }).catch(() => {});
  heldKeys.clear();
  stopCapture();
});
document.addEventListener('visibilitychange', () => {
  if (document.hidden) stopCapture();
});

views.endCapture = stopCapture;
views.shortcutCaptured = shortcutCaptured;
renderers.shortcuts = renderShortcuts;
renderers.comboSlots = renderComboSlots;
