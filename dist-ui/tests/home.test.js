'use strict';

// Home: streak, this week and its chart, the archetype, the statistics and
// the savings line, on a fixed clock (2026-03-02 09:00:01 UTC unless a test
// says otherwise), in en-US and a given time zone.
const assert = require('node:assert/strict');
const { test, useBrowser, backEnd } = require('./harness');

const pages = useBrowser();

const STATE = backEnd({
  settings: { onboarded: true, shortcuts: { dictate: [17, 91] } },
});

async function home(usage, setup = {}) {
  const page = await pages.open('index.html', {
    ...setup,
    answers: { get_state: [{ resolve: { ...STATE, usage, ...setup.state } }], ...setup.answers },
  });
  await page.clock.runFor(1);
  return page;
}

const daily = (days) => ({ daily: days });
const text = (page, css) => page.evaluate((c) => document.querySelector(c).textContent, css);
const streakShown = (page) =>
  page.evaluate(() => (document.getElementById('streak').hidden ? null : document.getElementById('streak-days').textContent));

test('the streak counts from yesterday until the first dictation of today, by the local calendar', async () => {
  // 06:00 UTC on 2 March is the evening of 1 March in Los Angeles and the
  // afternoon of 2 March in Tokyo.
  const usage = daily({ '2026-03-02': { words: 50 }, '2026-03-01': { words: 100 }, '2026-02-27': { words: 5 } });
  const cases = [
    { zone: 'America/Los_Angeles', streak: 1, badge: null },
    { zone: 'Asia/Tokyo', streak: 2, badge: '2' },
    { zone: 'UTC', streak: 2, badge: '2' },
  ];
  for (const c of cases) {
    const page = await home(usage, { timezoneId: c.zone, now: '2026-03-02T06:00:00Z' });
    assert.equal(await page.evaluate(() => streakDays(new Date())), c.streak, c.zone);
    assert.equal(await streakShown(page), c.badge, c.zone);
    await pages.closeLast();
  }
});

test('a streak survives midnight until the next day ends without words', async () => {
  const usage = daily({ '2026-03-02': { words: 10 }, '2026-03-01': { words: 10 } });
  const page = await home(usage, { now: '2026-03-02T23:59:00Z' });
  const streakAt = (iso) =>
    page.evaluate(async (t) => {
      return streakDays(new Date(t));
    }, iso);
  assert.equal(await streakAt('2026-03-02T23:59:59Z'), 2);
  assert.equal(await streakAt('2026-03-03T00:00:01Z'), 2, 'today has no words yet, so it counts from yesterday');
  assert.equal(await streakAt('2026-03-04T00:00:01Z'), 0);
  // The badge follows the clock at the next redraw.
  assert.equal(await streakShown(page), '2');
  await page.clock.runFor(2 * 86400000);
  await page.evaluate(() => renderStats());
  assert.equal(await streakShown(page), null);
});

test('this week against last week, and the seven days moving on at midnight', async () => {
  const cases = [
    { days: {}, line: 'Your week starts with your first dictation.', cls: 'week-change' },
    { days: { '2026-03-01': { words: 40 } }, line: 'Your first week. Nice start.', cls: 'week-change' },
    { days: { '2026-03-02': { words: 150 }, '2026-02-23': { words: 100 } }, line: '↑ 50% vs last week', cls: 'week-change up' },
    { days: { '2026-02-25': { words: 50 }, '2026-02-20': { words: 100 } }, line: '↓ 50% vs last week', cls: 'week-change down' },
    { days: { '2026-02-24': { words: 1234 }, '2026-02-23': { words: 1 } }, line: '↑ 123300% vs last week', cls: 'week-change up' },
  ];
  for (const c of cases) {
    const page = await home(daily(c.days));
    const got = await page.evaluate(() => ({
      words: document.getElementById('week-words').textContent,
      line: document.getElementById('week-change').textContent,
      cls: document.getElementById('week-change').className,
    }));
    assert.equal(got.line, c.line, JSON.stringify(c.days));
    assert.equal(got.cls, c.cls);
    await pages.closeLast();
  }
  // 2026-02-24 is the oldest of the seven days until midnight of 3 March.
  const page = await home(daily({ '2026-02-24': { words: 1234, seconds: 600 } }), { now: '2026-03-02T23:59:00Z' });
  assert.equal(await text(page, '#week-words'), '1,234');
  assert.deepEqual(await page.evaluate(() => weekSummary(new Date())), { words: 1234, minutes: 10, speed: 123, saved: 21, streak: 0 });
  await page.clock.runFor(60000);
  await page.evaluate(() => renderStats());
  assert.equal(await text(page, '#week-words'), '0');
  assert.equal(await text(page, '#week-change'), 'Your week starts with your first dictation.');
});

