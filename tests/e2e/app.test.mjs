// The real main page in the real program: text typed into the quick-entry box starts a chat in
// the main window, which sends it to the AI service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(150)) {
    const v = await check();
    if (v) return v;
  }
  throw new Error(`timed out: ${what}`);
}

test('quick entry hands its text to the main page, which sends it to the service', async () => {
  const standin = await startStandin({ port: 0 });
  // The box's page is ready once its style sheet has come (its script waits for it); keys typed
  // before that are lost.
  let styleLoads = 0;
  standin.server.on('request', (req) => {
    if (req.url === '/__vesk/fonts.css') styleLoads += 1;
  });
  await withProgram(standin, {}, async (desktop) => {
    await until('the main window shows', async () => (await desktop.visibleWindows('^vesk AI$')).length === 1);
    await until('the main page has its style sheet', () => styleLoads > 0);
    const loads = styleLoads;
    // Keys go to the window under the pointer: there is no window manager.
    await desktop.xdotool('mousemove', '800', '260');
    await desktop.xdotool('key', 'ctrl+shift+space');
    await until('the box shows', async () => (await desktop.visibleWindows('^vesk AI quick entry$')).length === 1);
    await until("the box's page has its style sheet", () => styleLoads > loads);
    await sleep(400);
    await desktop.xdotool('type', '--delay', '20', 'hello from the box');
    await desktop.xdotool('key', 'Return');
    await until('the box closes', async () => (await desktop.visibleWindows('^vesk AI quick entry$')).length === 0);

    const chat = await until('a chat request', () => standin.requests.find((r) => r.path === '/api/chat'));
    const last = chat.body.messages.at(-1);
    assert.equal(last.role, 'user');
    assert.match(JSON.stringify(last.content), /hello from the box/);
    await sleep(2000);
    const sends = standin.requests.filter(
      (r) => r.path === '/api/chat' && JSON.stringify(r.body.messages?.at(-1)?.content ?? '').includes('hello from the box'),
    );
    assert.equal(sends.length, 1, 'sent once');
  });
});
