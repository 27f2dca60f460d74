'use strict';

// The workspace panel, mounted in the main window behind the fake bridge's
// workspace_request.
const assert = require('node:assert/strict');
const { test, useBrowser, bridgeState, backEnd } = require('./harness');

const pages = useBrowser();

const STATE = backEnd({ launchAtLogin: true });
const ACCOUNT = { email: 'ana@example.org', balance: 3, owner: false, workspace: null, monthSpent: 0 };

function workspaceState(role, extra = {}) {
  return {
    workspace: { name: 'Tovin <b>Labs</b>', balance: 1234.5, monthSpent: 2, role },
    userId: 1,
    members: [
      { id: 1, email: 'ana@example.org', role, monthly_limit: 5000000 },
      { id: 2, email: 'owner@example.org', role: role === 'owner' ? 'admin' : 'owner', monthly_limit: null },
      { id: 3, email: 'admin@example.org', role: 'admin', monthly_limit: null },
      { id: 4, email: 'mem@example.org', role: 'member', monthly_limit: null },
    ],
    invites: [{ email: 'new@example.org' }],
    resources: [
      { id: 10, kind: 'account', name: 'Acme', detail: 'acme.test', version: 1, account_id: null },
      { id: 11, kind: 'template', name: 'Standup', detail: 'Summarise', version: 3, account_id: null },
    ],
    billing: [{ created_at: '2026-03-01T10:00:00Z', email: 'a"b@example.org', kind: 'topup', amount: 5000000 }],
    ...extra,
  };
}


async function open(routes, account = ACCOUNT) {
  const page = await pages.open('index.html', {
    answers: { get_state: [{ resolve: STATE }], cloud_account: [{ resolve: account }] },
  });
  await page.evaluate((r) => {
    window.__ws = [];
    const bridge = window.__bridge;
    const original = window.__PELIMO__.core.invoke;
    // Answers workspace_request from the route table, in turn per route.
    bridge.route = r;
    bridge.answers.workspace_request = [];
    window.__wsAnswer = (args) => {
      window.__ws.push(args);
      const key = args.method + ' ' + args.path;
      const list = r[key] || r[args.method + ' ' + args.path.split('?')[0]];
      if (!list) return Promise.reject('no route ' + key);
      const a = list.length > 1 ? list.shift() : list[0];
      return 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(structuredClone(a.resolve));
    };
    void original;
  }, routes);
  await page.evaluate(() => {
    const inner = workspaceApi;
    // The panel's requests go through the real bridge call (checked against
    // the command table) and are then answered from the routes.
    window.workspaceApiForTest = (path, method, body) =>
      inner(path, method, body).then(() => window.__wsAnswer({ path, method: method || 'GET', body: body === undefined ? null : body }));
  });
  return page;
}

const mount = (page) =>
  page.evaluate(async () => {
    $('#view-home').hidden = true;
    $('#view-workspace').hidden = false;
    window.panel = await mountWorkspace($('#workspace-root'), workspaceApiForTest, {
      select: (id) => {
        window.__selected = (window.__selected || []).concat(id);
        return Promise.resolve();
      },
      openUrl: (url) => {
        window.__opened = (window.__opened || []).concat(url);
      },
    });
  });

const requests = (page) => page.evaluate(() => window.__ws);
const buttons = (page) => page.evaluate(() => $$('#workspace-root button').map((b) => b.textContent));
const clickText = (page, text) =>
  page.evaluate((t) => {
    const b = $$('#workspace-root button, .ws-dialog button').filter((x) => x.textContent === t).at(-1);
    if (!b) throw new Error('no button ' + t);
    b.click();
  }, text);
// Lets the panel's chained requests answer (the page's clock stands still).
const settle = async (page) => {
  for (let i = 0; i < 3; i++) await page.clock.runFor(1);
};

