// What the WebDriver tests of the real program share: a free loopback port
// for the driver, one JSON call that answers the reply's "value" (or the
// whole reply of a route that has none, such as the stand-in's), a bounded
// wait for a condition, screenshots, a stored week of use with a few
// dictations, and the stand-in's iCloud calendar.

import { createServer } from 'node:net';
import { mkdirSync, writeFileSync } from 'node:fs';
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

// Saves the session's window as NAME.png in the folder named by
// PELIMO_SCREENSHOTS, when it is set.
export async function screenshot(session, name) {
  const shots = process.env.PELIMO_SCREENSHOTS;
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await sleep(400); // lets the toast and the dialogs settle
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
