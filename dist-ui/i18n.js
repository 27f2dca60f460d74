// The translation engine of both pages. Every text is written in English; the
// dictionaries (i18n-es.js, i18n-de.js, i18n-pt.js, loaded before this file)
// map the English text to the text of one language. Once the page has been
// parsed the whole body is translated, and from then on every text and
// translatable attribute that changes. The user's own text is marked
// translate="no" and never touched. Pages use `t` for texts that are not in
// their elements and read `uiLanguage`.
'use strict';

window.PELIMO_I18N = window.PELIMO_I18N || {};

var uiLanguage = 'en';
var t = function (s) {
  return s;
};

(function () {
  const DICTIONARIES = window.PELIMO_I18N;
  const ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'label'];
  const SKIPPED = '[translate="no"], script, style, textarea, code';
  const PLACEHOLDER = /\{(\d)\}/g;

  function chooseLanguage() {
    let choice = null;
    try {
      choice = localStorage.getItem('ui-language');
    } catch {}
    if (!choice || choice === 'auto') choice = navigator.language || 'en';
    const code = String(choice).slice(0, 2).toLowerCase();
    const known =
      Object.prototype.hasOwnProperty.call(DICTIONARIES, code) && typeof DICTIONARIES[code] === 'object' && DICTIONARIES[code] !== null;
    return known ? code : 'en';
  }

  uiLanguage = chooseLanguage();
  document.documentElement.lang = uiLanguage;
  if (uiLanguage === 'en') return;

  // ---- Lookup ----

  const exact = new Map();
  const patterns = [];
  const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  for (const [key, value] of Object.entries(DICTIONARIES[uiLanguage])) {
    if (typeof value !== 'string') continue;
    if (!/\{\d\}/.test(key)) {
      exact.set(key, value);
      continue;
    }
    // The text around the placeholders, escaped; a lazy group for each placeholder.
    const source = key
      .split(/\{\d\}/)
      .map(escapeRegExp)
      .join('(.*?)');
    patterns.push({ source, regex: new RegExp('^' + source + '$'), value });
  }
  // Longest first; Array.prototype.sort is stable, so equal lengths keep the
  // dictionary's order.
  patterns.sort((a, b) => b.source.length - a.source.length);

  function lookup(text) {
    const found = exact.get(text);
    if (found !== undefined) return found;
    for (const p of patterns) {
      const m = p.regex.exec(text);
      if (!m) continue;
      // "{n}" takes what the key's n-th placeholder matched; one pass, so an
      // inserted text that looks like a placeholder stays as it is.
      return p.value.replace(PLACEHOLDER, (whole, n) => (Number(n) + 1 < m.length ? m[Number(n) + 1] : whole));
    }
    return undefined;
  }

  t = function (s) {
    if (typeof s !== 'string') return s;
    const text = s.replace(/\s+/g, ' ').trim();
    if (text === '') return s;
    const out = lookup(text);
    if (out === undefined) return s;
    return s.match(/^\s*/)[0] + out + s.match(/\s*$/)[0];
  };

  // ---- The page ----

  // What the engine wrote last into a text node or an attribute: seen again,
  // it is left alone, so a translation that is itself a key stays.
  const writtenText = new WeakMap();
  const writtenAttributes = new WeakMap();

  const skipped = (element) => !element || element.closest(SKIPPED) !== null;

  function writeText(node, text) {
    node.data = text;
    writtenText.set(node, text);
  }

  function translateText(node) {
    if (writtenText.get(node) === node.data) return;
    const next = t(node.data);
    if (next !== node.data) writeText(node, next);
  }

  function translateAttributes(element) {
    let mine = writtenAttributes.get(element);
    for (const name of ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value === null || (mine && mine[name] === value)) continue;
      const next = t(value);
      if (next === value) continue;
      element.setAttribute(name, next);
      if (!mine) writtenAttributes.set(element, (mine = {}));
      mine[name] = next;
    }
  }

  // A text area's content is the user's, its placeholder is the page's.
  const ownPlaceholder = (element) => element.localName === 'textarea' && element.getAttribute('translate') !== 'no';

  // Below a translated element: skipped elements are passed over with
  // everything below them.
  const walkFilter = {
    acceptNode(node) {
      if (node.nodeType === Node.TEXT_NODE || !node.matches(SKIPPED)) return NodeFilter.FILTER_ACCEPT;
      if (ownPlaceholder(node)) translateAttributes(node);
      return NodeFilter.FILTER_REJECT;
    },
  };

  function translateNode(node) {
    if (node.nodeType === Node.TEXT_NODE) {
      if (!skipped(node.parentElement)) translateText(node);
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    if (skipped(node)) {
      if (ownPlaceholder(node) && !skipped(node.parentElement)) translateAttributes(node);
      return;
    }
    translateAttributes(node);
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, walkFilter);
    for (let n = walker.nextNode(); n !== null; n = walker.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) translateText(n);
      else translateAttributes(n);
    }
  }

  // ---- Language names ----

  let names = null;
  function languageName(code) {
    try {
      if (!names) names = new Intl.DisplayNames([uiLanguage], { type: 'language', fallback: 'none' });
      const name = names.of(code);
      if (!name) return null;
      const first = String.fromCodePoint(name.codePointAt(0));
      return first.toLocaleUpperCase(uiLanguage) + name.slice(first.length);
    } catch {
      return null;
    }
  }

  function relabel(option, code) {
    const name = code ? languageName(code) : null;
    if (!name) return;
    option.textContent = name;
    writtenText.set(option.firstChild, name);
  }

  // The dictation language, the translation target and the page's own
  // language are named by the web view in the page's language.
  function localizeLanguageNames() {
    const codeOf = new Map();
    const dictation = document.getElementById('set-language');
    for (const option of dictation ? dictation.querySelectorAll('option') : []) {
      if (option.value === '' || option.value === 'multi') continue;
      const english = option.textContent.trim();
      option.dataset.english = english;
      codeOf.set(english, option.value);
      relabel(option, option.value);
    }
    const target = document.getElementById('set-translate');
    for (const option of target ? target.querySelectorAll('option') : []) {
      if (option.value !== '') relabel(option, codeOf.get(option.value));
    }
    const own = document.getElementById('set-ui-language');
    for (const option of own ? own.querySelectorAll('option') : []) {
      if (option.value !== 'auto') relabel(option, option.value === 'pt' ? 'pt-BR' : option.value);
    }
  }

  // ---- Start ----

  function run() {
    localizeLanguageNames();
    translateNode(document.body);
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'childList') r.addedNodes.forEach(translateNode);
        else translateNode(r.target);
      }
      // What is queued now are the engine's own writes.
      observer.takeRecords();
    });
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ATTRIBUTES,
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
})();
