// The lint of the translation dictionaries: every dictionary file has the
// agreed shape (one "key": "value" line per text, JSON string literals), the
// same keys in the same order as the others, every key written as the pages
// show it, and every placeholder of a key used exactly once in its
// translation. The texts the dictionaries must agree on are checked as
// written in the product's wording.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI = path.resolve(__dirname, '..');
const LANGUAGES = ['es', 'de', 'pt'];
const KEY_COUNT = 740;
const KEYS_WITH_PLACEHOLDERS = 77;

const STRING = '"(?:[^"\\\\\\u0000-\\u001f]|\\\\(?:["\\\\/bfnrt]|u[0-9a-fA-F]{4}))*"';
const ENTRY = new RegExp(`^  (${STRING}): (${STRING})(,?)$`);

// Reads one dictionary file line by line and also runs it, so that a file
// that reads well but does not work is caught too. Answers the entries in
// the file's order.
function readDictionary(language) {
  const file = path.join(UI, `i18n-${language}.js`);
  assert.ok(fs.existsSync(file), `${file} exists`);
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const name = path.basename(file);
  const opening = [`'use strict';`, 'window.PELIMO_I18N = window.PELIMO_I18N || {};', `window.PELIMO_I18N.${language} = {`];
  assert.match(lines[0], /^\/\/ \S/, `${name}: a comment line first`);
  assert.deepEqual(lines.slice(1, 4), opening, `${name}: the opening lines`);
  const closing = lines.indexOf('};');
  assert.ok(closing > 4, `${name}: a closing line "};"`);
  assert.ok(lines.slice(closing + 1).every((l) => l === ''), `${name}: nothing after the closing line`);
  const entries = lines.slice(4, closing).map((line, i) => {
    const m = ENTRY.exec(line);
    assert.ok(m, `${name} line ${i + 5} is one "key": "value" entry: ${line}`);
    const last = i === closing - 5;
    assert.equal(m[3], last ? '' : ',', `${name} line ${i + 5}: a comma after every entry but the last`);
    return [JSON.parse(m[1]), JSON.parse(m[2])];
  });
  const window = {};
  vm.runInNewContext(fs.readFileSync(file, 'utf8'), { window }, { filename: file });
  assert.deepEqual(Object.entries(window.PELIMO_I18N[language]), entries, `${name}: runs to the same entries`);
  return entries;
}

const placeholders = (s) => s.match(/\{\d\}/g) || [];

test('the dictionaries hold the same keys in the same order, each written as the pages show it', () => {
  const dictionaries = LANGUAGES.map(readDictionary);
  const keys = dictionaries[0].map(([k]) => k);
  assert.equal(new Set(keys).size, keys.length, 'no key twice');
  assert.equal(keys.length, KEY_COUNT);
  assert.equal(keys.filter((k) => placeholders(k).length > 0).length, KEYS_WITH_PLACEHOLDERS);
  for (const [i, language] of LANGUAGES.entries()) {
    assert.deepEqual(dictionaries[i].map(([k]) => k), keys, `i18n-${language}.js: the keys and their order`);
  }
  for (const key of keys) {
    assert.equal(key, key.replace(/\s+/g, ' ').trim(), `a key is white-space normalised: ${JSON.stringify(key)}`);
    // The engine fills a translation's "{n}" with what the key's n-th
    // placeholder matched, so keys number theirs in order.
    assert.deepEqual(placeholders(key), placeholders(key).map((_, n) => `{${n}}`), `placeholders in order: ${key}`);
  }
});

test('every translation is filled in and uses each placeholder of its key exactly once', () => {
  for (const language of LANGUAGES) {
    for (const [key, value] of readDictionary(language)) {
      const where = `${language}: ${JSON.stringify(key)} → ${JSON.stringify(value)}`;
      assert.notEqual(value.trim(), '', where);
      const own = placeholders(key);
      for (const p of own) assert.equal(value.split(p).length - 1, 1, `${p} once in ${where}`);
      for (const p of placeholders(value)) assert.ok(own.includes(p), `${p} is the key's in ${where}`);
    }
  }
});

