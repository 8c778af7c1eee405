// Shared set-up of the phone page tests: the real page on the page test host
// in Debian's chromium, with the window's size, and helpers that build
// channel messages and read the canvas back.
import { startPageHost, launchChromium } from './harness.mjs';

export const PREFS = { opacity: 100, pinned: true, auto_hide: false, bounds: null, volume: 100,
  title_bar: true, navigation: true, shortcuts: {} };

const NEVER = 24 * 3600 * 1000;

// Opens the phone page. `ready` and `bytes` answer runtime_info; unless
// `startAnswer` is given, `start` stays pending (the session runs);
// `answers` are further [command, answer, options] scripts.
// `webgl` (when given) is the WebGL renderer the browser names, as on a
// machine with that GPU or software renderer; null: no WebGL2 at all.
export async function openPhone({ prefs = {}, ready = true, bytes = 0, startAnswer, answers = [], initScripts = [],
  webgl, viewport = { width: 342, height: 672 } } = {}) {
  const host = await startPageHost({ labels: ['phone'] });
  await host.answer('get_prefs', { result: { ...PREFS, ...prefs } });
  await host.answer('runtime_info', { result: [ready, bytes] });
  if (startAnswer) await host.answer('start', startAnswer);
  else await host.answer('start', { result: null }, { delayMs: NEVER });
  for (const [command, answer, options] of answers) await host.answer(command, answer, options);
  const browser = await launchChromium();
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  if (webgl !== undefined) await page.addInitScript(claimWebGL, webgl);
  for (const script of initScripts) await page.addInitScript(script);
  await page.setViewportSize(viewport);
  await page.goto(host.pages.phone);
  return {
    host, page, errors,
    async close() {
      await browser.close();
      await host.stop();
    },
  };
}

// The test browser draws WebGL2 with SwiftShader, which refuses contexts that
// ask for no major performance caveat: a named GPU gets its context anyway.
function claimWebGL(name) {
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, options) {
    if (kind !== 'webgl2') return getContext.call(this, kind, options);
    if (name === null) return null;
    return getContext.call(this, kind, { ...options, failIfMajorPerformanceCaveat: false });
  };
  const getParameter = WebGL2RenderingContext.prototype.getParameter;
  const UNMASKED_RENDERER_WEBGL = 0x9246;
  WebGL2RenderingContext.prototype.getParameter = function (p) {
    return p === UNMASKED_RENDERER_WEBGL || p === this.RENDERER ? name : getParameter.call(this, p);
  };
}

export const GPU = 'ANGLE (NVIDIA, NVIDIA GeForce GTX 1650 Direct3D11 vs_5_0 ps_5_0, D3D11)';
export const SOFTWARE_GL = 'llvmpipe (LLVM 15.0.6, 256 bits)';

export const text = (page, selector) => page.locator(selector).textContent();
export const hidden = (page, selector) => page.locator(selector).evaluate((e) => e.hidden);

// Resolves after the page has run two more animation frames (a requested paint is done).
export const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// A RawFrame message; colour(x, y) gives [r, g, b] of the unturned picture.
export function rawFrame(w, h, rot, inW, inH, colour) {
  const m = Buffer.alloc(20 + w * h * 4);
  m[0] = 0x52;
  m[1] = rot;
  m.writeUInt32BE(w, 4);
  m.writeUInt32BE(h, 8);
  m.writeUInt32BE(inW, 12);
  m.writeUInt32BE(inH, 16);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const [r, g, b] = colour(x, y);
      m.set([r, g, b, 255], 20 + (y * w + x) * 4);
    }
  }
  return m;
}

export const sendVideo = (host, bytes) => host.channelSend({ command: 'start', arg: 'video' }, bytes);
export const sendAudio = (host, bytes) => host.channelSend({ command: 'start', arg: 'audio' }, bytes);

// The canvas bitmap as the page shows it: {w, h, px(x, y) -> [r, g, b]}.
export async function readCanvas(page) {
  const { w, h, data } = await page.evaluate(() => {
    const c = document.querySelector('#screen canvas');
    const copy = document.createElement('canvas');
    copy.width = c.width;
    copy.height = c.height;
    const ctx = copy.getContext('2d');
    ctx.drawImage(c, 0, 0);
    return { w: c.width, h: c.height, data: Array.from(ctx.getImageData(0, 0, c.width, c.height).data) };
  });
  return { w, h, px: (x, y) => data.slice((y * w + x) * 4, (y * w + x) * 4 + 3) };
}

export const hex = (bytes) => bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ');
