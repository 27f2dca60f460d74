// The Notes page in the real program, driven through WebKitWebDriver against
// the stand-in service: a meeting started from the page (the consent dialog
// once) with recorded speech on a PulseAudio pipe source as the microphone and
// a tone on the null sink as the call, live lines, stop and the written note;
// a question answered; a share link made and copied to the X clipboard; a
// recording picked in the GTK file chooser (driven by xdotool), its progress
// and its note. Screenshots of each state go to PELIMO_SCREENSHOTS (940×660).
//   node notes_pages.mjs PROGRAM STANDIN API_ORIGIN
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, createWriteStream } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assertNoRefusals, call, endGroups, freePort, screenshot, startStandin, until } from './webdriver.mjs';

const [program, standinBin, apiOrigin] = process.argv.slice(2);
const SPEECH = '/usr/share/pocketsphinx/test/data/librivox/';
const SENTENCES = ['0870', '0880', '0890', '0920', '0930'].map((n) => `${SPEECH}sense_and_sensibility_01_austen_64kb-${n}.wav`);

const sh = (cmd, args, env) => execFileSync(cmd, args, { encoding: 'utf8', env, timeout: 20000 });

// Feeds raw s16le mono 16 kHz bytes into the pipe source at the pace of speech.
function playInto(fifo, raw) {
  const out = createWriteStream(fifo);
  const step = 3200; // 100 ms
  let at = 0;
  const timer = setInterval(() => {
    if (at >= raw.length) return;
    out.write(raw.subarray(at, at + step));
    at += step;
  }, 100);
  return () => {
    clearInterval(timer);
    out.destroy();
  };
}

