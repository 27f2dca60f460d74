// The official MCP client connects to the server over standard input and
// output, lists the four tools and calls each one against the fixture notes.
// PELIMO_MCP_PROGRAM names the executable to start (CTest sets it).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.PELIMO_MCP_PROGRAM;
assert.ok(program, 'PELIMO_MCP_PROGRAM must name the program to test');

const fixture = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'data');
let home;
let client;
let stderr = '';

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'pelimo-sdk-'));
  const data = join(home, 'data');
  cpSync(fixture, data, { recursive: true });
  const transport = new StdioClientTransport({
    command: program,
    args: ['--mcp', '--data', data],
    env: { HOME: home, TZ: 'Europe/Berlin' },
    stderr: 'pipe',
  });
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  client = new Client({ name: 'pelimo-sdk-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  rmSync(home, { recursive: true, force: true });
});

// The structured data of a tool result, which its text restates.
function data(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

test('the server introduces itself', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'pelimo', title: 'Pelimo meetings', version: '0.2.24' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.match(client.getInstructions(), /Search first, then get_meeting for details\./);
});

test('four read-only tools are listed', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['search_meetings', 'list_meetings', 'get_meeting', 'list_action_items']);
  for (const t of tools) {
    assert.equal(t.annotations.readOnlyHint, true);
    assert.equal(t.inputSchema.type, 'object');
  }
  assert.deepEqual(tools[0].inputSchema.required, ['query']);
  assert.deepEqual(tools[2].inputSchema.required, ['id']);
});

test('list_meetings lists the visible notes newest first', async () => {
  const { meetings } = data(await client.callTool({ name: 'list_meetings', arguments: {} }));
  assert.deepEqual(meetings.map((m) => [m.id, m.date, m.minutes]), [
    ['1717581600000', '2024-06-05 12:00', 0],
    ['1717408800000', '2024-06-03 12:00', 31],
  ]);
});

test('search_meetings needs every word and gives excerpts', async () => {
  const { meetings } = data(await client.callTool({ name: 'search_meetings', arguments: { query: 'ACME report' } }));
  assert.equal(meetings.length, 1);
  assert.equal(meetings[0].title, 'Acme security review');
  assert.deepEqual(meetings[0].excerpts, [
    'Acme security review',
    'Acme wants a pen test before renewal',
    "Let's start with Acme's security questions.",
  ]);
  const refused = await client.callTool({ name: 'search_meetings', arguments: { query: ' ' } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, 'Give some words to search for.');
});

test('get_meeting gives the notes, questions and transcript', async () => {
  const meeting = data(await client.callTool({
    name: 'get_meeting',
    arguments: { id: '1717408800000', include_transcript: true },
  }));
  assert.equal(meeting.my_notes, 'ask about SOC 2');
  assert.deepEqual(meeting.questions, [{ answer: 'Ana Lima.', question: 'Who gets the report?' }]);
  assert.equal(meeting.transcript.split('\n')[2], '[62:05] Them: Wir brauchen den Bericht bis Freitag.');
  const missing = await client.callTool({ name: 'get_meeting', arguments: { id: '1717495200000' } });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, 'No meeting with that id on this PC.');
});

test('list_action_items collects next steps with their meeting', async () => {
  const { action_items: items } = data(await client.callTool({
    name: 'list_action_items',
    arguments: { since: '2024-06-01' },
  }));
  assert.deepEqual(items.map((i) => [i.meeting, i.item]), [
    ['Pricing thoughts', 'Draft the new price sheet'],
    ['Acme security review', 'Send the SOC 2 report to Ana'],
    ['Acme security review', 'Book the pen test'],
  ]);
});

test('nothing was written to standard error', () => {
  assert.equal(stderr, '');
});