// The rows the product's wording fixes (key; German; Spanish; Portuguese).
const FIXED = [
  ['Listening…', 'Hört zu…', 'Escuchando…', 'Ouvindo…'],
  ['{0} words · {1}', '{0} Wörter · {1}', '{0} palabras · {1}', '{0} palavras · {1}'],
  ['🎉 {0} words dictated!', '🎉 {0} Wörter diktiert!', '🎉 ¡{0} palabras dictadas!', '🎉 {0} palavras ditadas!'],
  ['Step {0} of {1}', 'Schritt {0} von {1}', 'Paso {0} de {1}', 'Etapa {0} de {1}'],
  ['{0} to {1}', '{0} bis {1}', '{0} a {1}', '{0} a {1}'],
  ['On {0}', 'In {0}', 'En {0}', 'No {0}'],
  ['Home', 'Start', 'Inicio', 'Início'],
  ['Start', 'Starten', 'Iniciar', 'Iniciar'],
  ['Take notes', 'Notizen machen', 'Tomar notas', 'Fazer notas'],
  ['Meeting detected', 'Meeting erkannt', 'Reunión detectada', 'Reunião detectada'],
  ['Hands-free', 'Freihändig', 'Manos libres', 'Mãos livres'],
  ['Original', 'Original', 'Original', 'Original'],
  ['✓ Deleted', '✓ Gelöscht', '✓ Borrado', '✓ Apagado'],
  [
    "Couldn't reach Pelimo. Check your connection.",
    'Pelimo ist nicht erreichbar. Prüfe deine Verbindung.',
    'No se pudo conectar con Pelimo. Revisa tu conexión.',
    'Não foi possível conectar ao Pelimo. Verifique sua conexão.',
  ],
  [
    'Say “press enter” at the end of a message.',
    'Sag „press enter“ am Ende einer Nachricht.',
    'Di “press enter” al final de un mensaje.',
    'Diga “press enter” no fim de uma mensagem.',
  ],
  [
    'Speak in any language, then say “Pelimo, translate to Spanish.”',
    'Sprich in jeder Sprache und sag dann „Pelimo, translate to English.“',
    'Habla en cualquier idioma y luego di “Pelimo, translate to English.”',
    'Fale em qualquer idioma e depois diga “Pelimo, translate to English.”',
  ],
  [
    'Select text, hold Ctrl + Win + Alt, and say “make this friendlier.”',
    'Markiere Text, halte Strg + Win + Alt und sag „mach das freundlicher“.',
    'Selecciona texto, mantén Ctrl + Win + Alt y di “hazlo más amable”.',
    'Selecione um texto, segure Ctrl + Win + Alt e diga “deixe isso mais amigável”.',
  ],
  ['e.g. Tovin', 'z. B. Tovin', 'p. ej., Tovin', 'ex.: Tovin'],
  ['App language', 'App-Sprache', 'Idioma de la app', 'Idioma do app'],
  ['Automatic', 'Automatisch', 'Automático', 'Automático'],
];

// Spoken commands are recognised in English whatever the page's language.
const SPOKEN = [
  'delete that',
  'new line',
  'undo that',
  'select all',
  'press enter',
  'Pelimo, format this as an email',
  'Pelimo, turn this into bullets',
  'Pelimo, fill the form',
];

const CREDENTIAL_MANAGER = {
  de: 'Windows-Anmeldeinformationsverwaltung',
  es: 'Administrador de credenciales de Windows',
  pt: 'Gerenciador de Credenciais do Windows',
};

test('the fixed rows, the spoken commands, the product name and the Windows wording', () => {
  const column = { de: 1, es: 2, pt: 3 };
  for (const language of LANGUAGES) {
    const dictionary = new Map(readDictionary(language));
    for (const row of FIXED) assert.equal(dictionary.get(row[0]), row[column[language]], `${language}: ${row[0]}`);
    for (const [key, value] of dictionary) {
      const where = `${language}: ${JSON.stringify(value)}`;
      for (const command of SPOKEN) if (key.includes(command)) assert.ok(value.includes(command), `"${command}" kept in ${where}`);
      if (key.includes('translate to Spanish')) assert.ok(value.includes('Pelimo, translate to English'), where);
      if (key.includes('Pelimo')) assert.ok(value.includes('Pelimo'), `the product name in ${where}`);
      // The macOS wording pass finds these in every language.
      if (key.includes('Ctrl + Win')) assert.match(value, /(Ctrl|Strg) \+ Win/, where);
      if (key.includes('Shift + Alt + Z')) assert.ok(value.includes('Shift + Alt + Z'), where);
      if (key.includes('Windows Credential Manager')) assert.ok(value.includes(CREDENTIAL_MANAGER[language]), where);
    }
  }
});
