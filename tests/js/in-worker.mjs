// Calls one export of an app module in a worker thread, so that a test's timeout can stop it: a
// call on the test's own thread holds that thread until it returns, and the timeout never fires.
import { Worker } from 'node:worker_threads';

const SOURCE = `
const { parentPort, workerData } = require('node:worker_threads');
import(workerData.url).then((m) => parentPort.postMessage(m[workerData.name](workerData.arg)));
`;

// `t` is the test's context: when the test ends or times out, the worker is stopped.
export function callInWorker(t, moduleUrl, name, arg) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(SOURCE, { eval: true, workerData: { url: String(moduleUrl), name, arg } });
    // A runaway worker never keeps the test run alive.
    worker.unref();
    const stop = () => worker.terminate();
    t.signal.addEventListener('abort', stop, { once: true });
    worker.once('message', (value) => {
      resolve(value);
      stop();
    });
    worker.once('error', reject);
  });
}
