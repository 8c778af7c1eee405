// Pictures of the settings page's tabs in Chromium and in WebKitGTK (under a
// private Xvfb), each at the height the page asks for, with a check that no
// box or text reaches past the panel's 324 pixels. The pictures land in
// $ORVANE_SCREENSHOT_DIR (or a temporary folder) to be looked at.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { openSettings, startSettingsHost, closeBrowser, until } from './settings_fixture.mjs';

after(closeBrowser);

const WIDTH = 324;
const shots = process.env.ORVANE_SCREENSHOT_DIR || mkdtempSync(join(tmpdir(), 'orvane-settings-shots-'));
mkdirSync(shots, { recursive: true });

// What the pictures show besides the stored values: an edited emulator form,
// an unregistered hot key and a refused one, and a long error. `fits` counts
// the height requests the scene makes; `ready` is awaited before `prepare`,
// `done` after it.
const SCENES = [
  { name: 'regular', tab: 'tab-regular', fits: 1 },
  { name: 'kernel', tab: 'tab-kernel', fits: 1,
    prepare: `(() => { const s = document.getElementById('stream-preset'); s.value = 'high';
      s.dispatchEvent(new Event('change')); return true; })()` },
  { name: 'shortcuts', tab: 'shortcut-page', fits: 3,
    ready: `document.querySelector('.shortcut-key').value !== ''`,
    prepare: `(() => { const f = document.querySelectorAll('.shortcut-key')[6]; f.focus();
      f.dispatchEvent(new KeyboardEvent('keydown', { key: 'F1', code: 'F1', ctrlKey: true, altKey: true,
        bubbles: true, cancelable: true })); return true; })()`,
    done: `!document.getElementById('shortcut-rotate-feedback').hidden` },
  { name: 'error', tab: 'tab-regular', fits: 1,
    error: '开启虚拟化失败（1）：无法写入配置文件 C:\\Users\\someone\\AppData\\Local\\app.orvane.desktop\\enable-virtualization.ps1' },
];

// Boxes and text that reach past the window's width, as [what, right edge].
const OVERFLOW_CHECK = `(() => {
  const width = window.innerWidth;
  const out = [];
  const describe = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : '');
  for (const e of document.querySelectorAll('body *')) {
    const r = e.getBoundingClientRect();
    if (r.width > 0 && (r.right > width + 0.5 || r.left < -0.5)) out.push([describe(e), Math.round(r.right)]);
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.textContent.trim() || getComputedStyle(n.parentElement).overflow === 'hidden') continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) if (r.right > width + 0.5) out.push(['text ' + n.textContent.slice(0, 20), Math.round(r.right)]);
  }
  return { out, scrollWidth: document.documentElement.scrollWidth, width };
})()`;

// Opens a fresh page host and hands each scene to `show`, which takes the
// tab's picture at the height the page asked for.
async function eachScene(s, show) {
  for (const scene of SCENES) {
    const before = (await s.host.calls('resize_settings_panel')).length;
    await s.evaluate(`(document.getElementById('${scene.tab}').click(), true)`);
    if (scene.ready) await until(() => s.evaluate(scene.ready), scene.name + ' ready');
    if (scene.prepare) await s.evaluate(scene.prepare);
    if (scene.done) await until(() => s.evaluate(scene.done), scene.name + ' done');
    if (scene.error) await s.host.emit('shortcut-error', scene.error, 'settings');
    const calls = await s.host.waitForCalls('resize_settings_panel', before + scene.fits);
    const height = Math.min(560, Math.max(240, calls[calls.length - 1].args.height));
    const file = join(shots, `${s.engine}-${scene.name}.png`);
    await show(height, file);
    const fit = await s.evaluate(OVERFLOW_CHECK);
    assert.equal(fit.width, WIDTH);
    assert.deepEqual(fit.out, [], `${s.engine} ${scene.name}: nothing past ${WIDTH} px`);
    assert.ok(fit.scrollWidth <= WIDTH, `${s.engine} ${scene.name}: no horizontal scrolling`);
    assert.ok(statSync(file).size > 2000, file);
    console.log('picture', file);
  }
}

test('chromium: the three tabs fit the panel', async () => {
  const s = await openSettings({ viewport: { width: WIDTH, height: 340 } });
  try {
    s.engine = 'chromium';
    s.evaluate = (js) => s.page.evaluate(js);
    await s.host.answer('set_shortcut', { error: 'Ctrl+Alt+F1 已用于「隐藏 / 恢复奥凡」' });
    await eachScene(s, async (height, file) => {
      await s.page.setViewportSize({ width: WIDTH, height });
      await s.page.screenshot({ path: file });
    });
  } finally {
    await s.close();
  }
});

// A private X display; resolves with its name once it accepts connections.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
  });
  return { display, stop: () => xvfb.kill('SIGTERM') };
}

// The WebKitGTK view (webkit_view.py) with its line protocol.
function startWebKit(url, display) {
  const child = spawn('/usr/bin/python3', [new URL('./webkit_view.py', import.meta.url).pathname, url, String(WIDTH), '340'],
    { env: { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
      stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    const w = waiting.shift();
    if (w) w(lines.shift());
  });
  const next = (ms = 20000) => new Promise((resolve, reject) => {
    if (lines.length) { resolve(lines.shift()); return; }
    const timer = setTimeout(() => reject(new Error('no answer from the WebKitGTK view')), ms);
    waiting.push((line) => { clearTimeout(timer); resolve(line); });
  });
  async function send(line, expect) {
    child.stdin.write(line + '\n');
    const answer = await next();
    if (!answer.startsWith(expect)) throw new Error(`${line}: ${answer}`);
    return answer.slice(expect.length).trim();
  }
  return {
    next,
    send,
    evaluate: async (js) => JSON.parse(await send('eval ' + js.replace(/\n/g, ' '), 'value')),
    stop() { child.stdin.end(); child.kill('SIGTERM'); },
  };
}

test('WebKitGTK: the three tabs fit the panel', async () => {
  const host = await startSettingsHost();
  const x = await startXvfb();
  let view = null;
  try {
    await host.answer('set_shortcut', { error: 'Ctrl+Alt+F1 已用于「隐藏 / 恢复奥凡」' });
    view = startWebKit(host.pages.settings, x.display);
    assert.equal(await view.next(), 'loaded');
    await until(async () => (await view.evaluate(`document.getElementById('kernel-summary-text').textContent`))
      !== '正在读取内核配置…', 'the first load');
    await eachScene({ host, engine: 'webkitgtk', evaluate: view.evaluate }, async (height, file) => {
      await view.send(`size ${WIDTH} ${height}`, 'sized');
      await view.send('shot ' + file, 'shot');
    });
  } finally {
    view?.stop();
    x.stop();
    await host.stop();
  }
});
