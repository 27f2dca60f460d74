// The top of the Notes page: the meeting-hosting bar with its sync, the
// "Coming up" calendar meetings, and notes started from a meeting prompt
// accepted in the pill. The Notes page draws these through views.renderHosting
// and views.renderUpcoming; notes are started with its startNotes hook.
'use strict';

// The last hosting status read (null before any or after a failure); the
// export of all notes reads it too.
let hosting = null;
// A sync runs once per page load and once more after each hosting action.
let hostingSynced = false;

const UPCOMING_HOURS = 36;
const UPCOMING_SHOWN = 4;
const LIVE_BEFORE_MS = 5 * 60 * 1000;
const ATTENDEES_SHOWN = 3;

const insertValue = (text, value) => t(text).replace('{0}', value);

// The bar's text and button for a status, by the first matching row.
function hostingCopy(h) {
  if (h.status === 'active' && !h.cancelAtPeriodEnd) {
    return {
      bold: 'Meeting hosting is on.',
      plain: insertValue(' Every meeting is kept and synced. Renews {0} for $5 from your credit.', shortDate(h.periodEnd)),
      button: 'Cancel hosting',
      act: () => hostingAction('cancel'),
    };
  }
  if (h.status === 'active') {
    return {
      bold: insertValue('Hosting ends {0}.', shortDate(h.periodEnd)),
      plain: " You'll then have 30 days to export your meetings.",
      button: 'Keep hosting',
      act: () => hostingAction('resume'),
    };
  }
  if (h.status === 'ended') {
    return {
      bold: 'Hosting has ended.',
      plain: insertValue(' Your hosted meetings are deleted on {0}. Export them before then.', shortDate(h.deleteAfter)),
      button: 'Turn back on',
      act: turnOnHosting,
    };
  }
  return {
    bold: 'Keep every meeting, on every device.',
    plain: ' Meeting hosting is $5 a month from your credit.',
    button: 'Turn on',
    act: turnOnHosting,
  };
}

let hostingGo = null;

async function renderHosting() {
  const bar = $('#hosting-bar');
  hosting = await invoke('hosting_status').catch(() => null);
  if (!hosting || hosting.available !== true) {
    bar.hidden = true;
    return;
  }
  state.settings.hosting_active = hosting.status === 'active';
  const ended = hosting.status === 'ended';
  bar.hidden = false;
  bar.classList.toggle('warn', ended);
  $('#hosting-export').hidden = !ended;
  const copy = hostingCopy(hosting);
  $('#hosting-text').replaceChildren(el('b', { text: copy.bold }), copy.plain);
  const go = $('#hosting-go');
  go.textContent = copy.button;
  go.className = copy.act === turnOnHosting ? 'primary small' : 'ghost small';
  hostingGo = copy.act;
  if (hosting.status !== 'off' && !hostingSynced) {
    hostingSynced = true;
    invoke('notes_sync').catch((err) => console.warn('sync', err));
  }
}

async function turnOnHosting() {
  if ((await ask($('#hosting-dialog'))) !== 'go') return;
  await hostingAction('start');
}

async function hostingAction(action) {
  try {
    hosting = await invoke('hosting_action', { action });
    hostingSynced = false;
    if (action === 'start') toast('Meeting hosting is on');
    else if (action === 'cancel') toast(insertValue('Hosting ends {0}', shortDate(hosting.periodEnd)));
  } catch (err) {
    toast(err);
  }
  await renderHosting();
}

$('#hosting-go').addEventListener('click', () => {
  if (hostingGo) hostingGo();
});
$('#hosting-export').addEventListener('click', () => callView('exportAll'));

// ---- Coming up ----

const upcomingSameDay = (a, b) => a.toDateString() === b.toDateString();

function upcomingTime(start, now, live) {
  if (live) return t('Now');
  const at = new Date(start);
  const time = at.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  if (upcomingSameDay(at, new Date(now))) return time;
  return at.toLocaleDateString(undefined, { weekday: 'short' }) + ' ' + time;
}

function upcomingAttendees(people) {
  const names = (people || []).map((p) => p.name || String(p.email || '').split('@')[0]);
  if (names.length === 0) return t('Just you');
  const shown = names.slice(0, ATTENDEES_SHOWN).join(', ');
  return names.length > ATTENDEES_SHOWN ? shown + ' +' + (names.length - ATTENDEES_SHOWN) : shown;
}

function upcomingCard(event, now) {
  const live = event.start <= now + LIVE_BEFORE_MS && event.end > now;
  const join = event.join_url
    ? el('button', {
        className: 'link small',
        type: 'button',
        text: 'Join',
        onclick: () => invoke('calendar_open', { url: event.join_url }).catch((err) => toast(err)),
      })
    : null;
  const take = el('button', {
    className: live ? 'primary small' : 'ghost small',
    type: 'button',
    text: 'Take notes',
    onclick: () => callView('startNotes', 'meeting', event),
  });
  return el(
    'div',
    { className: live ? 'upcoming-card live' : 'upcoming-card' },
    el('div', { className: 'upcoming-time', text: upcomingTime(event.start, now, live) }),
    el(
      'div',
      { className: 'upcoming-text' },
      el('strong', { text: event.title, translate: false }),
      el('small', { text: upcomingAttendees(event.attendees), translate: false })
    ),
    el('div', { className: 'row-controls' }, join, take)
  );
}

async function renderUpcoming() {
  const section = $('#upcoming');
  const status = await invoke('calendar_status').catch(() => null);
  const connected = !!status && Object.values(status).some((p) => p && p.connected === true);
  if (!connected) {
    section.hidden = true;
    return;
  }
  const answer = await invoke('calendar_upcoming', { hours: UPCOMING_HOURS }).catch(() => []);
  const events = (Array.isArray(answer) ? answer : []).slice(0, UPCOMING_SHOWN);
  if (events.length === 0) {
    section.hidden = true;
    return;
  }
  const now = Date.now();
  $('#upcoming-list').replaceChildren(...events.map((e) => upcomingCard(e, now)));
  section.hidden = false;
}

// ---- Notes synced, and a meeting taken in the pill ----

function notesSynced() {
  if (!$('#view-notes').hidden && $('#note-view').hidden) callView('renderNotesView');
}

// A prompt may have been accepted while the main window did not exist, so
// this runs at load as well as on every "meeting-take".
async function takePendingMeeting() {
  const pending = await invoke('meeting_pending').catch(() => null);
  if (!pending) return;
  $('.sidebar .nav[data-view="notes"]').click();
  await callView('renderNotesView');
  await callView('startNotes', 'meeting', pending.event || undefined);
}

views.renderHosting = renderHosting;
views.renderUpcoming = renderUpcoming;
views.notesSynced = notesSynced;
views.meetingTake = takePendingMeeting;
views.checkPendingMeeting = takePendingMeeting;
