// The Dictionary view (the vocabulary) and "Your writing style" (the learned
// style rules, shown in Settings).
'use strict';

const PRODUCT_WORD = 'Pelimo';

function vocabulary() {
  return Array.isArray(state.settings.vocabulary) ? state.settings.vocabulary : [];
}

function renderWords() {
  const words = vocabulary();
  const list = $('#words');
  if (words.length === 0) {
    list.replaceChildren(
      el('div', { className: 'empty' },
        el('strong', { text: 'No words yet' }),
        el('p', { text: 'Add names or terms Pelimo gets wrong. Words you correct after dictating are added automatically.' }))
    );
    return;
  }
  list.replaceChildren(
    ...words.map((word) => {
      if (word === PRODUCT_WORD) return el('span', { className: 'chip fixed', title: 'Always included' }, el('span', { text: word, translate: false }));
      const remove = el('button', { type: 'button', title: 'Remove', text: '×' });
      remove.addEventListener('click', () => {
        saveSettings({ vocabulary: vocabulary().filter((w) => w !== word) });
        renderWords();
      });
      return el('span', { className: 'chip' }, el('span', { text: word, translate: false }), remove);
    })
  );
}

$('#word-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const field = $('#word-input');
  const word = field.value.trim();
  const words = vocabulary();
  if (word !== '' && !words.some((w) => w.toLowerCase() === word.toLowerCase())) saveSettings({ vocabulary: [...words, word] });
  field.value = '';
  renderWords();
});

function renderStyleRules() {
  const rules = Array.isArray(state.styleRules) ? state.styleRules : [];
  $('#style-row').hidden = rules.length === 0;
  $('#style-rules').replaceChildren(
    ...rules.map((rule) => {
      const forget = el('button', { type: 'button', title: 'Forget this', text: '×' });
      forget.addEventListener('click', async () => {
        try {
          await invoke('remove_style_rule', { key: rule.key });
        } catch (err) {
          toast(err);
          return;
        }
        state.styleRules = (state.styleRules || []).filter((r) => r.key !== rule.key);
        renderStyleRules();
      });
      return el('span', { className: 'chip' }, el('span', { text: rule.label }), forget);
    })
  );
}

renderers.words = renderWords;
renderers.styleRules = renderStyleRules;