test('the week chart scales to the peak, labels only the first peak and stubs empty days', async () => {
  const page = await home(
    daily({ '2026-02-25': { words: 12345 }, '2026-02-27': { words: 12345 }, '2026-03-02': { words: 10 } })
  );
  const chart = await page.evaluate(() => {
    const svg = document.querySelector('#week-chart svg');
    return {
      label: svg.getAttribute('aria-label'),
      viewBox: svg.getAttribute('viewBox'),
      bars: [...svg.querySelectorAll('.day')].map((g) => {
        const bar = g.querySelector('.wbar');
        return bar.classList.contains('stub') ? 'stub' : bar.getBBox().height;
      }),
      peaks: [...svg.querySelectorAll('.peak')].map((p) => p.textContent),
      days: [...svg.querySelectorAll('.weekday')].map((d) => d.textContent + (d.classList.contains('today') ? '*' : '')),
      names: [...svg.querySelectorAll('.day')].map((g) => g.getAttribute('aria-label')),
      rows: document.querySelectorAll('#week-chart table tr').length,
    };
  });
  assert.equal(chart.label, 'Words dictated per day, last 7 days');
  assert.equal(chart.viewBox, '0 0 300 132');
  assert.deepEqual(chart.bars, ['stub', 90, 'stub', 90, 'stub', 'stub', 3]);
  assert.deepEqual(chart.peaks, ['12.3k']);
  assert.deepEqual(chart.days, ['T', 'W', 'T', 'F', 'S', 'S', 'M*']);
  assert.equal(chart.names[1], 'Wednesday: 12,345 words');
  assert.equal(chart.rows, 7);

  await pages.closeLast();
  const empty = await home({});
  const stubs = await empty.evaluate(() => ({
    stubs: document.querySelectorAll('#week-chart .stub').length,
    peaks: document.querySelectorAll('#week-chart .peak').length,
  }));
  assert.deepEqual(stubs, { stubs: 7, peaks: 0 });
});

test('the archetype needs 150 words of weight, ranks kinds and falls back to mixed', async () => {
  const day = (kinds, extra = {}) => daily({ '2026-03-01': { kinds, ...extra } });
  const cases = [
    { name: 'too few', usage: day({ email: 149 }), want: null },
    { name: 'meetings alone', usage: day({}, { meeting_seconds: 1800 }), want: { key: 'meeting', mix: [['Meetings', 100]] } },
    { name: 'top kind other', usage: day({ other: 100, email: 60 }), want: { key: 'mixed', mix: [['Everything else', 63], ['Email', 38]] } },
    {
      name: 'top share below 0.35',
      usage: day({ email: 40, chat: 35, code: 30, docs: 30, notes: 15 }),
      want: { key: 'mixed', mix: [['Email', 27], ['Chat', 23], ['Code', 20]] },
    },
    {
      name: 'ties keep the order first met',
      usage: daily({ '2026-02-28': { kinds: { docs: 80 } }, '2026-03-01': { kinds: { code: 80, chat: 10 } } }),
      want: { key: 'docs', mix: [['Documents', 47], ['Code', 47], ['Chat', 6]] },
    },
    { name: 'thinking', usage: day({ email: 50 }, { thinking_seconds: 120 }), want: { key: 'thinking', mix: [['Thinking out loud', 84], ['Email', 16]] } },
    { name: 'unknown kind', usage: day({ fax: 200 }), want: { key: 'mixed', mix: [['Everything else', 100]] } },
  ];
  for (const c of cases) {
    const page = await home(c.usage);
    const got = await page.evaluate(() => {
      const a = weekArchetype(new Date());
      return a && { key: a.key, mix: a.mix.map((m) => [m.label, m.share]) };
    });
    assert.deepEqual(got, c.want, c.name);
    await pages.closeLast();
  }
});

test('the archetype section shows the badge, the ribbon, the trait and the mix', async () => {
  const page = await home(daily({ '2026-03-01': { words: 300, dictations: 2, seconds: 60, night: 200, kinds: { code: 300 } } }));
  const got = await page.evaluate(() => ({
    src: document.querySelector('#archetype img').getAttribute('src'),
    ribbon: document.querySelector('#archetype .ribbon').textContent,
    size: document.querySelector('#archetype .ribbon').style.fontSize,
    name: document.querySelector('#archetype h3').textContent,
    lines: [...document.querySelectorAll('#archetype p')].map((p) => p.textContent),
  }));
  assert.match(got.src, /badges\/code\.svg$/);
  assert.equal(got.ribbon, 'THE RUBBER DUCK');
  assert.ok(['7.5px', '7px', '6.5px', '6px', '5.5px', '5px'].includes(got.size), got.size);
  assert.equal(got.name, 'The Rubber Duck');
  assert.deepEqual(got.lines, ['You explain the bug out loud, and it listens.', 'Night Owl Most of your words came after 10 pm.']);

  await pages.closeLast();
  const none = await home(daily({ '2026-03-01': { kinds: { code: 10 } } }));
  assert.equal(await text(none, '#archetype'), 'Your style shows up after a few more dictations.');
});

