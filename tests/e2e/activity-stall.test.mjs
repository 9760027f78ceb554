// The real program under Xvfb: an activity that never stops computing holds up the page that runs
// it (WebKitGTK runs the sandboxed frame on the page's thread); the program notices, and the page
// comes back without the activity, saying why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStandin } from '../../service/standin.mjs';
import { withProgram } from './desktop.mjs';

test('a runaway activity is ended and the page comes back', { timeout: 240000 }, async () => {
  const standin = await startStandin({ port: 0, fixtures: true, probe: 'activity-probe.mjs' });
  await withProgram(standin, {}, async (desktop) => {
    const value = (what) =>
      standin.waitFor((r) => r.what === what || r.what === 'error', 120000).then((r) => {
        assert.notEqual(r.what, 'error', JSON.stringify(r.value));
        return r;
      });
    await value('spinning');
    const back = await value('recovered');
    assert.deepEqual(back.value, { toast: 'An activity stopped responding, so vesk AI closed it.', overlay: false });
    await desktop.waitForOutput('an activity stopped responding');
    assert.equal(desktop.proc.exitCode, null);
  });
});
