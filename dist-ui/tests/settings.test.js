'use strict';

// Settings: the shortcut recorder, the keys pressed in the window, and the
// Dictation and System rows.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit } = require('./harness');

const pages = useBrowser();

const SHORTCUTS = {
  dictate: [17, 18],
  hands_free: [17, 18, 32],
  command: [17, 18, 91],
  paste_last: [16, 18, 90],
  copy_last: [16, 18, 88],
  cancel: [27],
};
const STATE = {
  settings: {
    onboarded: true,
    shortcuts: SHORTCUTS,
    format_level: 'medium',
    language: 'de',
    translate_to: '',
    mic: 'USB Mic',
    sounds: true,
    mute_media: false,
    privacy: false,
    history_hours: 1,
    voice_commands: false,
    auto_learn: true,
  },
  usage: {},
  history: [],
  keys: { session: true },
  launchAtLogin: true,
  styleRules: [],
  updateReady: null,
  version: '0.2.24',
};

async function settingsPage(answers = {}, setup = {}) {
  const page = await pages.open('index.html', { ...setup, answers: { get_state: [{ resolve: STATE }], ...answers } });
  await page.clock.runFor(1);
  await page.click('.sidebar .nav[data-view="settings"]');
  return page;
}

const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name).map((c) => c.args);
const toastShown = (page) =>
  page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') ? t.textContent : null;
  });
const cell = (page, action) => page.textContent(`.shortcut-keys[data-action="${action}"]`);

test('the rows are drawn from the settings', async () => {
  const page = await settingsPage({ list_mics: [{ resolve: ['Built-in', 'Headset'] }] });
  await page.clock.runFor(1);
  const got = await page.evaluate(() => ({
    format: $('#set-format').value,
    language: $('#set-language').value,
    languages: $('#set-language').options.length,
    translate: $('#set-translate').value,
    translations: $('#set-translate').options.length,
    mic: $('#set-mic').value,
    mics: [...$('#set-mic').options].map((o) => o.value),
    voice: $('#set-voice-commands').checked,
    learn: $('#auto-learn').checked,
    login: $('#set-login').checked,
    sounds: $('#set-sounds').checked,
    mute: $('#mute-media').checked,
    history: $('#set-history').value,
    ui: $('#set-ui-language').value,
  }));
  assert.deepEqual(got, {
    format: 'medium',
    language: 'de',
    languages: 67,
    translate: '',
    translations: 21,
    mic: '',
    mics: ['', 'Built-in', 'Headset'],
    voice: false,
    learn: true,
    login: true,
    sounds: true,
    mute: false,
    history: '1',
    ui: 'auto',
  });
  assert.equal(await page.evaluate(() => state.settings.mic), 'USB Mic', 'a missing microphone keeps its stored name');
  assert.equal(await cell(page, 'dictate'), 'Ctrl+AltChange');
  assert.equal(await cell(page, 'cancel'), 'EscChange');
});

test('recording a shortcut: saved, refused with the back end sentence, or nothing recorded', async () => {
  const saved = { ...SHORTCUTS, dictate: [17, 91] };
  const page = await settingsPage({
    set_shortcut: [
      { resolve: saved },
      { reject: 'Add a modifier (Control, Option, Shift, Command or Fn) so normal typing isn\'t affected' },
    ],
  });
  await page.click('.shortcut-keys[data-action="dictate"] >> text=Change');
  assert.equal(await cell(page, 'dictate'), 'Press your shortcut…Cancel');
  assert.deepEqual(await calls(page, 'capture_shortcut'), [{ start: true }]);
  await emit(page, 'shortcut-captured', [17, 91]);
  await page.clock.runFor(1);
  assert.deepEqual(await calls(page, 'set_shortcut'), [{ action: 'dictate', keys: [17, 91] }]);
  assert.equal(await toastShown(page), 'Shortcut saved');
  assert.equal(await cell(page, 'dictate'), 'Ctrl+WinChange');
  assert.equal(await page.textContent('.home-head .combo-slot'), 'Ctrl + Win', 'the hints follow');

  await page.click('.shortcut-keys[data-action="paste_last"] >> text=Change');
  await emit(page, 'shortcut-captured', [65]);
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), "Add a modifier (Control, Option, Shift, Command or Fn) so normal typing isn't affected");
  assert.equal(await cell(page, 'paste_last'), 'Shift+Alt+ZChange');

  await page.click('.shortcut-keys[data-action="cancel"] >> text=Change');
  await emit(page, 'shortcut-captured', []);
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), 'No shortcut recorded. Click Change to try again.');
  assert.equal(await cell(page, 'cancel'), 'EscChange');

  // Nothing being recorded: the event changes nothing.
  await emit(page, 'shortcut-captured', [17, 65]);
  await page.clock.runFor(1);
  assert.equal((await calls(page, 'set_shortcut')).length, 2);
});

