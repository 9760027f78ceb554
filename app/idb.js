// The page's IndexedDB plumbing: one lazily opened database per name, and requests as promises.
// Nothing runs at import, so node (which has no IndexedDB) can import the modules that use it.

// A function that answers the open database, opening it on first use with one object store keyed
// by `id`; a failed open is forgotten, so the next use tries again.
export function dbOpener(name, store) {
  let db = null;
  return () => {
    if (!db) {
      db = new Promise((resolve, reject) => {
        const r = indexedDB.open(name, 1);
        r.onupgradeneeded = () => r.result.createObjectStore(store, { keyPath: 'id' });
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      db.catch(() => {
        db = null;
      });
    }
    return db;
  };
}

export function idb(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

// Resolves when a read-write transaction has reached the disk, rejects when it failed.
export function done(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('aborted'));
  });
}
