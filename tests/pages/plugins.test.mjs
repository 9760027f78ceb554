// The Plugins page in the main page: a marketplace from the stand-in's GitHub routes, an install
// into the plugins folder through the recording bridge, an MCP server scripted through pushes,
// switching it off and on, calling its tool, uninstalling and the marketplace list.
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

async function openPage() {
  const s = await h.open({
    storage: {
      // The hosts come from the bridge's `info`; an old setting in storage leads nowhere.
      'vesk-plugin-hosts': { api: 'http://127.0.0.1:9/api', raw: 'http://127.0.0.1:9/raw' },
      'vesk-plugins': { markets: [{ repo: 'vesk-test/market' }], installed: {} },
    },
    answers: {
      folders: { roots: [], plugins: '/data/plugins', home: '/home/p' },
      fs_write: null,
      plugin_remove: null,
      mcp_start: null,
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
    const writes = bridge.of('fs_write').map((c) => c.args.path);
    assert.ok(writes.length === 5 && writes.every((p) => p.startsWith('/data/plugins/hello-tools/')), writes.join());
    const start = await bridge.waitFor('mcp_start');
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
    // The replaced process's end report does not mark the new server failed.
    await bridge.push('mcpExit', 'hello-tools__echo', -1);
    await bridge.push('mcpExit', 'hello-tools__echo', 2);
    await page.waitForSelector('#pluginsRoot .chip.st-failed[title="stopped (exit code 2)"]');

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