test('a recording ends on Cancel, a switch of view and a lost focus', async () => {
  const page = await settingsPage();
  const start = async () => {
    await page.click('.shortcut-keys[data-action="command"] >> text=Change');
    assert.equal(await cell(page, 'command'), 'Press your shortcut…Cancel');
  };
  await start();
  await page.click('.shortcut-keys[data-action="command"] >> text=Cancel');
  assert.equal(await cell(page, 'command'), 'Ctrl+Alt+WinChange');
  await start();
  await page.click('.sidebar .nav[data-view="home"]');
  assert.equal(await cell(page, 'command'), 'Ctrl+Alt+WinChange');
  await page.click('.sidebar .nav[data-view="settings"]');
  await start();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  assert.equal(await cell(page, 'command'), 'Ctrl+Alt+WinChange');
  assert.deepEqual(await calls(page, 'capture_shortcut'), [
    { start: true }, { start: false }, { start: true }, { start: false }, { start: true }, { start: false },
  ]);
});

test('keys in the window reach the engine, and held keys are let go on blur', async () => {
  const page = await settingsPage();
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.keyboard.up('Alt');
  await page.keyboard.down('Shift');
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(1);
  assert.deepEqual(await calls(page, 'window_key'), [
    { vk: 17, down: true },
    { vk: 18, down: true },
    { vk: 18, down: false },
    { vk: 16, down: true },
    { vk: 17, down: false },
    { vk: 16, down: false },
  ]);
  await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { keyCode: 65, repeat: true })));
  assert.equal((await calls(page, 'window_key')).length, 6, 'repeats are not sent');
});

test('Restore defaults takes the answer; a failure keeps the bindings silently', async () => {
  const page = await settingsPage({ reset_shortcuts: [{ reject: 'The disk is full.' }, { resolve: { ...SHORTCUTS, cancel: [27] } }] });
  await page.evaluate(() => { state.settings.shortcuts = { ...state.settings.shortcuts, cancel: [112] }; renderers.shortcuts(); });
  await page.click('#shortcuts-reset');
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), null);
  assert.equal(await cell(page, 'cancel'), 'F1Change');
  await page.click('#shortcuts-reset');
  await page.clock.runFor(1);
  assert.equal(await toastShown(page), 'Shortcuts restored');
  assert.equal(await cell(page, 'cancel'), 'EscChange');
});

test('each row saves its key; history off drops the list; translate and launch at login speak up', async () => {
  const page = await settingsPage({
    set_launch_at_login: [{ reject: 'No autostart folder.' }, { resolve: null }],
  });
  const saved = async () => (await calls(page, 'save_settings')).map((a) => a.settings);
  await page.selectOption('#set-format', 'off');
  await page.selectOption('#set-language', 'es-419');
  await page.fill('#set-name', '  Ana  ');
  await page.press('#set-name', 'Tab');
  await page.click('.row:has(#mute-media) .toggle');
  await page.click('.row:has(#set-voice-commands) .toggle');
  await page.clock.runFor(1);
  const s = (await saved()).at(-1);
  assert.equal(s.format_level, 'off');
  assert.equal(s.language, 'es-419');
  assert.equal(s.display_name, 'Ana');
  assert.equal(s.mute_media, true);
  assert.equal(s.voice_commands, true);
  assert.match(await page.textContent('#greeting'), /, Ana$/);

  await page.selectOption('#set-translate', 'German');
  assert.equal(await toastShown(page), 'Everything you dictate will be written in German.');
  await page.clock.runFor(3000);
  await page.selectOption('#set-translate', '');
  assert.equal(await toastShown(page), null);

  await page.evaluate(() => { state.history = [{ at: Date.now(), text: 'kept', app: '', words: 1, cost: 0 }]; renderers.history(); });
  await page.selectOption('#set-history', 'off');
  await page.clock.runFor(1);
  assert.deepEqual([(await saved()).at(-1).privacy, (await saved()).at(-1).history_hours], [true, 1]);
  assert.equal(await page.textContent('#history-list .empty strong'), 'History is off');
  await page.selectOption('#set-history', '24');
  await page.clock.runFor(1);
  assert.deepEqual([(await saved()).at(-1).privacy, (await saved()).at(-1).history_hours], [false, 24]);
  assert.equal(await page.textContent('#history-list .empty strong'), 'Nothing here yet');

  await page.click('.row:has(#set-login) .toggle');
  await page.clock.runFor(1);
  assert.equal(await page.isChecked('#set-login'), true, 'a refusal puts the toggle back');
  assert.equal(await toastShown(page), "Couldn't change that: No autostart folder.");
  await page.click('.row:has(#set-login) .toggle');
  await page.clock.runFor(1);
  assert.equal(await page.isChecked('#set-login'), false);
  assert.equal(await page.evaluate(() => state.launchAtLogin), false);
  assert.deepEqual(await calls(page, 'set_launch_at_login'), [{ enabled: false }, { enabled: false }]);
});
