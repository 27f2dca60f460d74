// Runs the pages in the system's headless Chromium, served from dist-ui with
// the shell's content security policy, behind a fake bridge that checks every
// command against the dispatcher's table, scripts the answers, records the
// calls and emits events.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const nodeTest = require('node:test');
const { chromium } = require('playwright-core');

const UI = path.resolve(__dirname, '..');
const ROOT = path.resolve(UI, '..');
const ORIGIN = 'http://pelimo.test';
const CSP =
  "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; " +
  "style-src 'self' 'unsafe-inline'; script-src 'self'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const COMMANDS = JSON.parse(
  fs.readFileSync(path.join(ROOT, 'tests/app/dispatch/golden/commands.json'), 'utf8')
).map((c) => ({ name: c.name, args: c.args.map((a) => ({ key: a.key, optional: a.optional })) }));

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Every test and hook is bounded, so a page that never answers fails its test
// instead of holding up the run. Set here rather than with --test-timeout,
// which Node.js 18 does not have.
const TEST_TIMEOUT_MS = 120000;
const LIMIT = { timeout: TEST_TIMEOUT_MS };

// Tests whose function has not returned yet. A test stopped by its time
// limit goes on running in the background.
let running = 0;

// node:test's test(name, [options], fn) with the time limit as its default.
function test(name, ...rest) {
  const fn = rest.pop();
  return nodeTest.test(name, { ...LIMIT, ...rest[0] }, async (t) => {
    running++;
    try {
      return await fn(t);
    } finally {
      running--;
    }
  });
}

async function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
}

// Installed before any page script. `setup.answers` maps a command to a list
// of {resolve} / {reject} / {held} answers, used in turn; the last one
// repeats. A {held} call stays pending until `release` settles it.
function fakeBridge({ commands, setup }) {
  const table = new Map(commands.map((c) => [c.name, c.args]));
  const answers = Object.assign({}, setup.answers);
  const listeners = new Map();
  const bridge = {
    calls: [],
    problems: [],
    listened: [],
    answers,
    emit(event, payload) {
      for (const fn of listeners.get(event) || []) fn({ event, payload });
    },
    callsOf(name) {
      return bridge.calls.filter((c) => c.name === name);
    },
    held: [],
    // Settles the oldest held call of `name` with {resolve} or {reject}.
    release(name, outcome) {
      const i = bridge.held.findIndex((h) => h.name === name);
      if (i < 0) throw new Error('no held call of ' + name);
      const [call] = bridge.held.splice(i, 1);
      if ('reject' in outcome) call.reject(outcome.reject);
      else call.resolve(outcome.resolve);
    },
  };
  function check(name, args) {
    if (!table.has(name)) return 'unknown command ' + name;
    if (args === null || typeof args !== 'object' || Array.isArray(args)) return name + ': arguments are not an object';
    const declared = table.get(name);
    for (const key of Object.keys(args)) {
      if (!declared.some((a) => a.key === key)) return name + ': unknown argument ' + key;
    }
    for (const a of declared) {
      if (!a.optional && !(a.key in args)) return name + ': missing argument ' + a.key;
    }
    return null;
  }
  function invoke(name, args) {
    const given = args === undefined ? {} : args;
    bridge.calls.push({ name, args: JSON.parse(JSON.stringify(given)) });
    const problem = check(name, given);
    if (problem) {
      bridge.problems.push(problem);
      return Promise.reject(problem);
    }
    const list = answers[name];
    if (!list || list.length === 0) return Promise.resolve(null);
    const answer = list.length > 1 ? list.shift() : list[0];
    // A held call waits until the test releases it.
    if ('held' in answer) return new Promise((resolve, reject) => bridge.held.push({ name, resolve, reject }));
    // A fresh copy each time, as the real bridge parses every answer anew.
    return 'reject' in answer ? Promise.reject(answer.reject) : Promise.resolve(structuredClone(answer.resolve));
  }
  function listen(event, fn) {
    bridge.listened.push(event);
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(fn);
    return Promise.resolve(() => listeners.get(event).delete(fn));
  }
  window.__bridge = bridge;
  window.__PELIMO__ = Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) });

  // Audio output replaced by a recorder of the scheduled notes.
  const audioLog = [];
  class FakeParam {
    constructor(owner, name) {
      this.owner = owner;
      this.name = name;
      this.value = 0;
      this.events = [];
    }
    setValueAtTime(v, at) { this.events.push(['set', v, at]); }
    linearRampToValueAtTime(v, at) { this.events.push(['linear', v, at]); }
    exponentialRampToValueAtTime(v, at) { this.events.push(['exp', v, at]); }
  }
  class FakeNode {
    constructor(kind) {
      this.kind = kind;
      this.targets = [];
    }
    connect(node) {
      this.targets.push(node);
      return node;
    }
  }
  class FakeAudioContext {
    constructor() {
      audioLog.push({ op: 'create' });
      this.currentTime = 10;
      this.state = 'running';
      this.destination = new FakeNode('destination');
    }
    resume() { audioLog.push({ op: 'resume' }); this.state = 'running'; return Promise.resolve(); }
    suspend() { audioLog.push({ op: 'suspend' }); this.state = 'suspended'; return Promise.resolve(); }
    createGain() {
      const g = new FakeNode('gain');
      g.gain = new FakeParam(g, 'gain');
      return g;
    }
    createOscillator() {
      const o = new FakeNode('oscillator');
      o.type = 'sine';
      o.frequency = new FakeParam(o, 'frequency');
      o.start = (at) => { o.startAt = at; };
      o.stop = (at) => {
        o.stopAt = at;
        const gain = o.targets[0];
        audioLog.push({
          op: 'note',
          type: o.type,
          frequency: o.frequency.value,
          start: o.startAt,
          stop: at,
          gain: gain && gain.gain ? gain.gain.events : null,
          toSpeakers: !!gain && gain.targets.some((t) => t.kind === 'destination'),
        });
      };
      return o;
    }
  }
  window.AudioContext = FakeAudioContext;
  window.webkitAudioContext = FakeAudioContext;
  window.__audio = audioLog;
}

