// What the WebDriver tests of the real program share: a free loopback port
// for the driver, a bounded wait for a condition, and one JSON call that
// answers the reply's "value" (or the whole reply of a route that has none,
// such as the stand-in's).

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
