// Pictures the assistant drew: their store in IndexedDB (the newest PICTURE_LIMIT), a picture in
// the conversation with its Save link, and the full-size viewer.
import { cutText, el } from './desk.js';
import { dbOpener, idb } from './idb.js';
import { icon } from './ui-kit.js';

// ---- pictures -------------------------------------------------------------------------------

export const PICTURE_LIMIT = 80;

export function pictureName(mime) {
  const m = String(mime || '');
  return 'vesk-ai-picture.' + (m.includes('png') ? 'png' : m.includes('webp') ? 'webp' : 'jpg');
}

const openPictures = dbOpener('vesk-pictures', 'p');

export const PicStore = {
  async put(rec) {
    try {
      const db = await openPictures();
      await idb(db.transaction('p', 'readwrite').objectStore('p').put(rec));
      const keys = (await idb(db.transaction('p').objectStore('p').getAllKeys())).map(String).sort();
      if (keys.length > PICTURE_LIMIT) {
        const store = db.transaction('p', 'readwrite').objectStore('p');
        await Promise.all(keys.slice(0, keys.length - PICTURE_LIMIT).map((k) => idb(store.delete(k))));
      }
    } catch (e) {
      console.warn('picture not stored', e);
    }
  },
  async get(id) {
    try {
      const db = await openPictures();
      return (await idb(db.transaction('p').objectStore('p').get(id))) || null;
    } catch {
      return null;
    }
  },
};

export function showViewer(src, cls) {
  const v = el('div', cls);
  const img = document.createElement('img');
  img.src = src;
  v.append(img);
  v.addEventListener('click', () => v.remove());
  document.body.append(v);
}

export function picNode(note, rec) {
  const box = el('figure', 'pic');
  const img = document.createElement('img');
  const src = 'data:' + (rec.mime || 'image/jpeg') + ';base64,' + rec.data;
  img.src = src;
  img.alt = rec.prompt || note.prompt || 'picture vesk AI drew';
  img.addEventListener('click', () => showViewer(src, 'pic-view'));
  const bar = el('figcaption', 'pic-bar');
  const a = document.createElement('a');
  a.href = src;
  a.download = pictureName(rec.mime);
  a.append(icon('download'), document.createTextNode('Save'));
  bar.append(a);
  if (rec.best || note.best) bar.append(el('span', 'tag', 'best quality'));
  box.append(img, bar);
  return box;
}

export function picSlot(note) {
  const slot = el('div', 'pic-slot');
  PicStore.get(note.id).then((rec) => {
    if (!slot.isConnected) return;
    if (rec && rec.data) {
      slot.replaceChildren(picNode(note, rec));
      return;
    }
    let text = 'This picture is saved on the device where it was made.';
    if (note.prompt) text += ' It was drawn from: “' + cutText(note.prompt, 160) + '”';
    slot.replaceChildren(el('p', 'pic-missing'));
    slot.firstChild.textContent = text;
  });
  return slot;
}
