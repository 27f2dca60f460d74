// The Settings view's Meetings group: the calendar connections (with the
// iCloud dialog), meeting detection, how long notes are kept, the row that
// connects AI apps to the meetings, and a second Export all.
'use strict';

const CALENDARS = { google: 'Google Calendar', microsoft: 'Outlook calendar', icloud: 'iCloud Calendar' };
// The one help page besides meeting links that calendar_open opens.
const APP_PASSWORD_HELP = 'https://support.apple.com/102654';
const RETENTION_CHOICES = [30, 90, 365];
const DEFAULT_RETENTION_DAYS = 90;

const calendarRows = () => $$('#meetings-group .calendar-row');

// Each row's own caption, as the page ships it, for when it is not connected.
const calendarCaptions = {};
for (const row of calendarRows()) calendarCaptions[row.dataset.provider] = $('.calendar-caption', row).textContent;

async function renderCalendars() {
  let status;
  try {
    status = await invoke('calendar_status');
  } catch {
    return;
  }
  for (const row of calendarRows()) {
    const provider = row.dataset.provider;
    const p = (status && status[provider]) || {};
    row.hidden = p.available !== true;
    const caption = $('.calendar-caption', row);
    const button = $('.calendar-button', row);
    if (p.connected === true) {
      caption.textContent = p.email ? insertValue('Connected as {0}', p.email) : t('Connected');
      button.textContent = 'Disconnect';
      button.onclick = () => disconnectCalendar(provider);
    } else {
      caption.textContent = calendarCaptions[provider];
      button.textContent = 'Connect';
      button.onclick = () => connectCalendar(provider);
    }
  }
}

async function disconnectCalendar(provider) {
  try {
    await invoke('calendar_disconnect', { provider });
  } catch (err) {
    toast(err);
  }
  await renderCalendars();
}

async function connectCalendar(provider) {
  try {
    if (provider === 'icloud') {
      $('#icloud-password').value = '';
      if ((await ask($('#icloud-dialog'))) !== 'go') return;
      await invoke('calendar_connect_icloud', { email: $('#icloud-email').value, password: $('#icloud-password').value });
    } else {
      toast('Finish signing in in your browser');
      await invoke('calendar_connect', { provider });
    }
    toast(insertValue('{0} connected', t(CALENDARS[provider])));
  } catch (err) {
    toast(err);
  } finally {
    await renderCalendars();
  }
}

$('#icloud-help').addEventListener('click', () => {
  invoke('calendar_open', { url: APP_PASSWORD_HELP }).catch(() => {});
});

// ---- Detection and retention ----

function renderMeetingSettings() {
  const s = state.settings;
  $('#meeting-detect').checked = s.meeting_detect !== false;
  const keep = $('#notes-keep');
  const days = Number(s.notes_days);
  keep.value = String(RETENTION_CHOICES.includes(days) ? days : DEFAULT_RETENTION_DAYS);
  const hosted = s.hosting_active === true;
  keep.disabled = hosted;
  keep.title = hosted ? t('Kept for as long as meeting hosting is on') : '';
  renderCalendars();
}

$('#meeting-detect').addEventListener('change', (e) => saveSettings({ meeting_detect: e.target.checked }));
$('#notes-keep').addEventListener('change', (e) => saveSettings({ notes_days: Number(e.target.value) }));
$('#settings-export-all').addEventListener('click', () => callView('exportAll'));

// ---- AI apps over MCP ----

let mcpSnippet = null;

async function renderMcp() {
  let setup;
  try {
    setup = await invoke('mcp_setup');
  } catch {
    return;
  }
  if (!setup) return;
  mcpSnippet = setup.snippet;
  const button = $('#mcp-claude');
  button.hidden = setup.claudeInstalled !== true;
  button.disabled = setup.claudeConnected === true;
  button.textContent = setup.claudeConnected === true ? 'Connected to Claude Desktop' : 'Add to Claude Desktop';
}

$('#mcp-copy').addEventListener('click', async () => {
  if (mcpSnippet === null) {
    try {
      mcpSnippet = (await invoke('mcp_setup')).snippet;
    } catch (err) {
      toast(err);
      return;
    }
  }
  await copyText(mcpSnippet, "Copied. Paste it into your AI app's MCP settings.");
});

$('#mcp-claude').addEventListener('click', async () => {
  try {
    await invoke('mcp_connect_claude');
    toast('Added. Restart Claude Desktop, then ask it about your meetings.');
  } catch (err) {
    toast(err);
  }
  await renderMcp();
});

renderers.meetings = renderMeetingSettings;
renderers.assistant = renderMcp;
