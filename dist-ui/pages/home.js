// Home: the greeting, the streak, this week with its chart, the weekly
// archetype, the lifetime statistics with the savings line, where the credit
// went, "Why Pelimo", the tips, what's new and the Accessibility banner.
// Every number is computed here from the usage record and the account record.
'use strict';

const MILESTONES = [1000, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000];
const ARCHETYPE_MIN_WORDS = 150;
const MEETING_MINUTE_WORDS = 65;
const THINKING_MINUTE_WORDS = 130;
const TOP_KIND_SHARE = 0.35;
const SUBSCRIPTION_PER_MONTH = 15;
const MONTH_DAYS = 30.4;
const WEEK_MS = 604800000;
const ACCESS_POLL_MS = 3000;

const ARCHETYPES = {
  prompt: { name: 'The Delegator', line: 'You talk, the machines get to work.' },
  email: { name: 'The Inbox Tamer', line: "Replies out before the coffee's cold." },
  chat: { name: 'The Quick Draw', line: 'First to answer, every thread.' },
  code: { name: 'The Rubber Duck', line: 'You explain the bug out loud, and it listens.' },
  notes: { name: 'The Archivist', line: 'Nothing you think gets lost.' },
  docs: { name: 'The Drafter', line: 'Pages, not posts.' },
  search: { name: 'The Rabbit Holer', line: 'One question always leads to six more.' },
  meeting: { name: 'The Room Reader', line: 'You were in the conversation, not the notes.' },
  thinking: { name: 'The Pacer', line: 'Your best ideas happen on your feet.' },
  mixed: { name: 'The Switchboard', line: 'Every app gets a word in.' },
};

const KIND_LABELS = {
  prompt: 'AI prompts',
  email: 'Email',
  chat: 'Chat',
  code: 'Code',
  notes: 'Notes',
  docs: 'Documents',
  search: 'Web search',
  other: 'Everything else',
  meeting: 'Meetings',
  thinking: 'Thinking out loud',
};

const TIPS = [
  ['Turn a thought into an email', 'Dictate, then finish with “Pelimo, format this as an email.”'],
  ['Speak one language, send another', 'End with “Pelimo, translate to Spanish.”'],
  ['Rewrite anything', 'Select text, hold Ctrl + Win + Alt, and say “make this friendlier.”'],
  ['Go hands-free', 'Tap Space while holding Ctrl + Win to keep listening. Press Ctrl + Win again to stop.'],
  ['Send without touching the keyboard', 'Say “press enter” at the end of a message.'],
  ['Teach it your words', 'Fix a misspelled name once and Pelimo remembers it.'],
  ['Save your go-to replies', 'Add a snippet, like “my calendar link,” and just say it.'],
  ['Lost a dictation?', 'Shift + Alt + Z pastes your last one again.'],
];

const WHATS_NEW = {
  '0.2.0': [
    'Pelimo learns how you write: fix its text a couple of times (no exclamation points, “ok” not “okay”, your sign-off) and it does it for you.',
    'Voice commands: say just “delete that”, “new line” or “undo that”.',
    'Fill a whole form by voice: say everything, then “Pelimo, fill the form.”',
    'Notes: turn meetings (or thinking out loud) into notes with templates for sales, product, team and hiring.',
    'Private mode: speech recognized on your PC, free, and it works offline (Settings → Private mode).',
    'Invite friends: give them $1 to try Pelimo, and get $1 when they first add credit (Settings → Account).',
    'Have a promo code? Enter it in Settings → Account.',
    'Share your week: a card with your words, speed and streak.',
    'A 60-second tour of what Pelimo can do.',
    'Your dictation no longer shows up in Windows clipboard history.',
  ],
};
const WHATS_NEW_SHOWN = 4;

const num = (x) => Number(x) || 0;
const groupedWords = (n) => Math.round(num(n)).toLocaleString();
const oneDecimal = (x) => (Math.round(x * 10) / 10).toFixed(1);

// ---- Days ----

// A local calendar day as the usage record keys it.
function dayKey(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
}

