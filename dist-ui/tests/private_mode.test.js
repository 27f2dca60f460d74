'use strict';

// Settings: the Private mode group, with the speech model rows, their
// downloads and removals, and the private apps.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, release, backEnd } = require('./harness');

const pages = useBrowser();

const BASE = 292886385;
const SMALL = 969477513;
const models = (base, small) => [
  { id: 'base', label: 'Fast', bytes: BASE, installed: base },
  { id: 'small', label: 'Accurate', bytes: SMALL, installed: small },
];

async function privatePage({ settings = {}, localModels = models(false, false), history = [], answers = {} } = {}) {
  const state = backEnd({ settings: { onboarded: true, ...settings }, localModels, history });
  const page = await pages.open('index.html', { answers: { get_state: [{ resolve: state }], ...answers } });
  await page.clock.runFor(1);
  await page.click('.sidebar .nav[data-view="settings"]');
  return page;
}

const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name).map((c) => c.args);
const saved = async (page) => (await calls(page, 'save_settings')).map((a) => a.settings);
const toastShown = (page) =>
  page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') ? t.textContent : null;
  });

// What the group shows: the mode select, its hint, and each model row as its
// texts (buttons with a trailing "!" when disabled) and its bar.
const group = (page) =>
  page.evaluate(() => ({
    mode: $('#private-mode').value,
    modeDisabled: $('#private-mode').disabled,
    hint: $('#private-hint').textContent,
    appsShown: !$('#private-apps-row').hidden,
    rows: $$('#models .model').map((row) => [
      ...$$('strong, small, .model-percent', row).map((n) => n.textContent),
      ...$$('button', row).map((b) => b.textContent + (b.disabled ? '!' : '')),
      ...$$('progress', row).map((p) => Math.round(p.value * 1000) / 1000),
    ]),
  }));
const clickIn = (page, id, text) => page.click(`#model-${id} button:text-is("${text}")`);

const ASK_FOR_MODEL = 'Download a speech model below to turn this on. Your voice then never leaves this PC.';
const ON_DEVICE = "Your voice never leaves this PC. Formatting sends only the text: 0.5¢/min instead of 2¢. Without formatting it's free.";
const READY = 'On-device speech is ready. Choose when to use it above.';

test('a download shows its progress, starts only once and makes its model usable', async () => {
  const page = await privatePage({
    settings: { private_mode: 'always', local_model: 'base' },
    answers: { local_download: [{ held: true }] },
  });
  assert.deepEqual(await group(page), {
    mode: 'always',
    modeDisabled: true,
    hint: ASK_FOR_MODEL,
    appsShown: false,
    rows: [
      ['Fast', '293 MB', 'Download'],
      ['Accurate', '969 MB', 'Download'],
    ],
  });

  await clickIn(page, 'small', 'Download');
  assert.deepEqual((await group(page)).rows[1], ['Accurate', '969 MB', '0%', 0]);
  // Neither the row nor a second call starts another download of it.
  await page.evaluate(() => {
    downloadModel('small');
  });
  assert.deepEqual(await calls(page, 'local_download'), [{ id: 'small' }]);

  const shown = async (p) => {
    await emit(page, 'model-progress', p);
    return (await group(page)).rows.map((r) => r.slice(2));
  };
  assert.deepEqual(await shown({ id: 'small', done: 0, total: 0 }), [['Download'], ['0%', 0]]);
  assert.deepEqual(await shown({ id: 'small', done: 484738756, total: SMALL }), [['Download'], ['50%', 0.5]]);
  assert.deepEqual(await shown({ id: 'base', done: 10, total: BASE }), [['Download'], ['50%', 0.5]], 'another model is ignored');
  assert.deepEqual(await shown({ id: 'small', done: SMALL, total: SMALL }), [['Download'], ['100%', 1]]);

  await release(page, 'local_download', { resolve: null });
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), READY);
  assert.equal((await saved(page)).at(-1).local_model, 'small', 'the chosen model was not installed');
  assert.deepEqual(await group(page), {
    mode: 'always',
    modeDisabled: false,
    hint: ON_DEVICE,
    appsShown: false,
    rows: [
      ['Fast', '293 MB', 'Download'],
      ['Accurate', '969 MB', 'In use!', 'Remove'],
    ],
  });
  await shown({ id: 'small', done: 1, total: SMALL });
  assert.deepEqual((await group(page)).rows[1], ['Accurate', '969 MB', 'In use!', 'Remove'], 'a late event changes nothing');
});

test('an installed chosen model stays chosen; a failed download shows its sentence', async () => {
  const page = await privatePage({
    settings: { local_model: 'base' },
    localModels: models(true, false),
    answers: { local_download: [{ reject: "Couldn't download the speech model" }, { resolve: null }] },
  });
  await clickIn(page, 'small', 'Download');
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), "Couldn't download the speech model");
  assert.deepEqual((await group(page)).rows[1], ['Accurate', '969 MB', 'Download']);

  await clickIn(page, 'small', 'Download');
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), READY);
  assert.deepEqual(await calls(page, 'local_download'), [{ id: 'small' }, { id: 'small' }]);
  assert.deepEqual(await saved(page), [], 'local_model stays "base"');
  assert.deepEqual((await group(page)).rows, [
    ['Fast', '293 MB', 'In use!', 'Remove'],
    ['Accurate', '969 MB', 'Use', 'Remove'],
  ]);

  await clickIn(page, 'small', 'Use');
  await page.clock.runFor(1);
  assert.equal((await saved(page)).at(-1).local_model, 'small');
  assert.deepEqual((await group(page)).rows, [
    ['Fast', '293 MB', 'Use', 'Remove'],
    ['Accurate', '969 MB', 'In use!', 'Remove'],
  ]);
});

