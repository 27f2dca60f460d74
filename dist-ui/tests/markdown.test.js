'use strict';

// The notes' Markdown renderer: its table of lines, and text that looks like
// markup or script shown as typed.
const assert = require('node:assert/strict');
const { test, useBrowser, backEnd } = require('./harness');

const pages = useBrowser();

async function open() {
  const page = await pages.open('index.html', { answers: { get_state: [{ resolve: backEnd() }] } });
  await page.clock.runFor(1);
  return page;
}

// The rendered elements as a compact outline: tag, then text or children.
const outline = (page, text) =>
  page.evaluate((md) => {
    const walk = (n) => {
      if (n.nodeType === Node.TEXT_NODE) return n.data;
      const kids = [...n.childNodes].map(walk);
      return [n.tagName.toLowerCase(), ...kids];
    };
    return renderMarkdown(md).map(walk);
  }, text);

test('the line table of the Markdown renderer', async () => {
  const page = await open();
  const cases = [
    ['# One\n## Two\n### Three', [['h1', 'One'], ['h2', 'Two'], ['h3', 'Three']]],
    ['#### Deep', [['p', '#### Deep']]],
    ['##NoSpace', [['p', '##NoSpace']]],
    ['-no space', [['p', '-no space']]],
    ['Plain  \n\n\nNext', [['p', 'Plain'], ['p', 'Next']]],
    ['1) First\n- Second\n  - Sub\n## Next', [['ul', ['li', 'First'], ['li', 'Second', ['ul', ['li', 'Sub']]]], ['h2', 'Next']]],
    ['* a\n• b\n12. c', [['ul', ['li', 'a'], ['li', 'b'], ['li', 'c']]]],
    ['- a\n\t- tab\n        - deeper\n  - back', [['ul', ['li', 'a', ['ul', ['li', 'tab', ['ul', ['li', 'deeper']]]], ['ul', ['li', 'back']]]]]],
    ['  - starts indented\n- less indented', [['ul', ['li', 'starts indented'], ['li', 'less indented']]]],
    ['- a\n\n- b', [['ul', ['li', 'a']], ['ul', ['li', 'b']]]],
    ['**bold** and **more**', [['p', ['strong', 'bold'], ' and ', ['strong', 'more']]]],
    ['an ** unmatched', [['p', 'an ** unmatched']]],
    ['****', [['p', '****']]],
    ['- **Owner:** Ana', [['ul', ['li', ['strong', 'Owner:'], ' Ana']]]],
    ['## **Big** news\r\nText\r', [['h2', ['strong', 'Big'], ' news'], ['p', 'Text']]],
    ['', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(await outline(page, text), expected, JSON.stringify(text));
});

test('markup and script in a note show as text and never run', async () => {
  const page = await open();
  const result = await page.evaluate(() => {
    window.ran = false;
    const box = document.getElementById('note-body');
    box.replaceChildren(
      ...renderMarkdown('<img src=x onerror="window.ran=true">\n- <script>window.ran=true</script>\n## <b>Title</b>\n**<i>x</i>**')
    );
    return {
      text: box.textContent,
      elements: [...box.querySelectorAll('*')].map((n) => n.tagName.toLowerCase()),
    };
  });
  await page.clock.runFor(50);
  assert.equal(result.text, '<img src=x onerror="window.ran=true"><script>window.ran=true</script><b>Title</b><i>x</i>');
  assert.deepEqual(result.elements, ['p', 'ul', 'li', 'h2', 'p', 'strong']);
  assert.equal(await page.evaluate(() => window.ran), false);
});