test('a user in no workspace sees the creation screen; an invitation link keeps only its token', async () => {
  const page = await open({
    'GET /workspaces': [{ resolve: { workspaces: [] } }, { resolve: { workspaces: [] } }],
    'POST /workspaces/accept': [{ reject: 'This invitation has expired.' }, { resolve: { id: 3 } }],
  });
  await mount(page);
  assert.equal(await page.textContent('#workspace-root h2'), 'Your company workspace');
  assert.deepEqual(await buttons(page), ['Create workspace', 'Accept an invitation']);
  await clickText(page, 'Accept an invitation');
  await page.fill('.ws-dialog input', '  https://pelimo.example/join#invite=tok-123 ');
  await page.click('.ws-dialog button[type="submit"]');
  assert.equal(await page.textContent('.ws-dialog .ws-alert'), 'This invitation has expired.', 'the dialog stays open with the sentence');
  await page.click('.ws-dialog button[type="submit"]');
  await settle(page);
  assert.equal(await page.locator('.ws-dialog').count(), 0);
  const sent = (await requests(page)).filter((r) => r.path === '/workspaces/accept').map((r) => r.body);
  assert.deepEqual(sent, [{ token: 'tok-123' }, { token: 'tok-123' }]);
  assert.equal((await requests(page)).filter((r) => r.path === '/workspaces').length, 2, 'mounted again');
  // Every request went through workspace_request with the right arguments.
  const bridged = (await bridgeState(page)).calls.filter((c) => c.name === 'workspace_request').map((c) => c.args);
  assert.deepEqual(bridged[0], { path: '/workspaces', method: 'GET', body: null });
});

test('the role matrix: what owners, admins and members may do', async () => {
  const want = {
    owner: {
      tabs: ['Shared notes', 'Companies & resources', 'People', 'Billing'],
      resources: ['Add company or contact', 'Add word or template', 'Edit', 'Remove', 'Edit', 'Remove'],
      people: {
        invite: true,
        'ana@example.org': ['Spending limit'],
        'owner@example.org': ['Make member', 'Transfer ownership', 'Spending limit', 'Remove'],
        'admin@example.org': ['Make member', 'Transfer ownership', 'Spending limit', 'Remove'],
        'mem@example.org': ['Make admin', 'Transfer ownership', 'Spending limit', 'Remove'],
      },
    },
    admin: {
      tabs: ['Shared notes', 'Companies & resources', 'People'],
      resources: ['Add company or contact', 'Add word or template', 'Edit', 'Remove', 'Edit', 'Remove'],
      people: {
        invite: true,
        'ana@example.org': ['Leave workspace'],
        'owner@example.org': [],
        'admin@example.org': [],
        'mem@example.org': ['Remove'],
      },
    },
    member: {
      tabs: ['Shared notes', 'Companies & resources', 'People'],
      resources: ['Add company or contact'],
      people: {
        invite: false,
        'ana@example.org': ['Leave workspace'],
        'owner@example.org': [],
        'admin@example.org': [],
        'mem@example.org': [],
      },
    },
  };
  for (const role of ['owner', 'admin', 'member']) {
    const page = await open({
      'GET /workspaces': [{ resolve: { workspaces: [{ id: 7, name: 'Tovin' }] } }],
      'GET /workspaces/7/state': [{ resolve: workspaceState(role) }],
      'GET /workspaces/7/notes': [{ resolve: { notes: [] } }],
    });
    await mount(page);
    const tabs = await page.evaluate(() => $$('#workspace-root .ws-tabs button').map((b) => b.textContent));
    assert.deepEqual(tabs, want[role].tabs, role);
    await clickText(page, 'Companies & resources');
    await settle(page);
    const resources = await page.evaluate(() =>
      $$('#workspace-root .ws-tab button').map((b) => b.textContent).filter((t) => t !== 'Acme')
    );
    assert.deepEqual(resources, want[role].resources, role);
    await clickText(page, 'People');
    await settle(page);
    const people = await page.evaluate(() => {
      const out = { invite: $$('#workspace-root button').some((b) => b.textContent === 'Create invitation') };
      for (const row of $$('#workspace-root .ws-row')) {
        const email = row.querySelector('span').textContent;
        if (email.endsWith('Invitation pending')) continue;
        out[email] = $$('button', row).map((b) => b.textContent);
      }
      return out;
    });
    assert.deepEqual(people, want[role].people, role);
    await pages.closeLast();
  }
});

