// The real program under Xvfb with the real front end: PDFs read in WebKitGTK, and voice
// recorded through WebKit's made-up microphone and sent; the microphone is the app page's alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const v = check();
    if (v) return v;
  }
  throw new Error('timed out');
}

const THREE = {
  note: '3 pages',
  text:
    '[Page 1]\nFirst page of the field report.\nThe pumps ran all week.\n\n' +
    '[Page 2]\nSecond page: the readings, compressed.\nPressure held at two bar.\n\n' +
    '[Page 3]\nThird page closes the report.',
};
const LOCKED = { error: 'this PDF is password protected, so it can’t be read' };
const SCANNED = { error: 'this PDF has no selectable text (it looks scanned), and reading scanned PDFs isn’t supported yet' };

test('PDFs: pages, a locked one, a scanned one, read in turn and at once; only our words in the toast', { timeout: 120000 }, async () => {
  const standin = await startStandin({ port: 0, fixtures: true, probe: 'pdf-probe.mjs' });
  await withProgram(standin, {}, async () => {
    const { value } = await standin.waitFor((r) => r.what === 'pdf', 90000);
    assert.deepEqual(value, {
      'three-pages.pdf': THREE,
      'locked.pdf': LOCKED,
      'image-only.pdf': SCANNED,
      inTurn: [THREE, SCANNED, THREE],
      atOnce: [THREE, LOCKED, THREE],
      toast: SCANNED.error,
      chips: ['three-pages.pdf|3 pages'],
    });
  });
});

test('voice: the app page records through the microphone and sends; the camera and frames on other origins are refused', { timeout: 120000 }, async () => {
  const standin = await startStandin({ port: 0, fixtures: true, probe: 'voice-probe.mjs' });
  await fetch(standin.origin + '/__test/cloud', {
    method: 'POST',
    body: JSON.stringify({ reset: true, accounts: { 'voice-probe-token': { email: 'rae@example.com', displayName: 'Rae', photoURL: '' } } }),
  });
  standin.script.transcribe = { status: 200, body: { text: 'hello from the mic' } };
  await withProgram(standin, { env: { VESKAI_MOCK_CAPTURE: '1' } }, async () => {
    const { value } = await standin.waitFor((r) => r.what === 'voice', 90000);
    // A frame of another origin is refused by the page's policy before it can ask at all.
    assert.deepEqual(value, { audio: 'granted audio', video: 'NotAllowedError', both: 'NotAllowedError', frame: 'refused by the page policy' });
    const heard = standin.requests.filter((r) => r.path === '/api/transcribe');
    assert.equal(heard.length, 1);
    assert.ok(heard[0].bytes > 1500 && heard[0].type.startsWith('audio/'), JSON.stringify(heard[0]));
    const chat = await until(() => standin.requests.find((r) => r.path === '/api/chat'));
    assert.deepEqual(chat.body.messages.at(-1), { role: 'user', content: 'hello from the mic' });
  });
});
