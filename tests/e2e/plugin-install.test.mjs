// The real program under Xvfb with the real front end: a plugin installed from the stand-in's
// GitHub routes keeps the run bit its repository gives, so its script runs as ./bin/hi.sh, and a
// file the repository does not mark executable stays plain.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStandin } from '../../service/standin.mjs';
import { seedApp, startDesktop, programState } from './desktop.mjs';

// The first script of the app's main page that installs the Runner plugin once
// the page is ready, runs its script in the plugin's folder and reports what came back.
function seedScript() {
  return `<script>
addEventListener('load', async () => {
  const report = (what, value) => fetch('/__report', { method: 'POST', body: JSON.stringify({ what, value }) });
  try {
    const plugins = await import('/__vesk/plugins.js');
    const market = await plugins.fetchMarket('vesk-test/runner', true);
    const rec = await plugins.install(market.plugins[0], 'vesk-test/runner');
    const run = await veskDesktop.run(rec.dir, './bin/hi.sh', 20000);
    await report('ran', { dir: rec.dir, code: run.code, output: run.output });
  } catch (e) {
    await report('ran', { error: String((e && e.message) || e) });
  }
});
</script>`;
}

test("an installed plugin's script keeps its run bit and runs", { timeout: 120000 }, async () => {
  const appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-e2e-app-'));
  const desktop = await startDesktop();
  seedApp(appDir, seedScript());
  const standin = await startStandin({ port: 0, appDir, fixtures: true });
  let run;
  try {
    run = desktop.launch({ origin: standin.origin, env: { VESKAI_PLUGIN_HOSTS: `${standin.origin}/__github/api ${standin.origin}/__github/raw` } });
    const ran = (await standin.waitFor((r) => r.what === 'ran', 90000)).value;
    const dir = path.join(desktop.dataDir, 'plugins', 'runner');
    assert.deepEqual(ran, { dir, code: 0, output: 'runner says hi from runner\n' });
    const mode = (rel) => fs.statSync(path.join(dir, rel)).mode & 0o7777;
    const umask = process.umask();
    assert.equal(mode('bin/hi.sh'), 0o777 & ~umask);
    assert.equal(mode('README.md'), 0o666 & ~umask);
    // Nothing is left beside the plugin's folder.
    assert.deepEqual(fs.readdirSync(path.join(desktop.dataDir, 'plugins')), ['runner']);
  } catch (e) {
    e.message += `\n${programState(run)}`;
    throw e;
  } finally {
    await desktop.close();
    await standin.close();
    fs.rmSync(appDir, { recursive: true, force: true });
  }
});