test('removing a model never leaves private mode on a missing model', async () => {
  const cases = [
    {
      name: 'the only model: the mode goes off, the choice stays',
      installed: [false, true],
      settings: { private_mode: 'always', local_model: 'small' },
      remove: 'small',
      saves: [{ private_mode: 'off', local_model: 'small' }],
      mode: ['off', true],
    },
    {
      name: 'the model in use with another installed: the choice moves to it',
      installed: [true, true],
      settings: { private_mode: 'always', local_model: 'small' },
      remove: 'small',
      saves: [{ private_mode: 'always', local_model: 'base' }],
      mode: ['always', false],
    },
    {
      name: 'another model: nothing changes',
      installed: [true, true],
      settings: { private_mode: 'apps', local_model: 'base' },
      remove: 'small',
      saves: [],
      mode: ['apps', false],
    },
  ];
  for (const c of cases) {
    const page = await privatePage({ settings: c.settings, localModels: models(...c.installed) });
    await clickIn(page, c.remove, 'Remove');
    await page.clock.runFor(1);
    assert.deepEqual(await calls(page, 'local_remove'), [{ id: c.remove }], c.name);
    const got = (await saved(page)).map((s) => ({ private_mode: s.private_mode, local_model: s.local_model }));
    assert.deepEqual(got, c.saves, c.name);
    const g = await group(page);
    assert.deepEqual([g.mode, g.modeDisabled], c.mode, c.name);
    assert.deepEqual(g.rows.find((r) => r[0] === 'Accurate'), ['Accurate', '969 MB', 'Download'], c.name);
    await pages.closeLast();
  }

  const page = await privatePage({
    settings: { private_mode: 'always', local_model: 'base' },
    localModels: models(true, false),
    answers: { local_remove: [{ reject: 'Permission denied' }] },
  });
  await clickIn(page, 'base', 'Remove');
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), null, 'a failed removal shows nothing');
  assert.deepEqual(await saved(page), []);
  assert.deepEqual((await group(page)).rows[0], ['Fast', '293 MB', 'In use!', 'Remove']);
});

test('private apps: the mode shows them; added, ignored in another case, removed, and suggested from history', async () => {
  const at = Date.parse('2026-03-02T08:00:00Z');
  const apps = [
    'Google Chrome (Gmail)', 'Code.EXE', 'mail', '', 'Firefox (Gmail) (Docs)', 'Obsidian', 'Google Chrome (gmail)', 'Terminal', 'Zoom',
  ];
  const page = await privatePage({
    settings: { private_mode: 'always', local_model: 'base', private_apps: ['Mail', '1Password'] },
    localModels: models(true, false),
    history: apps.map((app, i) => ({ at: at - i * 60000, app, text: 'x', raw: 'x', kind: 'dictation', words: 1, cost: 0 })),
  });
  const apps_ = () =>
    page.evaluate(() => ({
      chips: $$('#private-apps .chip').map((c) => c.textContent),
      suggestions: $$('#private-suggestions button').map((b) => b.textContent),
      field: $('#private-app-input').value,
    }));
  assert.equal((await group(page)).appsShown, false);
  await page.selectOption('#private-mode', 'apps');
  assert.equal((await saved(page)).at(-1).private_mode, 'apps');
  assert.equal((await group(page)).appsShown, true);
  assert.deepEqual(await apps_(), {
    chips: ['Mail×', '1Password×'],
    suggestions: ['+ Gmail', '+ Code', '+ Obsidian', '+ Terminal'],
    field: '',
  });

  await page.fill('#private-app-input', '  mail ');
  await page.press('#private-app-input', 'Enter');
  assert.equal((await apps_()).field, '  mail ', 'a name already listed in another case is ignored');
  await page.fill('#private-app-input', ' Slack ');
  await page.click('#private-app-form button');
  await page.click('#private-suggestions button:text-is("+ Gmail")');
  await page.click('#private-apps .chip:has-text("1Password") button');
  assert.deepEqual(await apps_(), {
    chips: ['Mail×', 'Slack×', 'Gmail×'],
    suggestions: ['+ Code', '+ Obsidian', '+ Terminal', '+ Zoom'],
    field: '',
  });
  await page.clock.runFor(1);
  assert.deepEqual((await saved(page)).map((s) => s.private_apps), [
    ['Mail', '1Password'],
    ['Mail', '1Password', 'Slack'],
    ['Mail', '1Password', 'Slack', 'Gmail'],
    ['Mail', 'Slack', 'Gmail'],
  ]);
  assert.equal(await page.getAttribute('#private-apps .chip span', 'translate'), 'no');
});