test('notes in the real program: a meeting, a question, a share link and an import', { timeout: 420000 }, async () => {
  assert.ok(program && standinBin && apiOrigin, 'arguments: PROGRAM STANDIN API_ORIGIN');
  assert.ok(process.env.DISPLAY, 'run inside scripts/with-desktop.sh');
  const home = mkdtempSync(join(tmpdir(), 'pelimo-notes-ui-'));
  const config = join(home, '.config', 'app.pelimo.desktop');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ onboarded: true, mic: 'NotesUiMic', notes_days: 30 }));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8', GTK_USE_PORTAL: '0' };

  // The microphone: a pipe source; the call: a tone on the null sink, whose monitor is the system's sound.
  const fifo = join(home, 'mic.fifo');
  const pipeModule = sh('pactl', ['load-module', 'module-pipe-source', 'source_name=pelimo_notes_ui_mic', `file=${fifo}`, 'format=s16le', 'rate=16000', 'channels=1', 'source_properties=device.description=NotesUiMic']).trim();
  const speech = join(home, 'speech.raw');
  sh('sox', ['-D', ...SENTENCES, '-t', 'raw', '-e', 'signed-integer', '-b', '16', '-L', '-r', '16000', '-c', '1', speech, 'repeat', '3']);
  const tone = join(home, 'tone.raw');
  sh('sox', ['-D', '-n', '-t', 'raw', '-e', 'signed-integer', '-b', '16', '-L', '-r', '16000', '-c', '1', tone, 'synth', '2', 'sine', '440', 'vol', '0.2', 'pad', '0', '2', 'repeat', '30']);
  const recording = join(home, 'Customer interview.wav');
  sh('sox', ['-D', ...SENTENCES, '-r', '16000', '-c', '1', recording, 'repeat', '9']);

  const standin = await startStandin(standinBin, apiOrigin);
  const control = (method, path, body) => call(method, apiOrigin + '/__control/' + path, body);
  const token = (await control('POST', 'sessions', { email: 'notes-ui@example.org' })).token;
  execFileSync('secret-tool', ['store', '--label=Pelimo session', 'service', 'Pelimo', 'account', 'session'], { input: token });
  // What the service hears in the first minute, on each channel.
  await control('POST', 'notes', [
    { chunk: 0, channel: 0, lines: [{ start: 1, text: "Let's settle the pricing page today.", speaker: 0 }, { start: 9, text: 'I can have the copy ready by Thursday.', speaker: 0 }] },
    { chunk: 0, channel: 1, lines: [{ start: 3, text: 'Then we ship it on Friday, with the new plans.', speaker: 1 }, { start: 14, text: 'Legal needs one more look at the terms.', speaker: 2 }] },
  ]);

  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore', detached: true });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  let stopPlaying = () => {};
  let caller = null;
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
    const shoot = (name) => screenshot(session, name);
    const shown = (id) => run(`return !document.getElementById('${id}').hidden;`);
    const textOf = (css) => run(`const n = document.querySelector('${css}'); return n ? n.textContent : null;`);
    const toastNow = () => run(`const t = document.getElementById('toast'); return t.classList.contains('show') ? t.textContent : '';`);
    const clipboard = () => {
      try {
        return sh('xclip', ['-o', '-selection', 'clipboard'], env);
      } catch {
        return '';
      }
    };

    await until('the page', () => run(`return typeof renderNotesView === 'function' && document.getElementById('onboarding').hidden;`));
    await click('.sidebar .nav[data-view="notes"]');
    await until('the start box', () => shown('notes-start'));
    await shoot('notes-01-start');

    // The first meeting asks for consent; the box must be ticked first.
    await run(`document.getElementById('note-template').value = 'deal';`);
    await click('#start-meeting');
    await until('the consent dialog', () => run(`return document.getElementById('consent-dialog').open;`));
    assert.equal(await run(`return document.getElementById('consent-start').disabled;`), true);
    await click('#consent-check');
    await shoot('notes-02-consent');
    await click('#consent-start');
    await until('the live panel', () => shown('notes-live'));
    assert.equal(await textOf('#notes-live-kind'), 'Taking meeting notes');
    assert.equal(await run(`return localStorage.getItem('consent-ack');`), '1');
    stopPlaying = playInto(fifo, readFileSync(speech));
    caller = spawn('pacat', ['--playback', '--raw', '--format=s16le', '--rate=16000', '--channels=1', tone], { env, stdio: 'ignore', detached: true });
    await type('#notes-attendees', 'Ana, Bo');
    await type('#notes-pad', 'Pricing: 49 a month?');
    // The timer runs (typing on a busy machine may take it well past 0:09).
    await until('the timer', async () => {
      const m = /^(\d+):([0-5]\d)$/.exec(await textOf('#notes-timer'));
      return m && Number(m[1]) * 60 + Number(m[2]) >= 2;
    });
    await shoot('notes-03-live-listening');

    // The first chunk is cut after 45 s of audio; its lines arrive while recording.
    await until('live lines', () => run(`return document.querySelectorAll('#notes-lines .note-line').length >= 3;`), 90000);
    const live = await run(`return [...document.querySelectorAll('#notes-lines .note-line')].map((p) => p.textContent);`);
    assert.ok(live.includes("Me Let's settle the pricing page today."), JSON.stringify(live));
    assert.ok(live.includes('Speaker 1 Then we ship it on Friday, with the new plans.'), JSON.stringify(live));
    await shoot('notes-04-live-lines');

    // Reopening the page restores the session: timer, lines and notepad.
    const before = await run(`return document.querySelectorAll('#notes-lines .note-line').length;`);
    await call('POST', session + '/refresh', {});
    await until('the page again', () => run(`return typeof renderNotesView === 'function';`));
    await click('.sidebar .nav[data-view="notes"]');
    await until('the restored panel', () => run(`return !document.getElementById('notes-live').hidden && document.querySelectorAll('#notes-lines .note-line').length >= ${before};`));
    assert.match(await textOf('#notes-timer'), /^[0-9]+:[0-9]{2}$/);
    assert.equal(await run(`return document.getElementById('notes-pad').value;`), 'Pricing: 49 a month?');

    await click('#notes-stop');
    stopPlaying();
    await until('the working box', async () => (await shown('notes-writing')) || (await shown('note-view')));
    if (await shown('notes-writing')) {
      assert.equal(await textOf('#notes-writing'), 'Writing your notes…');
      await shoot('notes-05-writing');
    }
    await until('the written note', () => shown('note-view'), 60000);
    const opened = await run(`return openNoteId;`);
    const stored = JSON.parse(readFileSync(join(config, 'notes', `${opened}.json`), 'utf8'));
    assert.equal(stored.template.id, 'deal');
    assert.deepEqual(stored.context, { attendees: 'Ana, Bo', typed: 'Pricing: 49 a month?', event: '' });
    assert.match(await textOf('#note-body'), /^Summary/);
    assert.equal(await run(`return document.querySelector('#note-body h2').textContent;`), 'Summary');
    assert.match(await textOf('#note-meta'), / · Deal review · Removed [A-Z][a-z]{2} \d{1,2}(, \d{4})? unless kept$/);
    assert.equal(await run(`return document.getElementById('note-mine').textContent;`), 'Pricing: 49 a month?');
    assert.equal(await run(`return localStorage.getItem('notes-pad');`), null);
    await shoot('notes-06-note');

    // A question, answered by the service.
    await type('#note-ask-input', 'When do we ship?');
    await click('#note-ask-go');
    await until('the answer', () => run(`const a = document.querySelector('#note-asks .ask-item:last-child .ask-a'); return a && !a.classList.contains('pending');`), 30000);
    assert.match(await textOf('#note-asks .ask-item:last-child .ask-a'), /^You asked: When do we ship\?/);
    assert.equal(JSON.parse(readFileSync(join(config, 'notes', `${opened}.json`), 'utf8')).asks[0].q, 'When do we ship?');
    await run(`document.getElementById('note-ask').scrollIntoView();`);
    await shoot('notes-07-question');

    // A share link, made and copied.
    await click('#note-link');
    await until('the link dialog', () => run(`return document.getElementById('link-dialog').open && document.getElementById('link-make').textContent === 'Create link';`));
    await click('#link-transcript');
    await click('#link-make');
    const link = await until('the link', () => run(`return document.getElementById('link-row').hidden ? null : document.getElementById('link-url').value;`), 30000);
    assert.match(link, /\/s\/[^#]*#.+/);
    assert.equal(await textOf('#link-make'), 'Update link');
    await until('the link on the clipboard', () => clipboard() === link);
    await shoot('notes-08-share');
    await click('#link-dialog button[value=""]');
    const share = JSON.parse(readFileSync(join(config, 'notes', `${opened}.json`), 'utf8')).share;
    assert.equal(share.link, link);
    assert.equal(share.transcript, true);

    // Back to the list: the meeting is its first card.
    await click('#note-back');
    await until('the list', () => run(`return document.querySelectorAll('#notes-list .note-card').length === 1;`));
    assert.match(await textOf('#notes-list .note-card small'), / · Deal review$/);
    await shoot('notes-09-list');

    // An import: the GTK file chooser is driven by keystrokes; a slower
    // service lets the progress show.
    await control('POST', 'notes', []);
    await control('POST', 'rules', { path: '/v1/notes/sessions/', prefix: true, delay_ms: 1200 });
    await run(`window.seenTimer = [];
      new MutationObserver(() => window.seenTimer.push(document.getElementById('notes-timer').textContent))
        .observe(document.getElementById('notes-timer'), { childList: true, characterData: true, subtree: true });
      window.seenReading = false;
      new MutationObserver(() => { if (document.getElementById('notes-writing').textContent === 'Reading the recording…' && !document.getElementById('notes-writing').hidden) window.seenReading = true; })
        .observe(document.getElementById('notes-writing'), { attributes: true, childList: true, subtree: true });`);
    await click('#start-upload');
    const chooser = (...only) => {
      try {
        return sh('xdotool', ['search', ...only, '--name', '^Upload a recording$'], env).trim().split('\n')[0];
      } catch {
        return null;
      }
    };
    const focused = () => sh('xdotool', ['getwindowfocus'], env).trim();
    // Keys reach the chooser once it is shown and holds the X input focus;
    // from then on they are taken in order, Control+L and the typed path too.
    const picker = await until('the file chooser', () => chooser('--onlyvisible'));
    sh('xdotool', ['windowactivate', '--sync', picker], env);
    await until('the focus in the file chooser', () => focused() === picker);
    sh('xdotool', ['key', 'ctrl+l'], env);
    sh('xdotool', ['type', '--delay', '5', recording], env);
    // GTK drops a Return that comes before the typed location has stood still
    // for a moment (a timer of its own, seen nowhere outside), so Return is
    // pressed again, into the chooser only, for as long as it stays open.
    let taken = false;
    for (let tries = 0; tries < 5 && !taken; tries++) {
      if (focused() === picker) sh('xdotool', ['key', 'Return'], env);
      taken = await until('the chooser to close', () => !chooser(), 2000).then(() => true, () => false);
    }
    assert.ok(taken, 'the file chooser took the typed recording');
    await until('the upload panel', () => run(`return !document.getElementById('notes-live').hidden && document.getElementById('notes-live').classList.contains('upload');`), 30000);
    assert.equal(await run(`return window.seenReading;`), true);
    assert.equal(await textOf('#notes-live-kind'), 'Customer interview');
    await until('progress', () => run(`return window.seenTimer.some((t) => /^[0-9]+:[0-9]{2} of 4:0[0-9] transcribed$/.test(t) && !t.startsWith('0:00 '));`), 60000);
    await shoot('notes-10-import-progress');
    await until('the imported note', async () => (await shown('note-view')) && (await run(`return openNoteId !== ${opened};`)), 120000);
    const imported = await run(`return openNoteId;`);
    const importedNote = JSON.parse(readFileSync(join(config, 'notes', `${imported}.json`), 'utf8'));
    assert.equal(importedNote.kind, 'upload');
    assert.ok(importedNote.lines.length >= 4, 'a line from every chunk');
    assert.notEqual(await textOf('#note-transcript'), '');
    await shoot('notes-11-import-note');
    await click('#note-back');
    await until('two cards', () => run(`return document.querySelectorAll('#notes-list .note-card').length === 2;`));
    assert.match(await textOf('#notes-list .note-card small'), / · Uploaded recording$/);
    await assertNoRefusals(apiOrigin);
  } finally {
    stopPlaying();
    if (session) await call('DELETE', session).catch(() => {});
    await endGroups(driver, standin, caller);
    try {
      sh('pactl', ['unload-module', pipeModule]);
    } catch {}
    try {
      execFileSync('secret-tool', ['clear', 'service', 'Pelimo', 'account', 'session']);
    } catch {}
    rmSync(home, { recursive: true, force: true });
  }
});
