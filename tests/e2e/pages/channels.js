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

  // A handler that returns a promise holds its channel's credit until the
  // promise settles: with the first two messages unsettled nothing more
  // comes, even after a round trip that follows them.
  window.runHeld = (count) => done((async () => {
    const settle = [];
    const ch = new api.Channel(() => new Promise((resolve) => settle.push(resolve)));
    const sending = api.invoke('channel_send', { channel: ch, count, size: 1000 });
    while (settle.length < 2) await new Promise((r) => setTimeout(r, 10));
    await api.invoke('echo', {});
    const whileHeld = settle.length;
    while (settle.length < count) {
      settle.forEach((resolve) => resolve());
      await new Promise((r) => setTimeout(r, 10));
    }
    settle.forEach((resolve) => resolve());
    await sending;
    return { whileHeld, total: settle.length };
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
