'use strict';

// The tour, the share card's drawing and text, and the milestone confetti.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, backEnd } = require('./harness');

const pages = useBrowser();

const SHORTCUTS = { dictate: [17, 18], hands_free: [17, 18, 32], command: [17, 18, 91], paste_last: [16, 18, 90], copy_last: [16, 18, 88], cancel: [27] };
const STATE = backEnd({
  settings: { onboarded: true, shortcuts: SHORTCUTS },
});

async function open(patch = {}, setup = {}) {
  const page = await pages.open('index.html', {
    ...setup,
    answers: { get_state: [{ resolve: { ...STATE, ...patch, settings: { ...STATE.settings, ...patch.settings } } }], ...setup.answers },
  });
  await page.clock.runFor(1);
  return page;
}

const tourState = (page) =>
  page.evaluate(() => ({
    title: $('#tour-title').textContent,
    how: $('#tour-how').textContent,
    feedback: $('#tour-feedback').textContent,
    button: $('#tour-next').textContent,
    lit: $$('#tour-progress span.on').length,
  }));

test('the tour card shows for onboarded users until finished or put off', async () => {
  const cases = [
    { onboarded: false, done: null, show: false },
    { onboarded: true, done: '1', show: false },
    { onboarded: true, done: null, show: true },
  ];
  for (const c of cases) {
    const page = await open({ settings: { onboarded: c.onboarded } }, c.onboarded ? {} : { answers: {} });
    if (c.done) await page.evaluate((v) => { localStorage.setItem('tour-done', v); renderAll(); }, c.done);
    assert.equal(await page.evaluate(() => !document.getElementById('tour-card').hidden), c.show, JSON.stringify(c));
    await pages.closeLast();
  }
  const page = await open();
  await page.click('#tour-later');
  assert.equal(await page.evaluate(() => localStorage.getItem('tour-done')), '1');
  await page.evaluate(() => renderAll());
  assert.equal(await page.isHidden('#tour-card'), true);
});

test('each step tests the box and the primary button moves on', async () => {
  const page = await open();
  await page.click('#tour-start');
  assert.deepEqual(await tourState(page), { title: 'Talk, and it types', how: 'Hold Ctrl+Alt and talk', feedback: '', button: 'Skip', lit: 1 });
  const type = async (text) => {
    await page.fill('#tour-box', text);
    return tourState(page);
  };
  assert.equal((await type('   ')).button, 'Skip');
  assert.deepEqual(await type('hello'), {
    title: 'Talk, and it types', how: 'Hold Ctrl+Alt and talk', feedback: "That's the whole trick. Now the fun parts.", button: 'Next', lit: 1,
  });

  await page.click('#tour-next');
  const steps = [
    ["Let's meet Tuesday", null],
    ["Let's meet Tuesday, actually Wednesday.", "Almost: Formatting cleans this up. Check it's on in Settings."],
    ['Nos vemos el miércoles', 'Only Wednesday made it. No backspacing.'],
    ['TERÇA ou QUARTA', "Almost: Formatting cleans this up. Check it's on in Settings."],
  ];
  for (const [text, message] of steps) {
    const s = await type(text);
    if (message) assert.equal(s.feedback, message, text);
    else assert.deepEqual([s.feedback, s.button], ['', 'Skip'], text);
  }
  assert.equal((await tourState(page)).lit, 2);

  await page.click('#tour-next');
  assert.equal((await type('buy milk\ncall mum')).feedback, 'Try ending with “Pelimo, turn this into bullets.”');
  assert.equal((await type('Todo:\n  • buy milk\n  • call mum')).feedback, 'Bullets. Try “Pelimo, format this as an email” sometime.');

  await page.click('#tour-next');
  const step4 = await tourState(page);
  assert.equal(step4.how, 'Hold Ctrl+Alt+Win and say how to change it');
  await page.clock.runFor(50);
  const selected = await page.evaluate(() => {
    const box = document.getElementById('tour-box');
    return [box.value, document.activeElement === box, box.selectionStart, box.selectionEnd];
  });
  assert.deepEqual(selected, ['hey can you send me the report by friday', true, 0, 40]);
  assert.equal((await type('  hey can you send me the report by friday ')).feedback, '');
  assert.equal((await type('Could you send me the report by Friday?')).feedback, 'Rewritten in place. Works on any text you select, in any app.');

  await page.click('#tour-next');
  assert.deepEqual(await tourState(page), {
    title: 'Hands-free for longer thoughts', how: 'Press Ctrl+Alt+Space to start and stop', feedback: '', button: 'Skip', lit: 5,
  });
  // Skip on the last step finishes just as Finish does.
  await page.click('#tour-next');
  assert.equal(await page.evaluate(() => document.getElementById('tour-dialog').open), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('tour-done')), '1');
  assert.equal(await page.isHidden('#tour-card'), true);
});

