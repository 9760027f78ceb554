// The update check: a newer version on the download site shows a bar with Download and Not now;
// a version put off with Not now is not offered again.
import { desk as bridge, el, readText, writeText } from './desk.js';
import { state } from './chat-store.js';

// ---- update check ---------------------------------------------------------------------------

export const SKIP_KEY = 'vesk-update-skip';

// Where the app is offered on systems that get no installer of their own (a setting).
export const CATALOGUE_PAGE = '/apps/vesk-ai';

function versionParts(v) {
  const parts = String(v).split('.');
  return [0, 1, 2].map((i) => {
    const n = Number(parts[i]);
    return parts[i] === undefined || !Number.isFinite(n) ? 0 : n;
  });
}

// Whether version `a` is newer than `b`, by their first three numbers.
export function isNewer(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}

export function downloadPath(platform) {
  if (platform === 'darwin') return '/download/vesk-ai-mac.dmg';
  if (platform === 'win32') return '/download/vesk-ai-windows.exe';
  return CATALOGUE_PAGE;
}

function showUpdateBar(version) {
  const bar = el('div', 'update-bar');
  bar.setAttribute('role', 'status');
  const text = el('span');
  text.textContent = 'vesk AI ' + version + ' is out.';
  const get = el('button', 'btn primary', 'Download');
  get.addEventListener('click', () => {
    if (bridge) bridge.openExternal(location.origin + downloadPath(state.info.platform));
    bar.remove();
  });
  const later = el('button', 'btn', 'Not now');
  later.addEventListener('click', () => {
    writeText(SKIP_KEY, version);
    bar.remove();
  });
  bar.append(text, get, later);
  document.body.append(bar);
}

export async function checkForUpdate() {
  try {
    if (!state.info.version || document.querySelector('.update-bar')) return;
    const r = await fetch('/download/vesk-ai-desktop.json?t=' + Date.now(), { cache: 'no-store' });
    if (!r.ok) return;
    const a = await r.json();
    const v = a && typeof a.version === 'string' ? a.version : null;
    if (!v || !isNewer(v, state.info.version) || v === readText(SKIP_KEY)) return;
    if (document.querySelector('.update-bar')) return;
    showUpdateBar(v);
  } catch {
    // Silent: the next check runs in six hours.
  }
}
