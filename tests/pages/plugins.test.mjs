// The Plugins page in the main page: a marketplace from the stand-in's GitHub routes, an install
// into the plugins folder through the recording bridge, the OK its MCP server waits for, the
// server scripted through pushes, switching it off and on, calling its tool, uninstalling and the
// marketplace list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h.close();
});

// A scripted MCP server behind mcp_send: answers arrive as `mcp` pushes, like the native side's.
function mcpServer() {
  return (args, _call, bridge) => {
    const m = JSON.parse(args.line);
    if (m.id === undefined || !m.method) return null;
    let result = {};
    if (m.method === 'tools/list') result = { tools: [{ name: 'say', description: 'Says <b>it</b>', inputSchema: { type: 'object', properties: { text: { type: 'string' } } } }] };
    if (m.method === 'tools/call') result = { content: [{ type: 'text', text: 'said ' + m.params.arguments.text }] };
    const lines = [];
    if (m.method === 'initialize') lines.push('<img src=x onerror="window.__owned=1"> starting');
    lines.push(JSON.stringify({ jsonrpc: '2.0', id: m.id, result }));
    setTimeout(async () => {
      for (const l of lines) await bridge.push('mcp', args.id, l);
    }, 10);
    return null;
  };
}

async function openPage({ installed = {}, servers } = {}) {
  const s = await h.open({
    storage: {
      // The hosts come from the bridge's `info`; an old setting in storage leads nowhere.
      'vesk-plugin-hosts': { api: 'http://127.0.0.1:9/api', raw: 'http://127.0.0.1:9/raw' },
      'vesk-plugins': { markets: [{ repo: 'vesk-test/market' }], installed },
      ...(servers ? { 'vesk-plugin-servers': servers } : {}),
    },
    answers: {
      folders: { roots: [], plugins: '/data/plugins', home: '/home/p' },
      fs_write: null,
      plugin_remove: null,
      // Numbered like the program's starts, which the end reports name.
      mcp_start: (() => {
        let started = 0;
        return () => ++started;
      })(),
      mcp_send: mcpServer(),
    },
  });
  await s.bridge.waitFor('ui_ready');
  await s.page.evaluate(async () => {
    const m = await import('/__vesk/plugins.js');
    const root = document.createElement('div');
    root.id = 'pluginsRoot';
    root.style.cssText = 'position:fixed;inset:0;z-index:50;overflow:auto;background:#fff';
    document.body.append(root);
    window.__plugins = m;
    window.__closePlugins = m.renderPage(root);
  });
  return s;
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

test('discover, install, run its server, switch it off and on, call a tool, uninstall', async () => {
  const s = await openPage();
  const { page, bridge } = s;
  try {
    await page.waitForSelector('#pluginsRoot .plugin-empty');
    await page.click('#pluginsRoot button:text("Discover plugins")');
    await page.waitForSelector('#pluginsRoot .plugin-row');
    assert.deepEqual(await texts(page, '#pluginsRoot .plugin-row .plugin-name'), ['Hello Tools', 'far-away']);
    // Marketplace text is text: the description's markup shows as written.
    assert.equal(await page.locator('#pluginsRoot .plugin-row >> nth=0').locator('b').count(), 0);
    assert.match(await page.textContent('#pluginsRoot .plugin-row >> nth=0'), /Says hello <b>loudly<\/b>/);
    await page.fill('#pluginsRoot .plugin-search', 'GREET');
    assert.deepEqual(await texts(page, '#pluginsRoot .plugin-row .plugin-name'), ['Hello Tools']);
    await page.fill('#pluginsRoot .plugin-search', 'zzz');
    await page.waitForSelector('#pluginsRoot .plugin-list :text("Nothing matches.")');
    await page.fill('#pluginsRoot .plugin-search', '');

    await page.click('#pluginsRoot .plugin-row[data-name="far-away"] button');
    await page.waitForSelector('#pluginsRoot .plugin-row[data-name="far-away"] .plugin-progress.plugin-error:text("not on GitHub")');

    await page.click('#pluginsRoot .plugin-row[data-name="Hello Tools"] button:text("Install")');
    await page.waitForSelector('#pluginsRoot .plugin-progress:text("Installed: 1 commands, 1 skills, 1 servers")');
    assert.equal(await page.textContent('#pluginsRoot .plugin-row[data-name="Hello Tools"] button'), 'Reinstall');
    await page.waitForSelector('#toast:text("Hello Tools installed")', { state: 'attached' });
    // Written beside the plugin's folder, each file with its mode, then moved into place.
    const writes = bridge.of('fs_write').map((c) => c.args);
    const staged = /^\/data\/plugins\/hello-tools@Staging-[a-z0-9]+\//;
    assert.ok(writes.length === 5 && writes.every((a) => staged.test(a.path) && a.exec === false), JSON.stringify(writes));
    assert.deepEqual(bridge.of('fs_rename').at(-1).args, { from: staged.exec(writes[0].path)[0].slice(0, -1), to: '/data/plugins/hello-tools' });

    // Its server waits for the person's OK, its command line shown as it will run.
    const card = page.locator('.dialog .approval');
    await card.waitFor();
    assert.equal(await card.locator('.tool-title').textContent(), 'dnsStart a plugin server');
    assert.equal(await card.locator('pre').textContent(), 'node /data/plugins/hello-tools/server.mjs');
    assert.deepEqual(await card.locator('button').allTextContents(), ['Allow', 'Deny']);
    assert.equal(bridge.of('mcp_start').length, 0);
    await card.locator('button:text("Allow")').click();
    const start = await bridge.waitFor('mcp_start');
    await page.waitForSelector('#overlay', { state: 'hidden' });
    assert.deepEqual(start.args, {
      id: 'hello-tools__echo',
      command: 'node',
      args: ['/data/plugins/hello-tools/server.mjs'],
      env: { CLAUDE_PLUGIN_ROOT: '/data/plugins/hello-tools' },
      cwd: '/data/plugins/hello-tools',
    });

    // The server comes up through the pushes; its stderr and stray output reach the log as text.
    await page.click('#pluginsRoot .plugin-tab[data-tab="installed"]');
    await page.waitForSelector('#pluginsRoot .chip.st-ready:text("echo: 1 tools")');
    await bridge.push('mcpLog', 'hello-tools__echo', 'warming <script>window.__owned=2</script>');
    await page.click('#pluginsRoot button:text("Details")');
    const log = await page.textContent('#pluginsRoot .plugin-log');
    assert.match(log, /<img src=x onerror="window.__owned=1"> starting\nwarming <script>/);
    assert.deepEqual(await texts(page, '#pluginsRoot .plugin-details code'), ['/review', 'tidy', 'node ${CLAUDE_PLUGIN_ROOT}/server.mjs']);
    assert.deepEqual(await texts(page, '#pluginsRoot .chip.warn'), ['hooks not run']);

    const answer = await page.evaluate(async () => {
      const defs = window.__plugins.mcpTools();
      return [defs.map((d) => d.name), await window.__plugins.callMcp('mcp__echo__say', { text: 'hi' })];
    });
    assert.deepEqual(answer, [['mcp__echo__say'], 'said hi']);

    // Off stops the server; on starts it again.
    await page.click('#pluginsRoot .plugin-card .switch');
    await bridge.waitFor('mcp_stop', (a) => a.id === 'hello-tools__echo');
    assert.equal(await page.getAttribute('#pluginsRoot .plugin-card .switch', 'aria-checked'), 'false');
    assert.equal(await page.locator('#pluginsRoot .chip.st-ready').count(), 0);
    bridge.clear();
    await page.click('#pluginsRoot .plugin-card .switch');
    await bridge.waitFor('mcp_start');
    await page.waitForSelector('#pluginsRoot .chip.st-ready');
    // The same line was allowed before: no question this time.
    assert.equal(await page.locator('.dialog').count(), 0);
    // The replaced process's end report does not mark the new server failed.
    await bridge.push('mcpExit', 'hello-tools__echo', -1, 1);
    assert.equal(await page.evaluate(() => window.__plugins.servers.get('hello-tools__echo').status), 'ready');
    await bridge.push('mcpExit', 'hello-tools__echo', 2, 2);
    await page.waitForSelector('#pluginsRoot .chip.st-failed[title="stopped (exit code 2)"]');

    // A folder that cannot be removed: the person is told, and the plugin stays listed.
    bridge.fail('plugin_remove', 'Permission denied (os error 13)');
    await page.click('#pluginsRoot button:text("Uninstall")');
    await page.click('.dialog button:text("Uninstall")');
    await page.waitForSelector('#toast:text("Could not delete the plugin\'s files, so it stays installed: Permission denied (os error 13)")', { state: 'attached' });
    assert.equal(await page.locator('#pluginsRoot .plugin-card').count(), 1);
    bridge.answer('plugin_remove', null);
    await page.click('#pluginsRoot button:text("Uninstall")');
    await page.click('.dialog button:text("Uninstall")');
    await bridge.waitFor('plugin_remove', (a) => a.name === 'hello-tools');
    await page.waitForSelector('#pluginsRoot .plugin-empty');
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.deepEqual(s.errors.filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await s.close();
  }
});

// An installed plugin whose server fetches its code as it starts; its line carries a direction
// override and an empty argument, and a variable whose value is never shown.
const KIT = {
  id: 'kit',
  name: 'Kit <i>',
  commands: [],
  skills: [],
  mcp: { fetcher: { command: 'npx', args: ['-y', 'some-server@latest', 'x\u202Etxt.exe', ''], env: { API_TOKEN: 'hunter2' }, url: '', type: 'stdio' } },
  hooks: false,
  lsp: false,
  dir: '/data/plugins/kit',
  market: 'vesk-test/market',
  enabled: true,
  installedAt: 1,
};

test('a plugin server asks before its first start; Deny is kept and shown, Start asks again, a changed line asks again', async () => {
  const s = await openPage({ installed: { kit: KIT } });
  const { page, bridge } = s;
  const card = page.locator('.dialog .approval');
  try {
    await card.waitFor();
    assert.equal(await card.locator('pre').textContent(), "npx -y some-server@latest 'x[U+202E]txt.exe' ''");
    assert.deepEqual(await card.locator('.approval-where').allTextContents(), [
      'Sets API_TOKEN (values not shown)',
      'Server fetcher of the Kit <i> plugin, in /data/plugins/kit',
      'It runs as a program on this computer, with your access to it.',
    ]);
    assert.ok(!(await page.textContent('#overlay')).includes('hunter2'));
    // A script's click is not the person's.
    await card.locator('button:text("Allow")').evaluate((b) => b.click());
    await card.locator('button:text("Deny")').click();
    await page.waitForSelector('#pluginsRoot .plugin-refused :text("Server fetcher: Not started: you did not allow it.")');
    assert.equal(await page.textContent('#pluginsRoot .chip.st-refused'), 'fetcher: not started');

    // The answer outlives a reload: no question, nothing started.
    await page.reload();
    await bridge.waitFor('ui_ready', (_a, c) => bridge.calls.indexOf(c) > bridge.calls.findIndex((x) => x.cmd === 'ui_ready'));
    await page.evaluate(async () => {
      const m = await import('/__vesk/plugins.js');
      const root = document.createElement('div');
      root.id = 'pluginsRoot';
      root.style.cssText = 'position:fixed;inset:0;z-index:50;overflow:auto;background:#fff';
      document.body.append(root);
      m.renderPage(root);
    });
    await page.waitForSelector('#pluginsRoot .plugin-refused');
    assert.deepEqual([await page.locator('.dialog').count(), bridge.of('mcp_start').length], [0, 0]);

    // Start on the card asks again; Allow starts it.
    await page.click('#pluginsRoot .plugin-refused button:text("Start…")');
    await card.locator('button:text("Allow")').click();
    const start = await bridge.waitFor('mcp_start');
    assert.deepEqual([start.args.command, start.args.args, start.args.env], ['npx', KIT.mcp.fetcher.args, { API_TOKEN: 'hunter2', CLAUDE_PLUGIN_ROOT: '/data/plugins/kit' }]);
    await page.waitForSelector('#pluginsRoot .chip.st-ready');

    // A new line (an update of the plugin) asks again and says why; closing the question starts
    // nothing and keeps nothing.
    const servers = await page.evaluate(() => localStorage.getItem('vesk-plugin-servers'));
    await s.close();
    const changed = { ...KIT, mcp: { fetcher: { ...KIT.mcp.fetcher, args: ['-y', 'other-server@latest'] } } };
    const s2 = await openPage({ installed: { kit: changed }, servers: JSON.parse(servers) });
    try {
      const card2 = s2.page.locator('.dialog .approval');
      await card2.waitFor();
      assert.equal(await card2.locator('pre').textContent(), 'npx -y other-server@latest');
      assert.equal(await card2.locator('.approval-where').last().textContent(), 'Its command line changed since you last answered.');
      await s2.page.keyboard.press('Escape');
      await s2.page.waitForSelector('#pluginsRoot .plugin-refused :text("Not started: it waits for your OK.")');
      assert.equal(s2.bridge.of('mcp_start').length, 0);
      assert.equal(await s2.page.evaluate(() => localStorage.getItem('vesk-plugin-servers')), servers);
    } finally {
      await s2.close();
    }
  } finally {
    await s.close();
  }
});

test('marketplaces: a bad repository, one already listed, remove', async () => {
  const s = await openPage();
  const { page } = s;
  try {
    await page.click('#pluginsRoot .plugin-tab[data-tab="markets"]');
    assert.deepEqual(await texts(page, '#pluginsRoot .plugin-row .plugin-name'), ['vesk-test/market']);
    await page.fill('#pluginsRoot .plugin-repo', 'https://github.com/vesk-test/nothing-here');
    await page.click('#pluginsRoot button:text("Add")');
    await page.waitForSelector('#pluginsRoot .plugin-msg.plugin-error:text("vesk-test/nothing-here has no .claude-plugin/marketplace.json (404)")');
    await page.fill('#pluginsRoot .plugin-repo', 'VESK-TEST/market');
    await page.click('#pluginsRoot button:text("Add")');
    await page.waitForSelector('#pluginsRoot .plugin-msg:text("Checking…")', { state: 'detached' });
    assert.deepEqual(await texts(page, '#pluginsRoot .plugin-row .plugin-name'), ['vesk-test/market']);
    await page.click('#pluginsRoot .plugin-row button:text("Remove")');
    await page.waitForSelector('#pluginsRoot .plugin-row', { state: 'detached' });
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('vesk-plugins')).markets), []);
  } finally {
    await s.close();
  }
});
