// The real program under Xvfb with the real front end: the texts of an agent's file edit are kept
// in the webview's IndexedDB, not in local storage, and after a reload of the page the edit still
// undoes. The page reports what it sees by sending it as a chat message to the stand-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStandin } from '../../service/standin.mjs';
import { defaultReply, delta, handoff } from '../../service/routes/chat.mjs';
import { seedApp, startDesktop, programState } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The first script of the app's main page: it opens a chat in a project and asks
// for the edit; once the change is recorded it reports where the texts are and reloads; after the
// reload it undoes the change and reports the answer.
function seedScript(work) {
  return `<script>
const say = (text) => {
  const input = document.getElementById('input');
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  document.getElementById('sendBtn').click();
};
const idle = () => document.getElementById('sendBtn').title === 'Send';
const until = (check) => new Promise((resolve) => {
  const t = setInterval(() => { if (check()) { clearInterval(t); resolve(); } }, 200);
});
if (!localStorage.getItem('vesk-projects')) {
  localStorage.setItem('vesk-projects', JSON.stringify([{ id: 'pWork', name: 'work', folder: ${JSON.stringify(work)}, instructions: '', mode: 'all', createdAt: 1 }]));
  localStorage.setItem('kx-ai-chats', JSON.stringify([{ id: 'cWork', title: 'new chat', messages: [], updatedAt: 1, projectId: 'pWork' }]));
  localStorage.setItem('kx-ai-current-chat', 'cWork');
  localStorage.setItem('e2e-stage', 'edit');
}
addEventListener('load', () => setTimeout(async () => {
  if (localStorage.getItem('e2e-stage') === 'edit') {
    say('edit the file');
    await until(() => /"kept":true/.test(localStorage.getItem('vesk-changes') || '') && idle());
    const texts = await new Promise((resolve) => {
      const r = indexedDB.open('vesk-changes', 1);
      r.onsuccess = () => {
        const q = r.result.transaction('t').objectStore('t').getAll();
        q.onsuccess = () => resolve(q.result);
        q.onerror = () => resolve([]);
      };
      r.onerror = () => resolve([]);
    });
    const local = localStorage.getItem('vesk-changes').length;
    say('report texts ' + texts.map((t) => t.before.length + '/' + t.after.length).join(',') + ' local ' + (local < 1000));
    await until(idle);
    localStorage.setItem('e2e-stage', 'undo');
    location.reload();
  } else if (localStorage.getItem('e2e-stage') === 'undo') {
    localStorage.setItem('e2e-stage', 'done');
    const desk = await import('./desk.js');
    await desk.changes.ready();
    const ok = await desk.undoChange('cWork', desk.changes.forChat('cWork')[0]);
    say('report undo ' + ok);
  }
}, 1500));
</script>`;
}

test('an edit keeps its texts in IndexedDB and still undoes after a reload', { timeout: 180000 }, async () => {
  const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-e2e-app-'));
  const desktop = await startDesktop();
  const work = path.join(desktop.home, 'work');
  fs.mkdirSync(work, { recursive: true });
  fs.mkdirSync(desktop.dataDir, { recursive: true });
  fs.writeFileSync(path.join(desktop.dataDir, 'roots.json'), JSON.stringify([work]));
  const file = path.join(work, 'big.txt');
  const old = 'old\n' + 'o'.repeat(300000);
  fs.writeFileSync(file, old);
  seedApp(appDir, seedScript(work));
  const standin = await startStandin({ port: 0, appDir });
  standin.script.chat = (body) => {
    const last = body.messages.at(-1);
    if (last.role === 'tool') return { lines: [delta('Done.')] };
    if (JSON.stringify(last.content).includes('edit the file')) return { lines: [handoff([['write_file', { path: 'big.txt', content: 'new\n' + 'n'.repeat(300000) }]])] };
    return defaultReply(body);
  };
  const reports = () =>
    standin.requests
      .filter((r) => r.path === '/api/chat')
      .map((r) => JSON.stringify(r.body.messages.at(-1).content))
      .filter((t) => t.includes('report '));
  let run;
  try {
    run = desktop.launch({ origin: standin.origin });
    for (let i = 0; i < 1200 && reports().length < 2; i++) await sleep(100);
    const [texts, undo] = reports();
    assert.match(texts || '', /report texts 300004\/300004 local true/);
    assert.match(undo || '', /report undo true/);
    assert.equal(fs.readFileSync(file, 'utf8'), old);
  } catch (e) {
    e.message += `\n${programState(run)}`;
    throw e;
  } finally {
    await desktop.close();
    await standin.close();
    fs.rmSync(appDir, { recursive: true, force: true });
  }
});