test('the trait is the first rule that holds', async () => {
  const week = (d) => daily({ '2026-03-01': { kinds: { email: 200 }, ...d } });
  const sevenDays = {};
  for (const day of ['2026-02-24', '2026-02-25', '2026-02-26', '2026-02-27', '2026-02-28', '2026-03-01', '2026-03-02'])
    sevenDays[day] = { words: 30, dictations: 1, kinds: { email: 30 } };
  const cases = [
    [week({ words: 200, night: 80, early: 100 }), 'Night Owl', 'Most of your words came after 10 pm.'],
    [week({ words: 200, night: 79, early: 60 }), 'Early Bird', 'You got a head start before 8 am.'],
    [week({ words: 200, dictations: 50, commands: 10 }), 'The Editor', 'You reshape text with Command Mode.'],
    [daily(sevenDays), 'Daily Ritual', '7 days in a row.'],
    [week({ words: 300, seconds: 90, dictations: 1 }), 'Speed Talker', '200 words a minute.'],
    [week({ words: 300, seconds: 600, dictations: 5 }), 'Long Hauler', 'Your dictations run long and thorough.'],
    [week({ words: 120, seconds: 600, dictations: 10 }), 'One-Liner', 'Short, sharp, sent.'],
    [week({ words: 200, seconds: 600, dictations: 9 }), null, null],
  ];
  for (const [usage, name, line] of cases) {
    const page = await home(usage);
    const trait = await page.evaluate(() => weekArchetype(new Date()).trait);
    assert.deepEqual(trait, name ? { name, line } : null, name);
    await pages.closeLast();
  }
});

test('the statistics: milestones, time saved, speed and the savings line', async () => {
  const stats = (page) =>
    page.evaluate(() =>
      ['words', 'saved', 'speed', 'spent'].map((k) => {
        const s = document.getElementById('stat-' + k);
        return [s.querySelector('b').textContent, s.querySelector('small').textContent];
      })
    );
  const cases = [
    {
      usage: {},
      want: [['0', '1,000 to 1,000'], ['0 min', 'vs typing at 40 wpm'], ['–', 'Dictate to find out'], ['$0.00', 'no subscription']],
    },
    {
      // The first day's midnight lay 30.4 days before now (09:00:01 on 2 March).
      usage: { words: 1000000, audio_seconds: 0, transcribe_cost: 0.75, cleanup_cost: 0.25, daily: { '2026-01-31': { words: 5 } } },
      want: [['1,000,000', 'Legendary.'], ['416.7 hr', 'vs typing at 40 wpm'], ['–', 'Dictate to find out'], ['$1.00', '$14.49 less than a $15/mo subscription']],
      now: '2026-03-02T09:36:00Z',
    },
    {
      usage: { words: 4200, audio_seconds: 1800, transcribe_cost: 0.004, daily: { '2026-03-02': { words: 1 } } },
      want: [['4,200', '800 to 5,000'], ['1.3 hr', 'vs typing at 40 wpm'], ['140 wpm', '3.5× faster than typing'], ['$0.0040', '$0.67 less than a $15/mo subscription']],
    },
    { usage: { words: 10, audio_seconds: 3600 }, want: [['10', '990 to 1,000'], ['0 min', 'vs typing at 40 wpm'], ['–', 'Dictate to find out'], ['$0.00', 'no subscription']] },
  ];
  for (const c of cases) {
    // 30.4 days after midnight of 31 January is 2 March 09:36 (UTC).
    const page = await home(c.usage, c.now ? { now: c.now } : {});
    if (c.now) await page.clock.setSystemTime(new Date(c.now));
    await page.evaluate(() => renderStats());
    assert.deepEqual(await stats(page), c.want, JSON.stringify(c.usage));
    await pages.closeLast();
  }
});

