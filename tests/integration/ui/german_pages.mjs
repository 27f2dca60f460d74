// Every view and state of the real program in German, driven through
// WebKitWebDriver against the stand-in service: onboarding and sign-in, Home,
// the tour and the share card, Dictionary, Snippets, Workspace, Notes,
// Settings with its account states, dialogs, Meetings and Private mode groups,
// the Notes page (hosting bar, "Coming up", the start box and its dialogs, the
// live panel, the list and a stored note with its share link), the owner's
// Business view and the pill's states. In each state no visible text, placeholder or label that
// the German dictionary translates is left in English.
// Screenshots of each state go to the folder in PELIMO_SCREENSHOTS (940×660).
// A new view is one more entry in STATES.
//   node german_pages.mjs PROGRAM STANDIN API_ORIGIN
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertNoRefusals, attendee, call, endGroups, freePort, screenshot, startStandin, until, storeICloudCalendar, storeUse, vevent } from './webdriver.mjs';

const [program, standinBin, apiOrigin] = process.argv.slice(2);

// Runs in the page: the visible texts that the dictionary would translate and
// that are not German already. A text the engine left alone on purpose (the
// user's own, marked translate="no") is not looked at.
const ENGLISH_LEFT = `
  const de = window.PELIMO_I18N.de;
  const escape = (s) => s.replace(/[.*+?^\${}()|[\\]\\\\]/g, '\\\\$&');
  const values = Object.values(de);
  const exact = new Set(values);
  const patterns = values.filter((v) => /\\{\\d\\}/.test(v)).map((v) => new RegExp('^' + v.split(/\\{\\d\\}/).map(escape).join('.*?') + '$'));
  const german = (s) => exact.has(s) || patterns.some((p) => p.test(s));
  const skipped = (e) => !e || !!e.closest('[translate="no"], script, style, textarea, code');
  const shown = (e) => e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
  const left = [];
  const look = (where, raw) => {
    const s = (raw || '').replace(/\\s+/g, ' ').trim();
    if (s !== '' && t(s) !== s && !german(s)) left.push(where + ': ' + s);
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!skipped(n.parentElement) && shown(n.parentElement)) look('text', n.data);
  }
  for (const e of document.body.querySelectorAll('[placeholder], [title], [aria-label]')) {
    if (!shown(e) || (skipped(e) && e.localName !== 'textarea')) continue;
    for (const a of ['placeholder', 'title', 'aria-label']) look(a, e.getAttribute(a));
  }
  for (const s of document.body.querySelectorAll('select')) {
    if (!shown(s) || skipped(s)) continue;
    for (const o of s.querySelectorAll('option')) if (!skipped(o)) look('option', o.textContent);
    for (const g of s.querySelectorAll('optgroup')) look('group', g.label);
  }
  return left;`;

