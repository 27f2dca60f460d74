// The 60-second tour: a card on Home and a dialog of five steps, each tried by
// dictating into a text box of the main window itself.
'use strict';

const TOUR_PREFILL = 'hey can you send me the report by friday';
const TOUR_FOCUS_MS = 50;

const WEDNESDAY = /wednesday|miércoles|miercoles|mittwoch|quarta/i;
const TUESDAY = /tuesday|martes|dienstag|terça|terca/i;
const BULLET_LINE = /^[ \t]*[-•*]/m;

const TOUR = [
  {
    title: 'Talk, and it types',
    body: 'Hold the shortcut, say a sentence, and let go. It works like this in every app.',
    how: ['Hold', 'dictate', 'and talk'],
    test: (text) => (text.trim() !== '' ? "That's the whole trick. Now the fun parts." : null),
  },
  {
    title: 'Change your mind mid-sentence',
    body: 'Say: “Let\'s meet Tuesday, actually Wednesday.” Pelimo keeps what you meant.',
    how: ['Hold', 'dictate', 'and say it'],
    test: (text) => {
      if (!WEDNESDAY.test(text)) return null;
      return TUESDAY.test(text) ? "Almost: Formatting cleans this up. Check it's on in Settings." : 'Only Wednesday made it. No backspacing.';
    },
  },
  {
    title: 'Tell Pelimo what to do with it',
    body: 'Say a few things you need to do, then end with: “Pelimo, turn this into bullets.”',
    how: ['Hold', 'dictate', 'and end with “Pelimo, …”'],
    test: (text) => {
      if (text.trim() === '') return null;
      return BULLET_LINE.test(text) ? 'Bullets. Try “Pelimo, format this as an email” sometime.' : 'Try ending with “Pelimo, turn this into bullets.”';
    },
  },
  {
    title: 'Edit text by voice',
    body: 'The text below is selected. Hold the Command Mode shortcut and say “make this friendlier.”',
    how: ['Hold', 'command', 'and say how to change it'],
    prefill: TOUR_PREFILL,
    test: (text) => {
      const trimmed = text.trim();
      return trimmed !== '' && trimmed !== TOUR_PREFILL ? 'Rewritten in place. Works on any text you select, in any app.' : null;
    },
  },
  {
    title: 'Hands-free for longer thoughts',
    body: 'Tap the hands-free shortcut, talk as long as you like, and tap it again to finish.',
    how: ['Press', 'hands_free', 'to start and stop'],
    test: (text) => (text.trim() !== '' ? "You're set. Hold the shortcut anywhere you type." : null),
  },
];

const tour = { step: 0, passed: false };

function renderTourCard() {
  $('#tour-card').hidden = !(state.settings.onboarded === true && localStorage.getItem('tour-done') !== '1');
}

function finishTour() {
  localStorage.setItem('tour-done', '1');
  $('#tour-card').hidden = true;
  const dialog = $('#tour-dialog');
  if (dialog.open) dialog.close();
}

function showTourStep(index) {
  const step = TOUR[index];
  tour.step = index;
  tour.passed = false;
  $$('#tour-progress span').forEach((seg, i) => seg.classList.toggle('on', i <= index));
  $('#tour-title').textContent = step.title;
  $('#tour-body').textContent = step.body;
  const [verb, action, tail] = step.how;
  const keys = (state.settings.shortcuts || {})[action];
  $('#tour-how').replaceChildren(el('span', { text: verb }), ' ', comboEl(Array.isArray(keys) ? keys : []), ' ', el('span', { text: tail }));
  $('#tour-feedback').textContent = '';
  $('#tour-next').textContent = 'Skip';
  const box = $('#tour-box');
  box.value = step.prefill || '';
  setTimeout(() => {
    box.focus();
    if (step.prefill) box.select();
  }, TOUR_FOCUS_MS);
}

$('#tour-box').addEventListener('input', (e) => {
  const message = TOUR[tour.step].test(e.target.value);
  if (!message) return;
  $('#tour-feedback').textContent = message;
  tour.passed = true;
  $('#tour-next').textContent = tour.step === TOUR.length - 1 ? 'Finish' : 'Next';
});

$('#tour-next').addEventListener('click', () => {
  if (tour.step === TOUR.length - 1) finishTour();
  else showTourStep(tour.step + 1);
});
$('#tour-close').addEventListener('click', () => $('#tour-dialog').close());
$('#tour-start').addEventListener('click', () => {
  showTourStep(0);
  $('#tour-dialog').showModal();
});
$('#tour-later').addEventListener('click', () => {
  localStorage.setItem('tour-done', '1');
  $('#tour-card').hidden = true;
});

renderers.tour = renderTourCard;
