// Records what the page saw while it loaded, for the browser test.
window.seenAtLoad = {
  api: typeof window.__ORVANE__,
  invoke: typeof (window.__ORVANE__ && window.__ORVANE__.invoke),
};
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.violations.push(e.effectiveDirective || e.violatedDirective);
});