test('Close keeps the tour on offer', async () => {
  const page = await open();
  await page.click('#tour-start');
  await page.click('#tour-close');
  assert.equal(await page.evaluate(() => document.getElementById('tour-dialog').open), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('tour-done')), null);
  assert.equal(await page.isVisible('#tour-card'), true);
});

// Records the 2D context's drawing on the share canvas.
async function recordCanvas(page) {
  await page.evaluate(() => {
    window.drawn = [];
    const proto = CanvasRenderingContext2D.prototype;
    for (const name of ['fillText', 'fillRect', 'drawImage', 'fill']) {
      const original = proto[name];
      proto[name] = function (...args) {
        if (this.canvas.id === 'share-canvas') {
          const style = typeof this.fillStyle === 'string' ? this.fillStyle : 'gradient';
          window.drawn.push({ op: name, args: args.map((a) => (typeof a === 'number' ? Math.round(a * 100) / 100 : typeof a === 'string' ? a : 'image')), font: this.font, style, align: this.textAlign, baseline: this.textBaseline });
        }
        return original.apply(this, args);
      };
    }
  });
}

async function drawnWhen(page, probe) {
  for (let i = 0; i < 100; i++) {
    const got = await page.evaluate(() => window.drawn);
    if (probe(got)) return got;
    await new Promise((r) => setTimeout(r, 50));
  }
  return page.evaluate(() => window.drawn);
}

test('the share card is drawn from the week: number, boxes, footer and the badge with its ribbon', async () => {
  const usage = {
    daily: {
      '2026-03-01': { words: 1200, seconds: 360, kinds: { email: 1200 } },
      '2026-03-02': { words: 34, seconds: 0, kinds: { email: 34 } },
    },
  };
  const page = await open({ usage });
  await recordCanvas(page);
  await page.click('#share-open');
  const drawn = await drawnWhen(page, (d) => d.some((c) => c.op === 'drawImage'));
  const texts = drawn.filter((c) => c.op === 'fillText').map((c) => [c.args[0], c.args[1], c.args[2], c.font, c.style]);
  assert.deepEqual(texts.slice(0, 9), [
    ['THE INBOX TAMER · MY WEEK WITH PELIMO', 80, 110, '600 30px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#b9b3bf'],
    ['1,234', 72, 275, '800 150px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', 'gradient'],
    ['words, spoken instead of typed', 80, 335, '500 40px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#f4f1ec'],
    ['206 wpm', 108, 468, 'bold 48px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#f4f1ec'],
    ['5.2× faster than typing', 108, 505, '500 24px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#9b95a3'],
    ['25 min', 468, 468, 'bold 48px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#f4f1ec'],
    ['saved this week', 468, 505, '500 24px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#9b95a3'],
    ['2 days', 828, 468, 'bold 48px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#f4f1ec'],
    ['streak', 828, 505, '500 24px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '#9b95a3'],
  ]);
  assert.deepEqual(texts[9].slice(1, 3), [80, 590]);
  assert.equal(texts[9][4], '#9b95a3');
  const rects = drawn.filter((c) => c.op === 'fillRect').map((c) => c.args);
  assert.deepEqual(rects, [[0, 0, 1200, 630], [0, 0, 1200, 630]], 'the background and the glow');
  assert.equal(drawn.filter((c) => c.op === 'fill' && c.style === 'rgba(255, 255, 255, 0.06)').length, 3, 'three boxes');
  const image = drawn.find((c) => c.op === 'drawImage');
  assert.deepEqual(image.args, ['image', 850, 60, 270, 261.29]);
  const ribbon = drawn.find((c) => c.op === 'fillText' && c.args[0] === 'THE INBOX TAMER');
  assert.deepEqual(
    { at: ribbon.args.slice(1), font: ribbon.font, style: ribbon.style, align: ribbon.align, baseline: ribbon.baseline },
    { at: [985, 292.98, 185.69], font: 'bold 17px "Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', style: '#ffffff', align: 'center', baseline: 'middle' }
  );
  const after = await page.evaluate(() => {
    const ctx = document.getElementById('share-canvas').getContext('2d');
    return [ctx.textAlign, ctx.textBaseline];
  });
  assert.deepEqual(after, ['start', 'alphabetic']);
});

test('a quiet week: no archetype, no badge, "–" and "speaking speed", and a day of streak', async () => {
  const page = await open({ usage: { daily: { '2026-03-02': { words: 20 } } } });
  await recordCanvas(page);
  await page.click('#share-open');
  await page.clock.runFor(1);
  const drawn = await page.evaluate(() => window.drawn);
  const texts = drawn.filter((c) => c.op === 'fillText').map((c) => c.args[0]);
  assert.deepEqual(texts.slice(0, 9), ['MY WEEK WITH PELIMO', '20', 'words, spoken instead of typed', '–', 'speaking speed', '1 min', 'saved this week', '1 day', 'streak']);
  assert.equal(drawn.filter((c) => c.op === 'drawImage').length, 0);
});

test('the share text, with and without an archetype and a referral link', async () => {
  const week = { daily: { '2026-03-01': { words: 1200, seconds: 360, kinds: { email: 1200 } } } };
  const cases = [
    { usage: week, account: { referral: { link: 'https://pelimo.app/r/ANA1' } }, want: "I'm The Inbox Tamer this week. I dictated 1,200 words this week with Pelimo, about 5.0× faster than typing. https://pelimo.app/r/ANA1" },
    { usage: { daily: { '2026-03-01': { words: 20 } } }, account: null, want: 'I dictated 20 words this week with Pelimo. https://pelimo.app' },
  ];
  for (const c of cases) {
    const page = await open({ usage: c.usage }, { answers: { cloud_account: [{ resolve: c.account }] } });
    await page.clock.runFor(1);
    await page.evaluate(() => {
      window.copied = [];
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: (t) => (window.copied.push(t), Promise.resolve()) } });
    });
    await page.click('#share-open');
    await page.click('#share-copy-text');
    await page.clock.runFor(1);
    assert.deepEqual(await page.evaluate(() => window.copied), [c.want]);
    assert.equal(await page.textContent('#toast'), 'Copied');
    await pages.closeLast();
  }
});