// Opens a dist-ui page on a fake clock. Requests outside the page's own files
// are refused and recorded in `offsite`.
// `setup.timezoneId`, `setup.now` (an ISO time), `setup.reducedMotion` and
// `setup.locale` (the web view's language) change the fixed defaults;
// `setup.storage` fills the local storage before the page's scripts run.
// With `reuse`, the browser's one reusable context and its page are taken
// over: Playwright clears them (storage, clock, scripts, routes, listeners) as
// if new, and a page costs a navigation instead of a renderer process. This is
// the internal call Playwright's own test runner reuses contexts with; the
// harness falls back to new contexts where the pinned version lacks it.
async function openPage(browser, file, setup = {}, reuse = false) {
  const options = {
    locale: setup.locale || 'en-US',
    timezoneId: setup.timezoneId || 'UTC',
    reducedMotion: setup.reducedMotion || 'no-preference',
  };
  const context = reuse ? await browser._newContextForReuse(options) : await browser.newContext(options);
  const close = reuse ? () => browser._disconnectFromReusedContext('The test closed its page.') : () => context.close();
  try {
    return await preparePage(context, file, setup, close);
  } catch (e) {
    await close();
    throw e;
  }
}

async function preparePage(context, file, setup, close) {
  const offsite = [];
  const errors = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      offsite.push(url.href);
      return route.abort();
    }
    const file = path.join(UI, decodeURIComponent(url.pathname));
    if (!file.startsWith(UI + path.sep) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    const type = TYPES[path.extname(file)] || 'application/octet-stream';
    const headers = { 'content-type': type };
    if (type === 'text/html') headers['content-security-policy'] = CSP;
    return route.fulfill({ status: 200, headers, body: fs.readFileSync(file) });
  });
  // Time stands still unless a test moves it. The clock is set before any
  // page script runs. It runs from an hour early until it is paused at the
  // start: a pause only moves forward, and a busy machine may take more than a
  // moment between the two calls.
  const start = new Date(setup.now || '2026-03-02T09:00:00Z').getTime() + 1000;
  await context.clock.install({ time: start - 3600000 });
  await context.clock.pauseAt(start);
  const page = context.pages()[0] || (await context.newPage());
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(fakeBridge, { commands: COMMANDS, setup });
  if (setup.storage) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, setup.storage);
  }
  await page.goto(ORIGIN + '/' + file + (setup.query || ''));
  return { context, page, offsite, errors, close };
}

