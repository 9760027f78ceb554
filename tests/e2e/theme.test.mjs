// The "system" theme follows the desktop's colour scheme as it changes, in the real program under
// Xvfb with a settings portal of the test's own on the program's D-Bus session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startStandin } from '../../service/standin.mjs';
import { startDesktop, programState } from './desktop.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function startPortal(env, scheme) {
  const child = spawn(path.join(root, 'build', 'vesk_fake_portal'), [String(scheme)], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const lines = async (n) => {
    for (let i = 0; i < 200 && out.split('\n').length <= n; i++) await sleep(50);
    assert.ok(out.split('\n').length > n, `portal said: ${out}`);
  };
  return { child, ready: lines(1), set: async (s) => { const n = out.split('\n').length; child.stdin.write(s + '\n'); await lines(n); } };
}

test('the system theme follows the desktop; a chosen theme holds', async () => {
  const standin = await startStandin({ port: 0, appDir: path.join(root, 'tests', 'fixtures', 'app-theme'), fixtures: true });
  const desktop = await startDesktop();
  const portal = startPortal(desktop.env, 2);
  const run = desktop.launch({ origin: standin.origin });
  try {
    await portal.ready;
    const schemes = () => standin.reports.filter((r) => r.what === 'scheme').map((r) => r.value);
    const until = async (want) => {
      for (let i = 0; i < 200 && JSON.stringify(schemes()) !== JSON.stringify(want); i++) await sleep(50);
      assert.deepEqual(schemes(), want);
    };
    assert.equal((await standin.waitFor((r) => r.what === 'ready', 60000)).value, false);
    await portal.set(1);
    await until([true]);
    await portal.set(2);
    await until([true, false]);
    await portal.set(1);
    await until([true, false, true]);

    standin.reports.push({ what: 'mode', value: 'light' });
    await until([true, false, true, false]);
    await portal.set(2);
    await portal.set(1);
    await sleep(1000);
    assert.deepEqual(schemes(), [true, false, true, false], 'a chosen light theme holds');
    standin.reports.push({ what: 'mode', value: 'system' });
    await until([true, false, true, false, true]);
  } catch (e) {
    e.message += '\n' + programState(run);
    throw e;
  } finally {
    portal.child.kill();
    await desktop.close();
    await standin.close();
  }
});
