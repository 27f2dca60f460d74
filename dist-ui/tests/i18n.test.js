'use strict';

// The translation engine in German: the language choice, `t`, the pass over
// the page and the watching of later changes, the language names, and the
// user's own text that is never touched.
const assert = require('node:assert/strict');
const { test, useBrowser, emit, backEnd } = require('./harness');

const pages = useBrowser();
const GERMAN = { storage: { 'ui-language': 'de' } };


test('the language comes from the stored choice, else from the system, else English', async () => {
  const cases = [
    { setup: { storage: { 'ui-language': 'de' } }, want: 'de' },
    { setup: { storage: { 'ui-language': 'auto' }, locale: 'de-AT' }, want: 'de' },
    { setup: { locale: 'de-DE' }, want: 'de' },
    { setup: { storage: { 'ui-language': 'auto' }, locale: 'fr-FR' }, want: 'en' },
    { setup: { storage: { 'ui-language': 'en' }, locale: 'de-DE' }, want: 'en' },
    { setup: { storage: { 'ui-language': 'xx' } }, want: 'en' },
  ];
  for (const { setup, want } of cases) {
    const page = await pages.open('pill.html', setup);
    await page.clock.runFor(1);
    const got = await page.evaluate(() => ({
      uiLanguage,
      lang: document.documentElement.lang,
      take: document.getElementById('meet-take').textContent,
      close: document.getElementById('meet-close').getAttribute('aria-label'),
      listening: t('Listening…'),
    }));
    const german = { take: 'Notizen machen', close: 'Jetzt nicht', listening: 'Hört zu…' };
    const english = { take: 'Take notes', close: 'Not now', listening: 'Listening…' };
    assert.deepEqual(got, { uiLanguage: want, lang: want, ...(want === 'de' ? german : english) }, JSON.stringify(setup));
    await pages.closeLast();
  }
});

test('t: exact keys, white space, patterns and the longest pattern first', async () => {
  const page = await pages.open('pill.html', GERMAN);
  const cases = [
    ['Listening…', 'Hört zu…'],
    ['  Listening…  ', '  Hört zu…  '],
    ["Couldn't reach\n      Pelimo.   Check your connection.\n", 'Pelimo ist nicht erreichbar. Prüfe deine Verbindung.\n'],
    ['12 words · $0.04', '12 Wörter · $0.04'],
    ['🎉 10,000 words dictated!', '🎉 10,000 Wörter diktiert!'],
    ['Step 2 of 4', 'Schritt 2 von 4'],
    // Only " to " between other words: the short pattern.
    ['A to B', 'A bis B'],
    // Both match "{0} to {1}" as well; the longer pattern wins.
    ['Update to 0.3.0 · Restart', 'Update auf 0.3.0 · Neu starten'],
    // "{0} left", earlier in the dictionaries, matches too.
    ['$0.12 of credit left', '$0.12 Guthaben übrig'],
    [
      'Give a friend $2 to try Pelimo. When they first add credit, you get $2 too.',
      'Schenk einem Freund $2, um Pelimo auszuprobieren. Wenn er zum ersten Mal Guthaben auflädt, bekommst du auch $2.',
    ],
    // Inserted text is taken as it is, even when it looks like a placeholder.
    ['Nothing in your history mentions “{1} $& $1”.', 'Nichts in deinem Verlauf erwähnt „{1} $& $1“.'],
    ['{0} min ago', 'vor {0} Min.'],
    ['Something went wrong', 'Something went wrong'],
    ['Listening… ', 'Hört zu… '],
    ['listening…', 'listening…'],
    ['   ', '   '],
    ['', ''],
  ];
  const got = await page.evaluate((inputs) => inputs.map((s) => t(s)), cases.map(([input]) => input));
  assert.deepEqual(got, cases.map(([, want]) => want));
  assert.deepEqual(await page.evaluate(() => [t(5), t(null), t(undefined) === undefined]), [5, null, true]);
});