// The bridge's recorded calls and problems.
function bridgeState(page) {
  return page.evaluate(() => ({ calls: window.__bridge.calls, problems: window.__bridge.problems }));
}

function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
}

function release(page, name, outcome) {
  return page.evaluate(([n, o]) => window.__bridge.release(n, o), [name, outcome]);
}

// Registers one browser for the test file and, after each test, checks every
// page it opened: no script error, no request outside the page files, no
// command the dispatcher does not know. A page is closed even when its checks
// fail, so the next test starts clean.
function useBrowser() {
  const { before, after, afterEach } = nodeTest;
  const assert = require('node:assert/strict');
  let browser;
  // Playwright keeps one reusable context per browser, and replaces it (page
  // and all) for another language or time zone. So it serves one page at a
  // time in the fixed language and zone; any other page gets its own context.
  let canReuse = false;
  let reusedOpen = false;
  const opened = [];
  before(async () => {
    browser = await launch();
    canReuse = ['_newContextForReuse', '_disconnectFromReusedContext'].every((m) => typeof browser[m] === 'function');
  }, LIMIT);
  after(async () => {
    if (browser) await browser.close();
  }, LIMIT);
  // `forGood` closes even a reused context, so that a test still running
  // after its time limit cannot reach the next test's page through it.
  const closeLast = async (forGood = false) => {
    const o = opened.pop();
    try {
      assert.deepEqual(o.errors, [], 'page errors');
      assert.deepEqual(o.offsite, [], 'requests outside the page files');
      assert.deepEqual((await bridgeState(o.page)).problems, [], 'bad commands');
    } finally {
      await (forGood ? o.context.close() : o.close());
      if (o.reused) reusedOpen = false;
    }
  };
  afterEach(async () => {
    const stopped = running > 0;
    let failure = null;
    while (opened.length > 0) await closeLast(stopped).catch((e) => (failure = failure || e));
    if (failure) throw failure;
  }, LIMIT);
  return {
    async open(file, setup = {}) {
      const reused = canReuse && !reusedOpen && !setup.locale && !setup.timezoneId;
      const o = await openPage(browser, file, setup, reused);
      reusedOpen = reusedOpen || reused;
      opened.push({ ...o, reused });
      return o.page;
    },
    closeLast,
  };
}

// What the fake back end answers for a signed-in, onboarded user with nothing
// dictated yet; `parts` replaces whole entries (settings, usage, history, keys...).
function backEnd(parts = {}) {
  return {
    settings: { onboarded: true },
    usage: {},
    history: [],
    keys: { session: true },
    launchAtLogin: false,
    styleRules: [],
    updateReady: null,
    version: '0.2.24',
    ...parts,
  };
}

// A stored note as `notes_get` answers it; `extra` replaces any field.
const storedNote = (extra = {}) => ({
  id: Date.parse('2026-03-01T12:00:00Z'),
  kind: 'meeting',
  title: 'Weekly sync',
  seconds: 600,
  template: { id: 'retro', name: 'Retro', prompt: 'p' },
  notes: '## Summary\n- Ship **Friday**',
  lines: [{ who: 'me', text: 'Ship it Friday.', at: 1000 }],
  permit: 'permit',
  context: { attendees: '', typed: '', event: '' },
  keep: false,
  asks: [],
  share: null,
  ...extra,
});

module.exports = { test, useBrowser, bridgeState, emit, release, backEnd, storedNote };
