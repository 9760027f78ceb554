// The real program under Xvfb with the real front end: PDFs read in WebKitGTK, and voice
// recorded through WebKit's made-up microphone and sent; the microphone is the app page's alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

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
