'use strict';

// The account group, the sidebar's credit, the low-credit card and the
// account's sheets.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, backEnd } = require('./harness');

const pages = useBrowser();

const STATE = backEnd({ launchAtLogin: true });
const BASE = {
  email: 'ana@example.org',
  balance: 3,
  owner: false,
  workspace: null,
  monthSpent: 1.5,
  free: null,
  monthly: null,
  referral: null,
  accessibility: null,
};

async function open(account, setup = {}) {
  const page = await pages.open('index.html', {
    ...setup,
    answers: { get_state: [{ resolve: STATE }], cloud_account: [{ resolve: { ...BASE, ...account } }], ...setup.answers },
  });
  await page.clock.runFor(1);
  return page;
}

const calls = async (page, name) => (await bridgeState(page)).calls.filter((c) => c.name === name);
const toastShown = (page) =>
  page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') ? t.textContent : null;
  });

// What renderAccount shows, read from the page.
const drawn = (page) =>
  page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      balance: $('#balance').textContent,
      low: $('#balance').classList.contains('low'),
      side: $('#side-balance').textContent,
      topups: $$('[data-topup]').every((b) => !b.hidden),
      free: shown('free-row') ? $('#free-left').textContent : null,
      sideFree: shown('side-free') ? $('#side-free').textContent : null,
      add: shown('side-add'),
      monthly: shown('monthly-row') ? $('#monthly-hint').textContent : null,
      card: shown('low-credit') ? $('#nudge-title').textContent : null,
      spent: $('#month-spent').textContent,
      business: shown('nav-business'),
    };
  });

test('the account is drawn for owners, paying companies, low balances and free allowances', async () => {
  const resets = '2026-03-09T00:00:00Z';
  const cases = [
    {
      name: 'owner',
      account: { owner: true, balance: 0, free: { left: 0.1, weekly: 0.25, resets }, monthly: { amount: 5, renews: null, pausedUntil: null } },
      want: { balance: 'Unlimited', low: false, side: 'Unlimited', topups: false, free: null, sideFree: null, add: false, monthly: null, card: null, spent: "Owner account: you're never charged", business: true },
    },
    {
      name: 'company pays',
      account: { workspace: { id: 7 }, balance: 0.1, monthly: { amount: 5, renews: null, pausedUntil: null } },
      want: { balance: '$0.10', low: true, side: '$0.10', topups: false, free: null, sideFree: null, add: false, monthly: null, card: null, spent: '$1.50 used this month', business: false },
    },
    {
      name: 'low balance with some allowance',
      account: { balance: 0.2, free: { left: 0.1, weekly: 0.25, resets } },
      want: { balance: '$0.20', low: true, side: '$0.20', topups: true, free: '$0.10 left', sideFree: '+ $0.10 free this week', add: false, monthly: null, card: '$0.30 of credit left', spent: '$1.50 used this month', business: false },
    },
    {
      name: 'allowance used up',
      account: { balance: 0.02, free: { left: 0, weekly: 0.25, resets } },
      want: { balance: '$0.02', low: true, side: '$0.02', topups: true, free: '$0.00 left', sideFree: '+ $0.00 free this week', add: true, monthly: null, card: 'You’ve used this week’s free minutes', spent: '$1.50 used this month', business: false },
    },
    {
      name: 'allowance almost gone',
      account: { balance: 0.02, free: { left: 0.05, weekly: 0.25, resets } },
      want: { balance: '$0.02', low: true, side: '$0.02', topups: true, free: '$0.05 left', sideFree: '+ $0.05 free this week', add: true, monthly: null, card: 'Your free minutes are almost gone', spent: '$1.50 used this month', business: false },
    },
    {
      name: 'monthly top-up runs',
      account: { balance: 0.1, monthly: { amount: 5, renews: '2026-04-01T12:00:00Z', pausedUntil: null } },
      want: { balance: '$0.10', low: true, side: '$0.10', topups: true, free: null, sideFree: null, add: true, monthly: '$5.00 of credit every month · renews Apr 1', card: null, spent: '$1.50 used this month', business: false },
    },
    {
      name: 'monthly top-up paused',
      account: { balance: 4, monthly: { amount: 5, renews: '2026-04-01T12:00:00Z', pausedUntil: '2026-05-01T12:00:00Z' } },
      want: { balance: '$4.00', low: false, side: '$4.00', topups: true, free: null, sideFree: null, add: false, monthly: 'Skipping the Apr 1 payment · picks back up after', card: null, spent: '$1.50 used this month', business: false },
    },
  ];
  for (const c of cases) {
    const page = await open(c.account);
    assert.deepEqual(await drawn(page), c.want, c.name);
    if (c.name === 'allowance used up') {
      assert.equal(await page.textContent('#nudge-body'), 'They refill Monday. Or set up $5 a month and never get cut off mid-sentence.');
      assert.equal(await page.evaluate(() => $('#free-fill').style.width), '0%');
      assert.equal(await page.textContent('#free-hint'), '$0.25 of free dictation a week, used before your credit. Refills Monday at 12:00 AM.');
    }
    if (c.name === 'monthly top-up paused') assert.equal(await page.evaluate(() => $('#monthly-resume').hidden), false);
    await pages.closeLast();
  }
});