test('every view and state in German', { timeout: 420000 }, async () => {
  assert.ok(program && standinBin && apiOrigin, 'arguments: PROGRAM STANDIN API_ORIGIN');
  const home = mkdtempSync(join(tmpdir(), 'pelimo-german-'));
  const config = join(home, '.config', 'app.pelimo.desktop');
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(config, 'settings.json'),
    JSON.stringify({ display_name: 'Tovin', vocabulary: ['Tovin', 'Kubernetes'], snippets: [{ trigger: 'my calendar link', text: 'https://cal.example.com/tovin' }] })
  );
  // The user's own words equal keys; they stay as said.
  storeUse(config, [
    { minutesAgo: 3, app: 'Google Chrome (Gmail)', text: 'Home', raw: 'home', kind: 'dictation', words: 1, cost: 0.0002 },
    { minutesAgo: 50, app: 'slack', text: 'On my way.', raw: 'make it short', kind: 'command', words: 3, cost: 0.0006 },
    { minutesAgo: 200, app: 'code', text: 'Listening…', raw: 'listening dot dot dot', kind: 'dictation', words: 1, cost: 0.0001 },
  ]);
  // Stored notes: a fresh meeting with a share link, a thinking session whose
  // title equals a key, and an old upload whose notes could not be written.
  const notesDir = join(config, 'notes');
  mkdirSync(notesDir);
  const meetingId = Date.now() - 2 * 3600000;
  const uploadId = Date.now() - 10 * 86400000;
  const storedNotes = [
    {
      id: meetingId,
      kind: 'meeting',
      title: 'Acme pricing',
      template: { id: 'deal', name: 'Deal review', prompt: '## Deal summary' },
      seconds: 1834,
      lines: [
        { who: 'me', text: "Let's settle the pricing page today.", at: 1200 },
        { who: 'them', text: 'Then we ship it on Friday.', at: 9000, speaker: 2 },
        { who: 'them', text: 'Meeting', at: 15000 },
      ],
      notes: '## Summary\n- Ship the **pricing page** on Friday\n\n## Next steps\n1. Copy by Thursday (Ana)\n',
      permit: 'p-7f3a',
      cost: 0.0425,
      context: { attendees: 'Ana, Bo', event: 'Acme sync', typed: 'Home' },
      keep: false,
      asks: [{ q: 'Notes', a: 'Ana owns the **copy**.', at: meetingId + 2000000, cost: 0.01 }],
      updated: meetingId + 2000000,
      share: { id: 's1', link: apiOrigin + '/s/#s1.key', transcript: false },
    },
    { id: meetingId + 600000, kind: 'thinking', title: 'Meeting', template: { id: 'think', name: 'Think out loud', prompt: '## The main idea' }, seconds: 95, lines: [{ who: 'me', text: 'A thought.', at: 100 }], notes: '## The main idea\nA thought.\n', cost: 0.002 },
    { id: uploadId, kind: 'upload', title: '', template: { id: 'meeting', name: 'Meeting notes', prompt: 'Notes' }, seconds: 240, lines: [], notes: '', cost: 0, keep: true },
  ];
  for (const n of storedNotes) writeFileSync(join(notesDir, `${n.id}.json`), JSON.stringify(n));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8' };
  const clearSession = () => {
    for (const account of ['session', 'calendar:icloud']) {
      try {
        execFileSync('secret-tool', ['clear', 'service', 'Pelimo', 'account', account]);
      } catch {}
    }
  };
  clearSession();

  const standin = await startStandin(standinBin, apiOrigin);
  let printed = '';
  standin.stderr.on('data', (d) => (printed += d));
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore', detached: true });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  try {
    // The iCloud calendar the Meetings group connects to, for "Coming up".
    const soon = Date.now();
    await storeICloudCalendar(apiOrigin, [
      vevent('w1', 'Weekly sync', soon + 120000, soon + 1800000, ['LOCATION:https://zoom.us/j/42', ...['Ann Lee', 'Bo Chen', 'Cy Park', 'Di Ross'].map((n) => attendee(n, n.split(' ')[0].toLowerCase() + '@x.test'))]),
      vevent('w2', 'Meeting', soon + 3 * 3600000, soon + 4 * 3600000),
    ]);
    await until('the web driver', () => call('GET', base + '/status').then(() => true, () => false));
    const created = await call('POST', base + '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    });
    session = `${base}/session/${created.sessionId}`;
    const run = (script, args = []) => call('POST', session + '/execute/sync', { script, args });
    const toastGone = () =>
      until('the toast to go', () => run(`return !document.getElementById('toast').classList.contains('show');`));
    const find = async (css) => Object.values(await call('POST', session + '/element', { using: 'css selector', value: css }))[0];
    const click = async (css) => call('POST', `${session}/element/${await find(css)}/click`, {});
    const type = async (css, text) => call('POST', `${session}/element/${await find(css)}/value`, { text });
    const nav = (view) => click(`.sidebar .nav[data-view="${view}"]`);
    const scrollTo = (css) => run(`document.querySelector(${JSON.stringify(css)}).scrollIntoView({ block: 'start' });`);
    const step = () =>
      run(`const o = document.getElementById('onboarding');
           const s = o.hidden ? null : o.querySelector('.step.current');
           return s ? s.dataset.step : null;`);
    // From the welcome step to the code stage; answers the code the
    // stand-in printed.
    const askCode = async (email) => {
      if ((await step()) === 'welcome') await click('#onboarding [data-step="welcome"] [data-next]');
      await call('POST', `${session}/element/${await find('#email')}/clear`, {});
      await type('#email', email);
      await click('#email-form button');
      await until('the code stage', () => run(`return !document.getElementById('code-stage').hidden;`));
      const pattern = new RegExp(email.replace(/[.@]/g, '\\$&') + ': code (\\d{6})');
      return until('the printed code', () => (printed.match(pattern) || [])[1]);
    };
    const typeCode = async (code) => {
      await type('#code', code);
      await until('the try step', async () => (await step()) === 'try');
    };
    const openSheet = async (css, id) => {
      await click(css);
      await until(id, () => run(`return document.getElementById('${id}').open;`));
    };
    const closeSheets = () => run(`for (const d of document.querySelectorAll('dialog[open]')) d.close();`);
    // Account states the stand-in does not make, drawn by the page.
    const accountAs = (extra) => run(`account = Object.assign({}, account, ${JSON.stringify(extra)}); renderAccount();`);
    const week = new Date(Date.now() + 3 * 86400000).toISOString();
    let code = null;

    // In order; each state is checked and shot once `show` has put it on screen.
    const STATES = [
      { name: 'onboarding-welcome', show: () => until('the welcome step', async () => (await step()) === 'welcome') },
      {
        name: 'onboarding-email',
        show: async () => {
          await click('#onboarding [data-step="welcome"] [data-next]');
          await until('the account step', async () => (await step()) === 'account');
        },
      },
      {
        name: 'onboarding-code',
        show: async () => {
          code = await askCode('tovin@example.org');
        },
      },
      {
        name: 'onboarding-try',
        show: async () => {
          await typeCode(code);
          await type('#try-box', 'hallo');
        },
      },
      {
        name: 'home',
        show: async () => {
          await click('#finish');
          await until('the account', () => run(`return !!account && document.getElementById('side-balance').textContent === '$5.00';`));
          // What's new shows for a version that has news, after an older one.
          await run(`state.version = '0.2.0'; localStorage.setItem('whats-new-seen', '0.1.0'); renderAll();`);
        },
      },
      { name: 'home-style-and-stats', show: () => scrollTo('#archetype') },
      { name: 'home-perks-and-tip', show: () => scrollTo('#perks') },
      { name: 'home-history', show: () => scrollTo('.history-head') },
      {
        name: 'home-low-credit',
        show: async () => {
          await run(`document.querySelector('main').scrollTop = 0;`);
          await accountAs({ balance: 0.3 });
        },
      },
      {
        name: 'home-free-minutes-low',
        show: () => accountAs({ balance: 0.01, free: { weekly: 0.25, left: 0.1, resets: week } }),
      },
      ...[0, 1, 2, 3, 4].map((i) => ({
        name: `tour-step-${i + 1}`,
        show: async () => {
          if (i === 0) await openSheet('#tour-start', 'tour-dialog');
          else await click('#tour-next');
          await type('#tour-box', ['hello', 'Tuesday, actually Wednesday', '- milk', 'hey, could you send it', 'long thought'][i]);
        },
      })),
      {
        name: 'share-card',
        show: async () => {
          await closeSheets();
          await openSheet('#share-open', 'share-dialog');
          // The card's badge is drawn once its image has loaded.
          await call('POST', session + '/execute/async', { script: 'const done = arguments[0]; shareDrawn.then(() => done(true));', args: [] });
        },
      },
      {
        name: 'dictionary',
        show: async () => {
          await closeSheets();
          await nav('dictionary');
        },
      },
      { name: 'snippets', show: () => nav('snippets') },
      {
        name: 'workspace',
        show: async () => {
          await nav('workspace');
          await until('the panel', () => run(`return !!document.querySelector('#workspace-root h2');`));
        },
      },
      { name: 'notes', show: () => nav('notes') },
      {
        name: 'settings-account',
        show: async () => {
          await accountAs({ balance: 4.2, free: null });
          await nav('settings');
        },
      },
      {
        name: 'settings-account-states',
        show: () =>
          accountAs({
            balance: 0.2,
            free: { weekly: 0.25, left: 0.2, resets: week },
            monthly: { amount: 5, renews: week, pausedUntil: week },
            referral: { code: 'TOVIN1', link: 'https://example.org/i/TOVIN1', joined: 2, earned: 2, reward: 1 },
            accessibility: { status: 'not_yet', dictations: 3, needDictations: 10, days: 1, needDays: 3 },
          }),
      },
      { name: 'settings-shortcuts', show: () => scrollTo('#shortcuts-group') },
      { name: 'settings-dictation', show: () => scrollTo('#dictation-group') },
      { name: 'settings-system', show: () => scrollTo('#system-group') },
      {
        name: 'topup-dialog',
        show: async () => {
          await accountAs({ monthly: null });
          await run(`document.querySelector('main').scrollTop = 0;`);
          await openSheet('[data-topup="10"]', 'topup-dialog');
        },
      },
      {
        name: 'cancel-dialog',
        show: async () => {
          await click('#topup-dialog button[value="cancel"]');
          await accountAs({ monthly: { amount: 5, renews: week, pausedUntil: null } });
          await openSheet('#monthly-cancel', 'cancel-dialog');
        },
      },
      {
        name: 'access-dialog',
        show: async () => {
          await closeSheets();
          await accountAs({ accessibility: { status: 'open' } });
          await openSheet('#access-join', 'access-dialog');
        },
      },
      {
        name: 'toast',
        show: async () => {
          await closeSheets();
          await click('#shortcuts-reset');
          await until('the toast', () => run(`return document.getElementById('toast').classList.contains('show');`));
        },
      },
      // Settings: the Meetings group with its iCloud dialog, and Private mode.
      {
        name: 'settings-meetings',
        show: async () => {
          await toastGone();
          await scrollTo('#meetings-group');
          await until('the calendar rows', () => run(`return [...document.querySelectorAll('#meetings-group .calendar-row')].every((r) => !r.hidden);`));
        },
      },
      {
        name: 'icloud-dialog',
        show: async () => {
          await openSheet('.calendar-row[data-provider="icloud"] button', 'icloud-dialog');
          await type('#icloud-email', 'tovin@icloud.test');
          await type('#icloud-password', 'abcd-efgh-ijkl-mnop');
        },
      },
      {
        name: 'settings-meetings-connected',
        show: async () => {
          await click('#icloud-dialog button[value="go"]');
          await until('the connected row', () => run(`return document.querySelector('.calendar-row[data-provider="icloud"] .calendar-caption').textContent.includes('tovin@icloud.test');`));
        },
      },
      { name: 'settings-private', show: () => scrollTo('#private-group') },
      {
        // A download under way, drawn by the page's own progress handler.
        name: 'settings-private-downloading',
        show: () =>
          run(`const id = localModels()[0].id;
               downloading[id] = { id, done: 0, total: 0 };
               views.modelProgress({ id, done: 31e6, total: 75e6 });`),
      },
      {
        // An installed model and the private apps with suggestions, drawn by the page.
        name: 'settings-private-apps',
        show: async () => {
          await run(`for (const k of Object.keys(downloading)) delete downloading[k];
                     markInstalled(localModels()[0].id, true);
                     state.settings.private_mode = 'apps';
                     state.settings.private_apps = ['Slack', 'Notes'];
                     renderPrivate();
                     document.getElementById('private-apps-row').scrollIntoView({ block: 'end' });`);
        },
      },
      // Notes: the hosting bar and "Coming up", the start box's dialogs, the live panel.
      {
        name: 'notes-coming-up',
        show: async () => {
          await run(`document.querySelector('main').scrollTop = 0;`);
          await nav('notes');
          await run(`views.renderUpcoming();`);
          await until('the meetings and the bar', () =>
            run(`return document.querySelectorAll('#upcoming-list .upcoming-card').length === 2 && !document.getElementById('hosting-bar').hidden;`)
          );
        },
      },
      { name: 'hosting-dialog', show: () => openSheet('#hosting-go', 'hosting-dialog') },
      {
        name: 'hosting-on',
        show: async () => {
          await click('#hosting-dialog button[value="go"]');
          await until('hosting on', () => run(`return !!hosting && hosting.status === 'active' && document.getElementById('toast').classList.contains('show');`));
        },
      },
      {
        name: 'hosting-ended',
        show: async () => {
          await toastGone();
          await click('#hosting-go');
          await until('hosting ended', () => run(`return !!hosting && hosting.status === 'ended' && document.getElementById('hosting-bar').classList.contains('warn');`));
        },
      },
      { name: 'notes-list', show: () => scrollTo('#notes-list-head') },
      {
        name: 'consent-dialog',
        show: async () => {
          await toastGone();
          await run(`document.querySelector('main').scrollTop = 0;`);
          await openSheet('#start-meeting', 'consent-dialog');
          await click('#consent-check');
        },
      },
      {
        name: 'template-dialog',
        show: async () => {
          await closeSheets();
          await openSheet('#custom-template', 'template-dialog');
        },
      },
      {
        // The rig has no microphone for a real session: the live panel is
        // drawn by the page as a session's status and events draw it.
        name: 'notes-live-thinking',
        show: async () => {
          await closeSheets();
          await run(`show('notes-start', false); show('upcoming', false); show('notes-live', true);
                     showLive({ kind: 'thinking', elapsed: 12, lines: [] });`);
        },
      },
      {
        // Lines and a notice as the back end's events draw them.
        name: 'notes-live-meeting',
        show: async () => {
          await run(`show('notes-start', false); show('upcoming', false); show('notes-live', true);
                     showLive({ kind: 'meeting', elapsed: 754, lines: [] });
                     views.notesLine({ who: 'me', text: "Let's settle the pricing page today.", at: 1000 });
                     views.notesLine({ who: 'them', text: 'Meeting', at: 3000, speaker: 1 });
                     views.notesLine({ who: 'them', text: 'Legal needs one more look.', at: 9000 });
                     views.notesAudio("We haven't heard your microphone for a minute. Is it muted?");`);
        },
      },
      {
        name: 'notes-live-upload',
        show: () =>
          run(`showLive({ kind: 'upload', name: 'Notes', done: 95, seconds: 240, lines: [] });
               views.notesAudio("Your microphone isn't coming through. Check that it's connected.");`),
      },
      { name: 'notes-writing', show: () => run(`stopTimer(); show('notes-status', false); views.importWriting();`) },
      // A stored note, its questions and its share link.
      {
        name: 'note-view',
        show: async () => {
          await run(`show('notes-writing', false); return renderNotesView();`);
          await run(`return views.openNote(${meetingId});`);
          await until('the note', () => run(`return !document.getElementById('note-view').hidden && document.querySelectorAll('#note-asks .ask-item').length === 1;`));
        },
      },
      { name: 'note-view-questions', show: () => scrollTo('#note-ask') },
      {
        // The user's own notes and the transcript, folded open.
        name: 'note-view-transcript',
        show: async () => {
          await click('#note-mine-wrap summary');
          await run(`document.getElementById('note-transcript').closest('details').open = true;`);
          await scrollTo('#note-mine-wrap');
          // Our labels inside the user's own text, which the check passes over.
          assert.deepEqual(await run(`return [...document.querySelectorAll('#note-transcript .note-line b')].map((b) => b.textContent);`), ['Ich', 'Sprecher 2', 'Andere']);
        },
      },
      { name: 'share-link-dialog', show: () => openSheet('#note-link', 'link-dialog') },
      {
        name: 'note-view-unwritten',
        show: async () => {
          await closeSheets();
          await run(`return views.openNote(${uploadId});`);
          await until('the other note', () => run(`return openNoteId === ${uploadId};`));
          assert.equal(
            await run(`return document.getElementById('note-body').textContent;`),
            'Die Notizen konnten nicht geschrieben werden. Versuch es unten mit Umschreiben; das Transkript ist gespeichert.'
          );
        },
      },
      {
        name: 'business',
        show: async () => {
          await nav('settings');
          await click('#sign-out');
          await until('the welcome step', async () => (await step()) === 'welcome');
          await typeCode(await askCode('owner@example.org'));
          await click('#finish');
          await until('the Business button', () => run(`return !document.getElementById('nav-business').hidden;`));
          await click('#nav-business');
          await until('the overview', () => run(`return document.querySelectorAll('#business-kpis .stat').length === 4;`));
        },
      },
      { name: 'business-tables', show: () => scrollTo('#business-products') },
      { name: 'business-promos', show: () => scrollTo('#promo-list') },
    ];

    // The pill's states, shown by its own handler in the driven view.
    const PILL = [
      ['listening', { state: 'listening', start: true, text: '', mode: 'command', locked: false, sounds: false, private: true }],
      ['hands-free', { state: 'listening', start: true, text: '', mode: 'dictate', locked: true, sounds: false, private: false }],
      ['heard', { state: 'listening', text: 'Listening…' }],
      ['thinking', { state: 'thinking' }],
      ['done', { state: 'done', words: 12, cost: 0.04, sounds: false, actions: [] }],
      ['done-chips', { state: 'done', words: 12, cost: 0.04, sounds: false, actions: ['shorter', 'friendlier', 'formal', 'undo'] }],
      ['done-command', { state: 'done', instruction: 'New paragraph', sounds: false }],
      ['milestone', { state: 'done', milestone: 10000, sounds: false }],
      ['toast', { state: 'toast', text: 'Your microphone changed. Still recording.' }],
      ['error', { state: 'error', text: "You're out of credit. Add more in Pelimo to keep dictating." }],
      // Shown as the dot first, opened out a moment later.
      ['meeting', { state: 'meeting', id: 'm1', kind: 'starting', title: 'Weekly sync', app: 'Zoom' }, true],
    ];

    const shoot = (name) => screenshot(session, `de-${name}`); // the toast, steps, sheets and pill settle first
    const look = async (name) => {
      assert.equal(await run(`return uiLanguage;`), 'de', name);
      assert.deepEqual(await run(ENGLISH_LEFT), [], `English left in ${name}`);
      await shoot(name);
    };

    // German is chosen the way Settings stores it; the page reads it on load.
    await call('POST', session + '/url', { url: 'pelimo://app/index.html' });
    await until('the page', () => run(`return typeof uiLanguage === 'string';`));
    await run(`localStorage.setItem('ui-language', 'de'); location.reload();`);
    await until('German', () => run(`return typeof uiLanguage === 'string' && uiLanguage === 'de' && document.documentElement.lang === 'de';`));

    for (const s of STATES) {
      await s.show();
      await look(s.name);
    }
    assert.deepEqual(
      await run(`return [...document.querySelectorAll('.sidebar .nav span')].map((s) => s.textContent);`),
      ['Start', 'Wörterbuch', 'Textbausteine', 'Notizen', 'Arbeitsbereich', 'Geschäft', 'Einstellungen']
    );

    await call('POST', session + '/url', { url: 'pelimo://app/pill.html' });
    await until('the pill page', () => run(`return typeof onPill === 'function' && uiLanguage === 'de';`));
    for (const [name, obj, opens] of PILL) {
      await run(`onPill(${JSON.stringify(obj)});`);
      if (opens) await until('the pill to open out', () => run(`return !document.getElementById('pill').classList.contains('collapsed');`));
      await look('pill-' + name);
    }
    assert.equal(await run(`return document.getElementById('text').textContent;`), 'Weekly sync · In Zoom');
    await assertNoRefusals(apiOrigin);
  } finally {
    if (session) await call('DELETE', session).catch(() => {});
    await endGroups(driver, standin);
    clearSession();
    rmSync(home, { recursive: true, force: true });
  }
});
