// Meeting hosting, the calendar and the AI apps row in the real program,
// driven through WebKitWebDriver against the stand-in service: the Meetings
// group of Settings connects the stand-in's iCloud calendar through its dialog
// and registers the program with a Claude Desktop configuration folder in the
// test's home; the Notes page's "Coming up" then lists the calendar's
// meetings, and its hosting bar turns hosting on through its dialog and
// cancels it. Screenshots go to the folder in PELIMO_SCREENSHOTS (940×660).
//   node meetings.mjs PROGRAM STANDIN API_ORIGIN
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertNoRefusals, attendee, call, endGroups, freePort, screenshot, startStandin, storeICloudCalendar, until, vevent } from './webdriver.mjs';

const [program, standinBin, apiOrigin] = process.argv.slice(2);

const clearKey = (account) => {
  try {
    execFileSync('secret-tool', ['clear', 'service', 'Pelimo', 'account', account]);
  } catch {}
};

test('meetings: iCloud calendar, Claude Desktop, "Coming up" and the hosting bar', { timeout: 240000 }, async () => {
  assert.ok(program && standinBin && apiOrigin, 'arguments: PROGRAM STANDIN API_ORIGIN');
  const home = mkdtempSync(join(tmpdir(), 'pelimo-ui-meetings-'));
  const config = join(home, '.config', 'app.pelimo.desktop');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ onboarded: true }));
  const claudeFolder = join(home, '.config', 'Claude');
  mkdirSync(claudeFolder);
  // Dates are drawn in the program's time zone: a fixed one keeps them known.
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8', TZ: 'UTC' };

  const standin = await startStandin(standinBin, apiOrigin);
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore', detached: true });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  const run = (script, args = []) => call('POST', session + '/execute/sync', { script, args });
  const find = async (css) => Object.values(await call('POST', session + '/element', { using: 'css selector', value: css }))[0];
  const click = async (css) => call('POST', `${session}/element/${await find(css)}/click`, {});
  const type = async (css, text) => {
    const id = await find(css);
    await call('POST', `${session}/element/${id}/clear`, {});
    await call('POST', `${session}/element/${id}/value`, { text });
  };
  const shoot = (name) => screenshot(session, name);
  const toastIs = (text) => until('the toast ' + text, () => run(`const t = document.getElementById('toast'); return t.classList.contains('show') && t.textContent === arguments[0];`, [text]));
  const served = async (method, path) => (await call('GET', apiOrigin + '/__control/requests')).filter((r) => r.method === method && r.path === path).length;

  try {
    clearKey('session');
    clearKey('calendar:icloud');
    const token = (await call('POST', apiOrigin + '/__control/sessions', { email: 'meetings@example.org' })).token;
    execFileSync('secret-tool', ['store', '--label=Pelimo session', 'service', 'Pelimo', 'account', 'session'], { input: token });

    const now = Date.now();
    const H = 3600000;
    await storeICloudCalendar(apiOrigin, [
      vevent('w1', 'Weekly sync', now + 2 * 60000, now + H / 2, [
        'LOCATION:https://zoom.us/j/42',
        attendee('Ann Lee', 'ann@x.test'), attendee('Bo Chen', 'bo@x.test'), attendee('Cy Park', 'cy@x.test'), attendee('Di Ross', 'di@x.test'),
      ]),
      vevent('w2', 'Design review', now + 3 * H, now + 4 * H, [attendee('', 'dana.k@example.org')]),
      vevent('w3', 'Planning', now + 26 * H, now + 27 * H),
    ]);

    await until('the web driver', () => call('GET', base + '/status').then(() => true, () => false));
    const created = await call('POST', base + '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    });
    session = `${base}/session/${created.sessionId}`;
    await call('POST', session + '/url', { url: 'pelimo://app/index.html' });
    await until('the boot', () => run('return typeof state === "object" && state.settings.onboarded === true && account !== null;'));

    // Settings: the Meetings group.
    await click('.sidebar .nav[data-view="settings"]');
    await run(`document.getElementById('meetings-group').scrollIntoView();`);
    const rows = () =>
      run(`return [...document.querySelectorAll('#meetings-group .calendar-row')].map((r) => [r.dataset.provider, r.hidden, r.querySelector('small').textContent, r.querySelector('button').textContent]);`);
    await until('the calendar rows', async () => (await rows()).every((r) => r[1] === false));
    assert.deepEqual((await rows())[2], ['icloud', false, 'With an app-specific password from your Apple Account', 'Connect']);
    await until('the Claude Desktop button', () => run(`const b = document.getElementById('mcp-claude'); return !b.hidden && b.textContent === 'Add to Claude Desktop';`));

    await click('.calendar-row[data-provider="icloud"] button');
    await until('the iCloud dialog', () => run(`return document.getElementById('icloud-dialog').open;`));
    await type('#icloud-email', 'tovin@icloud.test');
    await type('#icloud-password', 'abcd-efgh-ijkl-mnop');
    await shoot('40-icloud-dialog');
    await click('#icloud-dialog button[value="go"]');
    await toastIs('iCloud Calendar connected');
    await until('the connected row', async () => (await rows())[2][2] === 'Connected as tovin@icloud.test');
    assert.equal((await rows())[2][3], 'Disconnect');

    await click('#mcp-claude');
    await toastIs('Added. Restart Claude Desktop, then ask it about your meetings.');
    const claude = JSON.parse(readFileSync(join(claudeFolder, 'claude_desktop_config.json'), 'utf8'));
    assert.deepEqual(claude.mcpServers.pelimo.args, ['--mcp', '--data', config]);
    assert.ok(existsSync(claude.mcpServers.pelimo.command), 'the entry starts this program');
    await until('the connected button', () => run(`const b = document.getElementById('mcp-claude'); return b.disabled && b.textContent === 'Connected to Claude Desktop';`));
    await shoot('41-settings-meetings');

    // The Notes page: "Coming up" from the calendar, then the hosting bar.
    await click('.sidebar .nav[data-view="notes"]');
    await run(`views.renderUpcoming(); views.renderHosting();`);
    const cards = await until('the meetings', async () => {
      const got = await run(`return [...document.querySelectorAll('#upcoming-list .upcoming-card')].map((c) => ({
        time: c.querySelector('.upcoming-time').textContent, title: c.querySelector('strong').textContent,
        who: c.querySelector('small').textContent, buttons: [...c.querySelectorAll('button')].map((b) => b.textContent), live: c.classList.contains('live') }));`);
      return got.length === 3 ? got : null;
    });
    assert.deepEqual(cards[0], { time: 'Now', title: 'Weekly sync', who: 'Ann Lee, Bo Chen, Cy Park +1', buttons: ['Join', 'Take notes'], live: true });
    assert.deepEqual([cards[1].title, cards[1].who, cards[1].live], ['Design review', 'dana.k', false]);
    assert.deepEqual([cards[2].title, cards[2].who], ['Planning', 'Just you']);
    assert.match(cards[2].time, /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d{1,2}:\d{2}\s[AP]M$/);

    const bar = () => run(`const b = document.getElementById('hosting-bar'); return { hidden: b.hidden, warn: b.classList.contains('warn'), text: document.getElementById('hosting-text').textContent, button: document.getElementById('hosting-go').textContent };`);
    await until('the hosting bar', async () => !(await bar()).hidden);
    assert.deepEqual(await bar(), {
      hidden: false,
      warn: false,
      text: 'Keep every meeting, on every device. Meeting hosting is $5 a month from your credit.',
      button: 'Turn on',
    });
    await shoot('42-notes-coming-up-hosting-off');

    await click('#hosting-go');
    await until('the hosting dialog', () => run(`return document.getElementById('hosting-dialog').open;`));
    await shoot('43-hosting-dialog');
    await click('#hosting-dialog button[value=""]');
    await until('the hosting dialog to close', () => run(`return !document.getElementById('hosting-dialog').open;`));
    assert.equal(await served('POST', '/v1/hosting/start'), 0, '"Not now" turns nothing on');

    await click('#hosting-go');
    await until('the hosting dialog', () => run(`return document.getElementById('hosting-dialog').open;`));
    await click('#hosting-dialog button[value="go"]');
    await toastIs('Meeting hosting is on');
    await until('the bar for hosting on', async () => (await bar()).button === 'Cancel hosting');
    assert.equal((await bar()).text, 'Meeting hosting is on. Every meeting is kept and synced. Renews Jan 1 for $5 from your credit.');
    await until('hosting_active in settings.json', () => JSON.parse(readFileSync(join(config, 'settings.json'), 'utf8')).hosting_active === true);
    await until('the sync', async () => (await served('GET', '/v1/meetings')) >= 1);
    assert.equal(await served('POST', '/v1/hosting/start'), 1, 'only "Turn on" turned hosting on');
    await shoot('44-hosting-on');

    await click('#hosting-go');
    await toastIs('Hosting ends Jan 1');
    await until('the bar for hosting ended', async () => (await bar()).warn);
    assert.deepEqual(await bar(), {
      hidden: false,
      warn: true,
      text: 'Hosting has ended. Your hosted meetings are deleted on Feb 1. Export them before then.',
      button: 'Turn back on',
    });
    assert.equal(await run(`return document.getElementById('hosting-export').hidden;`), false);
    const accounts = await call('GET', apiOrigin + '/__control/accounts');
    assert.equal(accounts.find((a) => a.email === 'meetings@example.org').hosting, 'ended');
    await shoot('45-hosting-ended');
    await assertNoRefusals(apiOrigin);
  } finally {
    if (session) await call('DELETE', session).catch(() => {});
    await endGroups(driver, standin);
    clearKey('session');
    clearKey('calendar:icloud');
    rmSync(home, { recursive: true, force: true });
  }
});
