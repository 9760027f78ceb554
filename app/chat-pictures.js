// Pictures the assistant drew: their store in IndexedDB (the newest PICTURE_LIMIT), a picture in
// the conversation with its Save link, and the full-size viewer.
import { cutText, el } from './desk.js';
import { icon } from './ui-kit.js';

// ---- pictures -------------------------------------------------------------------------------

export const PICTURE_LIMIT = 80;

export function pictureName(mime) {
  const m = String(mime || '');
  return 'vesk-ai-picture.' + (m.includes('png') ? 'png' : m.includes('webp') ? 'webp' : 'jpg');
}

let picDb = null;

function openPictures() {
  if (!picDb) {
    picDb = new Promise((resolve, reject) => {
      const r = indexedDB.open('vesk-pictures', 1);
      r.onupgradeneeded = () => r.result.createObjectStore('p', { keyPath: 'id' });
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    picDb.catch(() => {
      picDb = null;
    });
  }
  return picDb;
}

function idb(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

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
