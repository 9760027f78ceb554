// The theme and the Settings dialog: appearance, looking at the screen, notifications, start at
// sign-in, the Google connection, quick entry and help.
import { desk as bridge, el, emit } from './desk.js';
import { mods, saveSettings, state } from './chat-store.js';
import { dialog } from './ui-kit.js';
import { failText } from './fail-text.js';

// ---- theme and settings ---------------------------------------------------------------------

export function quickShortcut(platform) {
  return platform === 'darwin' ? '⌘⇧Space' : 'Ctrl+Shift+Space';
}

function systemDark() {
  return !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
}

export function applyTheme() {
  const t = state.settings.theme;
  const dark = t === 'dark' || (t !== 'light' && systemDark());
  document.documentElement.setAttribute('data-theme', dark ? 'dark' : 'light');
  if (bridge) bridge.setTheme(t);
  requestAnimationFrame(() => {
    const cs = getComputedStyle(document.documentElement);
    if (bridge) bridge.chromeColors(cs.getPropertyValue('--bg').trim(), cs.getPropertyValue('--text').trim());
    emit('theme');
  });
}

function choiceRow(title, desc, options, value, onChange) {
  const row = settingRow(title, desc);
  const sel = document.createElement('select');
  sel.className = 'pick';
  for (const [v, label] of options) {
    const o = document.createElement('option');
    o.value = v;
    o.textContent = label;
    sel.append(o);
  }
  sel.value = value;
  sel.addEventListener('change', () => onChange(sel.value));
  row.append(sel);
  return row;
}

function settingRow(title, desc) {
  const row = el('div', 'set-row');
  const text = el('div', 'set-text');
  const t = el('div', 'set-title');
  t.textContent = title;
  text.append(t);
  const d = el('div', 'set-desc');
  if (desc) d.textContent = desc;
  text.append(d);
  row.append(text);
  return row;
}

function switchButton(on, onFlip) {
  const b = el('button', 'switch');
  b.setAttribute('role', 'switch');
  b.setAttribute('aria-checked', on ? 'true' : 'false');
  b.addEventListener('click', () => {
    const next = b.getAttribute('aria-checked') !== 'true';
    b.setAttribute('aria-checked', next ? 'true' : 'false');
    onFlip(next);
  });
  return b;
}

async function refreshGoogle(desc, btn) {
  const user = mods.acct && mods.acct.getUser ? mods.acct.getUser() : null;
  if (!user) {
    desc.textContent = 'Sign in to connect.';
    btn.textContent = 'Connect';
    delete btn.dataset.connected;
    btn.disabled = true;
    return;
  }
  try {
    const s = await mods.api.googleStatus();
    if (!s.configured) {
      desc.textContent = 'Not set up yet.';
      // A connection seen before must not leave the disabled button reading "Disconnect".
      btn.textContent = 'Connect';
      delete btn.dataset.connected;
      btn.disabled = true;
    } else if (s.connected) {
      desc.textContent =
        'Connected' + (s.googleEmail ? ' as ' + s.googleEmail : '') + '. vesk AI can create Docs and Sheets, and read or add to ones you paste the link of.';
      btn.textContent = 'Disconnect';
      btn.dataset.connected = '1';
      btn.disabled = false;
    } else {
      desc.textContent = "Lets vesk AI create Google Docs and Sheets, and read or add to ones you paste the link of. It can't browse the rest of your Drive.";
      btn.textContent = 'Connect';
      delete btn.dataset.connected;
      btn.disabled = false;
    }
  } catch (e) {
    desc.textContent = failText(e, "Couldn't check the Google connection. Try again later.");
  }
}

export async function openSettings() {
  let login = false;
  try {
    login = bridge ? !!(await bridge.getLogin()) : false;
  } catch {
    login = false;
  }
  const s = state.settings;
  let onFocus = null;
  const { root, close } = dialog('<h2>Settings</h2><p class="set-version"></p><div class="set-rows"></div><div class="dlg-actions"><button class="btn primary" data-close>Done</button></div>', {
    onClose: () => onFocus && window.removeEventListener('focus', onFocus),
  });
  root.classList.add('settings');
  root.querySelector('.set-version').textContent = 'vesk AI ' + state.info.version;
  const rows = root.querySelector('.set-rows');
  rows.append(
    choiceRow('Appearance', '', [['system', 'Match system'], ['dark', 'Dark'], ['light', 'Light']], s.theme, (v) => {
      s.theme = v;
      saveSettings();
      applyTheme();
    }),
    choiceRow(
      'Looking at your screen',
      'When a message points at something vesk AI can\'t see ("this error", "that window"), it can ask to look at your screen. Screenshots are sent once and never stored.',
      [['ask', 'Ask me first'], ['auto', 'Look automatically'], ['off', 'Never']],
      s.screen,
      (v) => {
        s.screen = v;
        saveSettings();
      },
    ),
  );
  const notifyRow = settingRow('Notify me when an answer is ready', "Only when vesk AI isn't the window you're looking at.");
  notifyRow.append(
    switchButton(s.notify !== false, (on) => {
      s.notify = on;
      saveSettings();
      if (on && 'Notification' in window && Notification.permission === 'default') Notification.requestPermission();
    }),
  );
  const loginRow = settingRow('Start vesk AI when I sign in to my computer', '');
  const loginDesc = loginRow.querySelector('.set-desc');
  let loginSeq = 0;
  const loginSwitch = switchButton(login, async (on) => {
    const seq = ++loginSeq;
    loginDesc.textContent = '';
    loginDesc.classList.remove('set-error');
    // The registration is read back rather than assumed: a change the system refused must not
    // show as made.
    // What is registered afterwards is what the switch shows, whether or not the change went
    // through (a refused change answers an error; the state is read back either way).
    let real = !on;
    if (bridge) {
      await bridge.setLogin(on).catch(() => {});
      real = await bridge.getLogin().then((v) => !!v, () => !on);
    }
    if (seq !== loginSeq) return;
    loginSwitch.setAttribute('aria-checked', real ? 'true' : 'false');
    if (real !== on) {
      loginDesc.textContent = on ? 'Could not turn this on.' : 'Could not turn this off.';
      loginDesc.classList.add('set-error');
    }
  });
  loginRow.append(loginSwitch);
  const googleRow = settingRow('Google Docs and Sheets', 'Sign in to connect.');
  const gDesc = googleRow.querySelector('.set-desc');
  const gBtn = el('button', 'btn', 'Connect');
  gBtn.disabled = true;
  gBtn.addEventListener('click', async () => {
    gBtn.disabled = true;
    try {
      if (gBtn.dataset.connected) await mods.api.googleDisconnect();
      else {
        const url = await mods.api.googleConnectUrl();
        if (bridge) bridge.openExternal(url);
      }
    } catch (e) {
      gDesc.textContent = failText(e, "That didn't work. Try again later.");
    }
    refreshGoogle(gDesc, gBtn);
  });
  googleRow.append(gBtn);
  const quickRow = settingRow(
    'Quick entry',
    'Press ' + quickShortcut(state.info.platform) + ' anywhere to ask without opening the app. In the box, the screen button adds a screenshot.',
  );
  const helpRow = settingRow('Help', '');
  const fb = el('button', 'btn', 'Send feedback');
  fb.addEventListener('click', () => bridge && bridge.openExternal(location.origin + '/feedback'));
  helpRow.append(fb);
  rows.append(notifyRow, loginRow, googleRow, quickRow, helpRow);
  onFocus = () => refreshGoogle(gDesc, gBtn);
  window.addEventListener('focus', onFocus);
  refreshGoogle(gDesc, gBtn);
  return { root, close };
}
