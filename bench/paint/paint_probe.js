// Loaded by the benchmark's copy of the phone page between the page API and
// phone.js. It counts what arrives on the page's channels and how often (and
// how long) the page paints, and reports each phase to paint_bench.
//
// Every benchmark message is a RawFrame whose first pixel bytes describe it:
// u32 sequence number, u32 phase, u32 messages in the phase, u32 warm-up
// messages (little endian), then a byte: 1 = hand it to phone.js (painting),
// 0 = count it only (the channel's own ceiling).
'use strict';
(() => {
  const api = window.__ORVANE__;
  const PIXELS = 20;

  let phase = null;

  function fresh(id, total, warmup, paint) {
    return { id, total, warmup, paint, next: 0, bad: 0, t0: 0, paints: 0, paintMs: 0, maxPaintMs: 0 };
  }

  function report(p, ms) {
    // The browser's WebGL renderer, also when phone.js chose the 2D canvas.
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
    const glRenderer = gl ? (info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)) : '';
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    const canvas = document.querySelector('#screen canvas');
    api.invoke('paint_bench_phase', {
      phase: p.id,
      received: p.total - p.warmup,
      bad: p.bad,
      ms,
      paints: p.paints,
      paintMs: p.paintMs,
      maxPaintMs: p.maxPaintMs,
      renderer: canvas.dataset.renderer || '',
      glRenderer: String(glRenderer || ''),
      canvas: [canvas.width, canvas.height],
      userAgent: navigator.userAgent,
    }).catch(() => {});
  }

  function take(m, handler) {
    if (m.byteLength < PIXELS + 17) return handler(m);
    const v = new DataView(m.buffer, m.byteOffset + PIXELS, 17);
    const seq = v.getUint32(0, true);
    const id = v.getUint32(4, true);
    if (!phase || phase.id !== id) phase = fresh(id, v.getUint32(8, true), v.getUint32(12, true), v.getUint8(16) === 1);
    const p = phase;
    if (seq !== p.next) p.bad++;
    p.next = seq + 1;
    if (p.paint) handler(m);
    if (seq === p.warmup - 1) p.t0 = performance.now();
    if (seq === p.total - 1) {
      const ms = performance.now() - p.t0;
      phase = null;
      // After the phase's last paint has had its chance.
      requestFrame(() => report(p, ms));
    }
  }

  // Channels: every handler phone.js gives a channel goes through take().
  Object.defineProperty(api.Channel.prototype, 'onmessage', {
    configurable: true,
    get() { return this.paintBenchHandler || null; },
    set(fn) { this.paintBenchHandler = typeof fn === 'function' ? (m) => take(m, fn) : null; },
  });

  // Painting: phone.js paints in animation frame callbacks.
  const requestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => requestFrame((time) => {
    const p = phase;
    const counted = p && p.paint && p.t0 > 0;
    const t0 = performance.now();
    callback(time);
    if (!counted) return;
    const ms = performance.now() - t0;
    p.paints++;
    p.paintMs += ms;
    if (ms > p.maxPaintMs) p.maxPaintMs = ms;
  });
})();
