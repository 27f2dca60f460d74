// The Settings view's Dictation and System groups, and `renderSettings`,
// which fills every group of the page from the settings.
'use strict';

const FORMAT_LEVELS = [
  ['off', 'Off: exactly what you said'],
  ['light', 'Light: punctuation, fillers, corrections'],
  ['medium', 'Balanced: also paragraphs and lists'],
  ['high', 'Polished: reads like you edited it'],
];

const LANGUAGES = [
  ['af', 'Afrikaans'], ['ar', 'Arabic'], ['hy', 'Armenian'], ['as', 'Assamese'], ['be', 'Belarusian'],
  ['bn', 'Bengali'], ['bs', 'Bosnian'], ['bg', 'Bulgarian'], ['ca', 'Catalan'], ['zh-HK', 'Chinese (Cantonese)'],
  ['zh-CN', 'Chinese (Mandarin, Simplified)'], ['zh-TW', 'Chinese (Mandarin, Traditional)'], ['hr', 'Croatian'],
  ['cs', 'Czech'], ['da', 'Danish'], ['nl', 'Dutch'], ['et', 'Estonian'], ['fi', 'Finnish'], ['nl-BE', 'Flemish'],
  ['fr', 'French'], ['fr-CA', 'French (Canada)'], ['ka', 'Georgian'], ['de', 'German'], ['de-CH', 'German (Switzerland)'],
  ['el', 'Greek'], ['gu', 'Gujarati'], ['he', 'Hebrew'], ['hi', 'Hindi'], ['hu', 'Hungarian'], ['id', 'Indonesian'],
  ['it', 'Italian'], ['ja', 'Japanese'], ['kn', 'Kannada'], ['kk', 'Kazakh'], ['ko', 'Korean'], ['lv', 'Latvian'],
  ['lt', 'Lithuanian'], ['mk', 'Macedonian'], ['ms', 'Malay'], ['mr', 'Marathi'], ['mn', 'Mongolian'], ['ne', 'Nepali'],
  ['no', 'Norwegian'], ['ps', 'Pashto'], ['fa', 'Persian'], ['pl', 'Polish'], ['pt', 'Portuguese'],
  ['pt-BR', 'Portuguese (Brazil)'], ['pa', 'Punjabi'], ['ro', 'Romanian'], ['ru', 'Russian'], ['sr', 'Serbian'],
  ['sk', 'Slovak'], ['sl', 'Slovenian'], ['es', 'Spanish'], ['es-419', 'Spanish (Latin America)'], ['sv', 'Swedish'],
  ['tl', 'Tagalog'], ['ta', 'Tamil'], ['te', 'Telugu'], ['th', 'Thai'], ['tr', 'Turkish'], ['uk', 'Ukrainian'],
  ['ur', 'Urdu'], ['vi', 'Vietnamese'],
];

const TRANSLATE_TO = [
  'English', 'Spanish', 'French', 'German', 'Portuguese', 'Italian', 'Dutch', 'Polish', 'Swedish', 'Turkish',
  'Ukrainian', 'Russian', 'Arabic', 'Hindi', 'Japanese', 'Korean', 'Chinese (Simplified)', 'Chinese (Traditional)',
  'Vietnamese', 'Indonesian',
];

const option = (value, label) => el('option', { value, text: label });

function fillSelects() {
  $('#set-format').replaceChildren(...FORMAT_LEVELS.map(([v, l]) => option(v, l)));
  $('#set-language').replaceChildren(
    option('en', 'English'),
    option('multi', 'Auto-detect (mix of 10 major languages)'),
    el('optgroup', { label: 'All languages' }, LANGUAGES.map(([v, l]) => option(v, l)))
  );
  $('#set-translate').replaceChildren(option('', 'Off'), ...TRANSLATE_TO.map((l) => option(l, l)));
}

function historyChoice(s) {
  if (s.privacy === true) return 'off';
  return Number(s.history_hours) === 1 ? '1' : '24';
}

async function renderMics() {
  const names = await invoke('list_mics').catch(() => []);
  const list = Array.isArray(names) ? names : [];
  const select = $('#set-mic');
  select.replaceChildren(option('', 'System default'), ...list.map((n) => el('option', { value: n, text: n, translate: false })));
  const mic = state.settings.mic || '';
  select.value = list.includes(mic) ? mic : '';
}

function renderSettings() {
  const s = state.settings;
  $('#set-format').value = s.format_level || 'light';
  $('#set-language').value = s.language || 'en';
  $('#set-translate').value = s.translate_to || '';
  $('#set-name').value = s.display_name || '';
  $('#auto-learn').checked = s.auto_learn !== false;
  render('privateMode');
  $('#set-voice-commands').checked = s.voice_commands !== false;
  render('styleRules');
  $('#set-login').checked = state.launchAtLogin === true;
  $('#set-sounds').checked = s.sounds !== false;
  $('#mute-media').checked = s.mute_media !== false;
  $('#set-history').value = historyChoice(s);
  render('meetings');
  render('shortcuts');
  render('accountGroup');
  render('assistant');
  renderMics();
}

fillSelects();
$('#set-ui-language').value = localStorage.getItem('ui-language') || 'auto';

const onChange = (id, fn) => $('#' + id).addEventListener('change', (e) => fn(e.target));

onChange('set-format', (x) => saveSettings({ format_level: x.value }));
$('#set-name').addEventListener('change', (e) => {
  saveSettings({ display_name: e.target.value.trim() });
  render('greeting');
});
onChange('set-mic', (x) => saveSettings({ mic: x.value }));
onChange('set-language', (x) => saveSettings({ language: x.value }));
onChange('set-translate', (x) => {
  saveSettings({ translate_to: x.value });
  // The option's label names the language in the page's language.
  if (x.value !== '') toast(t('Everything you dictate will be written in {0}.').replace('{0}', x.selectedOptions[0].textContent));
});
onChange('auto-learn', (x) => saveSettings({ auto_learn: x.checked }));
onChange('set-voice-commands', (x) => saveSettings({ voice_commands: x.checked }));
onChange('set-sounds', (x) => saveSettings({ sounds: x.checked }));
onChange('mute-media', (x) => saveSettings({ mute_media: x.checked }));
onChange('set-history', async (x) => {
  const patch = x.value === 'off' ? { privacy: true } : { privacy: false, history_hours: Number(x.value) };
  await saveSettings(patch);
  render('history');
});
onChange('set-ui-language', (x) => {
  localStorage.setItem('ui-language', x.value);
  location.reload();
});
onChange('set-login', async (x) => {
  const enabled = x.checked;
  try {
    await invoke('set_launch_at_login', { enabled });
    state.launchAtLogin = enabled;
  } catch (err) {
    x.checked = !enabled;
    toast(t("Couldn't change that: {0}").replace('{0}', err));
  }
});

renderers.settings = renderSettings;
