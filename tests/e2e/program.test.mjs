// The program itself (orvane-headless, or orvane-headless.exe under Wine) in
// a real browser: the stored preferences reach the page unchanged, a second
// start hands over to the running instance, and quit ends it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchChromium } from './harness.mjs';

const program = process.env.ORVANE_HEADLESS;

// Stored preferences far from the defaults, in the form the program writes
// them, with a path outside ASCII.
const STORED =
  '{"opacity":64,"pinned":false,"auto_hide":true,"bounds":[30,40,360,700],"volume":150,"emulator":{"cpu_cores":3,' +
  '"memory_mib":3072,"image":"android-34","gpu_mode":"auto","render_pipeline":"direct","display_preset":"balanced",' +
  '"stream_preset":"balanced","quick_boot":false,"custom_kernel":"D:\\\\内核\\\\bzImage"},"title_bar":false,' +
  '"navigation":true,"shortcuts":{"visibility":{"key":"Ctrl+Alt+F1","enabled":true},' +
  '"window_bars":{"key":"Ctrl+Alt+F2","enabled":false},"volume_down":{"key":"Ctrl+Alt+F4","enabled":true},' +
  '"volume_up":{"key":"Ctrl+Alt+F5","enabled":true},"opacity_down":{"key":"Ctrl+Alt+F6","enabled":true},' +
  '"opacity_up":{"key":"Ctrl+Alt+F7","enabled":true},"swipe_prev":{"key":"Home","enabled":false},' +
  '"swipe_next":{"key":"End","enabled":false},"quit":{"key":"Ctrl+Shift+Q","enabled":true}}}';

let host;
let browser;
let page;
const frames = [];

before(async () => {
  assert.ok(program, 'ORVANE_HEADLESS names the program');
  host = await startHeadless(program, ['phone', 'settings'], { dataFiles: { 'prefs.json': STORED } });
  browser = await launchChromium();
  page = await browser.context.newPage();
  // The answers exactly as they arrive on the page's socket.
  page.on('websocket', (ws) => ws.on('framereceived', (f) => frames.push(f.payload)));
  await page.goto(host.pages.settings);
  await page.waitForFunction(() => typeof window.__ORVANE__?.invoke === 'function');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('get_prefs hands the page the stored prefs.json byte for byte', async () => {
  const prefs = await page.evaluate(() => window.__ORVANE__.invoke('get_prefs'));
  assert.equal(prefs.emulator.custom_kernel, 'D:\\内核\\bzImage');
  const answer = frames.map(String).find((f) => f.includes('"ok":true,"value":{"opacity":64,'));
  assert.ok(answer, 'no get_prefs answer among ' + frames.length + ' frames');
  const value = answer.slice(answer.indexOf('"value":') + '"value":'.length, -1);
  assert.equal(value, STORED);
  assert.equal(host.readData('prefs.json'), STORED, 'the file is left as it was');
});

test('a second start hands over to the running instance and ends with 0', async () => {
  const second = await host.startAgain();
  assert.equal(second.code, 0, second.output);
  assert.doesNotMatch(second.output, /^page settings /m, 'the second start built a settings window of its own');
  // The running instance still answers.
  assert.equal(await page.evaluate(() => window.__ORVANE__.invoke('set_input_size', { width: 720, height: 1440 })), null);
});

test('quit from the page ends the program with 0 and leaves the prefs as they were', async () => {
  const ended = host.exited();
  await page.evaluate(() => { window.__ORVANE__.invoke('action', { name: 'quit' }).catch(() => {}); });
  assert.equal(await ended, 0);
  assert.equal(host.readData('prefs.json'), STORED);
});

// Commands are answered in the order the page sent them: a get_prefs sent
// after a set_prefs, without waiting for its answer, sees that change. (The
// settings page relies on it when a reload meets a change still in flight.)
// A program of its own: the one above has quit, and its prefs.json stays as it was.
test('get_prefs sent right behind set_prefs answers with that change', async () => {
  const own = await startHeadless(program, ['phone', 'settings'], { dataFiles: { 'prefs.json': STORED } });
  const ownBrowser = await launchChromium();
  try {
    const settings = await ownBrowser.context.newPage();
    await settings.goto(own.pages.settings);
    await settings.waitForFunction(() => typeof window.__ORVANE__?.invoke === 'function');
    const seen = await settings.evaluate(async () => {
      const api = window.__ORVANE__;
      const calls = [];
      for (let round = 0; round < 12; round++) {
        const opacity = 20 + 5 * round;
        const volume = 200 - 10 * round;
        calls.push(api.invoke('set_prefs', { opacity, pinned: false, autoHide: false, volume, windowBars: true }));
        calls.push(api.invoke('get_prefs').then((p) => [opacity, volume, p.opacity, p.volume]));
      }
      return (await Promise.all(calls)).filter(Array.isArray);
    });
    for (const [opacity, volume, gotOpacity, gotVolume] of seen) {
      assert.deepEqual([gotOpacity, gotVolume], [opacity, volume], 'the get_prefs sent after set_prefs of ' + opacity);
    }
    assert.equal(seen.length, 12);
  } finally {
    await ownBrowser.close();
    await own.stop();
  }
});
