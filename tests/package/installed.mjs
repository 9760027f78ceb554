// Checks the program unpacked from the Debian package into ROOT: its launcher names a program
// and an icon the package holds, the program tells its version, and it passes smoke-test mode on
// a private display against the stand-in service. Run by scripts/package.sh:
//   node tests/package/installed.mjs ROOT
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(process.argv[2] || '');
const id = 'ai.vesk.desktop';
const launcher = fs.readFileSync(path.join(root, 'usr/share/applications', `${id}.desktop`), 'utf8');
const entry = (key) => launcher.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];
const program = path.join(root, 'usr/bin', entry('Exec').split(' ')[0]);
assert.ok(fs.existsSync(program), `the launcher starts ${program}`);
assert.ok(fs.existsSync(path.join(root, 'usr/share/icons/hicolor/256x256/apps', `${entry('Icon')}.png`)));
assert.equal(entry('StartupWMClass'), id);
assert.equal(execFileSync(program, ['--version'], { encoding: 'utf8' }), 'vesk AI 1.2.4\n');

process.env.VESKAI_BIN = program; // read by desktop.mjs as it loads
const { launchDesktop } = await import('../e2e/desktop.mjs');
const { startStandin } = await import('../../service/standin.mjs');
const standin = await startStandin({ port: 0 });
const started = Date.now();
const desktop = await launchDesktop({ origin: standin.origin, env: { VESKAI_SMOKE: '1' } });
try {
  const code = await desktop.waitForExit(45000);
  const output = desktop.output();
  assert.ok(output.includes('VESKAI_SMOKE OK UI loaded, quick entry opened\n'), output);
  assert.equal(code, 0, output);
  console.log(`installed program: smoke test passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
} finally {
  await desktop.close();
  await standin.close();
}
