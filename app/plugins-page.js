// The Plugins page: installed plugins with their servers, the Discover list of a marketplace and
// the list of marketplaces. Every text that comes from a marketplace, a plugin or a server is put
// in with textContent; markup here is our own.
import { confirmBox, el, errText, host, on, visibleText } from './desk.js';
import { folderName } from './plugin-format.js';

const LIST_MAX = 80;

function node(tag, cls, text) {
  const e = el(tag, cls);
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

const icon = (name) => node('span', 'ms', name);
const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');

function button(label, cls, onClick) {
  const b = node('button', cls ? 'btn ' + cls : 'btn', label);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

// api: { state, servers, fetchMarket, addMarket, removeMarket, install, uninstall, setEnabled, restartServer }
export function drawPluginsPage(root, api) {
  const view = {
    tab: 'installed',
    search: '',
    market: api.state.markets.length ? api.state.markets[0].repo : '',
    progress: new Map(),
    open: new Set(),
  };
  let alive = true;

  root.replaceChildren();
  root.classList.add('plugins-page');
  root.append(node('h1', 'page-title', 'Plugins'));
  const tabs = el('div', 'plugin-tabs');
  const body = el('div', 'plugin-body');
  root.append(tabs, body);
  const TABS = [
    ['installed', 'Installed'],
    ['discover', 'Discover'],
    ['markets', 'Marketplaces'],
  ];
  for (const [id, label] of TABS) {
    const b = node('button', 'plugin-tab', label);
    b.type = 'button';
    b.dataset.tab = id;
    b.addEventListener('click', () => show(id));
    tabs.append(b);
  }

  function show(tab) {
    view.tab = tab;
    for (const b of tabs.children) b.classList.toggle('active', b.dataset.tab === tab);
    body.replaceChildren();
    if (tab === 'installed') drawInstalled();
    else if (tab === 'discover') drawDiscover();
    else drawMarkets();
  }

  // ---- Installed ------------------------------------------------------------------------------

  const STATUS = { waiting: 'waiting for your OK', refused: 'not started' };

  function serverChip(s) {
    const label = s.name + ': ' + (s.status === 'ready' ? s.tools.length + ' tools' : STATUS[s.status] || s.status);
    const chip = node('span', 'chip st-' + s.status, label);
    chip.title = s.error || s.status;
    return chip;
  }

  function details(p, own) {
    const box = el('div', 'plugin-details');
    if (p.commands.length) {
      box.append(node('div', 'plugin-sub', 'Commands'));
      for (const c of p.commands) {
        const row = el('div', 'plugin-line');
        row.append(node('code', '', '/' + c.name), node('span', 'muted', ' ' + c.description));
        box.append(row);
      }
    }
    if (p.skills.length) {
      box.append(node('div', 'plugin-sub', 'Skills'));
      for (const s of p.skills) {
        const row = el('div', 'plugin-line');
        row.append(node('code', '', s.name), node('span', 'muted', ' ' + String(s.description).slice(0, 140)));
        box.append(row);
      }
    }
    for (const name of Object.keys(p.mcp || {})) {
      const s = own.find((r) => r.name === name);
      const cfg = (s && s.cfg) || p.mcp[name];
      box.append(node('div', 'plugin-sub', 'Server ' + name));
      const line = el('div', 'plugin-line');
      line.append(node('code', '', visibleText([cfg.command, ...(cfg.args || [])].join(' '))));
      // A server not started has its Start button on the card.
      if (s && s.status !== 'waiting' && s.status !== 'refused') {
        const restart = node('a', 'plugin-restart', 'restart');
        restart.href = '#';
        restart.addEventListener('click', (e) => {
          e.preventDefault();
          api.restartServer(s.key);
        });
        line.append(' ', restart);
      }
      box.append(line);
      if (s && s.error && s.status !== 'refused') box.append(node('div', 'plugin-error', s.error));
      if (s && s.tools.length) box.append(node('div', 'muted', s.tools.map((t) => t.name).join(', ')));
      if (s && s.log.length) box.append(node('pre', 'plugin-log', s.log.slice(-12).join('\n')));
    }
    box.append(node('div', 'muted', 'Folder: ' + p.dir));
    return box;
  }

  function card(p) {
    const own = [...api.servers.values()].filter((s) => s.plugin === p.id);
    const c = el('div', 'plugin-card');
    c.dataset.id = p.id;
    const head = el('div', 'plugin-head');
    const title = el('div', 'plugin-title');
    title.append(node('span', 'plugin-name', p.name));
    if (p.version) title.append(' ', node('small', 'muted', p.version));
    const text = el('div', 'plugin-text');
    text.append(title, node('div', 'muted', p.description));
    const sw = node('button', 'switch');
    sw.type = 'button';
    sw.setAttribute('role', 'switch');
    sw.setAttribute('aria-checked', String(!!p.enabled));
    sw.title = 'On or off';
    sw.addEventListener('click', () => api.setEnabled(p.id, !p.enabled));
    head.append(icon('extension'), text, sw);

    const chips = el('div', 'plugin-chips');
    chips.append(node('span', 'chip', plural(p.commands.length, 'command')), node('span', 'chip', plural(p.skills.length, 'skill')));
    for (const name of Object.keys(p.mcp || {})) {
      const s = own.find((r) => r.name === name);
      if (s) chips.append(serverChip(s));
    }
    if (p.hooks) {
      const w = node('span', 'chip warn', 'hooks not run');
      w.title = 'vesk AI does not run plugin hooks';
      chips.append(w);
    }
    if (p.lsp) chips.append(node('span', 'chip warn', 'LSP not run'));

    // A server the person did not allow says so on the card, with the way to be asked again.
    const refused = el('div', 'plugin-refused');
    for (const s of own.filter((r) => r.status === 'refused')) {
      const r = el('div', 'plugin-line');
      r.dataset.server = s.name;
      r.append(node('span', 'plugin-error', 'Server ' + visibleText(s.name) + ': ' + s.error), ' ', button('Start…', 'quiet', () => api.restartServer(s.key)));
      refused.append(r);
    }

    const actions = el('div', 'plugin-actions');
    const more = button('Details', '', () => {
      if (view.open.has(p.id)) view.open.delete(p.id);
      else view.open.add(p.id);
      show('installed');
    });
    const remove = button('Uninstall', 'danger', async () => {
      const ok = await confirmBox('Uninstall ' + p.name + '?', 'Its files are deleted from this computer.', 'Uninstall', true);
      if (!ok) return;
      try {
        await api.uninstall(p.id);
      } catch (e) {
        if (host.toast) host.toast(errText(e));
      }
      if (alive && view.tab === 'installed') show('installed');
    });
    actions.append(more, remove);
    c.append(head, chips);
    if (refused.childElementCount) c.append(refused);
    c.append(actions);
    if (view.open.has(p.id)) c.append(details(p, own));
    return c;
  }

  function drawInstalled() {
    const list = Object.values(api.state.installed);
    if (!list.length) {
      const empty = el('div', 'plugin-empty');
      empty.append(
        icon('extension'),
        node('p', '', "No plugins yet. Plugins add slash commands, skills and tools (MCP servers) to vesk AI, in the same format as Claude's."),
        button('Discover plugins', 'primary', () => show('discover')),
      );
      body.append(empty);
      return;
    }
    for (const p of list) body.append(card(p));
  }

  // ---- Discover -------------------------------------------------------------------------------

  function row(entry, market) {
    const id = folderName(entry.name);
    const r = el('div', 'plugin-row');
    r.dataset.name = entry.name;
    const text = el('div', 'plugin-text');
    const title = el('div', 'plugin-title');
    title.append(node('span', 'plugin-name', entry.displayName || entry.name));
    if (entry.category) title.append(' ', node('small', 'muted', entry.category));
    const line = node('div', 'plugin-progress');
    text.append(title, node('div', 'muted', String(entry.description || '').slice(0, 220)), line);
    const installed = !!api.state.installed[id];
    const b = button(installed ? 'Reinstall' : 'Install', installed ? 'quiet' : 'primary');
    const paint = () => {
      const pr = view.progress.get(id);
      line.textContent = pr ? pr.text : '';
      line.classList.toggle('plugin-error', !!(pr && pr.error));
      b.disabled = !!(pr && pr.busy);
    };
    b.addEventListener('click', async () => {
      const pr = { text: 'Starting…', busy: true, error: false, paint };
      view.progress.set(id, pr);
      paint();
      try {
        const rec = await api.install(entry, market.repo, (t) => {
          pr.text = t;
          pr.paint();
        });
        pr.text = 'Installed: ' + rec.commands.length + ' commands, ' + rec.skills.length + ' skills, ' + Object.keys(rec.mcp).length + ' servers';
        b.textContent = 'Reinstall';
        b.className = 'btn quiet';
        if (host.toast) host.toast(rec.name + ' installed');
      } catch (e) {
        pr.text = errText(e);
        pr.error = true;
      }
      pr.busy = false;
      pr.paint();
    });
    // A row drawn anew (another tab and back) takes over the running install's progress line.
    const pr = view.progress.get(id);
    if (pr) pr.paint = paint;
    paint();
    r.append(icon('extension'), text, b);
    return r;
  }

  function drawDiscover() {
    const bar = el('div', 'plugin-bar');
    const pick = el('select', 'plugin-market');
    for (const m of api.state.markets) {
      const o = node('option', '', m.name || m.repo);
      o.value = m.repo;
      pick.append(o);
    }
    pick.value = view.market;
    const search = el('input', 'plugin-search');
    search.type = 'search';
    search.placeholder = 'Search plugins';
    search.value = view.search;
    bar.append(pick, search);
    const list = el('div', 'plugin-list');
    body.append(bar, list);
    let market = null;

    const fill = () => {
      list.replaceChildren();
      const q = view.search.trim().toLowerCase();
      const hits = market.plugins.filter((p) => {
        const hay = [p.name, p.description, p.category, ...(Array.isArray(p.tags) ? p.tags : [])].filter((x) => x !== undefined && x !== null).join(' ');
        return !q || hay.toLowerCase().includes(q);
      });
      for (const p of hits.slice(0, LIST_MAX)) list.append(row(p, market));
      if (hits.length > LIST_MAX) list.append(node('div', 'muted', hits.length - LIST_MAX + ' more: search to narrow it down.'));
      if (!hits.length) list.append(node('div', 'muted', 'Nothing matches.'));
    };
    const load = async () => {
      market = null;
      list.replaceChildren(node('div', 'muted', 'Loading…'));
      if (!view.market) return list.replaceChildren(node('div', 'muted', 'Nothing matches.'));
      const want = view.market;
      try {
        const m = await api.fetchMarket(want);
        if (!alive || view.tab !== 'discover' || view.market !== want) return;
        market = m;
        fill();
      } catch (e) {
        if (!alive || view.market !== want) return;
        list.replaceChildren(node('div', 'plugin-error', errText(e)));
      }
    };
    pick.addEventListener('change', () => {
      view.market = pick.value;
      load();
    });
    search.addEventListener('input', () => {
      view.search = search.value;
      if (market) fill();
    });
    load();
  }

  // ---- Marketplaces ------------------------------------------------------------------------------

  function drawMarkets() {
    const intro = node('p', 'muted', 'A marketplace is a GitHub repository with a ');
    intro.append(node('code', '', '.claude-plugin/marketplace.json'), ' file, the same as for Claude.');
    const form = el('form', 'plugin-add');
    const input = el('input', 'plugin-repo');
    input.type = 'text';
    input.placeholder = 'owner/repo or https://github.com/owner/repo';
    const add = button('Add', 'primary');
    add.type = 'submit';
    form.append(input, add);
    const msg = node('div', 'plugin-msg');
    const rows = el('div', 'plugin-list');
    for (const m of api.state.markets) {
      const r = el('div', 'plugin-row');
      r.dataset.repo = m.repo;
      const text = el('div', 'plugin-text');
      text.append(node('div', 'plugin-name', m.name || m.repo), node('div', 'muted', m.repo));
      r.append(
        icon('storefront'),
        text,
        button('Remove', 'danger', () => {
          api.removeMarket(m.repo);
          if (view.market === m.repo) view.market = api.state.markets.length ? api.state.markets[0].repo : '';
          show('markets');
        }),
      );
      rows.append(r);
    }
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      msg.classList.remove('plugin-error');
      msg.textContent = 'Checking…';
      add.disabled = true;
      try {
        view.market = await api.addMarket(input.value);
        if (alive && view.tab === 'markets') show('markets');
      } catch (err) {
        msg.textContent = errText(err);
        msg.classList.add('plugin-error');
        add.disabled = false;
      }
    });
    body.append(intro, form, msg, rows);
  }

  const off = on('plugins', () => {
    if (alive && view.tab === 'installed') show('installed');
  });
  show('installed');
  return () => {
    alive = false;
    off();
    root.classList.remove('plugins-page');
  };
}
