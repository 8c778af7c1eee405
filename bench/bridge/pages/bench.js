// Receives RawFrame-sized channel messages, checks each one's sequence number
// and size, and reports the page-side timing when the last one has arrived.
(async () => {
  const api = window.__ORVANE__;
  const params = await api.invoke('bench_params', {});
  const ch = new api.Channel();
  let n = 0;
  let bad = 0;
  let started = 0;
  ch.onmessage = (m) => {
    const seq = m[0] | (m[1] << 8) | (m[2] << 16) | (m[3] << 24);
    if (seq !== n || m.byteLength !== params.size) bad++;
    n++;
    if (n === params.warmup) started = performance.now();
    if (n === params.warmup + params.count) {
      api.invoke('bench_done', { received: n, bad, ms: performance.now() - started, userAgent: navigator.userAgent });
    }
  };
  api.invoke('bench_start', { channel: ch });
})();
