// Test page of the phone window: calls a command, listens for an event and
// for drag-and-drop, and reports everything back through `report`.
'use strict';
const api = window.__ORVANE__;
const report = (kind, payload) => api.invoke('report', { kind, payload });
const log = (text) => { document.getElementById('log').textContent += text + '\n'; };

async function features() {
  const out = { videoDecoder: typeof VideoDecoder === 'function', h264: false, webgl: false };
  try {
    const canvas = document.createElement('canvas');
    out.webgl = !!(canvas.getContext('webgl2') || canvas.getContext('webgl'));
  } catch (_) { /* reported as false */ }
  if (out.videoDecoder) {
    try {
      const s = await VideoDecoder.isConfigSupported({ codec: 'avc1.42E01E', codedWidth: 720, codedHeight: 1440 });
      out.h264 = !!s.supported;
    } catch (_) { /* reported as false */ }
  }
  // Sound may start without a click: a fresh AudioContext runs by itself.
  // It starts suspended and runs a few hundred milliseconds later, longer on
  // a loaded machine: the deadline only bounds a context that never runs.
  try {
    const ctx = new AudioContext();
    if (ctx.state !== 'running') {
      await new Promise((resolve) => {
        ctx.onstatechange = () => { if (ctx.state === 'running') resolve(); };
        setTimeout(resolve, 20000);
      });
    }
    out.audio = ctx.state;
    await ctx.close();
  } catch (e) { out.audio = String(e); }
  return out;
}

// When the page had loaded, as the settings page's start is compared with it.
// Its load takes a while (as the real page's does on a busy machine), so a
// settings page loading alongside would start well before.
window.addEventListener('load', () => report('loaded', { at: performance.timeOrigin + performance.now() }));
for (const until = performance.now() + 400; performance.now() < until;) { /* busy */ }

(async () => {
  const answer = await api.invoke('hello', { from: 'phone' });
  document.getElementById('status').textContent = answer.greeting;
  await api.listen('ping', (payload) => { log('ping ' + JSON.stringify(payload)); report('ping', payload); });
  await api.onDragDropEvent((e) => { log(e.type + ' ' + (e.paths || []).join(' ')); report('drag', e); });
  // Channel data: how many messages arrived whole and in order, and whether
  // the web-process extension was there to read them.
  await api.listen('channel', async ({ count, size }) => {
    let received = 0;
    let whole = 0;
    const ch = new api.Channel((m) => {
      if (m instanceof Uint8Array && m.byteLength === size && m[0] === (received & 255) && m[size - 1] === 7) whole++;
      received++;
    });
    await api.invoke('send_messages', { channel: ch, count, size });
    ch.close();
    report('channel', { received, whole, extension: typeof window.__orvaneNativeStream === 'function', fragment: location.hash.replace(/k=[0-9a-f]+/, 'k=…') });
  });
  const f = await features();
  // Two frames, so the page has been painted when the test looks at it.
  requestAnimationFrame(() => requestAnimationFrame(() => report('ready', { answer, features: f })));
})().catch((e) => report('error', String(e)));
