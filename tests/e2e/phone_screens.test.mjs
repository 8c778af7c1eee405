// The real phone page on screen in both browsers: WebKitGTK (the web view of
// the GTK backend) under its own Xvfb, and chromium. Each boot phase and a
// live RawFrame stream are shot to PNG files (kept in $ORVANE_SCREENSHOT_DIR,
// default a temporary folder) to be looked at; the test checks that nothing
// reaches past the window and reads the live picture back from the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPageHost, launchChromium } from './harness.mjs';
import { startXvfb, startWebKit } from './webkit_view.mjs';
import { PREFS, rawFrame, sendVideo } from './phone_page.mjs';

const shotsDir = process.env.ORVANE_SCREENSHOT_DIR || mkdtempSync(join(tmpdir(), 'orvane-phone-shots-'));
mkdirSync(shotsDir, { recursive: true });
const NEVER = 24 * 3600 * 1000;

async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A live picture: two colour bands with stripes that move with n.
const TOP = [220, 40, 40];
const BOTTOM = [40, 90, 220];
const livePicture = (w, h, n) => rawFrame(w, h, 0, 0, 0, (x, y) =>
  (y < h / 2 ? TOP : BOTTOM).map((c, i) => (i === 1 && ((x + n * 8) % 64) < 8 ? 255 : c)));

const status = `document.getElementById('status').textContent`;
// Boxes that reach past the window (none may); what scrolls inside the terms box is left out.
const OVERFLOW = `[...document.querySelectorAll('body *')].filter((e) => e.getClientRects().length > 0 && !e.parentElement.closest('#terms'))
  .filter((e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 &&
    (r.right > innerWidth + 0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5 || r.top < -0.5); })
  .map((e) => e.id || e.tagName)`;

// Drives the page through its phases in one browser: `evaluate(js)` reads
// the page, `shot(name)` saves a picture.
async function phases(host, { evaluate, shot }, [w, h]) {
  const see = async (what, js) => until(what, async () => evaluate(js));
  const check = async (name) => {
    await shot(name);
    assert.deepEqual(await evaluate(OVERFLOW), [], name);
  };
  await host.waitForCalls('get_prefs', 1, 30000);
  await see('the bars', `!document.getElementById('phone-titlebar').hidden`);
  await check('1-loading');
  await see('the offer', `document.getElementById('license').textContent.length > 1000`);
  await check('2-offer');
  await evaluate(`(document.getElementById('terms').open = true, true)`);
  await check('2-offer-terms-open');
  await evaluate(`(document.getElementById('terms').open = false, true)`);
  // A first start that fails at once after the acceleration check.
  await host.answer('start', { error: '当前电脑未开启硬件虚拟化加速。\n可先点击下方按钮开启 Windows 虚拟化组件；若重启后仍提示，请进主板 BIOS 开启 Intel VT-x / AMD SVM。' }, { times: 1 });
  await host.emit('restart-phone', null);
  await host.waitForCalls('start', 1);
  await host.emit('accel-required', false);
  await see('the failure', `document.getElementById('go').textContent === '重新连接' && !document.getElementById('virt-hint').hidden`);
  await check('3-failed-virtualisation');
  await host.emit('restart-phone', null);
  await host.waitForCalls('start', 2);
  await host.emit('stage', '正在下载 Android 模拟器（emulator-linux_x64-12414864.zip）…');
  await host.emit('download-progress', { label: 'Android Emulator', phase: 'downloading', percent: 37, downloaded: 58195968,
    total: 157286400, overall_percent: 12, speed_bps: 2621440 });
  await see('the download box', `document.getElementById('dl-speed').textContent === '2.5 MB/s'`);
  await check('4-connecting-download');
  await host.emit('download-progress', null);
  await host.emit('stage', '正在显示手机…');
  await see('the display stage', `${status} === '正在显示手机…' && document.getElementById('dl-progress').hidden`);
  await check('5-connecting-display');
  for (let n = 0; n < 20; n++) await sendVideo(host, livePicture(w, h, n));
  await see('the live picture', `document.getElementById('boot').hidden && document.querySelector('#screen canvas').width === ${w}`);
  await check('6-live');
  await host.emit('install-status', { text: '已安装 一个名字非常非常长的应用程序安装包-release-2026.apk', package: 'com.example.app' });
  await see('the toast', `!document.getElementById('open').hidden`);
  await check('7-live-toast');
  return evaluate(`document.querySelector('#screen canvas').dataset.renderer`);
}

function pixelAt(png, x, y) {
  const out = execFileSync('convert', [png, '-format', `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, 'info:']).toString();
  return out.trim().split(',').map(Number);
}
// The live picture under the title bar and above the navigation bar, away from the stripes' columns.
function assertLivePicture(png) {
  const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 12);
  const rows = [[150, TOP], [500, BOTTOM]];
  for (const [y, want] of rows) {
    assert.ok([30, 40, 50, 60].some((x) => near(pixelAt(png, x, y), want)), `${png} row ${y}: ${pixelAt(png, 40, y)}`);
  }
}

async function startHost() {
  const host = await startPageHost({ labels: ['phone'] });
  await host.answer('get_prefs', { result: { ...PREFS, title_bar: true, navigation: true } });
  await host.answer('runtime_info', { result: [false, 1930000000] }, { delayMs: 1500 });
  await host.answer('start', { result: null }, { delayMs: NEVER });
  return host;
}

test('WebKitGTK under Xvfb: every boot phase and a live 720 x 1440 RawFrame stream', async (t) => {
  const host = await startHost();
  const x = await startXvfb();
  let view = null;
  try {
    view = startWebKit(host.pages.phone, x.display, 342, 672);
    assert.equal(await view.next(60000), 'loaded');
    await view.send('size 342 672', 'sized');
    const shot = async (name) => {
      const file = join(shotsDir, `webkit-${name}.png`);
      await view.send('shot ' + file, 'shot');
      t.diagnostic(file);
    };
    const renderer = await phases(host, { evaluate: view.evaluate, shot }, [720, 1440]);
    t.diagnostic('WebKitGTK renderer: ' + renderer);
    assertLivePicture(join(shotsDir, 'webkit-6-live.png'));
  } finally {
    view?.stop();
    x.stop();
    await host.stop();
  }
});

test('chromium: every boot phase and a live 720 x 1440 RawFrame stream', async (t) => {
  const host = await startHost();
  const browser = await launchChromium();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 342, height: 672 });
    await page.goto(host.pages.phone);
    const shot = async (name) => {
      const file = join(shotsDir, `chromium-${name}.png`);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: file });
      t.diagnostic(file);
    };
    const renderer = await phases(host, { evaluate: (js) => page.evaluate(js), shot }, [720, 1440]);
    t.diagnostic('chromium renderer: ' + renderer);
    assertLivePicture(join(shotsDir, 'chromium-6-live.png'));
  } finally {
    await browser.close();
    await host.stop();
  }
});
