// What the WebDriver tests of the real program share: a free loopback port
// for the driver, one JSON call that answers the reply's "value" (or the
// whole reply of a route that has none, such as the stand-in's), a bounded
// wait for a condition, the end of the children's process groups, a page
// standing still and its screenshots, a stored week of use with a few
// dictations, the stand-in started on the service port, its iCloud calendar
// and the check that it refused nothing.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function call(method, url, body) {
  const res = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60000),
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(json)}`);
  return json.value === undefined ? json : json.value;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether a process of the group `pgid` still runs; a zombie, which only
// waits for its parent, does not count.
function groupRuns(pgid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (state !== 'Z' && Number(group) === pgid) return true;
  }
  return false;
}

// Ends the process groups that the given children (spawned detached) lead:
// SIGTERM, then SIGKILL for what still runs after 5 s. Resolves once they
// are gone, or 5 s after the SIGKILL; never throws, as it runs in `finally`.
export async function endGroups(...children) {
  const pids = children.filter(Boolean).map((c) => c.pid);
  const signal = (name) => {
    for (const pid of pids) {
      try {
        process.kill(-pid, name);
      } catch {}
    }
  };
  const gone = () => until('the children to end', () => !pids.some(groupRuns), 5000).then(() => true, () => false);
  signal('SIGTERM');
  if (await gone()) return;
  signal('SIGKILL');
  await gone();
}

// Polls `probe` until it gives something truthy, for at most `ms`.
export async function until(what, probe, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

// Waits until the session's page has no finite animation or transition
// running (a toast sliding in, a sheet or step rising); endless ones, such
// as a pulse, never end and are not waited for.
export function standStill(session) {
  const moving = `return document.getAnimations().filter((a) => a.playState === 'running' &&
    a.effect && a.effect.getComputedTiming().endTime !== Infinity).length;`;
  return until('the page to stand still', async () => (await call('POST', session + '/execute/sync', { script: moving, args: [] })) === 0, 5000);
}

// Saves the session's window as NAME.png in the folder named by
// PELIMO_SCREENSHOTS, when it is set, once the page stands still.
export async function screenshot(session, name) {
  const shots = process.env.PELIMO_SCREENSHOTS;
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await standStill(session);
  const png = await call('GET', session + '/screenshot');
  writeFileSync(join(shots, name + '.png'), Buffer.from(png, 'base64'));
}

const pad = (n) => String(n).padStart(2, '0');
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// A week of use (2,460 words, mostly e-mail) and the given dictations, each
// with `minutesAgo` in place of its time, as the program stores them.
export function storeUse(config, dictations) {
  const now = new Date();
  const daily = {};
  const words = [320, 0, 540, 410, 780, 260, 150];
  words.forEach((w, i) => {
    const d = new Date(now);
    d.setDate(d.getDate() - (6 - i));
    if (w > 0) daily[dayKey(d)] = { words: w, dictations: Math.round(w / 40), seconds: Math.round(w / 2.4), kinds: { email: Math.round(w * 0.6), chat: Math.round(w * 0.4) }, night: 0, early: 0, commands: 0, meeting_seconds: 0, thinking_seconds: 0 };
  });
  const total = words.reduce((a, b) => a + b, 0);
  writeFileSync(
    join(config, 'usage.json'),
    JSON.stringify({ dictations: 62, words: total, audio_seconds: Math.round(total / 2.4), transcribe_cost: 0.41, cleanup_cost: 0.02, daily })
  );
  const history = dictations.map(({ minutesAgo, ...item }) => ({ at: Date.now() - minutesAgo * 60000, ...item }));
  writeFileSync(join(config, 'history.json'), JSON.stringify(history));
}

// Starts the stand-in on the service port of `apiOrigin` and resolves once it
// listens. The port is shared by every test of the whole program, so, like
// the C++ tests, it waits (at most 3 minutes) for the port's lock file and
// holds it, through flock(1), for as long as the stand-in runs: a test never
// talks to another test's stand-in. The child leads its own process group
// (end it with `endGroups`); its standard error stays readable.
export async function startStandin(standinBin, apiOrigin) {
  const port = new URL(apiOrigin).port;
  const lock = `/tmp/pelimo-api-port-${port}.lock`;
  const child = spawn('flock', ['-w', '180', lock, standinBin, '--port', port], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  child.stderr.setEncoding('utf8');
  child.printed = '';
  child.stderr.on('data', (d) => (child.printed += d));
  await new Promise((resolve, reject) => {
    // Its first line is the port it listens on.
    child.stdout.once('data', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the stand-in did not start on port ${port} (exit ${code}): ${child.printed}`)));
  });
  child.stdout.resume();
  return child;
}

// Fails the test when the stand-in at `apiOrigin` refused any request or
// streaming message for its shape, listing them. Every test that starts a
// stand-in runs it at its end, before the stand-in stops.
export async function assertNoRefusals(apiOrigin) {
  const problems = await call('GET', apiOrigin + '/__control/problems');
  const listed = Array.isArray(problems) ? problems.map((p) => `\n  ${p.request}: ${p.problem}`).join('') : JSON.stringify(problems);
  assert.deepEqual(problems, [], 'the stand-in refused what the program sent:' + listed);
}

// The stand-in's iCloud account for tovin@icloud.test, with one calendar
// "work" holding the given events: vevent(uid, title, start, end, lines)
// with times in milliseconds and extra iCalendar lines (LOCATION, ATTENDEE).
const icsTime = (ms) => new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
export function vevent(uid, title, start, end, lines = []) {
  return ['BEGIN:VCALENDAR', 'BEGIN:VEVENT', 'UID:' + uid, 'SUMMARY:' + title, 'DTSTART:' + icsTime(start), 'DTEND:' + icsTime(end), ...lines, 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
}
export const attendee = (cn, email) => (cn ? `ATTENDEE;CN=${cn}:mailto:${email}` : `ATTENDEE:mailto:${email}`);
export function storeICloudCalendar(apiOrigin, events) {
  return call('POST', apiOrigin + '/__control/calendar/icloud', {
    email: 'tovin@icloud.test',
    password: 'abcd-efgh-ijkl-mnop',
    calendars: [{ name: 'work', events }],
  });
}