test('later texts and attributes are translated as they come, skipped elements never, and nothing twice', async () => {
  const page = await pages.open('pill.html', GERMAN);
  const got = await page.evaluate(async () => {
    // Mutation observers run as microtasks queued before this one.
    const settle = () => new Promise((r) => queueMicrotask(r));
    const made = document.createElement('div');
    made.innerHTML = `
      <p id="a">Home</p>
      <p id="mine" translate="no">Home</p>
      <div id="deep" translate="no"><span><b>Home</b></span></div>
      <textarea id="area">Home</textarea>
      <code id="code">Home</code>
      <input id="field" value="Home" placeholder="Search" title="Home">
      <img id="img" alt="Home" aria-label="Home">
      <select id="sel"><optgroup label="All languages"><option>Off</option></optgroup></select>
      <p id="flag">Listening…</p>`;
    const log = [];
    new MutationObserver((records) => log.push(records.length)).observe(document.body, {
      subtree: true, childList: true, characterData: true, attributes: true,
    });
    document.body.append(made);
    const flag = document.getElementById('flag');
    flag.translate = false;
    await settle();
    const $ = (id) => document.getElementById(id);
    const first = {
      a: $('a').textContent,
      mine: $('mine').textContent,
      deep: $('deep').textContent,
      area: $('area').value,
      code: $('code').textContent,
      field: [$('field').value, $('field').placeholder, $('field').title],
      img: [$('img').alt, $('img').getAttribute('aria-label')],
      group: [$('sel').querySelector('optgroup').label, $('sel').options[0].textContent],
      flag: flag.textContent,
    };
    // "Home" became "Start", itself a key: moving it, touching its element
    // or writing a watched attribute never turns it into "Starten".
    $('mine').after($('a'));
    $('a').title = 'Search';
    $('a').firstChild.data = $('a').firstChild.data;
    await settle();
    const again = { a: $('a').textContent, title: $('a').title };
    // Quiet afterwards: the engine's own writes start nothing new.
    const before = log.length;
    await settle();
    await settle();
    const quiet = log.length === before;
    // A later text, a changed text and a new attribute are translated.
    const late = document.createElement('span');
    late.textContent = 'Copied';
    $('mine').append(late);
    document.body.append(late.cloneNode(true));
    $('code').after(document.createTextNode('Connected'));
    $('area').placeholder = 'Search';
    $('field').setAttribute('aria-label', 'Close');
    await settle();
    return {
      first,
      again,
      quiet,
      inMine: late.textContent,
      outside: document.body.lastElementChild.textContent,
      afterCode: $('code').nextSibling.data,
      areaPlaceholder: $('area').placeholder,
      fieldLabel: $('field').getAttribute('aria-label'),
    };
  });
  assert.deepEqual(got.first, {
    a: 'Start',
    mine: 'Home',
    deep: 'Home',
    area: 'Home',
    code: 'Home',
    field: ['Home', 'Suchen', 'Start'],
    img: ['Home', 'Start'],
    group: ['Alle Sprachen', 'Aus'],
    flag: 'Listening…',
  });
  assert.deepEqual(got.again, { a: 'Start', title: 'Suchen' });
  assert.equal(got.quiet, true, 'no further changes once translated');
  assert.equal(got.inMine, 'Copied', 'inside translate="no" a late text stays');
  assert.equal(got.outside, 'Kopiert');
  assert.equal(got.afterCode, 'Verbunden');
  assert.equal(got.areaPlaceholder, 'Suchen', "a text area's placeholder is translated, its content not");
  assert.equal(got.fieldLabel, 'Schließen');
});

test("the pill in German: captions, badge words and errors translated, the user's words never", async () => {
  const page = await pages.open('pill.html', GERMAN);
  const shown = () =>
    page.evaluate(() => [document.getElementById('text').textContent, document.getElementById('badge').textContent]);
  const START = { state: 'listening', start: true, text: '', mode: 'command', locked: false, sounds: false, private: true };
  const cases = [
    [START, ['Sag, was sich ändern soll…', 'Privat · Befehl']],
    [{ state: 'listening', text: 'Listening…' }, ['Listening…', 'Privat · Befehl']],
    [{ ...START, mode: 'dictate', locked: true }, ['Hört zu…', 'Privat · Freihändig']],
    [{ state: 'done', words: 12, cost: 0.04, sounds: false, actions: [] }, ['12 Wörter · $0.04', 'Privat · Freihändig']],
    [{ state: 'done', instruction: 'Deleted', sounds: false }, ['✓ Gelöscht', 'Privat · Freihändig']],
    [{ state: 'toast', text: "Couldn't reach Pelimo. Check your connection." }, ['Pelimo ist nicht erreichbar. Prüfe deine Verbindung.', 'Privat · Freihändig']],
    [{ state: 'error', text: '' }, ['Something went wrong', 'Privat · Freihändig']],
    [{ state: 'meeting', id: 'm1', kind: 'detected', title: 'Home', app: 'Zoom' }, ['Home · In Zoom', 'Meeting erkannt']],
  ];
  for (const [obj, want] of cases) {
    await emit(page, 'pill', obj);
    assert.deepEqual(await shown(), want, JSON.stringify(obj));
  }
  await emit(page, 'pill', { state: 'done', words: 3, cost: 0.001, sounds: false, actions: ['shorter', 'undo'] });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#actions button')].map((b) => b.textContent)), [
    'Kürzer',
    'Original',
  ]);
});