// `end` and the n − 1 days before it, oldest first, each the same time of
// day moved back by whole calendar days.
function lastDays(n, end) {
  const days = [];
  for (let i = n - 1; i >= 0; i--) {
    const d = new Date(end.getTime());
    d.setDate(d.getDate() - i);
    days.push(d);
  }
  return days;
}

// ---- Combined usage ----

let combinedCache = { usage: null, stats: null, value: null };

function accountStats() {
  const stats = account && account.stats;
  return stats && num(stats.devices) > 0 ? stats : null;
}

// This computer's usage plus the account's other computers.
function allUsage() {
  const usage = state.usage || {};
  const stats = accountStats();
  if (combinedCache.usage === usage && combinedCache.stats === stats && combinedCache.value) return combinedCache.value;
  let value = usage;
  if (stats) {
    value = Object.assign({}, usage);
    const daily = {};
    for (const [day, d] of Object.entries(usage.daily || {})) daily[day] = Object.assign({}, d, { kinds: Object.assign({}, d.kinds) });
    for (const [day, extra] of Object.entries(stats.daily || {})) {
      const into = daily[day] || (daily[day] = { kinds: {} });
      if (!into.kinds) into.kinds = {};
      for (const [key, v] of Object.entries(extra || {})) {
        if (key === 'kinds') {
          for (const [kind, words] of Object.entries(v || {})) into.kinds[kind] = num(into.kinds[kind]) + num(words);
        } else if (typeof v === 'number') {
          into[key] = num(into[key]) + v;
        }
      }
    }
    value.daily = daily;
    for (const key of ['words', 'dictations', 'audio_seconds']) value[key] = num(usage[key]) + num(stats[key]);
  }
  combinedCache = { usage, stats, value };
  return value;
}

function dayStats(date) {
  const daily = allUsage().daily || {};
  return daily[dayKey(date)] || null;
}

function wordsOn(date) {
  const d = dayStats(date);
  return d ? num(d.words) : 0;
}

// ---- Streak, week, archetype ----

function streakDays(now) {
  const day = new Date((now || new Date()).getTime());
  if (wordsOn(day) <= 0) day.setDate(day.getDate() - 1);
  let count = 0;
  while (wordsOn(day) > 0) {
    count++;
    day.setDate(day.getDate() - 1);
  }
  return count;
}

function sumOver(days, key) {
  return days.reduce((s, d) => {
    const stats = dayStats(d);
    return s + (stats ? num(stats[key]) : 0);
  }, 0);
}

function weekSummary(now) {
  const at = now || new Date();
  const days = lastDays(7, at);
  const words = sumOver(days, 'words');
  const minutes = sumOver(days, 'seconds') / 60;
  return {
    words,
    minutes,
    speed: minutes > 0.1 ? Math.round(words / minutes) : 0,
    saved: Math.max(0, Math.round(words / TYPING_WPM - minutes)),
    streak: streakDays(at),
  };
}

const TRAITS = [
  { name: 'Night Owl', holds: (w) => w.words >= 150 && w.night / w.words >= 0.4, line: () => 'Most of your words came after 10 pm.' },
  { name: 'Early Bird', holds: (w) => w.words >= 150 && w.early / w.words >= 0.3, line: () => 'You got a head start before 8 am.' },
  { name: 'The Editor', holds: (w) => w.commands >= 10 && w.commands / w.dictations >= 0.2, line: () => 'You reshape text with Command Mode.' },
  { name: 'Daily Ritual', holds: (w) => w.streak >= 7, line: (w) => t('{0} days in a row.').replace('{0}', w.streak) },
  { name: 'Speed Talker', holds: (w) => w.speed >= 150, line: (w) => t('{0} words a minute.').replace('{0}', w.speed) },
  { name: 'Long Hauler', holds: (w) => w.dictations >= 5 && w.words / w.dictations >= 60, line: () => 'Your dictations run long and thorough.' },
  { name: 'One-Liner', holds: (w) => w.dictations >= 10 && w.words / w.dictations <= 12, line: () => 'Short, sharp, sent.' },
];

