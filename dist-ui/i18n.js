// English-only translation layer: the dictionaries and the translating engine
// replace this file. Pages may already call `t` and read `uiLanguage`.
'use strict';
window.PELIMO_I18N = window.PELIMO_I18N || {};
var uiLanguage = 'en';
function t(s) { return s; }
document.documentElement.lang = uiLanguage;
