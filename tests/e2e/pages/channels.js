// Runs for the channel tests in any engine: each run leaves its result in
// window.result (a test polls for it, as WebKitGTK's evaluate does not wait
// for promises).
(() => {
  const api = window.__ORVANE__;
  const done = (p) => {
    window.result = undefined;
    p.then((value) => { window.result = { value }; }, (e) => { window.result = { error: String(e) }; });
    return true;
  };

  // Events and channel messages as the native side interleaved them: the
  // order in which the handlers saw them.
  window.runOrder = (count, size) => done((async () => {
    const seen = [];
    const unlisten = await api.listen('order', (n) => seen.push(n));
    const ch = new api.Channel((m) => {
      seen.push(m[0] | (m[1] << 8) | (m[2] << 16) | (m[3] << 24));
    });
    await api.invoke('interleave', { channel: ch, count, size });
    unlisten();
    ch.close();
    return seen;
  })());

  // A page that spends `busyMs` on each picture: how old each picture was on
  // arrival (wall clock, as the native side stamped it).
  window.runSlow = (ms, interval, size, busyMs) => done((async () => {
    const ages = [];
    let last = -1;
    let reordered = 0;
    const ch = new api.Channel((m) => {
      const view = new DataView(m.buffer, m.byteOffset, m.byteLength);
      ages.push(Date.now() - view.getFloat64(0, true));
      const n = view.getUint32(8, true);
      if (n <= last) reordered++;
      last = n;
      m[m.byteLength - 1] ^= 1;  // touch the picture, as a painter would
      const end = performance.now() + busyMs;
      while (performance.now() < end) { /* the page is slow */ }
    });
    const made = await api.invoke('frames', { channel: ch, ms, interval, size });
    ch.close();
    return { ages, reordered, made };
  })());
})();
