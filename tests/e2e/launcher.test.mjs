// The real program under Xvfb registers itself for veskai:// links as it starts. A copy started
// from anywhere writes a hidden user entry for that; an installed copy, whose launcher already
// takes the links, leaves its launcher visible: it writes no user entry of the same name and
// removes one it wrote before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startStandin } from '../../service/standin.mjs';
import os from 'node:os';
import { programPath, startDesktop, programState } from './desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ID = 'ai.vesk.desktop.desktop';
const written = (exe) =>
  `[Desktop Entry]\nType=Application\nName=vesk AI\nExec="${exe}" %u\nTerminal=false\nNoDisplay=true\n` +
  'MimeType=x-scheme-handler/veskai;\n';

const cases = [
  { name: 'no launcher: the hidden user entry', launcher: null, before: null, after: written(programPath) },
  { name: 'a launcher of another program', launcher: '/usr/bin/true', before: null, after: written(programPath) },
  { name: 'an installed launcher', launcher: programPath, before: null, after: null },
  { name: 'an installed launcher, an earlier entry', launcher: programPath, before: written('/old/vesk-ai'), after: null },
  { name: "an installed launcher, the person's own entry", launcher: programPath, before: '[Desktop Entry]\nType=Application\nName=Mine\nExec=mine %u\n', after: 'same' },
];

test('the link handler entry beside an installed launcher or none', { timeout: 900000 }, async () => {
  for (const c of cases) {
    const standin = await startStandin({ port: 0 });
    let pageAsked = false;
    standin.server.on('request', () => (pageAsked = true));
    const system = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-launcher-'));
    fs.mkdirSync(path.join(system, 'applications'));
    if (c.launcher) {
      fs.writeFileSync(
        path.join(system, 'applications', ID),
        `[Desktop Entry]\nType=Application\nName=vesk AI\nExec=${c.launcher} %u\nMimeType=x-scheme-handler/veskai;\n`,
      );
    }
    const desktop = await startDesktop();
    const apps = path.join(desktop.env.XDG_DATA_HOME, 'applications');
    const entry = path.join(apps, ID);
    if (c.before) fs.writeFileSync(entry, c.before);
    const run = desktop.launch({ origin: standin.origin, env: { XDG_DATA_DIRS: `${system}:/usr/local/share:/usr/share` } });
    try {
      // Ends as soon as the page is asked for; the limit is for a loaded machine.
      for (let i = 0; i < 1200 && !pageAsked; i++) await sleep(100);
      assert.ok(pageAsked, `${c.name}: ${programState(run)}`);
      const text = fs.existsSync(entry) ? fs.readFileSync(entry, 'utf8') : null;
      assert.equal(text, c.after === 'same' ? c.before : c.after, c.name);
      const defaults = fs.readFileSync(path.join(desktop.env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
      assert.match(defaults, new RegExp(`^x-scheme-handler/veskai=${ID.replaceAll('.', '\\.')};?$`, 'm'), c.name);
      assert.deepEqual(fs.readdirSync(apps).filter((f) => f.startsWith('userapp-')), [], c.name);
    } finally {
      await desktop.close();
      await standin.close();
      fs.rmSync(system, { recursive: true, force: true });
    }
  }
});
