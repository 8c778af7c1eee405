// orvane.exe under Wine with the stand-in WebView2 runtime beside it: its
// pages, which the stand-in hands over, open in Debian's chromium and work
// against the Windows bridge; the phone window and the settings panel carry
// their styles; a file dropped on the phone page reaches the page's drop
// event; a right click on the tray icon brings the settings panel, whose quit
// ends the program with 0. Without a runtime the program shows a message
// naming what is missing and ends with the fatal-error code, and so does a
// runtime that cannot make the pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { startHeadless, launchChromium } from '../../e2e/harness.mjs';

const program = process.env.ORVANE_WIN32_PROGRAM;
const standin = process.env.ORVANE_WEBVIEW2_STANDIN;
const pokeProgram = process.env.ORVANE_WIN32_POKE;
const DROPPED = 'C:\\users\\放下.apk';

// Runs win32_poke under wine: { code, out }.
function poke(...args) {
  return new Promise((resolve) => {
    const options = { encoding: 'utf8', timeout: 30000 };  // a poke that hangs fails instead
    execFile(process.env.ORVANE_PROGRAM_LAUNCHER, [pokeProgram, ...args], options, (error, out) => {
      resolve({ code: error ? (error.code ?? 1) : 0, out: out.trim() });
    });
  });
}

// Polls `probe` until it gives a value other than undefined.
async function until(what, probe, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// "visible style ex_style alpha" of a window, as numbers.
async function windowState(label) {
  const { code, out } = await poke('style', label);
  if (code !== 0) return undefined;
  const [visible, style, ex, alpha] = out.split(' ');
  return { visible: visible === '1', style: parseInt(style, 16), ex: parseInt(ex, 16), alpha: Number(alpha) };
}

const WS_POPUP = 0x80000000, WS_CAPTION = 0x00c00000, WS_THICKFRAME = 0x00040000;
const WS_EX_TOPMOST = 0x8, WS_EX_TOOLWINDOW = 0x80, WS_EX_ACCEPTFILES = 0x10;
const WM_RBUTTONUP = 0x0205;

let host;
let browser;

before(async () => {
  assert.ok(program && standin && pokeProgram, 'ORVANE_WIN32_PROGRAM, ORVANE_WEBVIEW2_STANDIN and ORVANE_WIN32_POKE');
  process.env.ORVANE_WEBVIEW2_STANDIN_DROP = DROPPED;
  host = await startHeadless(program, ['phone', 'settings'], { besides: [standin] });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the pages, the windows, a drop, the tray and quit', async () => {
  const phone = await browser.context.newPage();
  await phone.goto(host.pages.phone);
  await phone.waitForFunction(() => typeof window.__ORVANE__?.onDragDropEvent === 'function');
  // The page's own drop events, as the page API hands them over.
  await phone.evaluate(() => {
    window.drops = [];
    return window.__ORVANE__.onDragDropEvent((e) => window.drops.push(e));
  });

  const phoneWindow = await until('the phone window', () => windowState('phone'));
  assert.ok(phoneWindow.style & WS_POPUP, 'frameless');
  assert.equal(phoneWindow.style & WS_CAPTION, 0);
  assert.ok(phoneWindow.style & WS_THICKFRAME, 'resizable');
  assert.ok(phoneWindow.ex & WS_EX_ACCEPTFILES, 'takes drops');
  const settingsWindow = await windowState('settings');
  assert.equal(settingsWindow.visible, false, 'the settings panel waits for the tray');
  assert.ok(settingsWindow.ex & WS_EX_TOPMOST);
  assert.ok(settingsWindow.ex & WS_EX_TOOLWINDOW);
  assert.equal(settingsWindow.style & WS_THICKFRAME, 0, 'fixed size');

  // A file dropped on the phone page: the window takes it, the page hears of it.
  assert.equal((await poke('drop', 'phone')).code, 0);
  const drop = await until('the drop on the page', () =>
    phone.evaluate(() => window.drops.find((e) => (e.type ?? e.kind) === 'drop')));
  assert.deepEqual(drop.paths, [DROPPED]);

  // A right click on the tray icon shows the settings panel.
  assert.equal((await poke('tray', String(WM_RBUTTONUP))).code, 0);
  const shown = await until('the settings panel', async () => ((await windowState('settings'))?.visible ? true : undefined));
  assert.equal(shown, true);

  // Its quit ends the program with 0.
  const settings = await browser.context.newPage();
  await settings.goto(host.pages.settings);
  await settings.waitForFunction(() => typeof window.__ORVANE__?.invoke === 'function');
  const ended = host.exited(120000);
  await settings.click('#quit');
  assert.equal(await ended, 0);
});

test('without a runtime the program says what is missing and ends with 101', async () => {
  const bare = startHeadless(program, ['phone']);
  const failed = bare.then(() => assert.fail('a page line without a runtime'), (e) => e.message);
  const text = await until('the message box', async () => {
    const { code, out } = await poke('message-box');
    return code === 0 ? out : undefined;
  });
  assert.match(text, /WebView2/);
  assert.match(text, /WebView2Loader\.dll/);
  assert.match(await failed, /exited with 101/);
});

test('a runtime that cannot make the pages is reported and ends the program with 101', async () => {
  process.env.ORVANE_WEBVIEW2_STANDIN_FAIL = 'environment';
  const broken = startHeadless(program, ['phone'], { besides: [standin] });
  delete process.env.ORVANE_WEBVIEW2_STANDIN_FAIL;
  const failed = broken.then(() => assert.fail('a page line from a runtime that failed'), (e) => e.message);
  const text = await until('the message box', async () => {
    const { code, out } = await poke('message-box');
    return code === 0 ? out : undefined;
  });
  assert.match(text, /WebView2 运行时未能创建奥凡的页面（错误 0x80070002）/);
  assert.match(text, /重新安装/);
  assert.match(await failed, /exited with 101/);
});
