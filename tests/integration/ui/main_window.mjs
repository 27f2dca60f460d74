// The real program's main window through WebKitWebDriver: the page boots from
// the back end's get_state and switches views from the sidebar.
//   node main_window.mjs PROGRAM
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { call, endGroups, freePort, sleep } from './webdriver.mjs';

const program = process.argv[2];

test('the main window boots from get_state and switches views', { timeout: 120000 }, async () => {
  assert.ok(program, 'the program to drive is the first argument');
  const home = mkdtempSync(join(tmpdir(), 'pelimo-ui-wd-'));
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, HOME: home },
    stdio: 'ignore',
    detached: true,
  });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  try {
    for (let i = 0; ; i++) {
      try {
        await call('GET', base + '/status');
        break;
      } catch (e) {
        if (i > 100) throw e;
        await sleep(100);
      }
    }
    const created = await call('POST', base + '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    });
    session = `${base}/session/${created.sessionId}`;
    await call('POST', session + '/url', { url: 'pelimo://app/index.html' });
    const run = (script) => call('POST', session + '/execute/sync', { script, args: [] });

    let version = null;
    for (let i = 0; i < 100 && !version; i++) {
      version = await run('return typeof state === "object" && state.version ? state.version : null;');
      if (!version) await sleep(100);
    }
    assert.equal(version, '0.2.24', 'state comes from get_state');
    assert.deepEqual(await run('return typeof state.settings === "object" && Array.isArray(state.history);'), true);

    // A fresh HOME starts on the onboarding, which covers the frame; this test
    // is about the frame, so the overlay is put aside.
    let covered = false;
    for (let i = 0; i < 100 && !covered; i++) {
      covered = await run(`return !document.getElementById('onboarding').hidden;`);
      if (!covered) await sleep(100);
    }
    assert.equal(covered, true, 'the onboarding shows on a fresh HOME');
    await run(`document.getElementById('onboarding').hidden = true;`);

    const views = () =>
      run(`return {
        visible: $$('main > .view').filter((v) => !v.hidden).map((v) => v.id),
        active: $$('.sidebar .nav.active').map((b) => b.dataset.view),
      };`);
    assert.deepEqual(await views(), { visible: ['view-home'], active: ['home'] });
    for (const view of ['settings', 'dictionary', 'home']) {
      const found = await call('POST', session + '/element', {
        using: 'css selector',
        value: `.sidebar .nav[data-view="${view}"]`,
      });
      const id = Object.values(found)[0];
      await call('POST', `${session}/element/${id}/click`, {});
      assert.deepEqual(await views(), { visible: ['view-' + view], active: [view] });
    }
  } finally {
    if (session) await call('DELETE', session).catch(() => {});
    await endGroups(driver);
    rmSync(home, { recursive: true, force: true });
  }
});
