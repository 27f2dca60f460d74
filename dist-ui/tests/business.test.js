'use strict';

// The owner's Business view and owner sections.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, backEnd } = require('./harness');

const pages = useBrowser();

const STATE = backEnd({ launchAtLogin: true });
const period = (total, customerPrice) => ({ dictations: 1234, minutes: 12.34, speech: 0.5, ai: 0.25, total, customerPrice });
const money = { cashIn: 1500, paymentFees: 45.5, cost: 0.125, net: 1454.375, freeCreditGiven: 10, freeAllowanceUsed: 2, bySource: { dictation: { minutes: 10, listValue: 0.2, cost: 0.05, margin: 0.75 }, notes: { minutes: 1, listValue: 0.02, cost: 0.01, margin: 0.5 }, private: { minutes: 0, listValue: 0, cost: 0, margin: null } } };
const OWNER = {
  email: 'owner@example.org',
  balance: 0,
  owner: true,
  workspace: null,
  monthSpent: 0,
  costs: { thisMonth: period(0.75, 1), allTime: period(2, 0) },
  business: null,
  promos: [
    { code: 'SPRING', amount: 2, uses: 3, maxUses: 10, expiresAt: '2026-01-01T00:00:00Z', newAccountsOnly: true },
    { code: 'ANY', amount: 0.5, uses: 0, maxUses: null, expiresAt: null, newAccountsOnly: false },
  ],
  cancellations: [
    { outcome: 'skipped', reason: 'switching', details: '', at: '2026-02-10T10:00:00Z' },
    { outcome: 'cancelled', reason: 'odd', details: 'Too <b>loud</b>', at: '2026-02-11T10:00:00Z' },
  ],
  accessMembers: [
    { userId: 'u1', email: 'r@example.org', reason: 'rsi', note: 'wrists', at: '2026-02-01T10:00:00Z', used: 1.5, revoked: false },
    { userId: 'u2', email: 'x@example.org', reason: 'unusual', note: '', at: '2026-02-02T10:00:00Z', used: 0, revoked: true },
  ],
};
const OVERVIEW = {
  users: { total: 12345, new7: 12, new30: 40, active7: 300, active30: 900, paying: 50, payingThisMonth: 20, monthlyPlans: 8, hosting: 2 },
  business: { thisMonth: money, allTime: money },
  daily: [
    { day: '2026-02-28', active: 0, minutes: 0, cashIn: 0, cost: 0 },
    { day: '2026-03-01', active: 5, minutes: 100.4, cashIn: 0.5, cost: 0.25 },
    { day: '2026-03-02', active: 100, minutes: 1000, cashIn: 1499.5, cost: 1 },
  ],
  recent: [{ email: 'new@example.org', joined: '2026-03-01T10:00:00Z', lastUsed: null, minutes: 3.6, used: 0.04, paid: 0 }],
};

async function open(answers) {
  const page = await pages.open('index.html', {
    answers: { get_state: [{ resolve: STATE }], cloud_account: [{ resolve: OWNER }], ...answers },
  });
  await page.clock.runFor(1);
  return page;
}

const rows = (page, id) => page.evaluate((i) => $$('#' + i + ' tr').map((r) => $$('td', r).map((c) => c.textContent)), id);

test('the owner sections: own usage, promotion codes, members and cancellations', async () => {
  const page = await open({});
  assert.equal(await page.evaluate(() => $('#nav-business').hidden), false);
  assert.deepEqual(await rows(page, 'costs-body'), [
    ['Dictations', '1,234', '1,234'],
    ['Minutes spoken', '12.3', '12.3'],
    ['Speech recognition', '$0.5000', '$0.5000'],
    ['AI formatting', '$0.2500', '$0.2500'],
    ['Total cost to deliver', '$0.7500', '$2.00'],
    ['A customer would pay', '$1.00', '$0.0000'],
    ['Gross margin', '25%', '–'],
  ]);
  const lists = await page.evaluate(() => ({
    promos: $$('#promo-list .row').map((r) => [r.querySelector('strong').textContent, r.querySelector('small').textContent]),
    members: $$('#access-members .row').map((r) => [r.querySelector('strong').textContent, r.querySelector('small').textContent, r.querySelector('button').textContent, r.querySelector('button').disabled]),
    cancels: $$('#cancel-feedback .row').map((r) => r.textContent),
    bold: $$('#cancel-feedback b').length,
  }));
  assert.deepEqual(lists, {
    promos: [
      ['SPRING: $2.00', '3 of 10 used · expired Jan 1 · new accounts only'],
      ['ANY: $0.50', '0 used · no expiry · any account'],
    ],
    members: [
      ['r@example.org: Pain or strain', 'Joined Feb 1 · $1.50 used since · “wrists”', 'Revoke', false],
      ['x@example.org: unusual', 'Joined Feb 2 · $0.00 used since', 'Revoked', true],
    ],
    cancels: ['Skipped a month: Switching appsFeb 10', 'Cancelled: No reason given“Too <b>loud</b>”Feb 11'],
    bold: 0,
  });
});

