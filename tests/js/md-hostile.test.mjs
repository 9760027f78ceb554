// Every hostile 1 MB input of the renderer's benchmark renders, in a worker that the timeout can
// stop (one per set, loaded once), to output of bounded size with no placeholder left in it. How
// fast is the benchmark's business (bench/md.bench.mjs); here a rule that searched again from
// every opener fails by the timeout.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CODE, HISTORY, REPLIES } from '../fixtures/md-hostile.mjs';
import { workerSession } from './in-worker.mjs';

const render = new URL('./md-hostile-render.mjs', import.meta.url);

// Output characters per input character at most: an empty fenced block is the costliest shape
// (six backticks become a whole code block with its header and copy button).
const SETS = [
  ['replies', REPLIES, 64],
  ['pieces', REPLIES, 1],
  ['code', CODE, 24],
  ['history', HISTORY, 4],
];

for (const [set, inputs, most] of SETS) {
  describe(`hostile ${set} of 1 MB render to bounded output`, () => {
    const worker = workerSession(render);
    after(() => worker.close());
    for (const name of Object.keys(inputs)) {
      test(name, { timeout: 120_000 }, async (t) => {
        const r = await worker.call(t, 'renderSummary', [set, name]);
        assert.ok(r.inLength > 0 && r.inLength <= 1e6, `input of ${r.inLength} characters`);
        assert.ok(r.outLength <= most * r.inLength, `${r.outLength} characters out`);
        assert.equal(r.placeholder, false, 'a placeholder survived');
      });
    }
  });
}
