// Calls exports of an app module in a worker thread, so that a test's timeout can stop it: a
// call on the test's own thread holds that thread until it returns, and the timeout never fires.
import { Worker } from 'node:worker_threads';

// One call in a worker of its own, stopped once it answers or its test (`t`) ends or times out.
export async function callInWorker(t, moduleUrl, name, arg) {
  const session = workerSession(moduleUrl);
  try {
    return await session.call(t, name, arg);
  } finally {
    session.close();
  }
}

const SERVER = `
const { parentPort, workerData } = require('node:worker_threads');
const loaded = import(workerData.url);
parentPort.on('message', async ({ name, arg }) => {
  try {
    parentPort.postMessage({ value: (await loaded)[name](arg) });
  } catch (e) {
    parentPort.postMessage({ error: String(e?.stack ?? e) });
  }
});
`;

// One worker that answers calls in turn, for many small tests of one module: the module (with
// all it imports) is loaded once, not once per test, which on a loaded machine is most of the
// cost. A call whose test times out stops the worker; the next call starts a fresh one.
export function workerSession(moduleUrl) {
  let worker = null;
  const stop = () => {
    worker?.terminate();
    worker = null;
  };
  return {
    call(t, name, arg) {
      if (!worker) {
        worker = new Worker(SERVER, { eval: true, workerData: { url: String(moduleUrl) } });
        worker.unref();
      }
      const w = worker;
      return new Promise((resolve, reject) => {
        const onAbort = () => {
          if (worker === w) stop();
        };
        const settle = (fn, v) => {
          t.signal.removeEventListener('abort', onAbort);
          w.off('message', onMessage).off('error', onError).off('exit', onExit);
          fn(v);
        };
        const onMessage = (m) => (m.error === undefined ? settle(resolve, m.value) : settle(reject, new Error(m.error)));
        const onError = (e) => {
          if (worker === w) worker = null;
          settle(reject, e);
        };
        const onExit = (code) => {
          if (worker === w) worker = null;
          settle(reject, new Error(`the worker ended (status ${code}) before it answered`));
        };
        t.signal.addEventListener('abort', onAbort, { once: true });
        w.on('message', onMessage).on('error', onError).on('exit', onExit);
        w.postMessage({ name, arg });
      });
    },
    close: stop,
  };
}
