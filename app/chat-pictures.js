// Pictures the assistant drew: their store in IndexedDB (the newest PICTURE_LIMIT, and a mark for
// each one removed to make room), a picture in the conversation with its Save link, and the
// full-size viewer.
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

// A picture removed to make room leaves a small mark under this prefix, so that its place in a
// chat can say what became of it. The marks are capped too, oldest first.
const GONE = 'gone:';
const GONE_LIMIT = 2000;

// What to drop when the store holds `keys`: the oldest pictures beyond the limit, and the oldest
// marks beyond theirs once the new marks are counted.
export function pruneKeys(keys, limit = PICTURE_LIMIT, goneLimit = GONE_LIMIT) {
  const all = keys.map(String);
  const pics = all.filter((k) => !k.startsWith(GONE)).sort();
  const removed = pics.slice(0, Math.max(0, pics.length - limit));
  const marks = all
    .filter((k) => k.startsWith(GONE))
    .concat(removed.map((k) => GONE + k))
    .sort();
  return { removed, marksDropped: marks.slice(0, Math.max(0, marks.length - goneLimit)) };
}

export const PicStore = {
  async put(rec) {
    try {
      const db = await openPictures();
      await idb(db.transaction('p', 'readwrite').objectStore('p').put(rec));
      const { removed, marksDropped } = pruneKeys(await idb(db.transaction('p').objectStore('p').getAllKeys()));
      if (removed.length) {
        const store = db.transaction('p', 'readwrite').objectStore('p');
        const at = Date.now();
        await Promise.all([
          ...removed.map((k) => idb(store.delete(k))),
          ...removed.map((k) => idb(store.put({ id: GONE + k, at }))),
          ...marksDropped.map((k) => idb(store.delete(k))),
        ]);
      }
    } catch (e) {
      console.warn('picture not stored', e);
    }
  },
  // Whether the picture was removed here to make room for newer ones.
  async wasRemoved(id) {
    try {
      const db = await openPictures();
      return !!(await idb(db.transaction('p').objectStore('p').get(GONE + id)));
    } catch {
      return false;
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
  PicStore.get(note.id).then(async (rec) => {
    if (!slot.isConnected) return;
    if (rec && rec.data) {
      slot.replaceChildren(picNode(note, rec));
      return;
    }
    const removed = await PicStore.wasRemoved(note.id);
    if (!slot.isConnected) return;
    let text = removed
      ? 'This picture was removed from this computer to make room for newer ones: only the newest ' + PICTURE_LIMIT + ' are kept.'
      : 'This picture is saved on the device where it was made.';
    if (note.prompt) text += ' It was drawn from: “' + cutText(note.prompt, 160) + '”';
    slot.replaceChildren(el('p', 'pic-missing'));
    slot.firstChild.textContent = text;
  });
  return slot;
}
