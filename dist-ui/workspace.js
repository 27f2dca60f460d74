// The company workspace panel. It knows nothing of the desktop: it is handed
// `api(path, method, body)`, which performs one service request, and a few
// optional callbacks, so the same panel can serve other hosts.
//   mountWorkspace(root, api, {select, onResources, openUrl, invite})
//     resolves with {refresh, share} once the first screen is drawn.
'use strict';

(function () {
  const PAGE = 50;
  // The payment provider's checkout address; a link anywhere else is refused.
  const CHECKOUT = 'https://checkout.stripe.com/';
  const USD = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });
  const KINDS = [
    ['account', 'Companies'],
    ['contact', 'Contacts'],
    ['word', 'Shared dictionary'],
    ['template', 'Note templates'],
  ];

  function h(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'text') node.textContent = value;
      else if (key === 'attrs') for (const [a, v] of Object.entries(value)) node.setAttribute(a, v);
      else node[key] = value;
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  // Someone's own words: inserted as text and never translated.
  const own = (tag, text, props) => h(tag, Object.assign({ text: String(text ?? ''), translate: false }, props));
  const dollars = (usd) => USD.format(Number(usd) || 0);
  const fromMillionths = (m) => (Number(m) || 0) / 1000000;
  const day = (value) => new Date(value).toLocaleDateString();
  const message = (err) => (err && err.message ? err.message : String(err));

  // Saves a text as a file in the page; the address is released a second later.
  function download(name, text, type) {
    const url = URL.createObjectURL(new Blob([text], { type: type || 'text/plain' }));
    const link = h('a', { href: url, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  // A random (version 4) UUID; randomUUID exists only in secure contexts.
  function uuid() {
    if (crypto.randomUUID) return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join('-');
  }

  const quote = (value) => '"' + String(value ?? '').replace(/"/g, '""') + '"';

  function billingCsv(lines) {
    const rows = [['Date', 'Email', 'Type', 'USD'].join(',')];
    for (const b of lines) rows.push([b.created_at, b.email, b.kind, fromMillionths(b.amount)].map(quote).join(','));
    return rows.join('\n');
  }

  // The panel's own modal form. Resolves with the on-submit step's result (or
  // the values without one), or null when closed any other way.
  function ask(title, fields, submitLabel, onSubmit) {
    return new Promise((resolve) => {
      const dialog = h('dialog', { className: 'ws-dialog' });
      const form = h('form', { method: 'dialog' });
      const alert = h('p', { className: 'ws-alert', attrs: { role: 'alert' } });
      const controls = [];
      form.append(h('h3', { text: title }));
      for (const f of fields) {
        let control;
        if (f.choices) {
          control = h('fieldset', { className: 'ws-checks' }, h('legend', { text: f.label }));
          for (const c of f.choices) {
            const box = h('input', { type: 'checkbox', value: String(c.id), checked: (f.value || []).includes(c.id) });
            control.append(h('label', {}, box, own('span', c.label)));
          }
          form.append(control);
        } else {
          if (f.options) {
            control = h('select', { name: f.name });
            for (const [value, label] of f.options) control.append(h('option', { value, text: label }));
            const has = f.options.some(([value]) => value === f.value);
            control.value = has ? f.value : f.options[0][0];
          } else if (f.type === 'long') {
            control = h('textarea', { name: f.name, rows: 5, value: f.value ?? '' });
          } else {
            control = h('input', { name: f.name, type: f.type || 'text', value: f.value ?? '' });
          }
          if (f.required) control.required = true;
          if (f.max) control.maxLength = f.max;
          form.append(h('label', {}, h('span', { text: f.label }), control));
        }
        controls.push([f, control]);
      }
      const submit = h('button', { type: 'submit', text: submitLabel || 'Save' });
      const cancel = h('button', { type: 'button', text: 'Cancel' });
      form.append(h('div', { className: 'ws-actions' }, submit, cancel), alert);
      dialog.append(form);
      document.body.append(dialog);

      let settled = false;
      const finish = (value) => {
        if (settled) return;
        settled = true;
        if (dialog.open) dialog.close();
        dialog.remove();
        resolve(value);
      };
      cancel.addEventListener('click', () => finish(null));
      dialog.addEventListener('cancel', (e) => {
        e.preventDefault();
        finish(null);
      });
      form.addEventListener('submit', async (e) => {
        e.preventDefault();
        const values = {};
        for (const [f, control] of controls) {
          values[f.name] = f.choices
            ? Array.from(control.querySelectorAll('input:checked')).map((box) => Number(box.value))
            : control.value;
        }
        alert.textContent = '';
        submit.disabled = true;
        try {
          finish(onSubmit ? await onSubmit(values) : values);
        } catch (err) {
          alert.textContent = message(err);
        } finally {
          submit.disabled = false;
        }
      });
      dialog.showModal();
    });
  }

  const confirmed = async (question) => (await ask(question, [], 'Confirm')) !== null;

  async function mountWorkspace(root, api, options) {
    const opts = options || {};
    let data = null;
    let wid = 0;
    let tab = 'notes';
    let query = '';
    let offset = 0;
    let drawing = 0;

    const status = h('p', { className: 'ws-status', attrs: { role: 'status', 'aria-live': 'polite' } });
    const content = h('div', { className: 'ws-content' });
    root.replaceChildren();
    root.classList.add('ws');
    root.append(status, content);

    // Every button's action: disabled while it runs, failures in the status line.
    function button(label, action, props) {
      const b = h('button', Object.assign({ type: 'button', text: label }, props));
      b.addEventListener('click', async () => {
        b.disabled = true;
        status.textContent = '';
        try {
          await action();
        } catch (err) {
          status.textContent = message(err);
        } finally {
          b.disabled = false;
        }
      });
      return b;
    }

    const base = () => '/workspaces/' + wid;
    const role = () => (data ? data.workspace.role : 'member');
    const isOwner = () => role() === 'owner';
    const isAdmin = () => role() !== 'member';

    async function mount() {
      const list = (await api('/workspaces')).workspaces || [];
      data = null;
      wid = 0;
      content.replaceChildren();
      if (list.length > 0) {
        wid = list[0].id;
        tab = 'notes';
        query = '';
        offset = 0;
        await refresh();
      } else {
        content.append(
          h('h2', { text: 'Your company workspace' }),
          h('p', { text: 'One shared balance, vocabulary and meeting notes for your team.' }),
          button('Create workspace', async () => {
            const created = await ask('Create workspace', [{ name: 'name', label: 'Company name', required: true, max: 100 }], 'Create', (v) =>
              api('/workspaces', 'POST', { name: v.name })
            );
            if (created !== null) await mount();
          })
        );
      }
      content.append(
        button('Accept an invitation', async () => {
          const accepted = await ask(
            'Join your company',
            [{ name: 'token', label: 'Invitation code or link', required: true, value: opts.invite || '' }],
            'Join',
            (v) => {
              let token = v.token.trim();
              const marker = token.indexOf('#invite=');
              if (marker >= 0) token = token.slice(marker + '#invite='.length);
              return api('/workspaces/accept', 'POST', { token });
            }
          );
          if (accepted !== null) {
            opts.invite = undefined;
            await mount();
          }
        })
      );
    }

    async function refresh() {
      if (!wid) return;
      data = await api(base() + '/state');
      if (opts.onResources) opts.onResources(data.resources || []);
      await render();
    }

    async function render(before) {
      const mine = ++drawing;
      if (!data) return;
      const w = data.workspace;
      const parts = [];
      if (before) parts.push(before);
      parts.push(
        own('h2', w.name),
        h('p', { text: dollars(w.balance) + ' available · ' + dollars(w.monthSpent) + ' used this month · One pooled balance' })
      );
      if (opts.select) {
        parts.push(
          h(
            'div',
            { className: 'ws-actions' },
            button('Use company balance', async () => {
              await opts.select(wid);
              await refresh();
            }),
            button('Use personal account', () => opts.select(0))
          )
        );
      }
      const tabs = h('nav', { className: 'ws-tabs', attrs: { 'aria-label': 'Workspace sections' } });
      const names = [
        ['notes', 'Shared notes'],
        ['resources', 'Companies & resources'],
        ['people', 'People'],
      ];
      if (isOwner()) names.push(['billing', 'Billing']);
      for (const [name, label] of names) {
        const b = h('button', { type: 'button', text: label, className: name === tab ? 'current' : '' });
        if (name === tab) b.setAttribute('aria-current', 'page');
        b.addEventListener('click', () => {
          tab = name;
          offset = 0;
          render();
        });
        tabs.append(b);
      }
      parts.push(tabs);
      const body = h('div', { className: 'ws-tab' });
      parts.push(body, button('Refresh workspace', refresh));
      content.replaceChildren(...parts);
      const fill = { notes: notesTab, resources: resourcesTab, people: peopleTab, billing: billingTab }[tab];
      try {
        await fill(body, mine);
      } catch (err) {
        if (mine === drawing) status.textContent = message(err);
      }
    }

    // ---- Shared notes ----

    async function notesTab(body, mine) {
      const search = h('input', { type: 'search', value: query, placeholder: 'Search notes, companies or contacts' });
      search.setAttribute('aria-label', 'Search notes, companies or contacts');
      const form = h('form', { className: 'ws-actions' }, search, h('button', { type: 'submit', text: 'Search' }));
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        query = search.value;
        offset = 0;
        render();
      });
      body.append(form, button('Create shared note', () => editNote({})));
      const page = await api(base() + '/notes?q=' + encodeURIComponent(query) + '&offset=' + offset);
      if (mine !== drawing) return;
      const notes = page.notes || [];
      if (notes.length === 0) {
        body.append(h('p', { text: 'No shared notes found. Private drafts stay in My notes until you share them.' }));
      }
      for (const n of notes) {
        body.append(
          h(
            'div',
            { className: 'ws-row' },
            button(n.title, () => openNote(n.id), { translate: false }),
            own('span', n.author + ' · ' + day(n.created_at))
          )
        );
      }
      const pager = h('div', { className: 'ws-actions' });
      if (offset > 0) {
        pager.append(
          button('Previous notes', () => {
            offset = Math.max(0, offset - PAGE);
            return render();
          })
        );
      }
      if (notes.length === PAGE) {
        pager.append(
          button('More notes', () => {
            offset += PAGE;
            return render();
          })
        );
      }
      body.append(pager);
    }

    function searchFor(name) {
      tab = 'notes';
      query = name;
      offset = 0;
      return render();
    }

    async function openNote(id) {
      const note = await api(base() + '/notes/' + encodeURIComponent(id));
      drawing++;
      const linked = (data.resources || []).filter((r) => (note.links || []).includes(r.id));
      const view = h(
        'div',
        { className: 'ws-note' },
        button('Back to shared notes', () => render()),
        own('h3', note.title),
        own('pre', note.body),
        h('div', { className: 'ws-actions' }, linked.map((r) => button(r.name, () => searchFor(r.name), { translate: false })))
      );
      if (note.transcript) {
        view.append(h('details', {}, h('summary', { text: 'Included transcript' }), own('pre', note.transcript)));
      }
      const actions = h(
        'div',
        { className: 'ws-actions' },
        button('Copy notes', () => navigator.clipboard.writeText(note.body || '')),
        button('Export notes', () => {
          let text = '# ' + note.title + '\n\n' + (note.body || '');
          if (note.transcript) text += '\n\n## Transcript\n\n' + note.transcript;
          download('meeting-notes.md', text, 'text/markdown');
        })
      );
      if (note.author_id === data.userId) {
        actions.append(
          button('Edit shared note', () => editNote(note)),
          button('Withdraw shared note', async () => {
            if (!(await confirmed('Remove this shared copy for everyone? Your private original stays on your PC.'))) return;
            await api(base() + '/notes/' + encodeURIComponent(note.id), 'DELETE');
            await render();
          })
        );
      }
      view.append(actions);
      content.replaceChildren(view);
    }

    async function editNote(note) {
      const existing = note.id !== undefined && note.id !== null && note.version !== undefined;
      const id = note.id ?? uuid();
      const members = (data.members || []).filter((m) => m.id !== data.userId);
      const entries = (data.resources || []).filter((r) => r.kind === 'account' || r.kind === 'contact');
      const published = await ask(
        existing ? 'Edit shared note' : 'Review before sharing',
        [
          { name: 'title', label: 'Title', value: note.title || '', required: true, max: 120 },
          { name: 'body', label: 'Notes to share', type: 'long', value: note.body || '', required: true, max: 100000 },
          {
            name: 'audience',
            label: 'Who can read this?',
            value: note.audience || 'selected',
            options: [
              ['selected', 'Selected people'],
              ['workspace', 'Everyone in this workspace (including future members)'],
            ],
          },
          {
            name: 'readers',
            label: 'People who can read this note (when Selected people is chosen)',
            value: note.readers || [],
            choices: members.map((m) => ({ id: m.id, label: m.email })),
          },
          {
            name: 'links',
            label: 'Related companies and contacts',
            value: note.links || [],
            choices: entries.map((r) => ({ id: r.id, label: r.name })),
          },
          {
            name: 'transcript',
            label: 'Optional transcript to share (leave empty to keep it private)',
            type: 'long',
            value: note.transcript || '',
            max: 200000,
          },
        ],
        'Publish shared copy',
        (v) => api(base() + '/notes', 'POST', Object.assign(v, { id, version: existing ? note.version : undefined }))
      );
      if (published) await openNote(published.id);
    }

    // ---- Companies and resources ----

    async function resourcesTab(body) {
      body.append(
        h('p', {
          text: 'Company and contact names here are visible to everyone in the workspace. Linking a note does not change who can read it.',
        }),
        h(
          'div',
          { className: 'ws-actions' },
          button('Add company or contact', () => editEntry({}, false)),
          isAdmin() ? button('Add word or template', () => editEntry({}, true)) : null
        )
      );
      const entries = data.resources || [];
      for (const [kind, heading] of KINDS) {
        body.append(h('h3', { text: heading }));
        for (const r of entries.filter((e) => e.kind === kind)) {
          const name =
            kind === 'account' || kind === 'contact' ? button(r.name, () => searchFor(r.name), { translate: false }) : own('strong', r.name);
          const row = h('div', { className: 'ws-row' }, name, own('span', r.detail || ''));
          if (isAdmin()) {
            row.append(
              button('Edit', () => editEntry(r, kind === 'word' || kind === 'template')),
              button('Remove', async () => {
                if (!(await confirmed('Remove this entry and its note links? Notes will stay.'))) return;
                await api(base() + '/resources/' + encodeURIComponent(r.id), 'DELETE');
                await refresh();
              })
            );
          }
          body.append(row);
        }
      }
    }

    async function editEntry(entry, shared) {
      const companies = (data.resources || []).filter((r) => r.kind === 'account');
      const kinds = shared
        ? [
            ['word', 'Dictionary word'],
            ['template', 'Note template'],
          ]
        : [
            ['account', 'Company'],
            ['contact', 'Contact'],
          ];
      const saved = await ask(
        'Workspace entry',
        [
          { name: 'kind', label: 'Type', value: entry.kind, options: kinds },
          { name: 'name', label: 'Name', value: entry.name || '', required: true, max: 100 },
          {
            name: 'detail',
            label: shared ? 'Template instructions (leave empty for a word)' : 'Domain, email or short identifying detail (optional)',
            type: 'long',
            value: entry.detail || '',
            max: 4000,
          },
          {
            name: 'account',
            label: 'Related company (for a contact)',
            value: entry.account_id === null || entry.account_id === undefined ? '' : String(entry.account_id),
            options: [['', 'None'], ...companies.map((c) => [String(c.id), c.name])],
          },
        ],
        'Save',
        (v) =>
          api(base() + '/resources', 'POST', {
            kind: v.kind,
            name: v.name,
            detail: v.detail,
            accountId: v.kind === 'contact' && v.account !== '' ? Number(v.account) : null,
            id: entry.id,
            version: entry.version,
          })
      );
      if (saved !== null) await refresh();
    }

    // ---- People ----

    async function peopleTab(body) {
      const members = api.bind(null, base() + '/members', 'POST');
      if (isAdmin()) {
        body.append(
          button('Create invitation', async () => {
            const invite = await ask(
              'Invite a teammate',
              [{ name: 'email', label: 'Their sign-in email', type: 'email', required: true }],
              'Create invitation',
              (v) => api(base() + '/invites', 'POST', { email: v.email })
            );
            if (!invite) return;
            const link = h('input', { type: 'text', readOnly: true, value: invite.url, translate: false });
            link.setAttribute('aria-label', 'Invitation link');
            const row = h(
              'div',
              { className: 'ws-row' },
              h('span', { text: 'Share this link with the invited person. It expires in seven days.' }),
              link,
              button('Copy invitation', () => navigator.clipboard.writeText(invite.url))
            );
            data = await api(base() + '/state');
            if (opts.onResources) opts.onResources(data.resources || []);
            await render(row);
          })
        );
      }
      for (const m of data.members || []) {
        const row = h('div', { className: 'ws-row' }, own('span', m.email), h('span', { text: m.role }));
        const me = m.id === data.userId;
        if (isOwner() && m.role !== 'owner') {
          const next = m.role === 'admin' ? 'member' : 'admin';
          row.append(
            button(m.role === 'admin' ? 'Make member' : 'Make admin', async () => {
              await members({ action: 'role', userId: m.id, role: next });
              await refresh();
            }),
            button('Transfer ownership', async () => {
              if (!(await confirmed('Make this person the workspace owner? They will control company billing and your role.'))) return;
              await members({ action: 'transfer', userId: m.id });
              await refresh();
            })
          );
        }
        if (isOwner()) {
          row.append(
            button('Spending limit', async () => {
              const set = await ask(
                'Monthly spending limit (UTC calendar month)',
                [
                  {
                    name: 'amount',
                    label: 'USD per month; leave empty for no member limit',
                    type: 'number',
                    value: m.monthly_limit === null || m.monthly_limit === undefined ? '' : String(fromMillionths(m.monthly_limit)),
                  },
                ],
                'Save',
                (v) => members({ action: 'limit', userId: m.id, amount: v.amount === '' ? null : Number(v.amount) })
              );
              if (set !== null) await refresh();
            })
          );
        }
        const mayRemove = m.role !== 'owner' && (isOwner() || (isAdmin() && m.role === 'member') || me);
        if (mayRemove) {
          row.append(
            button(me ? 'Leave workspace' : 'Remove', async () => {
              if (!(await confirmed('End this person’s company access? Published notes stay with the workspace.'))) return;
              await members({ action: 'remove', userId: m.id });
              if (me) {
                data = null;
                wid = 0;
                if (opts.select) await opts.select(0);
                await mount();
              } else {
                await refresh();
              }
            })
          );
        }
        body.append(row);
      }
      for (const invite of data.invites || []) {
        body.append(
          h(
            'div',
            { className: 'ws-row' },
            own('span', invite.email + ' · Invitation pending'),
            button('Revoke invitation', async () => {
              await api(base() + '/revoke-invite', 'POST', { email: invite.email });
              await refresh();
            })
          )
        );
      }
    }

    // ---- Billing ----

    async function billingTab(body) {
      body.append(
        h('h3', { text: 'Add company credit' }),
        h('p', {
          text: 'One-time top-up. Credit does not expire. No seat fee. Company cloud dictation and meetings cost 2¢ per minute. On-device dictation is free; cloud formatting costs 0.5¢ per minute.',
        })
      );
      const amounts = h('div', { className: 'ws-actions' });
      for (const amount of [5, 10, 20, 50, 100]) {
        amounts.append(
          button('Add $' + amount, async () => {
            const answer = await api(base() + '/checkout', 'POST', { amount });
            const url = answer && typeof answer.url === 'string' ? answer.url : '';
            if (!url.startsWith(CHECKOUT)) throw new Error('Unexpected payment link.');
            await opts.openUrl(url);
          })
        );
      }
      body.append(amounts, h('h3', { text: 'Recent transactions' }));
      const lines = data.billing || [];
      for (const b of lines) {
        body.append(
          h(
            'div',
            { className: 'ws-row' },
            h('span', { text: day(b.created_at) }),
            own('span', b.email),
            h('span', { text: b.kind }),
            h('span', { text: dollars(fromMillionths(b.amount)) })
          )
        );
      }
      body.append(button('Export displayed transactions', () => download('workspace-transactions.csv', billingCsv(lines), 'text/csv')));
    }

    async function share(note) {
      if (!data) throw new Error('Create or join a workspace first.');
      return editNote({ title: note.title || '', body: note.notes || '' });
    }

    await mount();
    return { refresh, share };
  }

  window.mountWorkspace = mountWorkspace;
})();
