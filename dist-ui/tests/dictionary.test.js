'use strict';

// The Dictionary and Snippets views and the learned style rules.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, emit, backEnd } = require('./harness');

const pages = useBrowser();

const STATE = backEnd({
  settings: { onboarded: true, vocabulary: ['Pelimo', 'Tovin', 'Kubernetes'], snippets: [] },
});

async function open(patch = {}, answers = {}) {
  const page = await pages.open('index.html', {
    answers: { get_state: [{ resolve: { ...STATE, ...patch, settings: { ...STATE.settings, ...patch.settings } } }], ...answers },
  });
  await page.clock.runFor(1);
  return page;
}

const saves = async (page) => (await bridgeState(page)).calls.filter((c) => c.name === 'save_settings').map((c) => c.args.settings);
const chips = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#words .chip')].map((c) => [c.textContent, c.title, !!c.querySelector('button')]));

test('words: the product word stays, duplicates in any case are dropped, blanks trimmed', async () => {
  const page = await open();
  await page.click('.sidebar .nav[data-view="dictionary"]');
  assert.deepEqual(await chips(page), [
    ['Pelimo', 'Always included', false],
    ['Tovin×', '', true],
    ['Kubernetes×', '', true],
  ]);
  for (const typed of ['pelimo', 'KUBERNETES', '   ']) {
    await page.fill('#word-input', typed);
    await page.press('#word-input', 'Enter');
    assert.equal(await page.inputValue('#word-input'), '');
  }
  assert.equal((await saves(page)).length, 0);
  await page.fill('#word-input', '  Ana Lívia ');
  await page.click('#word-form button');
  await page.clock.runFor(1);
  assert.deepEqual((await saves(page)).at(-1).vocabulary, ['Pelimo', 'Tovin', 'Kubernetes', 'Ana Lívia']);
  await page.click('#words .chip:has-text("Tovin") button');
  await page.clock.runFor(1);
  assert.deepEqual((await saves(page)).at(-1).vocabulary, ['Pelimo', 'Kubernetes', 'Ana Lívia']);
  assert.deepEqual((await chips(page)).map((c) => c[0]), ['Pelimo', 'Kubernetes×', 'Ana Lívia×']);
});

test('words: removing one removes every equal entry; an empty list explains itself', async () => {
  const page = await open({ settings: { vocabulary: ['x', 'y', 'x'] } });
  await page.click('.sidebar .nav[data-view="dictionary"]');
  await page.click('#words .chip >> nth=0 >> button');
  await page.clock.runFor(1);
  assert.deepEqual((await saves(page)).at(-1).vocabulary, ['y']);
  await page.click('#words .chip >> nth=0 >> button');
  await page.clock.runFor(1);
  assert.equal(await page.textContent('#words .empty strong'), 'No words yet');
});

test('a failed save keeps the change on the page and says so', async () => {
  const page = await open({}, { save_settings: [{ reject: 'The disk is full.' }] });
  await page.click('.sidebar .nav[data-view="dictionary"]');
  await page.fill('#word-input', 'Zeta');
  await page.press('#word-input', 'Enter');
  await page.clock.runFor(1);
  assert.equal(await page.textContent('#toast'), "Couldn't save: The disk is full.");
  assert.deepEqual((await chips(page)).map((c) => c[0]).at(-1), 'Zeta×');
});

test('snippets: both fields needed, a trigger in another case replaces and moves to the end', async () => {
  const long = 'a'.repeat(3992) + '\n  end  ';
  const page = await open({ settings: { snippets: [{ trigger: 'My Link', text: 'old' }, { trigger: 'addr', text: 'Main St 1' }] } });
  await page.click('.sidebar .nav[data-view="snippets"]');
  const add = async (trigger, text) => {
    await page.fill('#snippet-trigger', trigger);
    await page.fill('#snippet-text', text);
    await page.click('#snippet-form button');
    await page.clock.runFor(1);
  };
  await add('   ', 'text');
  assert.equal(await page.textContent('#toast'), 'Add both a phrase and the text to insert');
  await add('x', ' \n ');
  assert.equal((await saves(page)).length, 0);
  assert.equal(await page.inputValue('#snippet-trigger'), 'x', 'a refusal keeps the fields');

  await add('  my link ', long);
  assert.deepEqual((await saves(page)).at(-1).snippets, [
    { trigger: 'addr', text: 'Main St 1' },
    { trigger: 'my link', text: long },
  ]);
  assert.deepEqual([await page.inputValue('#snippet-trigger'), await page.inputValue('#snippet-text')], ['', '']);
  const shown = await page.evaluate(() =>
    [...document.querySelectorAll('.snippet')].map((s) => [s.querySelector('.trigger').textContent, s.querySelector('.snippet-text').textContent.length])
  );
  assert.deepEqual(shown, [['addr', 9], ['my link', 4000]]);

  await page.hover('.snippet >> nth=0');
  await page.click('.snippet >> nth=0 >> button[title="Delete"]');
  await page.clock.runFor(1);
  assert.deepEqual((await saves(page)).at(-1).snippets.map((s) => s.trigger), ['my link']);
});

test('style rules: hidden while empty, forgotten one key at a time, redrawn on settings-changed', async () => {
  const rules = [
    { key: 'email|punct|!|.', label: 'No exclamation points in email' },
    { key: 'all|word|okay|ok', label: '“ok” not “okay”' },
  ];
  const page = await open(
    { styleRules: rules },
    {
      remove_style_rule: [{ reject: 'The disk is full.' }, { resolve: null }],
      get_state: [{ resolve: { ...STATE, styleRules: rules } }, { resolve: { ...STATE, styleRules: [] } }],
    }
  );
  await page.click('.sidebar .nav[data-view="settings"]');
  const shown = () => page.evaluate(() => (document.getElementById('style-row').hidden ? null : [...document.querySelectorAll('#style-rules .chip')].map((c) => c.textContent)));
  assert.deepEqual(await shown(), ['No exclamation points in email×', '“ok” not “okay”×']);
  await page.click('#style-rules .chip >> nth=0 >> button');
  await page.clock.runFor(1);
  assert.equal((await shown()).length, 2, 'a failed removal keeps the chip');
  await page.click('#style-rules .chip >> nth=0 >> button');
  await page.clock.runFor(1);
  assert.deepEqual(await shown(), ['“ok” not “okay”×']);
  assert.deepEqual(
    (await bridgeState(page)).calls.filter((c) => c.name === 'remove_style_rule').map((c) => c.args),
    [{ key: 'email|punct|!|.' }, { key: 'email|punct|!|.' }]
  );
  await emit(page, 'settings-changed', null);
  await page.clock.runFor(1);
  assert.equal(await shown(), null);
});