// This week's archetype: {key, name, line, trait, mix}, or null below the
// minimum of words.
function weekArchetype(now) {
  const at = now || new Date();
  const days = lastDays(7, at);
  const mix = new Map();
  const add = (kind, words) => mix.set(kind, (mix.get(kind) || 0) + words);
  for (const day of days) {
    const stats = dayStats(day);
    for (const [kind, words] of Object.entries((stats && stats.kinds) || {})) add(kind, num(words));
  }
  const meeting = Math.round((sumOver(days, 'meeting_seconds') / 60) * MEETING_MINUTE_WORDS);
  const thinking = Math.round((sumOver(days, 'thinking_seconds') / 60) * THINKING_MINUTE_WORDS);
  if (meeting !== 0) add('meeting', meeting);
  if (thinking !== 0) add('thinking', thinking);
  const total = Array.from(mix.values()).reduce((s, v) => s + v, 0);
  if (total < ARCHETYPE_MIN_WORDS) return null;

  const ranked = Array.from(mix.entries())
    .filter(([, words]) => words > 0)
    .sort((a, b) => b[1] - a[1]);
  const [topKind, topWords] = ranked[0];
  const key = topKind === 'other' || topWords / total < TOP_KIND_SHARE || !ARCHETYPES[topKind] ? 'mixed' : topKind;

  const words = sumOver(days, 'words');
  const dictations = sumOver(days, 'dictations');
  const minutes = sumOver(days, 'seconds') / 60;
  const week = {
    words,
    dictations,
    night: sumOver(days, 'night'),
    early: sumOver(days, 'early'),
    commands: sumOver(days, 'commands'),
    speed: minutes > 0.5 ? Math.round(words / minutes) : 0,
    streak: streakDays(at),
  };
  const rule = TRAITS.find((r) => r.holds(week));
  return {
    key,
    name: ARCHETYPES[key].name,
    line: ARCHETYPES[key].line,
    trait: rule ? { name: rule.name, line: rule.line(week) } : null,
    mix: ranked.slice(0, 3).map(([kind, w]) => ({ kind, label: KIND_LABELS[kind] || 'Everything else', share: Math.round((w / total) * 100) })),
  };
}

// ---- Greeting, streak, week ----

function greetingPhrase(hour) {
  if (hour < 5) return 'Up late';
  if (hour < 12) return 'Good morning';
  if (hour < 17) return 'Good afternoon';
  return 'Good evening';
}

function renderGreeting() {
  const phrase = greetingPhrase(new Date().getHours());
  const name = typeof state.settings.display_name === 'string' ? state.settings.display_name.trim() : '';
  $('#greeting').textContent = name ? t(phrase + ', {0}').replace('{0}', name) : phrase;
}

function renderStreak() {
  const days = streakDays(new Date());
  const badge = $('#streak');
  badge.hidden = days < 2;
  $('#streak-days').textContent = String(days);
}

$('.week-figure').replaceChildren(...aroundFigure('{0} words', $('#week-words')));

function renderWeek() {
  const now = new Date();
  const sum = (end) => lastDays(7, end).reduce((s, d) => s + wordsOn(d), 0);
  const thisWeek = sum(now);
  const lastWeek = sum(new Date(now.getTime() - WEEK_MS));
  $('#week-words').textContent = groupedWords(thisWeek);
  const line = $('#week-change');
  line.className = 'week-change';
  if (thisWeek === 0) line.textContent = 'Your week starts with your first dictation.';
  else if (lastWeek === 0) line.textContent = 'Your first week. Nice start.';
  else {
    const p = Math.round(((thisWeek - lastWeek) / lastWeek) * 100);
    line.textContent = p >= 0 ? t('↑ {0}% vs last week').replace('{0}', p) : t('↓ {0}% vs last week').replace('{0}', -p);
    line.classList.add(p >= 0 ? 'up' : 'down');
  }
  renderWeekChart(lastDays(7, now), now);
}

// ---- Week chart ----

const CHART_W = 300;
const CHART_H = 132;
const CHART_BASE = CHART_H - 24;
const CHART_TOP = 18;
const BAR_W = 22;
const BAR_MAX = CHART_BASE - CHART_TOP;

function svg(tag, attrs) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
  return node;
}

