// Note templates: the built-in ones, the workspace's and the user's own, the
// grouped template selects and the dialog that adds an own template.
'use strict';

const GAP_LINE = 'Mark gaps: write "Not discussed." under any section that wasn\'t covered.';

const NOTE_TEMPLATES = [
  ['meeting', 'Meeting notes', 'General', ['Start with attendees and context, organize the rest by topic as it was discussed, and end with next steps.']],
  ['think', 'Think out loud', 'General', ['## The main idea', '## Key points, grouped by theme', '## Questions to explore', '## Next steps']],
  ['meddpicc', 'MEDDPICC', 'Sales', ['## Metrics', '## Economic buyer', '## Decision criteria', '## Decision process', '## Paper process', '## Identified pain', '## Champion', '## Competition', '## Risks', '## Next steps (owner, date)', GAP_LINE]],
  ['discovery', 'Discovery call', 'Sales', ['## Company and their role', '## Current situation', '## Pain points and their impact', '## Goals', '## Current tools', '## Budget and timeline', '## Decision makers', '## Objections', '## Next steps', GAP_LINE]],
  ['deal', 'Deal review', 'Sales', ['## Deal summary', '## Stage and close date', '## Stakeholders', '## Risks and blockers', '## What we need', '## Next steps (owner, date)']],
  ['roadmap', 'Roadmap review', 'Product', ['## Priorities discussed', '## Decisions', '## Trade-offs', '## Open questions', '## Action items (owner)']],
  ['prd', 'PRD kickoff', 'Product', ['## Problem', "## Who it's for", '## Goals and success metrics', '## In scope', '## Out of scope', '## Requirements', '## Risks and open questions', '## Next steps']],
  ['interview', 'User interview', 'Product', ['## About the participant', '## Context', '## Goals', '## Pain points (with short quotes)', '## Workarounds', '## Requests', '## Surprises', '## Follow-ups']],
  ['one-on-one', '1:1', 'Team', ['## Updates', '## Wins', '## Challenges', '## Feedback (both ways)', '## Growth', '## Action items (owner)']],
  ['standup', 'Standup', 'Team', ['For each person, as a ## heading with their name if said: Yesterday, Today, Blockers.', '## Blockers needing help']],
  ['retro', 'Retro', 'Team', ['## What went well', "## What didn't", '## Ideas', '## Action items (owner)']],
  ['scorecard', 'Interview scorecard', 'Recruiting', ['## Candidate and role', '## Competencies (each with evidence and a 1–4 rating only if the interviewer gave one)', '## Strengths', '## Concerns', '## Recommendation (only if stated)']],
].map(([id, name, group, lines]) => ({ id, name, group, prompt: lines.join('\n') }));

// Groups whose names are the user's or the workspace's, not ours.
const OWN_GROUPS = ['Yours', 'Company'];

function ownTemplates() {
  try {
    const list = JSON.parse(localStorage.getItem('note-templates') || '[]');
    return Array.isArray(list) ? list.map((t) => ({ id: t.id, name: t.name, prompt: t.prompt, group: 'Yours' })) : [];
  } catch {
    return [];
  }
}

function allTemplates() {
  return [...NOTE_TEMPLATES, ...workspaceTemplates, ...ownTemplates()];
}

function templateById(id) {
  return allTemplates().find((t) => t.id === id) || NOTE_TEMPLATES[0];
}

// What the back end receives: never the group.
const templateArg = (t) => ({ id: t.id, name: t.name, prompt: t.prompt });

const chosenTemplateId = () => localStorage.getItem('note-template') || 'meeting';

function fillTemplateSelect(select, selected) {
  const templates = allTemplates();
  const groups = new Map();
  for (const t of templates) {
    if (!groups.has(t.group)) groups.set(t.group, []);
    groups.get(t.group).push(t);
  }
  const nodes = [];
  for (const [group, list] of groups) {
    const own = OWN_GROUPS.includes(group);
    const box = el('optgroup', { label: group });
    for (const t of list) box.append(el('option', { value: t.id, text: t.name, translate: !own }));
    if (own) box.translate = false;
    nodes.push(box);
  }
  select.replaceChildren(...nodes);
  if (templates.some((t) => t.id === selected)) select.value = selected;
  else select.selectedIndex = 0;
}

async function makeOwnTemplate() {
  const dialog = $('#template-dialog');
  $('#template-name').value = '';
  $('#template-prompt').value = '';
  if ((await ask(dialog)) !== 'save') return;
  const name = $('#template-name').value.trim();
  const prompt = $('#template-prompt').value.trim();
  if (name === '' || prompt === '') {
    toast('Give it a name and some sections');
    return;
  }
  const own = ownTemplates().map(templateArg);
  const template = { id: 'custom-' + Date.now(), name, prompt };
  own.push(template);
  localStorage.setItem('note-templates', JSON.stringify(own));
  localStorage.setItem('note-template', template.id);
  await renderNotesView();
}

$('#custom-template').addEventListener('click', makeOwnTemplate);
