'use strict';
const api = window.__ORVANE__;
(async () => {
  const answer = await api.invoke('hello', { from: 'settings' });
  document.getElementById('status').textContent = answer.greeting;
  requestAnimationFrame(() => requestAnimationFrame(() => api.invoke('report', { kind: 'ready', payload: { answer } })));
})().catch((e) => api.invoke('report', { kind: 'error', payload: String(e) }));