// A bar with rounded top corners and square feet.
function barPath(x, height) {
  const r = Math.min(4, height, BAR_W / 2);
  const top = CHART_BASE - height;
  return (
    `M${x} ${CHART_BASE}V${top + r}Q${x} ${top} ${x + r} ${top}` +
    `H${x + BAR_W - r}Q${x + BAR_W} ${top} ${x + BAR_W} ${top + r}V${CHART_BASE}Z`
  );
}

const peakLabel = (v) => (v >= 1000 ? oneDecimal(v / 1000) + 'k' : String(v));

function renderWeekChart(days, now) {
  const values = days.map(wordsOn);
  const scale = Math.max(1, ...values);
  const peak = values.indexOf(Math.max(...values));
  const col = CHART_W / 7;
  const today = dayKey(now);
  const chart = svg('svg', { viewBox: `0 0 ${CHART_W} ${CHART_H}`, class: 'week-chart', role: 'img', 'aria-label': t('Words dictated per day, last 7 days') });
  chart.append(svg('line', { x1: 0, x2: CHART_W, y1: CHART_BASE, y2: CHART_BASE, class: 'baseline' }));
  const tip = el('div', { className: 'chart-tip', hidden: true });
  const rows = [];
  days.forEach((day, i) => {
    const v = values[i];
    const x = i * col + (col - BAR_W) / 2;
    const long = day.toLocaleDateString(undefined, { weekday: 'long' });
    const label = long + ': ' + t('{0} words').replace('{0}', groupedWords(v));
    const g = svg('g', { class: 'day', tabindex: 0, 'aria-label': label });
    if (v > 0) {
      const h = Math.max(3, (v / scale) * BAR_MAX);
      g.append(svg('path', { d: barPath(x, h), class: 'wbar' }));
      if (i === peak) {
        const value = svg('text', { x: x + BAR_W / 2, y: CHART_BASE - h - 6, class: 'peak', 'text-anchor': 'middle' });
        value.textContent = peakLabel(v);
        g.append(value);
      }
    } else {
      g.append(svg('rect', { x, y: CHART_BASE - 2, width: BAR_W, height: 2, rx: 1, class: 'wbar stub' }));
    }
    const name = svg('text', { x: x + BAR_W / 2, y: CHART_H - 6, class: dayKey(day) === today ? 'weekday today' : 'weekday', 'text-anchor': 'middle' });
    name.textContent = day.toLocaleDateString(undefined, { weekday: 'narrow' });
    g.append(name);
    g.append(svg('rect', { x: i * col, y: 0, width: col, height: CHART_H, class: 'hit' }));
    const show = () => {
      tip.textContent = label;
      tip.hidden = false;
      tip.style.left = ((i * col + col / 2) / CHART_W) * 100 + '%';
      g.classList.add('lit');
    };
    const hide = () => {
      tip.hidden = true;
      g.classList.remove('lit');
    };
    g.addEventListener('mouseenter', show);
    g.addEventListener('focus', show);
    g.addEventListener('mouseleave', hide);
    g.addEventListener('blur', hide);
    chart.append(g);
    rows.push(el('tr', {}, el('td', { text: long }), el('td', { text: t('{0} words').replace('{0}', groupedWords(v)) })));
  });
  const table = el('table', { className: 'visually-hidden' }, el('tbody', {}, rows));
  $('#week-chart').replaceChildren(chart, tip, table);
}

// ---- Archetype ----

const RIBBON_SIZES = [7.5, 7, 6.5, 6, 5.5];
const RIBBON_WIDTH = 80;
let ribbonCanvas = null;

// The largest font size at which the ribbon text fits, letter spacing included.
function ribbonFontSize(text) {
  ribbonCanvas = ribbonCanvas || document.createElement('canvas');
  const ctx = ribbonCanvas.getContext('2d');
  for (const size of RIBBON_SIZES) {
    ctx.font = `700 ${size}px "Segoe UI Variable Text", "Segoe UI", sans-serif`;
    if (ctx.measureText(text).width + text.length * size * 0.06 <= RIBBON_WIDTH) return size;
  }
  return 5;
}

