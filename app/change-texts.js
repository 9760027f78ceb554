// Where the change log keeps the texts of its records: the IndexedDB database "vesk-changes",
// store "t", one { id, before, after } per change record. Whole file texts are far bigger than
// chats, and local storage is small and shared with the chats, so only the rest of each record
// stays there. Nothing runs at import.
import { dbOpener, done, idb } from './idb.js';

const openTexts = dbOpener('vesk-changes', 't');

export const hasTextStore = () => typeof indexedDB !== 'undefined' && indexedDB !== null;

// Stores the texts of the given records in one transaction; resolves once they are on disk.
export async function putTexts(recs) {
  const db = await openTexts();
  const tx = db.transaction('t', 'readwrite');
  const store = tx.objectStore('t');
  for (const r of recs) store.put({ id: r.id, before: r.before, after: r.after });
  await done(tx);
}

export async function allTexts() {
  const db = await openTexts();
  return idb(db.transaction('t').objectStore('t').getAll());
}

export async function deleteTexts(ids) {
  const db = await openTexts();
  const tx = db.transaction('t', 'readwrite');
  const store = tx.objectStore('t');
  for (const id of ids) store.delete(id);
  await done(tx);
}
