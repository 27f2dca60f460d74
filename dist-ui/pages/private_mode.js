// The Settings view's Private mode group: when dictation stays on this
// computer, the on-device speech models (download with progress, use,
// remove) and the private apps.
'use strict';

const MAX_APP_SUGGESTIONS = 4;

// Model id → {done, total} in bytes, only while that model's download runs.
const downloading = {};

function localModels() {
  return Array.isArray(state.localModels) ? state.localModels : [];
}

function privateApps() {
  return Array.isArray(state.settings.private_apps) ? state.settings.private_apps : [];
}

const anyModelInstalled = () => localModels().some((m) => m.installed === true);

// The entry whose id is `local_model`, else the first one.
function selectedModel() {
  const models = localModels();
  return models.find((m) => m.id === state.settings.local_model) || models[0] || null;
}

function modelSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1e9) return t('{0} GB').replace('{0}', (n / 1e9).toFixed(1));
  return t('{0} MB').replace('{0}', Math.round(n / 1e6));
}

// The application name that a history label stands for: the recognised site
// in parentheses when there is one, else the label without ".exe".
function appLabel(app) {
  const label = typeof app === 'string' ? app.trim() : '';
  if (label === '') return '';
  const site = /\(([^)]*)\)/.exec(label);
  if (site) return site[1].trim();
  return label.replace(/\.exe$/i, '');
}

const sameName = (a, b) => a.toLowerCase() === b.toLowerCase();

function appSuggestions() {
  const listed = privateApps();
  const out = [];
  for (const item of state.history || []) {
    const name = appLabel(item && item.app);
    if (name === '' || listed.some((a) => sameName(a, name)) || out.some((a) => sameName(a, name))) continue;
    out.push(name);
    if (out.length === MAX_APP_SUGGESTIONS) break;
  }
  return out;
}

function modelRow(model, selected) {
  const title = el('div', {}, el('strong', { text: model.label }), el('small', { text: modelSize(model.bytes) }));
  let controls;
  const progress = downloading[model.id];
  if (progress) {
    const total = Number(progress.total) || 0;
    const fraction = total > 0 ? Math.min(1, Math.max(0, (Number(progress.done) || 0) / total)) : 0;
    controls = el('div', { className: 'row-controls model-progress' },
      el('progress', { max: 1, value: fraction }),
      el('span', { className: 'model-percent', text: Math.round(fraction * 100) + '%' }));
  } else if (model.installed === true) {
    const inUse = selected !== null && selected.id === model.id;
    const use = el('button', { className: 'ghost small', type: 'button', text: inUse ? 'In use' : 'Use', disabled: inUse });
    use.addEventListener('click', () => {
      saveSettings({ local_model: model.id });
      renderPrivate();
    });
    const remove = el('button', { className: 'link small danger', type: 'button', text: 'Remove' });
    remove.addEventListener('click', () => removeModel(model.id));
    controls = el('div', { className: 'row-controls' }, use, remove);
  } else {
    const download = el('button', { className: 'ghost small', type: 'button', text: 'Download' });
    download.addEventListener('click', () => downloadModel(model.id));
    controls = el('div', { className: 'row-controls' }, download);
  }
  return el('div', { className: 'model', id: 'model-' + model.id }, title, controls);
}

function renderPrivate() {
  const s = state.settings;
  const installed = anyModelInstalled();
  const mode = $('#private-mode');
  // Any value but these two counts as off, as the dictation reads it.
  mode.value = s.private_mode === 'apps' || s.private_mode === 'always' ? s.private_mode : 'off';
  mode.disabled = !installed;
  $('#private-hint').textContent = installed
    ? "Your voice never leaves this PC. Formatting sends only the text: 0.5¢/min instead of 2¢. Without formatting it's free."
    : 'Download a speech model below to turn this on. Your voice then never leaves this PC.';
  $('#private-apps-row').hidden = mode.value !== 'apps';

  const selected = selectedModel();
  $('#models').replaceChildren(...localModels().map((m) => modelRow(m, selected)));

  $('#private-apps').replaceChildren(
    ...privateApps().map((name) => {
      const remove = el('button', { type: 'button', title: 'Remove', text: '×' });
      remove.addEventListener('click', () => {
        saveSettings({ private_apps: privateApps().filter((a) => a !== name) });
        renderPrivate();
      });
      return el('span', { className: 'chip' }, el('span', { text: name, translate: false }), remove);
    })
  );
  $('#private-suggestions').replaceChildren(
    ...appSuggestions().map((name) => {
      const add = el('button', { className: 'link small', type: 'button', translate: false, text: t('+ {0}').replace('{0}', name) });
      add.addEventListener('click', () => {
        saveSettings({ private_apps: [...privateApps(), name] });
        renderPrivate();
      });
      return add;
    })
  );
}

function markInstalled(id, installed) {
  for (const m of localModels()) if (m.id === id) m.installed = installed;
}

async function downloadModel(id) {
  // A row shows no "Download" while its model downloads; this also covers a
  // click that lands before the redraw.
  if (downloading[id]) return;
  downloading[id] = { done: 0, total: 0 };
  renderPrivate();
  try {
    await invoke('local_download', { id });
    markInstalled(id, true);
    if (!localModels().some((m) => m.installed === true && m.id === state.settings.local_model)) saveSettings({ local_model: id });
    toast('On-device speech is ready. Choose when to use it above.');
  } catch (err) {
    toast(err);
  }
  delete downloading[id];
  renderPrivate();
}

// Once the model is gone, the settings never point private mode at a missing
// model: the chosen model moves to one still installed, and with none left
// the mode goes off.
async function removeModel(id) {
  try {
    await invoke('local_remove', { id });
  } catch {
    return;
  }
  markInstalled(id, false);
  const left = localModels().filter((m) => m.installed === true);
  if (left.length === 0) {
    saveSettings({ private_mode: 'off' });
  } else if (!left.some((m) => m.id === state.settings.local_model)) {
    saveSettings({ local_model: left[0].id });
  }
  renderPrivate();
}

$('#private-mode').addEventListener('change', (e) => {
  saveSettings({ private_mode: e.target.value });
  renderPrivate();
});

$('#private-app-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const field = $('#private-app-input');
  const name = field.value.trim();
  if (name === '' || privateApps().some((a) => sameName(a, name))) return;
  field.value = '';
  saveSettings({ private_apps: [...privateApps(), name] });
  renderPrivate();
});

views.modelProgress = (p) => {
  if (!p || !downloading[p.id]) return;
  downloading[p.id] = { done: p.done, total: p.total };
  renderPrivate();
};

renderers.privateMode = renderPrivate;
