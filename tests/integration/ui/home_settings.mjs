// Home, the Settings rows and the shortcut recorder in the real program,
// driven through WebKitWebDriver: Home draws the stored usage and history; a
// shortcut recorded with real key presses (xdotool) is saved and validated by
// the back end, which refuses a clash and a key without a modifier; settings
// changed on the page land in settings.json and are there after a restart.
// Screenshots of each view go to the folder in PELIMO_SCREENSHOTS (940×660).
//   node home_settings.mjs PROGRAM
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { call, endGroups, freePort, screenshot, until, storeUse } from './webdriver.mjs';

const program = process.argv[2];

const settingsFile = (config) => JSON.parse(readFileSync(join(config, 'settings.json'), 'utf8'));

test('home, settings and shortcuts in the real program', { timeout: 240000 }, async () => {
  assert.ok(program, 'the program to drive is the first argument');
  const home = mkdtempSync(join(tmpdir(), 'pelimo-ui-pages-'));
  const config = join(home, '.config', 'app.pelimo.desktop');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ onboarded: true, display_name: 'Tovin', snippets: [{ trigger: 'my calendar link', text: 'https://cal.example.com/tovin/30min' }] }));
  storeUse(config, [
    { minutesAgo: 2, app: 'Google Chrome (Gmail)', text: 'Thanks for the notes, I will send the report by Friday.', raw: 'thanks for the notes um I will send the report by friday', kind: 'dictation', words: 11, cost: 0.0021 },
    { minutesAgo: 47, app: 'slack', text: 'On my way.', raw: 'on my way', kind: 'dictation', words: 3, cost: 0.0006 },
    { minutesAgo: 190, app: 'code', text: 'Rename the helper to parse_config.', raw: 'make it clearer', kind: 'command', words: 5, cost: 0.0012 },
  ]);
  // The page formats numbers in the locale's way: a fixed one keeps them known.
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' };

  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore', detached: true });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  const open = async () => {
    const created = await call('POST', base + '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    });
    session = `${base}/session/${created.sessionId}`;
    await call('POST', session + '/url', { url: 'pelimo://app/index.html' });
    await until('the boot', () => run('return typeof state === "object" && state.version === "0.2.24";'));
    // Without a signed-in account the sign-in covers the window; the views
    // under it are what this test is about.
    await until('the sign-in overlay', () => run(`return !document.getElementById('onboarding').hidden;`));
    await run(`document.getElementById('onboarding').hidden = true;`);
  };
  const run = (script, args = []) => call('POST', session + '/execute/sync', { script, args });
  const find = async (css) => Object.values(await call('POST', session + '/element', { using: 'css selector', value: css }))[0];
  const click = async (css) => call('POST', `${session}/element/${await find(css)}/click`, {});
  const shoot = (name) => screenshot(session, name);
  const toast = () => run(`const t = document.getElementById('toast'); return t.classList.contains('show') ? t.textContent : null;`);
  const cell = (action) => run(`return document.querySelector('.shortcut-keys[data-action="${action}"]').textContent;`);
  const xdotool = (...args) => execFileSync('xdotool', args, { env });
  const toastGone = () => until('the toast to go', async () => (await toast()) === null);
  // Every toast shown from now on, in order: a short one may come and go
  // between two polls of a slow machine.
  const watchToasts = () =>
    run(`window.toastsShown = [];
      const t = document.getElementById('toast');
      new MutationObserver(() => { if (t.classList.contains('show')) window.toastsShown.push(t.textContent); })
        .observe(t, { attributes: true, childList: true, characterData: true, subtree: true });`);
  // The shortcut engine's lines of the program's log.
  const hookLines = () => {
    try {
      return readFileSync(join(config, 'pelimo.log'), 'utf8').split('\n').filter((l) => l.includes('hook: '));
    } catch {
      return [];
    }
  };
  // How often the shortcut engine has taken the whole keyboard.
  const keyboardGrabs = () => hookLines().filter((l) => l.endsWith('hook: keyboard grabbed')).length;

  try {
    await until('the web driver', () => call('GET', base + '/status').then(() => true, () => false));
    await open();

    // Home from the stored usage and history.
    const drawn = await run(`return {
      greeting: document.getElementById('greeting').textContent,
      week: document.getElementById('week-words').textContent,
      words: document.querySelector('#stat-words b').textContent,
      archetype: document.querySelector('#archetype h3') && document.querySelector('#archetype h3').textContent,
      items: [...document.querySelectorAll('#history-list .said')].map((s) => s.textContent),
      bars: document.querySelectorAll('#week-chart .wbar:not(.stub)').length,
    };`);
    assert.match(drawn.greeting, /, Tovin$/);
    assert.equal(drawn.week, '2,460');
    assert.equal(drawn.words, '2,460');
    assert.equal(drawn.archetype, 'The Inbox Tamer');
    assert.equal(drawn.bars, 6);
    assert.deepEqual(drawn.items, ['Thanks for the notes, I will send the report by Friday.', 'On my way.', 'Rename the helper to parse_config.']);
    await shoot('20-home');
    await run(`document.getElementById('archetype').scrollIntoView();`);
    await shoot('21-home-style-and-stats');
    await run(`document.getElementById('history-list').scrollIntoView({ block: 'end' });`);
    await shoot('22-home-history');
    await run(`document.querySelector('main').scrollTop = 0;`);

    await click('#share-open');
    await until('the share dialog', () => run(`return document.getElementById('share-dialog').open;`));
    // The card's badge is drawn once its image has loaded.
    await call('POST', session + '/execute/async', { script: 'const done = arguments[0]; shareDrawn.then(() => done(true));', args: [] });
    await shoot('23-share-card');
    await click('#share-close');
    await click('#tour-start');
    await until('the tour dialog', () => run(`return document.getElementById('tour-dialog').open;`));
    await shoot('24-tour');
    await click('#tour-close');

    await click('.sidebar .nav[data-view="dictionary"]');
    await shoot('25-dictionary');
    await click('.sidebar .nav[data-view="snippets"]');
    await shoot('26-snippets');

    // A shortcut recorded with real key presses.
    await click('.sidebar .nav[data-view="settings"]');
    await run(`document.getElementById('shortcuts-group').scrollIntoView();`);
    await watchToasts();
    const record = async (action, keys) => {
      const grabs = keyboardGrabs();
      const toasts = await run(`return window.toastsShown.length;`);
      await click(`.shortcut-keys[data-action="${action}"] button`);
      assert.equal(await cell(action), 'Press your shortcut…Cancel');
      // Recording holds the whole keyboard: the keys go once it is held.
      await until('the keyboard grab for ' + action, () => keyboardGrabs() > grabs);
      xdotool('keydown', ...keys);
      xdotool('keyup', ...[...keys].reverse());
      return until('the toast after recording ' + action, () => run(`return window.toastsShown[${toasts}] || null;`)).catch((e) => {
        throw new Error(`${e.message}; the shortcut engine logged:\n${hookLines().join('\n')}`);
      });
    };
    const active = execFileSync('xdotool', ['getactivewindow', 'getwindowgeometry'], { env, encoding: 'utf8' });
    assert.match(active, /940x660/, 'the main window has the keyboard');
    assert.equal(await record('paste_last', ['Control_L', 'Shift_L', 'k']), 'Shortcut saved');
    assert.equal(await cell('paste_last'), 'Ctrl+Shift+KChange');
    const saved = await until('the shortcut in settings.json', () => {
      const s = settingsFile(config).shortcuts;
      return s && [...s.paste_last].sort((a, b) => a - b).join(',') === '16,17,75' ? s : null;
    });
    await shoot('27-shortcut-saved');
    await toastGone();
    assert.equal(await record('copy_last', ['Shift_L', 'Control_L', 'k']), 'That shortcut is already used for another action');
    await shoot('28-shortcut-clash');
    await toastGone();
    assert.equal(
      await record('dictate', ['j']),
      "Add a modifier (Control, Option, Shift, Command or Fn) so normal typing isn't affected"
    );
    assert.deepEqual(settingsFile(config).shortcuts, saved, 'a refused shortcut changes nothing');
    assert.equal(await cell('dictate'), 'Ctrl+AltChange');

    // Settings changed on the page.
    await run(`document.getElementById('dictation-group').scrollIntoView();`);
    await click('#set-format option[value="high"]');
    await click('.row:has(#set-sounds) .toggle');
    await click('#set-history option[value="1"]');
    await until('the settings in settings.json', () => {
      const s = settingsFile(config);
      return s.format_level === 'high' && s.sounds === false && s.history_hours === 1;
    });
    await shoot('29-settings-dictation');
    await run(`document.getElementById('system-group').scrollIntoView();`);
    await shoot('30-settings-system');

    // A restart shows them again.
    // Ending the session ends the program (the driver answers that its
    // window is gone); a new one starts only once no program of the driver's
    // is left, or it would hand over to the old one.
    await call('DELETE', session).catch(() => {});
    session = null;
    const children = () => {
      try {
        return execFileSync('pgrep', ['-P', String(driver.pid)], { encoding: 'utf8' }).trim();
      } catch {
        return '';
      }
    };
    await until('the program to end', () => children() === '');
    await open();
    await click('.sidebar .nav[data-view="settings"]');
    const after = await run(`return {
      format: document.getElementById('set-format').value,
      sounds: document.getElementById('set-sounds').checked,
      history: document.getElementById('set-history').value,
      paste: document.querySelector('.shortcut-keys[data-action="paste_last"]').textContent,
    };`);
    assert.deepEqual(after, { format: 'high', sounds: false, history: '1', paste: 'Ctrl+Shift+KChange' });
  } finally {
    if (session) await call('DELETE', session).catch(() => {});
    await endGroups(driver);
    rmSync(home, { recursive: true, force: true });
  }
});
