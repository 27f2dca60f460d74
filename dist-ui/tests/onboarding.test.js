'use strict';

// The first-run overlay and sign-in of the main window.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, backEnd } = require('./harness');

const pages = useBrowser();

const STATE = backEnd({
  settings: { onboarded: false, shortcuts: { dictate: [17, 91] } },
  keys: { session: false },
});
const ACCOUNT = { email: 'ana@example.org', balance: 5, owner: false, workspace: null, monthSpent: 0 };

async function open(setup = {}) {
  const page = await pages.open('index.html', {
    ...setup,
    answers: { get_state: [{ resolve: setup.state || STATE }], cloud_account: [{ resolve: ACCOUNT }], ...setup.answers },
  });
  await page.clock.runFor(1);
  return page;
}

const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name);
const step = (page) =>
  page.evaluate(() => {
    const o = document.getElementById('onboarding');
    const s = o.hidden ? null : o.querySelector('.step.current');
    return s ? { step: s.dataset.step, number: s.querySelector('.eyebrow') ? s.querySelector('.eyebrow').textContent : null } : null;
  });

test('a new user signs in by typing the code: six digits submit themselves, five do nothing', async () => {
  const page = await open({
    answers: {
      cloud_start_login: [{ resolve: 'login-1' }],
      cloud_poll_login: [{ resolve: null }, { resolve: null }, { resolve: { trial: true } }],
    },
  });
  assert.deepEqual(await step(page), { step: 'welcome', number: null });
  assert.equal(await page.locator('[data-step="welcome"] kbd').allTextContents().then((k) => k.join('+')), 'Ctrl+Win');
  assert.equal(await page.locator('.dots .dot').count(), 4);
  await page.click('text=Get started');
  assert.deepEqual(await step(page), { step: 'account', number: 'Step 1 of 2' });

  await page.fill('#email', '  ana@example.org ');
  await page.click('#email-form button');
  // An e-mail field hands over its value without the surrounding blanks.
  assert.deepEqual((await calls(page, 'cloud_start_login'))[0].args, { email: 'ana@example.org' });
  assert.equal(await page.textContent('#sent-to'), 'ana@example.org');
  assert.equal(await page.isVisible('#code-stage'), true);
  assert.equal(await page.isVisible('#email-stage'), false);

  await page.fill('#code', '12345');
  assert.deepEqual(await calls(page, 'cloud_submit_code'), []);
  await page.fill('#code', '123456');
  assert.deepEqual((await calls(page, 'cloud_submit_code')).map((c) => c.args), [{ loginId: 'login-1', code: '123456' }]);
  // The code's own poll answers null, so the polling finishes the job.
  assert.deepEqual(await step(page), { step: 'account', number: 'Step 1 of 2' });
  await page.clock.runFor(2000);
  assert.deepEqual(await step(page), { step: 'account', number: 'Step 1 of 2' });
  await page.clock.runFor(2000);
  assert.deepEqual(await step(page), { step: 'try', number: 'Step 2 of 2' });
  assert.deepEqual((await calls(page, 'cloud_poll_login')).map((c) => c.args), Array(3).fill({ loginId: 'login-1' }));
  assert.equal(
    await page.textContent('#trial-note'),
    "You've got $1 free this week: a 75¢ welcome credit plus 25¢ that refills every week. After that, you only pay for the minutes you use."
  );
  assert.equal(await page.evaluate(() => state.keys.session), true);
  assert.equal((await calls(page, 'cloud_account')).length, 1);
  // The polling has stopped.
  await page.clock.runFor(10000);
  assert.equal((await calls(page, 'cloud_poll_login')).length, 3);
});

test('the link clicked in the e-mail signs in through the poll within 2 s; no trial keeps the note', async () => {
  const page = await open({
    answers: { cloud_start_login: [{ resolve: 'login-2' }], cloud_poll_login: [{ resolve: null }, { resolve: {} }] },
  });
  await page.click('text=Get started');
  await page.fill('#email', 'ana@example.org');
  await page.press('#email', 'Enter');
  await page.clock.runFor(1999);
  assert.equal((await calls(page, 'cloud_poll_login')).length, 0);
  await page.clock.runFor(1);
  assert.equal((await step(page)).step, 'account');
  await page.clock.runFor(2000);
  assert.equal((await step(page)).step, 'try');
  assert.equal(
    await page.textContent('#trial-note'),
    'No subscription. You only pay for the minutes you talk, and most people spend $1–3 a month.'
  );
});

