// Runs for the channel tests in any engine: each run leaves its result in
// window.result (a test polls for it, as WebKitGTK's evaluate does not wait
// for promises), and its progress so far in window.progress: what it
// expects, how much of it has arrived and the last arrivals, so a test can
// tell a run that stalled from one that is slow, and say where it stalled.
(() => {
  const api = window.__ORVANE__;
  const done = (p, expected = null) => {
    window.result = undefined;
    window.progress = { expected, arrived: 0, last: [] };
    p.then((value) => { window.result = { value }; }, (e) => { window.result = { error: String(e) }; });
    return true;
  };
  const arrived = (what) => {
    const progress = window.progress;
    progress.arrived += 1;
    progress.last = [...progress.last.slice(-4), what];
  };

  // Which reader opened the page's data stream ('extension': the GTK
  // backend's web-process extension, 'stream': fetch with a BYOB reader;
  // none: channel data stayed on the WebSocket), and a gate that can hold
  // its opening back. The extension's function is kept for the refusal runs,
  // with the arguments the page API handed it.
  const opened = [];
  let gate = Promise.resolve();
  const realFetch = window.fetch;
  window.fetch = (input, init) => {
    if (!String(input).includes('/__orvane__/stream')) return realFetch(input, init);
    opened.push('stream');
    return gate.then(() => realFetch(input, init));
  };
  const nativeStream = window.__orvaneNativeStream;
  let nativeArgs = null;
  if (typeof nativeStream === 'function') {
    Object.defineProperty(window, '__orvaneNativeStream', {
      configurable: true,
      value: (...args) => {
        opened.push('extension');
        nativeArgs = args;
        let credit = null;
        gate.then(() => { credit = nativeStream(...args); });
        return (channel, n) => (typeof credit === 'function' ? credit(channel, n) : false);
      },
    });
  }
  const path = () => opened[0] || 'ws';

  // Events and channel messages as the native side interleaved them (an
  // event before every `every`-th message): the order in which the handlers
  // saw them. With `openAfter` the data stream opens only once that many
  // channel messages have come over the WebSocket, while the rest of the run
  // is on its way.
  window.runOrder = (count, size, every = 1, openAfter = 0) => done((async () => {
    const seen = [];
    let messages = 0;
    let open = () => {};
    if (openAfter > 0) gate = new Promise((resolve) => { open = resolve; });
    const unlisten = await api.listen('order', (n) => {
      seen.push(n);
      arrived(`event ${n}`);
    });
    const ch = new api.Channel((m) => {
      const n = m[0] | (m[1] << 8) | (m[2] << 16) | (m[3] << 24);
      seen.push(n);
      arrived(`message ${n}`);
      if (++messages === openAfter) open();
    });
    await api.invoke('interleave', { channel: ch, count, size, every });
    open();
    unlisten();
    ch.close();
    return { seen, path: path() };
  })(), count + count / every);

  // What the extension answers when asked for the page's data stream with
  // other keys or tickets (each case {key, ticket}, 'own' for the page's
  // own), and last with the page's own: per case {returned, received, ended}
  // (ended: the reason text once the stream ended or was refused). The page
  // API's own call is held back and made last: a refusal does not use the
  // ticket up.
  window.runRefusals = (cases) => done((async () => {
    gate = new Promise(() => {});
    const ch = new api.Channel(() => {});
    while (!nativeArgs) await new Promise((r) => setTimeout(r, 10));
    const [ownKey, ownTicket, onmessage] = nativeArgs;
    const pick = (v, own) => (v === 'own' ? own : v);
    const out = [];
    for (const c of cases) {
      const r = { received: 0, ended: null };
      r.returned = typeof nativeStream(pick(c.key, ownKey), pick(c.ticket, ownTicket),
        () => { r.received++; }, (reason) => { r.ended = reason; }) === 'function';
      const deadline = Date.now() + 10000;
      while (r.returned && r.ended === null && Date.now() < deadline) await new Promise((res) => setTimeout(res, 10));
      out.push(r);
      arrived(`case ${out.length}: ${r.ended}`);
    }
    const own = { received: 0, ended: null };
    own.returned = typeof nativeStream(ownKey, ownTicket, (...m) => { own.received++; onmessage(...m); },
      (reason) => { own.ended = reason; }) === 'function';
    // Messages ride the WebSocket until the stream is open.
    for (let i = 0; i < 100 && own.received === 0 && own.ended === null; i++) {
      await api.invoke('channel_send', { channel: ch, count: 1, size: 1000 });
    }
    out.push(own);
    ch.close();
    return out;
  })(), cases.length + 1);

  // A handler that returns a promise holds its channel's credit until the
  // promise settles: with the first two messages unsettled nothing more
  // comes, even after a round trip that follows them.
  window.runHeld = (count) => done((async () => {
    const settle = [];
    const ch = new api.Channel(() => new Promise((resolve) => {
      settle.push(resolve);
      arrived(`message ${settle.length}`);
    }));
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
    return { whileHeld, total: settle.length, path: path() };
  })(), count);

  // Handlers that fail, by throwing or by a promise that rejects, still give
  // each message's credit back: every message of the run arrives.
  window.runFailing = (count) => done((async () => {
    let n = 0;
    const ch = new api.Channel(() => {
      n += 1;
      arrived(`message ${n}`);
      if (n % 2 === 1) throw new Error('handler failed on purpose');
      return Promise.reject(new Error('handler failed on purpose'));
    });
    await api.invoke('channel_send', { channel: ch, count, size: 1000 });
    // Every credit back: one more message needs no more than the window.
    await api.invoke('channel_send', { channel: ch, count: 2, size: 1000 });
    ch.close();
    return { total: n, path: path() };
  })(), count + 2);

  // A page that spends `busyMs` on each picture: how old each picture was on
  // arrival (wall clock, as the native side stamped it).
  window.runSlow = (ms, interval, size, busyMs) => done((async () => {
    const ages = [];
    let last = -1;
    let reordered = 0;
    const ch = new api.Channel((m) => {
      const view = new DataView(m.buffer, m.byteOffset, m.byteLength);
      ages.push(Date.now() - view.getFloat64(0, true));
      arrived(`picture ${view.getUint32(8, true)}`);
      const n = view.getUint32(8, true);
      if (n <= last) reordered++;
      last = n;
      m[m.byteLength - 1] ^= 1;  // touch the picture, as a painter would
      const end = performance.now() + busyMs;
      while (performance.now() < end) { /* the page is slow */ }
    });
    const made = await api.invoke('frames', { channel: ch, ms, interval, size });
    ch.close();
    return { ages, reordered, made, path: path() };
  })());
})();
