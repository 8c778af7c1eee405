// The settings page on the page test host: stored preferences, emulator
// options and hot-key states as the native side would answer them, and
// helpers to open the page and wait on it.
import assert from 'node:assert/strict';
import { startPageHost, launchChromium } from './harness.mjs';

export const EMULATOR = Object.freeze({
  cpu_cores: 2, memory_mib: 2560, image: 'android-34', gpu_mode: 'auto', render_pipeline: 'direct',
  display_preset: 'balanced', stream_preset: 'balanced', quick_boot: true, custom_kernel: null,
});

export const OPTIONS = Object.freeze({
  max_cpu_cores: 8,
  memory_options: [2560, 3072, 4096, 5120, 6144, 8192],
  recommended: { ...EMULATOR, cpu_cores: 4, memory_mib: 4096 },
  installed_images: ['android-34'],
});

export const SHORTCUTS = Object.freeze({
  visibility: { key: 'Ctrl+Alt+F1', enabled: true },
  window_bars: { key: 'shift+control+KeyA', enabled: true },
  volume_down: { key: 'Ctrl+Alt+F4', enabled: true },
  volume_up: { key: 'Ctrl+Alt+F5', enabled: true },
  opacity_down: { key: 'super+Digit1', enabled: true },
  opacity_up: 'control+alt+ArrowUp',
  rotate: { key: 'Ctrl+Alt+F8', enabled: true },
  swipe_prev: { key: 'Home', enabled: false },
  swipe_next: { key: 'End', enabled: false },
});

export const STATUS = Object.freeze({
  visibility: true, window_bars: true, volume_down: true, volume_up: false, opacity_down: true,
  opacity_up: true, rotate: true, swipe_prev: false, swipe_next: false,
});

export function prefs(changes = {}) {
  return {
    opacity: 85, pinned: true, auto_hide: false, bounds: null, volume: 120, emulator: { ...EMULATOR },
    title_bar: true, navigation: false, shortcuts: SHORTCUTS, ...changes,
  };
}

// Polls `check` (sync or async) until it returns a truthy value.
export async function until(check, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 15));
  }
}

let browser = null;

export async function sharedBrowser() {
  browser ??= await launchChromium();
  return browser;
}

export async function closeBrowser() {
  await browser?.close();
  browser = null;
}

// A page host whose double answers the settings page's reads.
export async function startSettingsHost({ stored = prefs(), options = OPTIONS, status = STATUS } = {}) {
  const host = await startPageHost({ labels: ['settings'] });
  await host.answer('emulator_options', { result: options });
  await host.answer('get_prefs', { result: stored });
  await host.answer('shortcut_status', { result: status });
  return host;
}

// Starts a host answering the page's start-up, opens the settings page and
// waits until the stored preferences are shown. `clock` installs the page's
// fake clock first (the debounce timer then runs only when told).
export async function openSettings({ stored = prefs(), options = OPTIONS, status = STATUS, clock = false,
                                     viewport = { width: 324, height: 340 } } = {}) {
  const host = await startSettingsHost({ stored, options, status });
  // The fake clock belongs to the whole browser context: such a page gets a
  // browser of its own.
  const own = clock ? await launchChromium() : null;
  const { context } = own ?? await sharedBrowser();
  const page = await context.newPage();
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (f) => { if (typeof f.payload === 'string') sent.push(f.payload); }));
  await page.setViewportSize(viewport);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  if (clock) await page.clock.install();
  await page.goto(host.pages.settings);
  await until(async () => (await page.textContent('#kernel-summary-text')) !== '正在读取内核配置…', 'the first load');
  // From here on the page's timers run only when the test advances the clock.
  if (clock) await page.clock.pauseAt(Date.now() + 60000);
  return {
    host,
    page,
    problems,
    // The argument objects of a command as the page wrote them, keys in order.
    sentArgs: (command) => sent.map((m) => JSON.parse(m)).filter((m) => m.cmd === command).map((m) => m.args),
    async close() {
      await page.close();
      await own?.close();
      await host.stop();
      assert.deepEqual(problems, [], 'no script errors');
    },
  };
}

export const value = (page, selector) => page.$eval(selector, (e) => e.value);
export const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
export const isHidden = (page, selector) => page.$eval(selector, (e) => e.hidden);
export const attr = (page, selector, name) => page.$eval(selector, (e, n) => e.getAttribute(n), name);
export const isDisabled = (page, selector) => page.$eval(selector, (e) => e.disabled);
export const commands = async (host, name) => (await host.calls(name)).map((c) => c.args);

// Sets a control's value and raises the events a user's change raises.
export async function setControl(page, selector, v, events = ['input', 'change']) {
  await page.$eval(selector, (e, [val, evs]) => {
    if (e.type === 'checkbox') e.checked = val; else e.value = val;
    for (const ev of evs) e.dispatchEvent(new Event(ev, { bubbles: true }));
  }, [v, events]);
}
