// The real program under Xvfb with the page's MCP client over the real bridge: a server killed
// while it starts shows stopped at once, and so does the end of the server a restart brought up,
// failing the call that waits for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

const app = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'app');

// A server that writes its process id to pid.txt in its folder and reads lines; once answer.txt
// is there too, it answers initialize and tools/list, and leaves tools/call waiting.
const SERVER = `
const fs = require('node:fs');
fs.writeFileSync('pid.txt', String(process.pid));
const answering = fs.existsSync('answer.txt');
require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (!answering || m.id === undefined || m.method === 'tools/call') return;
  const result = m.method === 'tools/list' ? { tools: [{ name: 'wait', inputSchema: { type: 'object' } }] } : {};
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: m.id, result }) + '\\n');
});
`;

// The main page: only the MCP client, reporting every change of its one server.
function page(dir) {
  return `<!doctype html><meta charset="utf-8"><title>mcp ends</title><body><script type="module">
import { createMcp } from './plugins-mcp.js';
const report = (what, value) => fetch('/__report', { method: 'POST', body: JSON.stringify({ what, value }) });
const told = async (what) => {
  for (;;) {
    if ((await (await fetch('/__reports')).json()).some((r) => r.what === what)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
};
const plugin = { id: 'p', dir: ${JSON.stringify(dir)} };
const cfg = { type: 'stdio', command: ${JSON.stringify(process.execPath)}, args: ['-e', ${JSON.stringify(SERVER)}] };
const state = () => { const r = mcp.servers.get('p__srv'); return r ? r.status + ' ' + r.error : 'none'; };
const mcp = createMcp({ bridge: veskDesktop.mcp, approve: async () => true, emit: () => report('state', state()) });
mcp.wire();
mcp.start(plugin, 'srv', cfg);
await told('restart');
mcp.restart('p__srv', () => plugin);
await told('call');
mcp.tools();
mcp.call('mcp__srv__wait', {}).then((v) => report('call', 'answered ' + v), (e) => report('call', e.message));
report('calling', true);
</script>`;
}

test('a server killed while it starts, and the restarted one when it ends, show stopped at once', { timeout: 180000 }, async () => {
  const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-e2e-app-'));
  const serverDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-e2e-srv-'));
  fs.symlinkSync(path.join(app, 'plugins-mcp.js'), path.join(appDir, 'plugins-mcp.js'));
  fs.writeFileSync(path.join(appDir, 'index.html'), page(serverDir));
  const standin = await startStandin({ port: 0, appDir, fixtures: true });
  const pidFile = path.join(serverDir, 'pid.txt');
  // Kills the server that wrote pid.txt last, once it has.
  const killServer = async () => {
    for (let i = 0; i < 600 && !fs.existsSync(pidFile); i++) await new Promise((r) => setTimeout(r, 100));
    process.kill(Number(fs.readFileSync(pidFile, 'utf8')), 'SIGKILL');
    fs.rmSync(pidFile);
  };
  const state = (s) => standin.waitFor((r) => r.what === 'state' && r.value === s, 60000);
  try {
    await withProgram(standin, {}, async () => {
      await state('starting ');
      await killServer();
      // Well before initialize's 120 s.
      await state('failed stopped (exit code -1)');

      fs.writeFileSync(path.join(serverDir, 'answer.txt'), '');
      standin.reports.length = 0;
      standin.reports.push({ what: 'restart' });
      await state('ready ');
      standin.reports.push({ what: 'call' });
      await standin.waitFor((r) => r.what === 'calling', 60000);
      await killServer();
      const call = await standin.waitFor((r) => r.what === 'call' && r.value !== undefined, 60000);
      assert.equal(call.value, 'the server stopped');
      await state('failed stopped (exit code -1)');
    });
  } finally {
    fs.rmSync(appDir, { recursive: true, force: true });
    fs.rmSync(serverDir, { recursive: true, force: true });
  }
});