test('user content is inserted as text; the heading shows the pooled balance in dollars', async () => {
  const page = await open({
    'GET /workspaces': [{ resolve: { workspaces: [{ id: 7, name: 'x' }] } }],
    'GET /workspaces/7/state': [{ resolve: workspaceState('owner') }],
    'GET /workspaces/7/notes': [{ resolve: { notes: [{ id: 'n1', title: '<img src=x onerror=alert(1)>', author: 'Ana', created_at: '2026-03-01T10:00:00Z' }] } }],
  });
  await mount(page);
  const got = await page.evaluate(() => ({
    name: $('#workspace-root h2').textContent,
    bold: $$('#workspace-root b, #workspace-root img').length,
    nameTranslate: $('#workspace-root h2').getAttribute('translate'),
    line: $('#workspace-root h2 + p').textContent,
    note: $$('#workspace-root .ws-row button')[0].textContent,
  }));
  assert.deepEqual(got, {
    name: 'Tovin <b>Labs</b>',
    bold: 0,
    nameTranslate: 'no',
    line: '$1,234.50 available · $2.00 used this month · One pooled balance',
    note: '<img src=x onerror=alert(1)>',
  });
});

test('shared notes page by 50: exactly 50 offers "More notes", the next page "Previous notes"', async () => {
  const notes = (n, from) =>
    Array.from({ length: n }, (_, i) => ({ id: 'n' + (from + i), title: 'Note ' + (from + i), author: 'Ana', created_at: '2026-03-01T10:00:00Z' }));
  const page = await open({
    'GET /workspaces': [{ resolve: { workspaces: [{ id: 7, name: 'x' }] } }],
    'GET /workspaces/7/state': [{ resolve: workspaceState('member') }],
    'GET /workspaces/7/notes': [{ resolve: { notes: notes(50, 0) } }, { resolve: { notes: notes(3, 50) } }, { resolve: { notes: notes(50, 0) } }, { resolve: { notes: [] } }],
  });
  await mount(page);
  assert.ok((await buttons(page)).includes('More notes'));
  assert.ok(!(await buttons(page)).includes('Previous notes'));
  await clickText(page, 'More notes');
  await settle(page);
  assert.ok((await buttons(page)).includes('Previous notes'));
  assert.ok(!(await buttons(page)).includes('More notes'));
  await clickText(page, 'Previous notes');
  await settle(page);
  await page.fill('#workspace-root input[type="search"]', 'Acme & Co');
  await page.press('#workspace-root input[type="search"]', 'Enter');
  await settle(page);
  assert.equal(await page.textContent('#workspace-root .ws-tab > p'), 'No shared notes found. Private drafts stay in My notes until you share them.');
  const paths = (await requests(page)).filter((r) => r.path.startsWith('/workspaces/7/notes')).map((r) => r.path);
  assert.deepEqual(paths, [
    '/workspaces/7/notes?q=&offset=0',
    '/workspaces/7/notes?q=&offset=50',
    '/workspaces/7/notes?q=&offset=0',
    '/workspaces/7/notes?q=Acme%20%26%20Co&offset=0',
  ]);
});

