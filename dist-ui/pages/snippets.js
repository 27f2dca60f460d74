// The Snippets view: spoken triggers and the text they insert.
'use strict';

function snippetList() {
  return Array.isArray(state.settings.snippets) ? state.settings.snippets : [];
}

function renderSnippets() {
  const snippets = snippetList();
  const list = $('#snippets');
  if (snippets.length === 0) {
    list.replaceChildren(
      el('div', { className: 'empty' },
        el('strong', { text: 'No snippets yet' }),
        el('p', { text: 'Try one for your email signature, scheduling link, or address.' }))
    );
    return;
  }
  list.replaceChildren(
    ...snippets.map((s, index) => {
      const remove = el('button', { className: 'ghost small', type: 'button', title: 'Delete' }, icon(ICONS.trash));
      remove.addEventListener('click', () => {
        saveSettings({ snippets: snippetList().filter((_, i) => i !== index) });
        renderSnippets();
      });
      return el(
        'div',
        { className: 'snippet' },
        el('div', { className: 'snippet-body' },
          el('strong', { className: 'trigger', text: s.trigger, translate: false }),
          el('div', { className: 'snippet-text', text: s.text, translate: false })),
        remove
      );
    })
  );
}

$('#snippet-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const trigger = $('#snippet-trigger').value.trim();
  const text = $('#snippet-text').value;
  if (trigger === '' || text.trim() === '') {
    toast('Add both a phrase and the text to insert');
    return;
  }
  const kept = snippetList().filter((s) => String(s.trigger).toLowerCase() !== trigger.toLowerCase());
  saveSettings({ snippets: [...kept, { trigger, text }] });
  $('#snippet-trigger').value = '';
  $('#snippet-text').value = '';
  renderSnippets();
});

renderers.snippets = renderSnippets;
