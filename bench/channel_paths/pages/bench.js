// Receives RawFrame-sized channel messages, touches each (a byte of every
// 4 KiB page, as a painter reads them all), checks its sequence number and
// size, and reports the page-side timing when the last one has arrived.
// In the slow mode the page spends `busy` ms on each picture and reports how
// old the pictures were on arrival (each starts with its wall-clock time).
(async () => {
  const api = window.__ORVANE__;
  const params = await api.invoke('bench_params', {});
  const ch = new api.Channel();
  if (params.busy) {
    const ages = [];
    ch.onmessage = (m) => {
      ages.push(Date.now() - new DataView(m.buffer, m.byteOffset, 8).getFloat64(0, true));
      const end = performance.now() + params.busy;
      while (performance.now() < end) { /* the page is slow */ }
    };
    await api.invoke('bench_start', { channel: ch });
    const sorted = ages.slice(3).sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    api.invoke('bench_done', { received: ages.length, bad: 0, ms: 0, p50: at(0.5), p95: at(0.95), max: at(1) });
    return;
  }
  let n = 0;
  let bad = 0;
  let started = 0;
  let sum = 0;
  ch.onmessage = (m) => {
    const seq = m[0] | (m[1] << 8) | (m[2] << 16) | (m[3] << 24);
    if (seq !== n || m.byteLength !== params.size) bad++;
    for (let i = 4; i < m.byteLength; i += 4096) sum += m[i];
    n++;
    if (n === params.warmup) started = performance.now();
    if (n === params.warmup + params.count) {
      api.invoke('bench_done', { received: n, bad, ms: performance.now() - started, sum: sum & 0xffff });
    }
  };
  api.invoke('bench_start', { channel: ch });
})();