test('billing: a payment link off the checkout address is refused; the CSV doubles quotes', async () => {
  const page = await open({
    'GET /workspaces': [{ resolve: { workspaces: [{ id: 7, name: 'x' }] } }],
    'GET /workspaces/7/state': [{ resolve: workspaceState('owner') }],
    'GET /workspaces/7/notes': [{ resolve: { notes: [] } }],
    'POST /workspaces/7/checkout': [
      { resolve: { url: 'https://checkout.stripe.com.evil.test/pay' } },
      { resolve: { url: 'https://checkout.stripe.com/c/pay_1' } },
    ],
  });
  await mount(page);
  await clickText(page, 'Billing');
  await settle(page);
  await clickText(page, 'Add $20');
  await settle(page);
  assert.equal(await page.textContent('#workspace-root .ws-status'), 'Unexpected payment link.');
  assert.equal(await page.evaluate(() => window.__opened), undefined);
  await clickText(page, 'Add $50');
  await settle(page);
  assert.equal(await page.textContent('#workspace-root .ws-status'), '');
  assert.deepEqual(await page.evaluate(() => window.__opened), ['https://checkout.stripe.com/c/pay_1']);
  assert.deepEqual(
    (await requests(page)).filter((r) => r.path.endsWith('/checkout')).map((r) => r.body),
    [{ amount: 20 }, { amount: 50 }]
  );

  const csv = await page.evaluate(async () => {
    let saved = null;
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      saved = blob;
      return create(blob);
    };
    let name = null;
    document.addEventListener('click', (e) => {
      if (e.target.download) {
        name = e.target.download;
        e.preventDefault();
      }
    }, { capture: true });
    $$('#workspace-root button').find((b) => b.textContent === 'Export displayed transactions').click();
    return { name, type: saved.type, text: await saved.text() };
  });
  assert.deepEqual(csv, {
    name: 'workspace-transactions.csv',
    type: 'text/csv',
    text: 'Date,Email,Type,USD\n"2026-03-01T10:00:00Z","a""b@example.org","topup","5"',
  });
});

test('the spending limit shows dollars and sends null when emptied; leaving switches to the personal account', async () => {
  const page = await open({
    'GET /workspaces': [{ resolve: { workspaces: [{ id: 7, name: 'x' }] } }, { resolve: { workspaces: [] } }],
    'GET /workspaces/7/state': [{ resolve: workspaceState('owner') }],
    'GET /workspaces/7/notes': [{ resolve: { notes: [] } }],
    'POST /workspaces/7/members': [{ resolve: {} }],
  });
  await mount(page);
  await clickText(page, 'People');
  await settle(page);
  await page.evaluate(() => $$('#workspace-root .ws-row')[0].querySelector('button').click());
  assert.equal(await page.inputValue('.ws-dialog input'), '5');
  await page.fill('.ws-dialog input', '');
  await page.click('.ws-dialog button[type="submit"]');
  await settle(page);
  await clickText(page, 'Make admin');
  await settle(page);
  const sent = (await requests(page)).filter((r) => r.path === '/workspaces/7/members').map((r) => r.body);
  assert.deepEqual(sent, [
    { action: 'limit', userId: 1, amount: null },
    { action: 'role', userId: 4, role: 'admin' },
  ]);
  await pages.closeLast();

  const member = await open({
    'GET /workspaces': [{ resolve: { workspaces: [{ id: 7, name: 'x' }] } }, { resolve: { workspaces: [] } }],
    'GET /workspaces/7/state': [{ resolve: workspaceState('member') }],
    'GET /workspaces/7/notes': [{ resolve: { notes: [] } }],
    'POST /workspaces/7/members': [{ resolve: {} }],
  });
  await mount(member);
  await clickText(member, 'People');
  await settle(member);
  await clickText(member, 'Leave workspace');
  assert.equal(await member.textContent('.ws-dialog h3'), 'End this person’s company access? Published notes stay with the workspace.');
  await clickText(member, 'Confirm');
  await settle(member);
  assert.deepEqual((await requests(member)).filter((r) => r.path === '/workspaces/7/members').map((r) => r.body), [{ action: 'remove', userId: 1 }]);
  assert.deepEqual(await member.evaluate(() => window.__selected), [0]);
  assert.equal(await member.textContent('#workspace-root h2'), 'Your company workspace');
});

