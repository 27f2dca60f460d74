// The small Markdown of written notes and answers, turned into page elements
// without ever parsing HTML: every piece of text becomes a text node, so markup
// in a note shows as typed. Headings 1 to 3, paragraphs, nested bullet lists
// (numbered items become bullets) and bold runs; nothing else.
'use strict';

const MD_BULLET = /^([ \t]*)(?:[-*•]|\d+[.)])\s+(.*)$/;
const MD_HEADING = /^(#{1,3})\s+(.*)$/;
const MD_BOLD = /\*\*(.+?)\*\*/g;

// Text with its **bold** runs as <strong>; an unmatched pair of asterisks stays.
function inlineMarkdown(text) {
  const out = [];
  let at = 0;
  for (const m of text.matchAll(MD_BOLD)) {
    if (m.index > at) out.push(document.createTextNode(text.slice(at, m.index)));
    out.push(el('strong', { text: m[1] }));
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push(document.createTextNode(text.slice(at)));
  return out;
}

// Leading white space with each tab counted as four.
function indentation(space) {
  let n = 0;
  for (const c of space) n += c === '\t' ? 4 : 1;
  return n;
}

function renderMarkdown(text) {
  const out = [];
  // The open lists, outermost first: {list, indent}.
  let open = [];
  const closeAll = () => {
    if (open.length > 0) out.push(open[0].list);
    open = [];
  };
  for (const raw of String(text || '').split('\n')) {
    const line = raw.replace(/\s+$/, '');
    const bullet = MD_BULLET.exec(line);
    if (bullet) {
      const indent = indentation(bullet[1]);
      while (open.length > 1 && indent < open[open.length - 1].indent) open.pop();
      if (open.length === 0) {
        open.push({ list: el('ul'), indent });
      } else if (indent > open[open.length - 1].indent) {
        const inner = open[open.length - 1].list;
        const list = el('ul');
        (inner.lastElementChild || inner).append(list);
        open.push({ list, indent });
      }
      open[open.length - 1].list.append(el('li', {}, inlineMarkdown(bullet[2])));
      continue;
    }
    closeAll();
    const heading = MD_HEADING.exec(line);
    if (heading) out.push(el('h' + heading[1].length, {}, inlineMarkdown(heading[2])));
    else if (line.trim() !== '') out.push(el('p', {}, inlineMarkdown(line)));
  }
  closeAll();
  return out;
}