test('copying the image writes a PNG, or says to copy the text instead', async () => {
  const page = await open({ usage: { daily: { '2026-03-02': { words: 20 } } } });
  await page.evaluate(() => {
    window.written = [];
    window.refuse = false;
    window.ClipboardItem = class {
      constructor(items) { this.types = Object.keys(items); this.items = items; }
    };
    Object.defineProperty(navigator, 'clipboard', {
      value: { write: (items) => (window.refuse ? Promise.reject(new Error('denied')) : (window.written.push(items[0].types), Promise.resolve())) },
    });
  });
  await page.click('#share-open');
  await page.click('#share-copy-image');
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  assert.equal(await page.textContent('#toast'), 'Image copied. Paste it anywhere.');
  assert.deepEqual(await page.evaluate(() => window.written), [['image/png']]);
  await page.evaluate(() => { window.refuse = true; document.getElementById('toast').textContent = ''; });
  await page.click('#share-copy-image');
  await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
  assert.equal(await page.textContent('#toast'), "Couldn't copy the image. Try Copy text instead.");
});

test('a milestone shows the toast and 2.6 s of confetti, only the toast with reduced motion', async () => {
  for (const motion of ['no-preference', 'reduce']) {
    const page = await open({}, { reducedMotion: motion });
    await page.evaluate(() => {
      window.pieces = 0;
      window.cleared = 0;
      const proto = CanvasRenderingContext2D.prototype;
      const fillRect = proto.fillRect;
      const clearRect = proto.clearRect;
      proto.fillRect = function (...a) { if (this.canvas.id === 'confetti') window.pieces++; return fillRect.apply(this, a); };
      proto.clearRect = function (...a) { if (this.canvas.id === 'confetti') window.cleared++; return clearRect.apply(this, a); };
    });
    await emit(page, 'milestone', 10000);
    assert.equal(await page.textContent('#toast'), '🎉 10,000 words dictated!');
    await page.clock.runFor(100);
    const early = await page.evaluate(() => window.pieces);
    await page.clock.runFor(2600);
    const done = await page.evaluate(() => [window.pieces, window.cleared]);
    await page.clock.runFor(1000);
    const later = await page.evaluate(() => [window.pieces, window.cleared]);
    if (motion === 'reduce') {
      assert.deepEqual([early, ...done], [0, 0, 0]);
    } else {
      assert.ok(early > 0 && early % 140 === 0, 'whole frames of 140 pieces: ' + early);
      assert.deepEqual(later, done, 'nothing is drawn after 2.6 s');
      const size = await page.evaluate(() => [document.getElementById('confetti').width, window.innerWidth * devicePixelRatio]);
      assert.equal(size[0], size[1]);
    }
    await pages.closeLast();
  }
});