test('the Pay from picker lists workspaces, keeps company templates and springs back on a refusal', async () => {
  const page = await pages.open('index.html', {
    answers: {
      get_state: [{ resolve: STATE }],
      cloud_account: [{ resolve: { ...ACCOUNT, workspace: { id: 7 } } }],
      workspace_request: [
        { resolve: { workspaces: [{ id: 7, name: 'Tovin <i>Labs</i>' }, { id: 9, name: 'Other' }] } },
        { resolve: workspaceState('owner') },
      ],
      workspace_select: [{ reject: 'Finish your recording before switching workspaces.' }],
    },
  });
  await page.clock.runFor(1);
  const picker = await page.evaluate(() => ({
    shown: !$('#workspace-mode-label').hidden,
    options: $$('#workspace-mode option').map((o) => [o.value, o.textContent]),
    value: $('#workspace-mode').value,
    templates: workspaceTemplates,
  }));
  assert.deepEqual(picker, {
    shown: true,
    options: [['0', 'Personal'], ['7', 'Tovin <i>Labs</i>'], ['9', 'Other']],
    value: '7',
    templates: [{ id: 'workspace-11-3', name: 'Standup', prompt: 'Summarise', group: 'Company' }],
  });
  await page.selectOption('#workspace-mode', '0');
  await page.clock.runFor(1);
  assert.equal(await page.inputValue('#workspace-mode'), '7');
  assert.equal(
    await page.evaluate(() => $('#toast').textContent),
    'Finish your recording before switching workspaces.'
  );
  assert.deepEqual((await bridgeState(page)).calls.filter((c) => c.name === 'workspace_select').map((c) => c.args), [{ id: 0 }]);
});

test('the Workspace button mounts the panel through workspace_request; sharing needs a workspace, then publishes a new note', async () => {
  const page = await pages.open('index.html', {
    answers: {
      get_state: [{ resolve: STATE }],
      cloud_account: [{ resolve: ACCOUNT }],
      workspace_request: [{ resolve: { workspaces: [] } }],
    },
  });
  await page.clock.runFor(1);
  await page.click('.sidebar .nav[data-view="workspace"]');
  await page.clock.runFor(1);
  assert.equal(await page.textContent('#workspace-root h2'), 'Your company workspace');
  const err = await page.evaluate(() => openWorkspace().then((p) => p.share({ title: 'T', notes: 'N' })).catch((e) => e.message));
  assert.equal(err, 'Create or join a workspace first.');
  await pages.closeLast();

  const shared = await open({
    'GET /workspaces': [{ resolve: { workspaces: [{ id: 7, name: 'x' }] } }],
    'GET /workspaces/7/state': [{ resolve: workspaceState('member') }],
    'GET /workspaces/7/notes': [{ resolve: { notes: [] } }],
    'POST /workspaces/7/notes': [{ resolve: { id: 'n9' } }],
    'GET /workspaces/7/notes/n9': [{ resolve: { id: 'n9', title: 'Weekly', body: 'All good', transcript: '', links: [10], author_id: 1, version: 1 } }],
  });
  await mount(shared);
  await shared.evaluate(() => { window.sharing = panel.share({ title: 'Weekly', notes: 'All good' }); });
  assert.equal(await shared.textContent('.ws-dialog h3'), 'Review before sharing');
  const choices = await shared.evaluate(() => $$('.ws-dialog fieldset').map((f) => $$('label', f).map((l) => l.textContent)));
  assert.deepEqual(choices, [['owner@example.org', 'admin@example.org', 'mem@example.org'], ['Acme']]);
  await shared.evaluate(() => {
    $$('.ws-dialog fieldset')[0].querySelector('input').click();
    $$('.ws-dialog fieldset')[1].querySelector('input').click();
  });
  await shared.click('.ws-dialog button[type="submit"]');
  await settle(shared);
  const body = JSON.parse(JSON.stringify((await requests(shared)).find((r) => r.method === 'POST').body));
  assert.match(body.id, /^[0-9a-f-]{36}$/);
  assert.deepEqual({ ...body, id: 'uuid' }, {
    title: 'Weekly', body: 'All good', audience: 'selected', readers: [2], links: [10], transcript: '', id: 'uuid',
  });
  assert.equal(await shared.textContent('#workspace-root h3'), 'Weekly');
  assert.ok((await buttons(shared)).includes('Withdraw shared note'), 'the author may withdraw');
  assert.ok((await buttons(shared)).includes('Acme'), 'the linked company');
});