function renderArchetype() {
  const root = $('#archetype');
  const a = weekArchetype(new Date());
  if (!a) {
    root.replaceChildren(el('p', { className: 'muted', text: 'Your style shows up after a few more dictations.' }));
    return;
  }
  const ribbonText = t(a.name).toUpperCase();
  const ribbon = el('span', { className: 'ribbon', text: ribbonText, translate: false });
  ribbon.style.fontSize = ribbonFontSize(ribbonText) + 'px';
  const badge = el('div', { className: 'badge' }, el('img', { src: badgeUrl(a.key), width: 104, height: 100, alt: '' }), ribbon);
  const mix = el(
    'div',
    { className: 'mix' },
    el('small', { text: 'Where your words went' }),
    a.mix.map((m) => {
      const bar = el('span', { className: 'mix-fill' });
      bar.style.width = m.share + '%';
      return el('div', { className: 'mix-row' }, el('span', { text: m.label }), el('span', { className: 'mix-bar' }, bar), el('b', { text: m.share + '%' }));
    })
  );
  root.replaceChildren(
    badge,
    el(
      'div',
      { className: 'archetype-text' },
      el('h3', { text: a.name }),
      el('p', { text: a.line }),
      a.trait ? el('p', { className: 'trait' }, el('b', { text: a.trait.name }), ' ', el('span', { text: a.trait.line })) : null,
      mix
    )
  );
}

// ---- Statistics and savings ----

function savingsLine(spent, now) {
  const days = Object.keys(allUsage().daily || {}).sort();
  if (days.length === 0) return 'no subscription';
  const [y, m, d] = days[0].split('-').map(Number);
  const midnight = new Date(y, m - 1, d).getTime();
  const used = ((now || new Date()).getTime() - midnight) / DAY_MS + 1;
  const saved = (SUBSCRIPTION_PER_MONTH * used) / MONTH_DAYS - spent;
  return saved >= 0.5 ? t('{0} less than a $15/mo subscription').replace('{0}', money(saved)) : 'no subscription';
}

function totalSpent() {
  const all = account && account.usage && account.usage.allTime;
  if (all) return num(all.dictation && all.dictation.spent) + num(all.notes && all.notes.spent) + num(all.hosting);
  return num(state.usage.transcribe_cost) + num(state.usage.cleanup_cost);
}

function stat(id, figure, line) {
  $('#' + id + ' b').textContent = figure;
  $('#' + id + ' small').textContent = line;
}

function renderStats() {
  const u = allUsage();
  const words = num(u.words);
  const speaking = num(u.audio_seconds) / 60;
  const saved = Math.max(0, words / TYPING_WPM - speaking);
  const speed = speaking > 0.1 ? Math.round(words / speaking) : 0;
  const next = MILESTONES.find((m) => m > words);
  stat('stat-words', groupedWords(words), next ? t('{0} to {1}').replace('{0}', groupedWords(next - words)).replace('{1}', groupedWords(next)) : 'Legendary.');
  stat('stat-saved', saved >= 60 ? t('{0} hr').replace('{0}', oneDecimal(saved / 60)) : t('{0} min').replace('{0}', Math.round(saved)), 'vs typing at 40 wpm');
  stat(
    'stat-speed',
    speed > 0 ? t('{0} wpm').replace('{0}', speed) : '–',
    speed > 0 ? t('{0}× faster than typing').replace('{0}', oneDecimal(speed / TYPING_WPM)) : 'Dictate to find out'
  );
  const spent = totalSpent();
  stat('stat-spent', money(spent), savingsLine(spent));
  renderGreeting();
  renderStreak();
  renderWeek();
  renderArchetype();
}

// ---- Where your credit went ----

let spendPeriod = 'thisMonth';

function minutesDetail(minutes) {
  const m = num(minutes);
  if (m <= 0) return 'Not used';
  if (m < 1) return 'Under a minute';
  return t('{0} min').replace('{0}', groupedWords(m));
}

function spendAmount(usd) {
  return usd > 0 && usd < 0.01 ? '<$0.01' : money(usd);
}