test('"Not now" hides the low-credit card for 3 days', async () => {
  const page = await open({ balance: 0.3 });
  assert.equal(await page.isVisible('#low-credit'), true);
  assert.equal(await page.textContent('#nudge-body'), 'Set up $5 a month and never run out mid-sentence. Unused credit never expires.');
  const clickedAt = await page.evaluate(() => Date.now());
  await page.click('#nudge-dismiss');
  assert.equal(await page.isVisible('#low-credit'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('nudge-dismissed')), String(clickedAt));
  await page.clock.runFor(3 * 86400000 - 1);
  await page.evaluate(() => renderAccount());
  assert.equal(await page.isVisible('#low-credit'), false);
  await page.clock.runFor(1);
  await page.evaluate(() => renderAccount());
  assert.equal(await page.isVisible('#low-credit'), true);
});

test('a top-up asks once or monthly, and skips the question while a monthly top-up runs', async () => {
  const page = await open({}, { answers: { cloud_add_credit: [{ resolve: null }] } });
  await page.click('.sidebar .nav[data-view="settings"]');
  await page.click('[data-topup="20"]');
  assert.equal(await page.textContent('#topup-title'), 'Add $20');
  assert.equal(await page.textContent('#topup-monthly-label'), '$20 every month');
  assert.equal(await page.textContent('#topup-once-label'), 'Just $20 this time');
  await page.click('#topup-dialog button[value="cancel"]');
  assert.deepEqual(await calls(page, 'cloud_add_credit'), []);
  await page.click('[data-topup="5"]');
  await page.click('#topup-dialog button[value="go"]');
  await page.click('[data-topup="10"]');
  await page.click('#topup-dialog .choice:has(input[value="once"])');
  await page.click('#topup-dialog button[value="go"]');
  assert.deepEqual((await calls(page, 'cloud_add_credit')).map((c) => c.args), [
    { amount: 5, monthly: true },
    { amount: 10, monthly: false },
  ]);
  assert.equal(await toastShown(page), 'Finish paying in your browser. Your credit appears here right after.');
  await pages.closeLast();

  const monthly = await open(
    { monthly: { amount: 5, renews: null, pausedUntil: null } },
    { answers: { cloud_add_credit: [{ reject: 'Unexpected payment link' }] } }
  );
  await monthly.click('.sidebar .nav[data-view="settings"]');
  await monthly.click('[data-topup="10"]');
  assert.equal(await monthly.evaluate(() => $('#topup-dialog').open), false);
  assert.deepEqual((await calls(monthly, 'cloud_add_credit')).map((c) => c.args), [{ amount: 10, monthly: false }]);
  assert.equal(await toastShown(monthly), 'Unexpected payment link');
});

test('cancelling needs a reason, skipping does not and is not offered while paused', async () => {
  const page = await open({ balance: 4, monthly: { amount: 5, renews: '2026-04-01T12:00:00Z', pausedUntil: null } });
  await page.click('.sidebar .nav[data-view="settings"]');
  await page.click('#monthly-cancel');
  assert.equal(await page.textContent('#cancel-keep'), 'Your $4.00 of credit stays, and it never expires. You can still top up whenever you need to.');
  assert.equal(await page.textContent('#skip-hint'), 'Skip your next $5.00 payment. It picks back up on its own after.');
  assert.equal(await page.isDisabled('#cancel-confirm'), true);
  await page.click('text=I’m switching to another app');
  assert.equal(await page.isEnabled('#cancel-confirm'), true);
  await page.fill('#cancel-details', 'too many apps');
  await page.click('#cancel-confirm');
  await page.click('#monthly-cancel');
  assert.equal(await page.isDisabled('#cancel-confirm'), true, 'the reasons are cleared');
  assert.equal(await page.inputValue('#cancel-details'), '');
  await page.click('text=Skip next month');
  assert.deepEqual((await calls(page, 'cloud_change_monthly')).map((c) => c.args), [
    { action: 'cancel', reason: 'switching', details: 'too many apps' },
    { action: 'skip', reason: '', details: '' },
  ]);
  assert.equal(await toastShown(page), 'Next payment skipped. It picks back up on its own after.');
  await pages.closeLast();

  const paused = await open({ monthly: { amount: 5, renews: '2026-04-01T12:00:00Z', pausedUntil: '2026-05-01T12:00:00Z' } });
  await paused.click('.sidebar .nav[data-view="settings"]');
  await paused.click('#monthly-cancel');
  assert.equal(await paused.isVisible('#skip-offer'), false);
  await paused.keyboard.press('Escape');
  await paused.click('#monthly-resume');
  assert.deepEqual((await calls(paused, 'cloud_change_monthly')).map((c) => c.args), [{ action: 'resume', reason: '', details: '' }]);
  assert.equal(await toastShown(paused), 'Monthly top-up resumed.');
});

