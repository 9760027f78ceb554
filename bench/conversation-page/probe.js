// Runs inside the real main page (loaded after app.js): opens a long stored chat and streams
// replies, reporting figures to the benchmark through /__report. The benchmark reads the page's
// main-thread time itself (around the "start" and "end" reports) and sets the stand-in's stream.
const report = (what, value = null) => fetch('/__report', { method: 'POST', body: JSON.stringify({ what, value }) });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The moment the next frame has been drawn: a task queued from that frame's animation callback.
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const until = async (ok, ms = 300000) => {
  const end = performance.now() + ms;
  while (!ok()) {
    if (performance.now() > end) throw new Error('timed out');
    await sleep(20);
  }
};

async function streams(mods, newChat) {
  // Streaming, as markdown and as plain text (the renderer unset), alternately.
  const md = mods.md;
  const plan = await (await fetch('/__vesk/bench-plan.json')).json();
  for (const [n, kind] of plan.entries()) {
    newChat();
    await nextFrame();
    mods.md = kind === 'plain' ? null : md;
    document.getElementById('input').value = 'Tell me about series, please (' + n + ')';
    const frames = [];
    let last = performance.now();
    let on = true;
    const tick = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      if (on) requestAnimationFrame(tick);
    };
    await report('start-' + n, kind);
    await sleep(300);
    requestAnimationFrame(tick);
    last = performance.now();
    document.getElementById('sendBtn').click();
    await until(() => document.getElementById('sendBtn').title === 'Send' && !document.querySelector('.msg.ai.live'));
    await nextFrame();
    on = false;
    await report('end-' + n, { kind, longest: Math.max(...frames), over50: frames.filter((f) => f > 50).length, frames: frames.length });
    mods.md = md;
    await sleep(1000);
  }
}

async function opening(state, save, openChatById) {
  // A short chat (the reference), then the long one, cold; saving the chats is part of opening
  // one, and is timed on its own too.
  let drawnFirst = 0;
  let sync = 0;
  const open = async (id) => {
    const t0 = performance.now();
    openChatById(id);
    sync = performance.now() - t0;
    drawnFirst = document.querySelectorAll('#messages .msg').length;
    await nextFrame();
    return performance.now() - t0;
  };
  // A chat with other maths first, as a person who has used the page before: typesetting's and
  // its fonts' first use are no part of opening a long chat.
  openChatById('bench-warm');
  await nextFrame();
  await sleep(500);
  const short = await open('bench-short');
  await sleep(500);
  const s0 = performance.now();
  save();
  const saving = performance.now() - s0;
  await sleep(500);
  const long = await open('bench-long');
  const longSync = sync;
  const longDrawn = drawnFirst;
  const total = state.chats.find((c) => c.id === 'bench-long').messages.length;
  const t0 = performance.now();
  await until(() => document.querySelectorAll('#messages .msg').length >= total);
  const all = performance.now() - t0 + long;
  await report('open', { long, short, all, total, saving, longSync, longDrawn, idle: typeof requestIdleCallback === 'function' });
}

async function main() {
  const phase = localStorage.getItem('bench-phase');
  if (phase !== 'streams' && phase !== 'open') {
    const chats = await (await fetch('/__vesk/bench-chats.json')).json();
    localStorage.setItem('kx-ai-chats', JSON.stringify(chats.filter((c) => c.id === 'bench-short')));
    localStorage.setItem('kx-ai-current-chat', 'bench-short');
    localStorage.setItem('bench-phase', 'streams');
    location.reload();
    return;
  }
  const { mods, state, save } = await import('/__vesk/chat-store.js');
  const { openChatById, newChat } = await import('/__vesk/chat-list.js');
  await until(() => mods.md && document.querySelector('#messages .msg'));
  await sleep(1500);
  if (phase === 'streams') {
    await streams(mods, newChat);
    const chats = await (await fetch('/__vesk/bench-chats.json')).json();
    localStorage.setItem('kx-ai-chats', JSON.stringify(chats));
    localStorage.setItem('kx-ai-current-chat', 'bench-short');
    localStorage.setItem('bench-phase', 'open');
    location.reload();
    return;
  }
  await opening(state, save, openChatById);
  await report('done');
}

main().catch((e) => report('error', String((e && e.stack) || e)));