function renderSpend() {
  renderStats();
  const section = $('#spend');
  const usage = account && account.usage;
  section.hidden = !usage;
  if (!usage) return;
  for (const b of $$('#spend-period button')) b.classList.toggle('active', b.dataset.period === spendPeriod);
  const p = usage[spendPeriod] || {};
  const rows = [
    { label: 'Dictation', spent: num(p.dictation && p.dictation.spent), detail: minutesDetail(p.dictation && p.dictation.minutes) },
    { label: 'Meeting notes', spent: num(p.notes && p.notes.spent), detail: minutesDetail(p.notes && p.notes.minutes) },
  ];
  if (num(p.hosting) > 0) rows.push({ label: 'Meeting hosting', spent: num(p.hosting), detail: 'Monthly' });
  const top = Math.max(0.0001, ...rows.map((r) => r.spent));
  $('#spend-rows').replaceChildren(
    ...rows.map((r) => {
      const fill = el('span', { className: 'spend-fill' });
      fill.style.width = Math.max(2, (r.spent / top) * 100) + '%';
      return el(
        'div',
        { className: 'spend-row' },
        el('div', {}, el('strong', { text: r.label }), el('small', { text: r.detail })),
        el('span', { className: 'spend-bar' }, fill),
        el('b', { text: spendAmount(r.spent) })
      );
    })
  );
}

for (const b of $$('#spend-period button')) {
  b.addEventListener('click', () => {
    spendPeriod = b.dataset.period;
    renderSpend();
  });
}

// ---- Why Pelimo ----

$('#perks').hidden = localStorage.getItem('perks-hidden') === '1';
$('#perks-hide').addEventListener('click', () => {
  localStorage.setItem('perks-hidden', '1');
  $('#perks').hidden = true;
});
$('#perks-languages').addEventListener('click', () => {
  $('.sidebar .nav[data-view="settings"]').click();
  const select = $('#set-language');
  select.scrollIntoView({ block: 'center' });
  select.focus();
});

// ---- Tips ----

let tipIndex = 0;

function showTip() {
  const [title, body] = TIPS[tipIndex];
  $('#tip-title').textContent = title;
  $('#tip-body').textContent = body;
}

function renderTip() {
  tipIndex = new Date().getDate() % TIPS.length;
  showTip();
}

$('#tip-next').addEventListener('click', () => {
  tipIndex = (tipIndex + 1) % TIPS.length;
  showTip();
});

// ---- What's new ----

function renderWhatsNew() {
  const card = $('#whats-new');
  const version = state.version || '';
  const seen = localStorage.getItem('whats-new-seen') || '';
  card.hidden = true;
  if (state.settings.onboarded !== true || seen === '') {
    localStorage.setItem('whats-new-seen', version);
    return;
  }
  const news = WHATS_NEW[version];
  if (!news || seen === version) return;
  card.hidden = false;
  $('#whats-new-title').textContent = t('New in Pelimo {0}').replace('{0}', version);
  const list = $('#whats-new-list');
  const showAll = () => list.replaceChildren(...news.map((n) => el('li', { text: n })));
  list.replaceChildren(...news.slice(0, WHATS_NEW_SHOWN).map((n) => el('li', { text: n })));
  if (news.length > WHATS_NEW_SHOWN) {
    const more = el('button', { className: 'link small', type: 'button', text: t('Show all {0}').replace('{0}', news.length), onclick: showAll });
    list.append(el('li', { className: 'more' }, more));
  }
}

$('#whats-new-ok').addEventListener('click', () => {
  localStorage.setItem('whats-new-seen', state.version || '');
  $('#whats-new').hidden = true;
});

// ---- Accessibility banner (macOS) ----

let accessTimer = null;
let accessWasMissing = false;

async function checkMacAccess() {
  clearTimeout(accessTimer);
  if (!IS_MAC) return;
  const granted = await invoke('accessibility_status').catch(() => true);
  $('#mac-access').hidden = granted === true;
  if (granted === true) {
    if (accessWasMissing) toast('Pelimo is allowed now. Try your shortcut.');
    accessWasMissing = false;
    return;
  }
  accessWasMissing = true;
  accessTimer = setTimeout(checkMacAccess, ACCESS_POLL_MS);
}

$('#mac-access-open').addEventListener('click', () => invoke('open_accessibility').catch(() => {}));

renderers.stats = renderStats;
renderers.spending = renderSpend;
renderers.tip = renderTip;
renderers.whatsNew = renderWhatsNew;
renderers.macAccess = checkMacAccess;
renderers.greeting = renderGreeting;