test('codes are sent as typed; an empty code does nothing and the onboarding is not touched', async () => {
  const page = await open({}, { answers: { cloud_redeem_code: [{ resolve: { kind: 'promo', amount: 2 } }, { resolve: { kind: 'invite' } }] } });
  await page.click('.sidebar .nav[data-view="settings"]');
  await page.fill('#code-input', '   ');
  await page.click('#redeem-form button');
  assert.deepEqual(await calls(page, 'cloud_redeem_code'), []);
  await page.fill('#code-input', 'spring5');
  await page.click('#redeem-form button');
  assert.equal(await toastShown(page), '$2.00 added to your credit');
  assert.equal(await page.inputValue('#code-input'), '');
  await page.fill('#code-input', 'FRIEND1');
  await page.press('#code-input', 'Enter');
  assert.equal(await toastShown(page), 'Invite applied. Welcome to Pelimo!');
  assert.deepEqual((await calls(page, 'cloud_redeem_code')).map((c) => c.args), [{ code: 'spring5' }, { code: 'FRIEND1' }]);
  assert.deepEqual(await calls(page, 'cloud_submit_code'), []);
  assert.equal((await calls(page, 'cloud_account')).length, 3);
});

test('invitations and the accessibility programme', async () => {
  const page = await open(
    {
      referral: { code: 'ANA42', link: 'https://pelimo.example/i/ANA42', joined: 1, earned: 1, reward: 1 },
      accessibility: { status: 'open' },
    },
    { answers: { cloud_join_accessibility: [{ resolve: null }] } }
  );
  await page.click('.sidebar .nav[data-view="settings"]');
  assert.equal(await page.textContent('#invite-hint'), '1 friend joined · $1.00 earned. You get $1.00 when each one first adds credit.');
  await page.click('#access-join');
  assert.equal(await page.isDisabled('#access-confirm'), true);
  await page.click('text=Low vision or blindness');
  await page.fill('#access-note', 'screen reader');
  await page.click('#access-confirm');
  assert.deepEqual((await calls(page, 'cloud_join_accessibility')).map((c) => c.args), [{ reason: 'vision', note: 'screen reader' }]);
  assert.equal(await toastShown(page), 'Welcome to the program. $5 is in your credit.');
  await pages.closeLast();

  const rows = [
    [{ status: 'not_yet', dictations: 3, needDictations: 20, days: 1, needDays: 5 }, { shown: true, join: 'disabled', hint: "Typing is hard for you? Get $5 of free dictation. Opens once you've used Pelimo a little (3/20 dictations, 1/5 days)." }],
    [{ status: 'active' }, { shown: true, join: 'hidden', hint: "You're in. Your free minutes keep coming every week." }],
    [{ status: 'revoked' }, { shown: false }],
  ];
  for (const [accessibility, want] of rows) {
    const p = await open({ accessibility, referral: { code: 'X', link: 'l', joined: 0, earned: 0, reward: 1 } });
    const got = await p.evaluate(() => {
      const row = $('#access-row');
      if (row.hidden) return { shown: false };
      const join = $('#access-join');
      return { shown: true, join: join.hidden ? 'hidden' : join.disabled ? 'disabled' : 'enabled', hint: $('#access-hint').textContent };
    });
    assert.deepEqual(got, want, accessibility.status);
    assert.equal(await p.textContent('#invite-hint'), 'Give a friend $1.00 to try Pelimo. When they first add credit, you get $1.00 too.');
    await pages.closeLast();
  }
});

test('balance events redraw and refresh 1,500 ms later; signing out shows the sign-in screen', async () => {
  const early = await pages.open('index.html', {
    answers: { get_state: [{ reject: 'Starting up.' }] },
  });
  await emit(early, 'balance', 1.25);
  assert.equal(await early.textContent('#side-balance'), '$0.00');
  await pages.closeLast();

  const page = await open({ balance: 3 });
  await emit(page, 'balance', 1.25);
  assert.equal(await page.textContent('#side-balance'), '$1.25');
  await page.clock.runFor(1499);
  assert.equal((await calls(page, 'cloud_account')).length, 1);
  await page.clock.runFor(1);
  assert.equal((await calls(page, 'cloud_account')).length, 2);
  assert.equal(await page.textContent('#side-balance'), '$3.00');

  await page.click('.sidebar .nav[data-view="settings"]');
  assert.equal(await page.textContent('#account-email'), 'ana@example.org');
  await page.click('#sign-out');
  assert.equal((await calls(page, 'cloud_logout')).length, 1);
  assert.equal(await page.evaluate(() => account), null);
  assert.equal(await page.isVisible('#onboarding [data-step="welcome"]'), true);
  // Focus refreshes do nothing without a session.
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal((await calls(page, 'cloud_account')).length, 2);
});
