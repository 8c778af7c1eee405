'use strict';
const api = window.__ORVANE__;
// When its load began (a hidden window gets no animation frames, so not in `ready`).
api.invoke('report', { kind: 'started', payload: { at: performance.timeOrigin } });
(async () => {
  const answer = await api.invoke('hello', { from: 'settings' });
  document.getElementById('status').textContent = answer.greeting;
  requestAnimationFrame(() => requestAnimationFrame(() => api.invoke('report', { kind: 'ready', payload: { answer } })));
})().catch((e) => api.invoke('report', { kind: 'error', payload: String(e) }));