const STATE = backEnd({
  settings: { onboarded: true, translate_to: 'German' },
  history: [
    { at: Date.parse('2026-03-02T08:59:00Z'), app: 'slack', text: 'Home', raw: 'Listening…', kind: 'command', words: 3, cost: 0.0001 },
  ],
});

async function mainPage(setup) {
  const page = await pages.open('index.html', { answers: { get_state: [{ resolve: STATE }] }, ...setup });
  await page.clock.runFor(1);
  return page;
}

test('the main window in German: languages named in German, history kept as said, Windows wording on macOS', async () => {
  const page = await mainPage({ ...GERMAN, query: '?mac-preview' });
  const got = await page.evaluate(() => {
    const label = (id, value) => document.querySelector(`#${id} option[value="${value}"]`).textContent;
    const row = document.querySelector('#history-list .history-item');
    return {
      nav: document.querySelector('.nav[data-view="home"] span').textContent,
      dictation: ['en', 'multi', 'fr', 'es-419'].map((v) => label('set-language', v)),
      kept: document.querySelector('#set-language option[value="fr"]').dataset.english,
      group: document.querySelector('#set-language optgroup').label,
      target: ['', 'German', 'English', 'Chinese (Simplified)'].map((v) => label('set-translate', v)),
      own: ['auto', 'en', 'es', 'de', 'pt'].map((v) => label('set-ui-language', v)),
      said: row.querySelector('.said').textContent,
      original: row.querySelector('.original').textContent,
      details: row.querySelector('.details').textContent,
      // Translated first, then "PC" becomes "Mac".
      perk: [...document.querySelectorAll('.perk p')].find((p) => p.textContent.includes('MB')).textContent,
    };
  });
  assert.deepEqual(got, {
    nav: 'Start',
    dictation: ['Englisch', 'Automatisch erkennen (Mix aus 10 großen Sprachen)', 'Französisch', 'Spanisch (Lateinamerika)'],
    kept: 'French',
    group: 'Alle Sprachen',
    target: ['Aus', 'Deutsch', 'Englisch', 'Chinesisch (vereinfacht)'],
    own: ['Automatisch', 'Englisch', 'Spanisch', 'Deutsch', 'Portugiesisch (Brasilien)'],
    said: 'Home',
    original: 'Listening…',
    details: 'Befehl · Slack · 3 Wörter · $0.0001 Anweisung anzeigen',
    perk: 'Eine native App mit 4 MB, kein mitgelieferter Browser. Dein Mac bleibt schnell.',
  });
  await page.click('.nav[data-view="settings"]');
  await page.selectOption('#set-translate', 'French');
  assert.equal(await page.textContent('#toast'), 'Alles, was du diktierst, wird auf Französisch geschrieben.');
});

test('key caps keep their key names in German: Home and Delete are not the page\'s "Home" and "Delete"', async () => {
  const page = await mainPage(GERMAN);
  await page.evaluate(() => document.body.append(comboEl([36, 46, 93, 4, 200, 17])));
  await page.clock.runFor(1);
  const caps = await page.evaluate(() => [...document.body.lastElementChild.querySelectorAll('kbd')].map((k) => k.textContent));
  assert.deepEqual(caps, ['Ctrl', 'Home', 'Delete', 'Menü', 'Mittelklick', 'Taste 200']);
});

test('in English nothing is touched: t returns its input and the language names stay as written', async () => {
  const page = await mainPage({ storage: { 'ui-language': 'en' }, locale: 'de-DE' });
  const got = await page.evaluate(() => ({
    t: t('Listening…'),
    nav: document.querySelector('.nav[data-view="home"] span').textContent,
    own: [...document.querySelectorAll('#set-ui-language option')].map((o) => o.textContent),
    french: document.querySelector('#set-language option[value="fr"]').textContent,
  }));
  assert.deepEqual(got, {
    t: 'Listening…',
    nav: 'Home',
    own: ['Automatic', 'English', 'Español', 'Deutsch', 'Português (Brasil)'],
    french: 'French',
  });
});
