// Small pieces of the main page that its parts share: the element lookup, the toast, the dialog
// overlay, icons and icon buttons, copying text and focusing the composer.
import { el, esc } from './desk.js';
import { mods } from './chat-store.js';
import { COPY_FAILED } from './code-block.js';

// ---- the page -------------------------------------------------------------------------------

export const $ = (id) => document.getElementById(id);
let toastTimer = null;

export function toast(text, ms = 2600) {
  const t = $('toast');
  t.textContent = String(text);
  t.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove('show'), ms);
}

export let closeOpenDialog = null;

// Shows our own markup in the overlay; answers { root, close }. `onClose` runs however it closes.
export function dialog(html, { onClose } = {}) {
  if (closeOpenDialog) closeOpenDialog();
  const overlay = $('overlay');
  const root = el('div', 'dialog', html);
  root.setAttribute('role', 'dialog');
  overlay.replaceChildren(root);
  overlay.hidden = false;
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    if (closeOpenDialog === close) closeOpenDialog = null;
    overlay.replaceChildren();
    overlay.hidden = true;
    if (onClose) onClose();
  };
  closeOpenDialog = close;
  for (const b of root.querySelectorAll('[data-close]')) b.addEventListener('click', close);
  return { root, close };
}

export function icon(name) {
  return el('span', 'ms', esc(name));
}

export function iconButton(name, label, fn, cls = 'act') {
  const b = el('button', cls);
  b.append(icon(name));
  b.title = label;
  b.setAttribute('aria-label', label);
  b.addEventListener('click', fn);
  return b;
}

export async function copyText(text) {
  if (mods.code && mods.code.copyToClipboard) return mods.code.copyToClipboard(text);
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// Copies and says so; "Copied" only when the text reached the clipboard.
export async function copyAndTell(text) {
  toast((await copyText(text)) ? 'Copied' : COPY_FAILED);
}

export function focusInput() {
  const i = $('input');
  if (i) i.focus();
}
