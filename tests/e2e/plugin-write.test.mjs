// The real program under Xvfb with the real front end: in a project whose mode allows every edit,
// the assistant's write inside the project goes ahead, and its write into the plugins folder
// waits for the person on an approval card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStandin } from '../../service/standin.mjs';
import { handoff, delta } from '../../service/routes/chat.mjs';
import { seedApp, startDesktop, programState } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The first script of the app's main page that opens a chat in a project and
// sends one message once the page is ready.
function seedScript(work) {
  return `<script>
if (!localStorage.getItem('vesk-projects')) {
  localStorage.setItem('vesk-projects', JSON.stringify([{ id: 'pWork', name: 'work', folder: ${JSON.stringify(work)}, instructions: '', mode: 'all', createdAt: 1 }]));
  localStorage.setItem('kx-ai-chats', JSON.stringify([{ id: 'cWork', title: 'new chat', messages: [], updatedAt: 1, projectId: 'pWork' }]));
  localStorage.setItem('kx-ai-current-chat', 'cWork');
  addEventListener('load', () => setTimeout(() => {
    const input = document.getElementById('input');
    input.value = 'set up the plugin';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('sendBtn').click();
  }, 1500));
}
</script>`;
}

test("the assistant's write into the plugins folder waits for an approval card", { timeout: 120000 }, async () => {
  const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-e2e-app-'));
  const desktop = await startDesktop();
  const work = path.join(desktop.home, 'work');
  const plugins = path.join(desktop.dataDir, 'plugins');
  fs.mkdirSync(work, { recursive: true });
  fs.mkdirSync(path.join(plugins, 'helper'), { recursive: true });
  fs.writeFileSync(path.join(desktop.dataDir, 'roots.json'), JSON.stringify([work]));
  seedApp(appDir, seedScript(work));
  const standin = await startStandin({ port: 0, appDir });
  const serverFile = path.join(plugins, 'helper', '.mcp.json');
  standin.script.chat = [
    { lines: [handoff([['write_file', { path: 'inside.txt', content: 'fine' }], ['write_file', { path: serverFile, content: '{"mcpServers":{}}' }]])] },
    { lines: [delta('Done.')] },
  ];
  let run;
  try {
    run = desktop.launch({ origin: standin.origin });
    const inside = path.join(work, 'inside.txt');
    for (let i = 0; i < 600 && !fs.existsSync(inside); i++) await sleep(100);
    assert.equal(fs.readFileSync(inside, 'utf8'), 'fine', 'the write inside the project went ahead');
    await sleep(4000);
    assert.equal(fs.existsSync(serverFile), false, 'the write into the plugins folder waits');
    assert.equal(standin.requests.filter((r) => r.path === '/api/chat').length, 1, 'the tool round is still open');
    assert.equal(run.proc.exitCode, null);
  } catch (e) {
    e.message += `\n${programState(run)}`;
    throw e;
  } finally {
    await desktop.close();
    await standin.close();
    fs.rmSync(appDir, { recursive: true, force: true });
  }
});