test('the account adds its other computers and its spending', async () => {
  const account = {
    email: 'a@example.org',
    balance: 3,
    stats: { devices: 1, words: 500, dictations: 5, audio_seconds: 300, daily: { '2026-03-02': { words: 500, kinds: { chat: 400 } } } },
    usage: {
      thisMonth: { dictation: { spent: 0.004, minutes: 0.5 }, notes: { spent: 0, minutes: 0 }, hosting: 0 },
      allTime: { dictation: { spent: 2, minutes: 1234.4 }, notes: { spent: 1, minutes: 30 }, hosting: 3 },
    },
  };
  const page = await home(
    { words: 100, audio_seconds: 300, transcribe_cost: 9, daily: { '2026-03-02': { words: 100, kinds: { chat: 100 } } } },
    { state: { keys: { session: true } }, answers: { cloud_account: [{ resolve: account }] } }
  );
  await page.clock.runFor(1);
  const got = await page.evaluate(() => ({
    words: document.querySelector('#stat-words b').textContent,
    spent: document.querySelector('#stat-spent b').textContent,
    week: document.getElementById('week-words').textContent,
    archetype: document.querySelector('#archetype h3') && document.querySelector('#archetype h3').textContent,
    spend: [...document.querySelectorAll('#spend-rows .spend-row')].map((r) => r.textContent),
    hidden: document.getElementById('spend').hidden,
  }));
  assert.deepEqual(got, {
    words: '600',
    spent: '$6.00',
    week: '600',
    archetype: 'The Quick Draw',
    spend: ['DictationUnder a minute<$0.01', 'Meeting notesNot used$0.00'],
    hidden: false,
  });
  await page.click('#spend-period [data-period="allTime"]');
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#spend-rows .spend-row')].map((r) => [r.textContent, r.querySelector('.spend-fill').style.width])),
    [
      ['Dictation1,234 min$2.00', '66.6667%'],
      ['Meeting notes30 min$1.00', '33.3333%'],
      ['Meeting hostingMonthly$3.00', '100%'],
    ]
  );
});

test('the greeting follows the hour and the name; the tip follows the day of the month', async () => {
  const cases = [
    ['2026-03-02T04:59:00Z', '', 'Up late'],
    ['2026-03-02T05:00:00Z', '  Ana ', 'Good morning, Ana'],
    ['2026-03-02T12:00:00Z', '', 'Good afternoon'],
    ['2026-03-02T17:00:00Z', 'Ana', 'Good evening, Ana'],
  ];
  for (const [now, name, want] of cases) {
    const page = await home({}, { now, state: { settings: { ...STATE.settings, display_name: name } } });
    assert.equal(await text(page, '#greeting'), want);
    assert.equal(await text(page, '.home-head .combo-slot'), 'Ctrl + Win');
    await pages.closeLast();
  }
  const page = await home({}, { now: '2026-03-07T10:00:00Z' });
  assert.equal(await text(page, '#tip-title'), 'Lost a dictation?');
  await page.click('#tip-next');
  assert.equal(await text(page, '#tip-title'), 'Turn a thought into an email');
  await page.click('#tip-next');
  assert.equal(await text(page, '#tip-title'), 'Speak one language, send another');
});

test("what's new: hidden on a first run and for a version without news, once for 0.2.0", async () => {
  const cases = [
    { version: '0.2.24', seen: null, show: false, stored: '0.2.24' },
    { version: '0.2.24', seen: '0.1.0', show: false, stored: '0.1.0' },
    { version: '0.2.0', seen: '0.1.0', show: true, stored: '0.1.0' },
    { version: '0.2.0', seen: '0.2.0', show: false, stored: '0.2.0' },
  ];
  for (const c of cases) {
    const page = await pages.open('index.html', {
      answers: { get_state: [{ resolve: { ...STATE, version: c.version } }] },
      query: '',
    });
    if (c.seen !== null) {
      await page.evaluate((v) => localStorage.setItem('whats-new-seen', v), c.seen);
      await page.evaluate(() => renderWhatsNew());
    }
    const got = await page.evaluate(() => ({
      show: !document.getElementById('whats-new').hidden,
      stored: localStorage.getItem('whats-new-seen'),
      items: document.querySelectorAll('#whats-new-list li').length,
    }));
    assert.equal(got.show, c.show, JSON.stringify(c));
    assert.equal(got.stored, c.stored);
    if (c.show) {
      assert.equal(got.items, 5);
      assert.equal(await text(page, '#whats-new-title'), 'New in Pelimo 0.2.0');
      await page.click('text=Show all 10');
      assert.equal(await page.locator('#whats-new-list li').count(), 10);
      await page.click('#whats-new-ok');
      assert.equal(await page.evaluate(() => localStorage.getItem('whats-new-seen')), '0.2.0');
      assert.equal(await page.isHidden('#whats-new'), true);
    }
    await page.evaluate(() => localStorage.clear());
    await pages.closeLast();
  }
});
