// Compares what a real page computes for its elements with the values of its
// design, in any engine. A view is { evaluate(js) -> value, pointer(x, y) }:
// Playwright's page in Chromium, or the WebKitGTK view (webkit_view.mjs).
//
// A case: { name, act, setup, ready, focus, hover, expect }. `act` is an
// async function of the test (an event from the page host, say); `setup` is a
// script (an expression) that puts the page into the state, and `ready` one
// that is true once the page is there; `focus` and `hover` name an
// element to focus or to put the real pointer on; `expect` maps
// "selector" or "selector::pseudo" to { property: value }. Properties are
// CSS properties as getComputedStyle gives them, or "@width" / "@height" for
// the laid-out box. Values compare as text with numbers within 0.02, so
// "16.8px" and "16.799999px" agree.

// Runs inside the page: the values the case asks for. (Passed to the page as
// text: no line comments inside.)
function readStyles(expect) {
  const out = {};
  for (const [target, props] of Object.entries(expect)) {
    const at = target.indexOf('::');
    const selector = at < 0 ? target : target.slice(0, at);
    const pseudo = at < 0 ? null : target.slice(at);
    const e = document.querySelector(selector);
    if (!e) { out[target] = null; continue; }
    const style = getComputedStyle(e, pseudo);
    const box = e.getBoundingClientRect();
    out[target] = {};
    for (const p of Object.keys(props)) {
      if (p === '@width') out[target][p] = box.width + 'px';
      else if (p === '@height') out[target][p] = box.height + 'px';
      else out[target][p] = style.getPropertyValue(p) || style.getPropertyValue('-webkit-' + p);
    }
  }
  return out;
}

// Far longer than any fade of the pages (220 ms at most).
const SETTLE_MS = 3000;

const call = (fn, arg) => `(${fn.toString()})(${JSON.stringify(arg)})`;

function centreOf(selector) {
  const r = document.querySelector(selector).getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];
}

async function until(view, js, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await view.evaluate(js)) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const NUMBER = /-?\d+(?:\.\d+)?(?:e-?\d+)?/g;
export function sameValue(got, want) {
  if (got === null || got === undefined) return false;
  const a = String(got).replace(/\s+/g, ' ').trim();
  const b = String(want).replace(/\s+/g, ' ').trim();
  if (a === b) return true;
  if (a.replace(NUMBER, '#') !== b.replace(NUMBER, '#')) return false;
  const na = a.match(NUMBER) || [];
  const nb = b.match(NUMBER) || [];
  return na.length === nb.length && na.every((n, i) => Math.abs(Number(n) - Number(nb[i])) <= 0.02);
}

// Runs the cases in order and returns every value that differs, as
// [case, target, property, wanted, computed]. `rest` is a point of the page
// where the pointer hovers nothing the cases look at.
export async function checkStyles(view, cases, rest) {
  const differences = [];
  let hovered = null;
  for (const c of cases) {
    if (c.act) await c.act();
    if (c.setup) await view.evaluate(`(${c.setup}, true)`);
    if (c.ready) await until(view, c.ready, c.name + ': ready');
    if (c.focus) {
      await view.evaluate(`(document.querySelector(${JSON.stringify(c.focus)}).focus(), true)`);
      await until(view, `document.querySelector(${JSON.stringify(c.focus)}).matches(':focus')`, c.name + ': focus');
    }
    if (c.hover) {
      const [x, y] = await view.evaluate(call(centreOf, c.hover));
      await view.pointer(x, y);
      await until(view, `document.querySelector(${JSON.stringify(c.hover)}).matches(':hover')`, c.name + ': hover');
      hovered = c.hover;
    } else {
      // The engine takes the move in its own time: wait until it has left.
      await view.pointer(rest.x, rest.y);
      if (hovered) await until(view, `!document.querySelector(${JSON.stringify(hovered)}).matches(':hover')`, c.name + ': pointer away');
      hovered = null;
    }
    // A change of state fades over 140 ms or so, and an engine samples the
    // fade when it renders: the values are read until they agree or the
    // time is up, and the last reading counts.
    let found = [];
    for (const end = Date.now() + SETTLE_MS; ;) {
      const got = await view.evaluate(call(readStyles, c.expect));
      found = [];
      for (const [target, props] of Object.entries(c.expect)) {
        for (const [prop, want] of Object.entries(props)) {
          const value = got[target] === null ? null : got[target][prop];
          if (!sameValue(value, want)) found.push([c.name, target, prop, want, value]);
        }
      }
      if (found.length === 0 || Date.now() > end) break;
      await new Promise((r) => setTimeout(r, 30));
    }
    differences.push(...found);
    if (c.focus) await view.evaluate('(document.activeElement.blur(), true)');
  }
  return differences;
}

// The differences as a table for an assertion message.
export const describe = (differences) =>
  differences.map(([name, target, prop, want, got]) => `${name} | ${target} | ${prop}: want ${want}, got ${got}`).join('\n');

// Playwright's page as a view.
export const chromiumView = (page) => ({
  evaluate: (js) => page.evaluate(js),
  pointer: (x, y) => page.mouse.move(x, y),
});

// The WebKitGTK view (webkit_view.mjs) as a view.
export const webkitView = (view) => ({
  evaluate: view.evaluate,
  pointer: (x, y) => view.send(`pointer ${Math.round(x)} ${Math.round(y)}`, 'pointed'),
});
