// The real phone page on screen in both browsers: WebKitGTK (the web view of
// the GTK backend) under its own Xvfb, and chromium. Each boot phase and a
// live RawFrame stream are shot to PNG files (kept in $ORVANE_SCREENSHOTS,
// default a temporary folder) for people to look at; the test checks the
// picture's pixels on the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPageHost, launchChromium } from './harness.mjs';
import { PREFS, rawFrame, sendVideo } from './phone_page.mjs';

const shotsDir = process.env.ORVANE_SCREENSHOTS || mkdtempSync(join(tmpdir(), 'orvane-shots-'));
mkdirSync(shotsDir, { recursive: true });
const NEVER = 24 * 3600 * 1000;

async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A live picture: colour bands that move with n, so every frame differs.
const TOP = [220, 40, 40];
const BOTTOM = [40, 90, 220];
const livePicture = (w, h, n) => rawFrame(w, h, 0, 0, 0, (x, y) =>
  (y < h / 2 ? TOP : BOTTOM).map((c, i) => (i === 1 && ((x + n * 8) % 64) < 8 ? 255 : c)));

// Drives the page through its phases; `shot(name)` waits until the screen
// is still and differs from the phase before, and saves it.
async function phases(host, shot, frameSize) {
  await host.waitForCalls('get_prefs', 1, 60000);
  await shot('1-loading');
  await host.waitForCalls('runtime_info', 1, 30000);
  await shot('2-offer');
  // A first start that fails at once after the acceleration check.
  await host.answer('start', { error: '当前电脑未开启硬件虚拟化加速。\n可先点击下方按钮开启 Windows 虚拟化组件；若重启后仍提示，请进主板 BIOS 开启 Intel VT-x / AMD SVM。' }, { times: 1 });
  await host.emit('restart-phone', null);
  await host.waitForCalls('start', 1);
  await host.emit('accel-required', false);
  await shot('3-failed-virtualisation');
  await host.emit('restart-phone', null);
  await host.waitForCalls('start', 2);
  await host.emit('stage', '正在下载 Android 模拟器（emulator-linux_x64-12414864.zip）…');
  await host.emit('download-progress', { label: 'Android Emulator', phase: 'downloading', percent: 37, downloaded: 58195968,
    total: 157286400, overall_percent: 12, speed_bps: 2621440 });
  await shot('4-connecting-download');
  await host.emit('download-progress', null);
  await host.emit('stage', '正在显示手机…');
  await shot('5-connecting-display');
  const [w, h] = frameSize;
  for (let n = 0; n < 20; n++) await sendVideo(host, livePicture(w, h, n));
  await host.waitForCalls('set_input_size', 1, 30000);
  await shot('6-live');
  await host.emit('install-status', { text: '已安装 一个名字非常非常长的应用程序安装包-release-2026.apk', package: 'com.example.app' });
  await shot('7-live-toast');
}

function pixelAt(png, x, y) {
  const out = execFileSync('convert', [png, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']).toString();
  return out.trim().split(',').map(Number);
}
const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 12);

async function startHost() {
  const host = await startPageHost({ labels: ['phone'] });
  await host.answer('get_prefs', { result: { ...PREFS, title_bar: true, navigation: true } });
  await host.answer('runtime_info', { result: [false, 1930000000] }, { delayMs: 2500 });
  await host.answer('start', { result: null }, { delayMs: NEVER });
  return host;
}

test('WebKitGTK under Xvfb: every boot phase and a live RawFrame stream', async (t) => {
  const viewer = process.env.ORVANE_WEBKIT_VIEW;
  assert.ok(viewer, 'ORVANE_WEBKIT_VIEW names the WebKitGTK page viewer');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '360x700x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let view;
  const host = await startHost();
  try {
    const display = ':' + (await new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdio[3].on('data', (d) => { text += d; if (text.includes('\n')) resolve(text.trim()); });
      xvfb.once('exit', (code) => reject(new Error('Xvfb exited with ' + code)));
    }));
    const env = { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', LANG: 'zh_CN.UTF-8' };
    view = spawn(viewer, [host.pages.phone], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    const grab = (file) => execFileSync('import', ['-display', display, '-window', 'root', '-crop', '342x672+0+0', file]);
    let previous = null;
    const shot = async (name) => {
      const file = join(shotsDir, `webkit-${name}.png`);
      let last = null;
      await until('a new still screen for ' + name, async () => {
        await new Promise((r) => setTimeout(r, 250));
        grab(file);
        const now = readFileSync(file);
        const still = last !== null && now.equals(last) && !(previous && now.equals(previous));
        last = now;
        return still;
      });
      previous = last;
      t.diagnostic(file);
    };
    await phases(host, shot, (process.env.WK_SIZE || '720x1440').split('x').map(Number));
    // The live picture fills the screen area between the bars (30 + 1 px at the top).
    const live = join(shotsDir, 'webkit-6-live.png');
    assert.ok(near(pixelAt(live, 40, 150), TOP) || near(pixelAt(live, 60, 150), TOP), `top band: ${pixelAt(live, 40, 150)}`);
    assert.ok(near(pixelAt(live, 40, 500), BOTTOM) || near(pixelAt(live, 60, 500), BOTTOM), `bottom band: ${pixelAt(live, 40, 500)}`);
  } finally {
    view?.kill('SIGTERM');
    xvfb.kill('SIGTERM');
    await host.stop();
  }
});

test('chromium: every boot phase and a live RawFrame stream', async (t) => {
  const host = await startHost();
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 342, height: 672 });
    await page.goto(host.pages.phone);
    let previous = null;
    const shot = async (name) => {
      const file = join(shotsDir, `chromium-${name}.png`);
      let last = null;
      await until('a new still screen for ' + name, async () => {
        await new Promise((r) => setTimeout(r, 250));
        const now = await page.screenshot({ path: file });
        const still = last !== null && now.equals(last) && !(previous && now.equals(previous));
        last = now;
        return still;
      });
      previous = last;
      t.diagnostic(file);
    };
    await phases(host, shot, [360, 720]);
    const overflow = await page.evaluate(() => [...document.querySelectorAll('body *')]
      .filter((e) => e.offsetParent !== null || e.tagName === 'svg')
      .map((e) => [e.id || e.tagName, e.getBoundingClientRect()])
      .filter(([, r]) => r.width > 0 && (r.right > innerWidth + 0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5))
      .map(([n]) => n));
    assert.deepEqual(overflow, []);
    const live = join(shotsDir, 'chromium-6-live.png');
    assert.ok(near(pixelAt(live, 60, 150), TOP), `top band: ${pixelAt(live, 60, 150)}`);
  } finally {
    await browser.close();
    await host.stop();
  }
});