test('failures show in the feedback lines as errors; a different e-mail stops the polling', async () => {
  const page = await open({
    answers: {
      cloud_start_login: [{ reject: "Couldn't reach Pelimo. Check your connection." }, { resolve: 'login-3' }],
      cloud_submit_code: [{ reject: 'That code is wrong or has expired.' }],
      cloud_poll_login: [{ reject: 'The service is down.' }],
    },
  });
  await page.click('text=Get started');
  await page.fill('#email', 'ana@example.org');
  await page.click('#email-form button');
  const line = (id) => page.evaluate((i) => ({ text: document.getElementById(i).textContent, bad: document.getElementById(i).classList.contains('bad') }), id);
  assert.deepEqual(await line('email-feedback'), { text: "Couldn't reach Pelimo. Check your connection.", bad: true });
  assert.equal(await page.isVisible('#email-stage'), true);
  assert.equal(await page.isEnabled('#email-form button'), true);

  await page.click('#email-form button');
  assert.deepEqual(await line('email-feedback'), { text: '', bad: false });
  await page.fill('#code', '654321');
  assert.deepEqual(await line('code-feedback'), { text: 'That code is wrong or has expired.', bad: true });
  // A failing background poll is ignored and the polling goes on.
  await page.clock.runFor(4000);
  assert.equal((await calls(page, 'cloud_poll_login')).length, 2);
  assert.equal((await step(page)).step, 'account');

  await page.click('#change-email');
  assert.equal(await page.isVisible('#email-stage'), true);
  assert.equal(await page.isVisible('#code-stage'), false);
  await page.clock.runFor(10000);
  assert.equal((await calls(page, 'cloud_poll_login')).length, 2);
});

test('with a session the account step is skipped; on macOS the permissions step is numbered and watched', async () => {
  const page = await open({
    query: '?mac-preview',
    state: { ...STATE, keys: { session: true } },
    answers: {
      microphone_status: [{ resolve: 'denied' }, { resolve: 'granted' }],
      // The first answer is Home's banner check at boot.
      accessibility_status: [{ resolve: true }, { resolve: false }, { resolve: false }, { resolve: true }],
    },
  });
  await page.click('text=Get started');
  assert.deepEqual(await step(page), { step: 'permissions', number: 'Step 1 of 2' });
  assert.equal(await page.locator('.dots .dot').count(), 4);
  const rows = () =>
    page.evaluate(() =>
      ['perm-mic', 'perm-ax'].map((id) => {
        const r = document.getElementById(id);
        return { done: r.classList.contains('done'), button: r.querySelector('button').hidden ? null : r.querySelector('button').textContent };
      })
    );
  assert.deepEqual(await rows(), [{ done: false, button: 'Open settings' }, { done: false, button: 'Allow' }]);
  assert.equal(await page.isDisabled('#perm-continue'), true);
  await page.click('#perm-ax button');
  assert.equal((await calls(page, 'open_accessibility')).length, 1);
  await page.clock.runFor(1000);
  assert.deepEqual(await rows(), [{ done: true, button: null }, { done: false, button: 'Open settings' }]);
  assert.equal((await calls(page, 'bring_to_front')).length, 0);
  await page.clock.runFor(1000);
  assert.deepEqual(await rows(), [{ done: true, button: null }, { done: true, button: null }]);
  assert.equal((await calls(page, 'bring_to_front')).length, 1);
  assert.equal(await page.isEnabled('#perm-continue'), true);
  await page.clock.runFor(899);
  assert.equal((await step(page)).step, 'permissions');
  await page.clock.runFor(1);
  assert.deepEqual(await step(page), { step: 'try', number: 'Step 2 of 2' });
  // The watch has stopped.
  const asked = (await calls(page, 'accessibility_status')).length;
  await page.clock.runFor(5000);
  assert.equal((await calls(page, 'accessibility_status')).length, asked);
});

test('finishing saves onboarded, registers the login item and shows the window; failures do not trap the user', async () => {
  for (const launch of [{ resolve: null }, { reject: 'No autostart folder.' }]) {
    const page = await open({ state: { ...STATE, keys: { session: true } }, answers: { set_launch_at_login: [launch] } });
    await page.click('text=Get started');
    assert.deepEqual(await step(page), { step: 'try', number: 'Step 1 of 1' });
    await page.fill('#try-box', '  ');
    assert.equal(await page.textContent('#try-feedback'), '');
    await page.fill('#try-box', 'hello there');
    assert.equal(await page.textContent('#try-feedback'), "That's it. You're ready to dictate anywhere.");
    await page.click('#finish');
    const saved = await calls(page, 'save_settings');
    assert.equal(saved.at(-1).args.settings.onboarded, true);
    assert.deepEqual((await calls(page, 'set_launch_at_login')).map((c) => c.args), [{ enabled: true }]);
    assert.equal(await page.evaluate(() => state.launchAtLogin), 'resolve' in launch);
    assert.equal(await step(page), null);
    await pages.closeLast();
  }
});

test('an onboarded user with a session sees no overlay; a session refused by the service brings the sign-in back', async () => {
  const page = await open({ state: { ...STATE, settings: { onboarded: true }, keys: { session: true } } });
  assert.equal(await step(page), null);
  await pages.closeLast();

  const gone = await open({
    state: { ...STATE, settings: { onboarded: true }, keys: { session: true } },
    answers: { cloud_account: [{ reject: 'Please sign in to Pelimo again.' }] },
  });
  assert.deepEqual(await step(gone), { step: 'welcome', number: null });
  assert.equal(await gone.evaluate(() => state.keys.session), false);
  await gone.click('text=Get started');
  assert.deepEqual(await step(gone), { step: 'account', number: 'Step 1 of 2' });
});
