// The first run in the real program, driven through WebKitWebDriver against
// the stand-in service: onboarding and sign-in by the code the stand-in
// prints, a top-up opened through a recording opener, a workspace created and
// chosen, signing out, and a later start at login that shows no window.
// Screenshots of each step go to the folder in PELIMO_SCREENSHOTS (940×660).
//   node first_run.mjs PROGRAM STANDIN API_ORIGIN
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertNoRefusals, call, endGroups, freePort, sleep, standStill, startStandin, until } from './webdriver.mjs';

const [program, standinBin, apiOrigin] = process.argv.slice(2);
const shots = process.env.PELIMO_SCREENSHOTS || null;

// A desktop handler for web addresses that writes each address to a file.
function installOpener(home) {
  const log = join(home, 'opened.txt');
  const script = join(home, 'opener.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home, 'share', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'pelimo-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`
  );
  const config = join(home, '.config');
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=pelimo-test-opener.desktop\nx-scheme-handler/https=pelimo-test-opener.desktop\n'
  );
  return log;
}

function keychainSession() {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', 'Pelimo', 'account', 'session'], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

test('first run: sign in, finish setup, top up, workspace, sign out, start at login', { timeout: 300000 }, async () => {
  assert.ok(program && standinBin && apiOrigin, 'arguments: PROGRAM STANDIN API_ORIGIN');
  const home = mkdtempSync(join(tmpdir(), 'pelimo-first-run-'));
  const openedLog = installOpener(home);
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_DIRS: join(home, 'share') + ':' + (process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'),
  };
  try {
    execFileSync('secret-tool', ['clear', 'service', 'Pelimo', 'account', 'session']);
  } catch {}

  const standin = await startStandin(standinBin, apiOrigin);
  let printed = '';
  standin.stderr.on('data', (d) => (printed += d));

  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore', detached: true });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  let background = null;
  try {
    await until('the web driver', () => call('GET', base + '/status').then(() => true, () => false));
    const created = await call('POST', base + '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    });
    session = `${base}/session/${created.sessionId}`;
    await call('POST', session + '/url', { url: 'pelimo://app/index.html' });
    const run = (script, args = []) => call('POST', session + '/execute/sync', { script, args });
    const find = async (css) => Object.values(await call('POST', session + '/element', { using: 'css selector', value: css }))[0];
    const click = async (css) => call('POST', `${session}/element/${await find(css)}/click`, {});
    const type = async (css, text) => call('POST', `${session}/element/${await find(css)}/value`, { text });
    const shoot = async (name) => {
      if (!shots) return;
      mkdirSync(shots, { recursive: true });
      const png = await call('GET', session + '/screenshot');
      writeFileSync(join(shots, name + '.png'), Buffer.from(png, 'base64'));
    };
    const currentStep = () =>
      run(`const o = document.getElementById('onboarding');
           const s = o.hidden ? null : o.querySelector('.step.current');
           return s ? s.dataset.step : null;`);
    const settled = () => standStill(session); // the step's rise ends before a screenshot

    // A fresh HOME starts on the onboarding.
    assert.equal(await until('the welcome step', currentStep), 'welcome');
    await settled();
    await shoot('01-welcome');
    await click('#onboarding [data-step="welcome"] [data-next]');
    assert.equal(await currentStep(), 'account');
    assert.equal(await run(`return document.querySelector('[data-step="account"] .eyebrow').textContent;`), 'Step 1 of 2');
    await settled();
    await shoot('02-email');

    await type('#email', '  new.user@example.org ');
    await click('#email-form button');
    await until('the code stage', () => run(`return !document.getElementById('code-stage').hidden;`));
    assert.equal(await run(`return document.getElementById('sent-to').textContent;`), 'new.user@example.org');
    const code = await until('the printed code', () => (printed.match(/new\.user@example\.org: code (\d{6})/) || [])[1]);
    await shoot('03-code');

    // Six digits submit themselves.
    await type('#code', code);
    assert.equal(await until('the try step', async () => ((await currentStep()) === 'try' ? 'try' : null)), 'try');
    assert.equal(await run(`return document.querySelector('[data-step="try"] .eyebrow').textContent;`), 'Step 2 of 2');
    await type('#try-box', 'hello');
    assert.equal(await run(`return document.getElementById('try-feedback').textContent;`), "That's it. You're ready to dictate anywhere.");
    await settled();
    await shoot('04-try');
    await click('#finish');
    await until('the overlay to close', () => run(`return document.getElementById('onboarding').hidden;`));

    const settingsFile = join(home, '.config', 'app.pelimo.desktop', 'settings.json');
    await until('onboarded in settings.json', () => existsSync(settingsFile) && JSON.parse(readFileSync(settingsFile, 'utf8')).onboarded === true);
    assert.notEqual(keychainSession().trim(), '', 'the session is in the keychain');
    assert.ok(existsSync(join(home, '.config', 'autostart')), 'the login item is registered');
    await shoot('05-home');

    // The account in Settings, and a top-up through the checked payment link.
    await click('.sidebar .nav[data-view="settings"]');
    await until('the account', () => run(`return document.getElementById('account-email').textContent === 'new.user@example.org';`));
    assert.equal(await run(`return document.getElementById('balance').textContent;`), '$5.00');
    assert.equal(await run(`return document.getElementById('side-balance').textContent;`), '$5.00');
    await shoot('06-settings');
    await click('[data-topup="10"]');
    await until('the top-up dialog', () => run(`return document.getElementById('topup-dialog').open;`));
    assert.equal(await run(`return document.getElementById('topup-title').textContent;`), 'Add $10');
    await settled();
    await shoot('07-topup');
    await click('#topup-dialog input[value="once"]');
    await click('#topup-dialog button[value="go"]');
    const opened = await until('the opener', () => existsSync(openedLog) && readFileSync(openedLog, 'utf8').trim());
    assert.match(opened, /^https:\/\/checkout\.stripe\.com\//);
    assert.equal(opened.split('\n').length, 1);

    // A workspace is created, chosen to pay and shown in the panel.
    await click('.sidebar .nav[data-view="workspace"]');
    await until('the creation screen', () => run(`return document.querySelector('#workspace-root h2')?.textContent === 'Your company workspace';`));
    await settled();
    await shoot('08-workspace-empty');
    await click('#workspace-root .ws-content > button');
    await until('the creation dialog', () => run(`return !!document.querySelector('.ws-dialog[open]');`));
    await type('.ws-dialog input', 'Tovin Labs');
    await settled();
    await shoot('09-workspace-create');
    await click('.ws-dialog button[type="submit"]');
    await until('the workspace', () => run(`return document.querySelector('#workspace-root h2')?.textContent === 'Tovin Labs';`));
    const buttons = () => run(`return [...document.querySelectorAll('#workspace-root button')].map((b) => b.textContent);`);
    assert.ok((await buttons()).includes('Billing'), 'the owner sees Billing');
    await run(`[...document.querySelectorAll('#workspace-root button')].find((b) => b.textContent === 'Use company balance').click();`);
    await until('the company to pay', () => run(`return account && account.workspace ? document.getElementById('workspace-mode').selectedOptions[0].textContent : null;`));
    assert.equal(await run(`return document.getElementById('workspace-mode').selectedOptions[0].textContent;`), 'Tovin Labs');
    assert.equal(await run(`return document.getElementById('workspace-mode-label').hidden;`), false, 'the picker shows');
    assert.equal(await run(`return document.querySelector('[data-topup="5"]').hidden;`), true, 'no personal top-ups while the company pays');
    await run(`[...document.querySelectorAll('#workspace-root .ws-tabs button')].find((b) => b.textContent === 'People').click();`);
    await until('the people tab', () => run(`return [...document.querySelectorAll('#workspace-root .ws-row span')].some((s) => s.textContent === 'new.user@example.org');`));
    await settled();
    await shoot('10-workspace-people');
    // Back to the personal account through the sidebar's picker.
    await run(`const s = document.getElementById('workspace-mode'); s.value = '0'; s.dispatchEvent(new Event('change'));`);
    await until('the personal account to pay', () => run(`return account && !account.workspace;`));

    // Signing out returns to the sign-in screen.
    await click('.sidebar .nav[data-view="settings"]');
    await click('#sign-out');
    assert.equal(await until('the welcome step again', currentStep), 'welcome');
    await until('the session to leave the keychain', () => keychainSession().trim() === '');
    await click('#onboarding [data-step="welcome"] [data-next]');
    assert.equal(await currentStep(), 'account');
    assert.equal(await run(`return !document.getElementById('email-stage').hidden;`), true);
    await settled();
    await shoot('11-signed-out');

    // The service's owner signs in and opens the Business view.
    await call('POST', `${session}/element/${await find('#email')}/clear`, {});
    await type('#email', 'owner@example.org');
    await click('#email-form button');
    const ownerCode = await until('the owner\'s code', () => (printed.match(/owner@example\.org: code (\d{6})/) || [])[1]);
    await type('#code', ownerCode);
    await until('the try step', async () => (await currentStep()) === 'try');
    await click('#finish');
    await until('the overlay to close', () => run(`return document.getElementById('onboarding').hidden;`));
    await until('the Business button', () => run(`return !document.getElementById('nav-business').hidden;`));
    assert.equal(await run(`return document.getElementById('side-balance').textContent;`), 'Unlimited');
    await click('#nav-business');
    await until('the overview', () => run(`return document.querySelectorAll('#business-kpis .stat').length === 4;`));
    await shoot('12-business');
    await run(`document.querySelector('main').scrollTop = document.querySelector('main').scrollHeight;`);
    await settled();
    await shoot('13-business-tables');

    await call('DELETE', session).catch(() => {});
    session = null;

    // A later start at login, signed in and onboarded, shows no main window.
    const token = (await call('POST', apiOrigin + '/__control/sessions', { email: 'new.user@example.org' })).token;
    execFileSync('secret-tool', ['store', '--label=Pelimo session', 'service', 'Pelimo', 'account', 'session'], { input: token });
    background = spawn(program, ['--background'], { env, stdio: 'ignore', detached: true });
    const windows = () => {
      try {
        return execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
      } catch {
        return '';
      }
    };
    await until('the pill window', () => /"Pelimo": \("pelimo"[^)]*\)\s+640x120/.test(windows()) || /640x120\+/.test(windows()) && windows().includes('"Pelimo"'));
    await sleep(1500); // time for a main window that must not come
    assert.doesNotMatch(windows(), /"Pelimo".*\s940x660/, 'no main window at login');
    await assertNoRefusals(apiOrigin);
  } finally {
    if (session) await call('DELETE', session).catch(() => {});
    await endGroups(driver, standin, background);
    try {
      execFileSync('secret-tool', ['clear', 'service', 'Pelimo', 'account', 'session']);
    } catch {}
    rmSync(home, { recursive: true, force: true });
  }
});