test('the Business view loads the overview: figures, charts, products, newest accounts and money', async () => {
  const page = await open({ cloud_owner_overview: [{ resolve: OVERVIEW }] });
  await page.click('.sidebar .nav[data-view="business"]');
  await page.clock.runFor(1);
  const kpis = await page.evaluate(() => $$('#business-kpis .stat').map((s) => [...s.children].map((c) => c.textContent)));
  assert.deepEqual(kpis, [
    ['12,345', 'accounts', '+12 this week · +40 in 30 days'],
    ['300', 'active this week', '900 in the last 30 days'],
    ['50', 'have paid', '20 this month · 8 monthly · 2 hosting'],
    ['$1,454', 'net this month', '$1,500 in, $46 out'],
  ]);
  const charts = await page.evaluate(() =>
    $$('#business-charts .chart').map((c) => ({
      head: $$('.chart-head > *', c).map((x) => x.textContent),
      heights: $$('.bar', c).map((b) => b.style.height),
      tip: $$('.bar', c)[1].title,
    }))
  );
  assert.deepEqual(charts, [
    { head: ['Active people', '900'], heights: ['1%', '5%', '100%'], tip: 'Mar 1: 5' },
    { head: ['Minutes used', '1,100'], heights: ['1%', '10.04%', '100%'], tip: 'Mar 1: 100' },
    { head: ['Cash in', '$1,500'], heights: ['1%', '4%', '100%'], tip: 'Mar 1: $0.50' },
    { head: ['Cost to deliver', '$1'], heights: ['1%', '25%', '100%'], tip: 'Mar 1: $0.25' },
  ]);
  assert.deepEqual(await rows(page, 'business-products'), [
    ['Dictation', '10', '$0.20', '$0.05', '75%'],
    ['Meeting notes', '1', '$0.02', '$0.01', '50%'],
    ['Private mode', '0', '$0', '$0', '–'],
    ['Meeting hosting', '–', '$0', '–', '–'],
  ]);
  assert.deepEqual(await rows(page, 'business-signups'), [['new@example.org', 'Mar 1', 'Never', '4', '$0.04', '–']]);
  const moneyRows = await rows(page, 'business-body');
  assert.deepEqual(moneyRows.slice(0, 4), [
    ['Cash in (top-ups)', '$1500.00', '$1500.00'],
    ['Payment fees (est.)', '$45.50', '$45.50'],
    ['Cost to deliver', '$0.1250', '$0.1250'],
    ['Net', '$1454.38', '$1454.38'],
  ]);
  assert.deepEqual(moneyRows.slice(6), [
    ['Dictation margin', '75%', '75%'],
    ['Meeting notes margin', '50%', '50%'],
    ['Private mode margin', '–', '–'],
    ['Meeting hosting sold', '$0.0000', '$0.0000'],
  ]);
  assert.equal(await page.isEnabled('#business-refresh'), true);
});

test('creating a promotion code sends nulls for empty uses and days and announces it in upper case', async () => {
  const page = await open({ cloud_create_promo: [{ resolve: null }, { reject: 'That code exists.' }] });
  await page.evaluate(() => { $('#view-home').hidden = true; $('#view-business').hidden = false; });
  await page.fill('#promo-code', 'spring');
  await page.fill('#promo-amount', '2.5');
  await page.click('#promo-form button');
  await page.fill('#promo-code', 'week');
  await page.fill('#promo-uses', '5');
  await page.fill('#promo-days', '7');
  await page.uncheck('#promo-new');
  const now = await page.evaluate(() => Date.now());
  await page.click('#promo-form button');
  const sent = (await bridgeState(page)).calls.filter((c) => c.name === 'cloud_create_promo').map((c) => c.args.promo);
  assert.deepEqual(sent, [
    { code: 'spring', amount: 2.5, maxUses: null, expiresAt: null, newAccountsOnly: true },
    { code: 'week', amount: 2, maxUses: 5, expiresAt: new Date(now + 7 * 86400000).toISOString(), newAccountsOnly: false },
  ].map((p, i) => (i === 1 ? { ...p, amount: 2.5 } : p)));
  assert.equal(await page.evaluate(() => $('#toast').textContent), 'That code exists.');
  assert.equal(await page.inputValue('#promo-code'), 'week');
});
