// The phone page's window bars, the pin, the notice toast with its open
// button, and the drop overlay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPhone, rawFrame, sendVideo, text, hidden, hex } from './phone_page.mjs';

const fits = async (host) => (await host.calls('fit_video')).map((c) => c.args);

test('bars from the prefs never fit; window-bars events fit with the bar deltas, also before the first picture', async () => {
  const phone = await openPhone({ prefs: { title_bar: true, navigation: true } });
  const { host, page } = phone;
  try {
    await host.waitForCalls('start', 1);
    assert.equal(await hidden(page, '#phone-titlebar'), false);
    assert.equal(await hidden(page, 'nav'), false);
    assert.deepEqual(await fits(host), []);
    const height = () => page.evaluate(() => document.querySelector('#screen canvas').clientHeight);
    assert.equal(await height(), 672 - 2 - 60);
    // Before any picture: width and height 0.
    await host.emit('window-bars', [false, false]);
    await host.waitForCalls('fit_video', 1);
    assert.deepEqual((await fits(host))[0], { width: 0, height: 0, manual: true, previousViewportHeight: 610, barDelta: -2, titleBarDelta: -1 });
    await sendVideo(host, rawFrame(54, 108, 0, 0, 0, () => [7, 7, 7]));
    await page.waitForFunction(() => document.getElementById('boot').hidden);
    await host.waitForCalls('fit_video', 2); // the first picture with both bars hidden
    assert.deepEqual((await fits(host))[1], { width: 54, height: 108, manual: true });
    const steps = [
      [[false, false], null],
      [[true, false], { barDelta: 1, titleBarDelta: 1, previousViewportHeight: 670 }],
      [[false, false], { barDelta: -1, titleBarDelta: -1, previousViewportHeight: 640 }],
      [[false, true], { barDelta: 1, titleBarDelta: 0, previousViewportHeight: 670 }],
      [[true, true], { barDelta: 1, titleBarDelta: 1, previousViewportHeight: 640 }],
    ];
    for (const [bars, want] of steps) {
      const before = (await fits(host)).length;
      await host.emit('window-bars', bars);
      await page.waitForFunction(([t, n]) => document.getElementById('phone-titlebar').hidden === !t && document.querySelector('nav').hidden === !n, bars);
      if (!want) {
        await new Promise((r) => setTimeout(r, 200));
        assert.equal((await fits(host)).length, before, 'no change, no fit');
        continue;
      }
      await host.waitForCalls('fit_video', before + 1);
      assert.deepEqual((await fits(host)).at(-1), { width: 54, height: 108, manual: true, ...want }, JSON.stringify(bars));
    }
    // A failing fit from a bar change shows its text in the toast.
    await host.answer('fit_video', { error: '窗口调整失败' }, { times: 1 });
    await host.emit('window-bars', [false, true]);
    await page.waitForFunction(() => !document.getElementById('notice').hidden);
    assert.equal(await text(page, '#notice-text'), '窗口调整失败');
  } finally {
    await phone.close();
  }
});

test('title bar buttons: fit only after the first picture, pin with its tooltip, minimise, hide, drag', async () => {
  const phone = await openPhone({ prefs: { pinned: false, title_bar: true, navigation: false } });
  const { host, page } = phone;
  try {
    await host.waitForCalls('start', 1);
    const pin = () => page.evaluate(() => [document.getElementById('pin-window').getAttribute('aria-pressed'),
      document.getElementById('pin-window').title, document.getElementById('pin-window').getAttribute('aria-label')]);
    assert.deepEqual(await pin(), ['false', '窗口置顶', '窗口置顶']);
    assert.equal(await page.locator('#fit-window').isDisabled(), true);
    await sendVideo(host, rawFrame(54, 108, 0, 0, 0, () => [7, 7, 7]));
    await page.waitForFunction(() => !document.getElementById('fit-window').disabled);
    const before = (await fits(host)).length;
    await page.click('#fit-window');
    await host.waitForCalls('fit_video', before + 1);
    assert.deepEqual((await fits(host)).at(-1), { width: 54, height: 108, manual: true });
    await host.answer('fit_video', { error: '无法调整窗口' }, { times: 1 });
    await page.click('#fit-window');
    await page.waitForFunction(() => document.getElementById('notice-text').textContent === '无法调整窗口');

    await host.answer('toggle_pinned', { error: '置顶失败' }, { times: 1 });
    await page.click('#pin-window');
    await page.waitForFunction(() => document.getElementById('notice-text').textContent === '置顶失败');
    assert.deepEqual(await pin(), ['false', '窗口置顶', '窗口置顶'], 'the page does not flip the pin itself');
    await page.click('#pin-window');
    await host.waitForCalls('toggle_pinned', 2);
    await host.emit('pinned', true);
    await page.waitForFunction(() => document.getElementById('pin-window').getAttribute('aria-pressed') === 'true');
    assert.deepEqual(await pin(), ['true', '取消置顶', '窗口置顶']);

    await page.click('#minimize-window');
    await page.click('#hide-window');
    const box = await page.locator('#phone-drag-area').boundingBox();
    await page.mouse.move(box.x + 20, box.y + 10);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    const actions = await host.waitForCalls('action', 3);
    assert.deepEqual(actions.map((c) => c.args.name), ['minimize-phone', 'hide-phone', 'drag-phone']);
  } finally {
    await phone.close();
  }
});

test('navigation buttons send Back, Home and App switch also under the boot overlay; Enter on a focused one clicks it', async () => {
  const phone = await openPhone({ prefs: { title_bar: false, navigation: true } });
  const { host, page } = phone;
  try {
    await host.waitForCalls('start', 1);
    assert.equal(await hidden(page, '#boot'), false);
    for (const label of ['返回', '主屏幕', '最近使用']) await page.click(`nav button[aria-label="${label}"]`);
    await page.focus('nav button[aria-label="主屏幕"]');
    await page.keyboard.press('Enter');
    const sent = (await host.waitForCalls('input', 8)).map((c) => hex(c.args.data));
    const key = (a, code) => hex([0, a, 0, 0, 0, code, 0, 0, 0, 0, 0, 0, 0, 0]);
    assert.deepEqual(sent, [key(0, 4), key(1, 4), key(0, 3), key(1, 3), key(0, 187), key(1, 187), key(0, 3), key(1, 3)]);
  } finally {
    await phone.close();
  }
});

test('the toast: install notices as text, the open button for the installed package, clear, shortcut errors', async () => {
  const phone = await openPhone();
  const { host, page } = phone;
  const toast = () => page.evaluate(() => ({
    shown: !document.getElementById('notice').hidden,
    text: document.getElementById('notice-text').textContent,
    markup: document.getElementById('notice-text').children.length,
    open: !document.getElementById('open').hidden,
  }));
  try {
    await host.waitForCalls('start', 1);
    await host.emit('install-status', { text: '正在安装 <i>app</i>.apk…' });
    await page.waitForFunction(() => !document.getElementById('notice').hidden);
    assert.deepEqual(await toast(), { shown: true, text: '正在安装 <i>app</i>.apk…', markup: 0, open: false });
    await host.emit('install-status', { text: '已安装 app.apk', package: 'com.example.app' });
    await page.waitForFunction(() => !document.getElementById('open').hidden);
    assert.deepEqual(await toast(), { shown: true, text: '已安装 app.apk', markup: 0, open: true });
    // A failed launch replaces the text and drops the button.
    await host.answer('open_installed', { error: '此 APK 没有可打开的主界面。' }, { times: 1 });
    await page.click('#open');
    await page.waitForFunction(() => document.getElementById('open').hidden);
    assert.deepEqual(await toast(), { shown: true, text: '此 APK 没有可打开的主界面。', markup: 0, open: false });
    // A successful launch opens exactly the package of the notice and hides the toast.
    await host.emit('install-status', { text: '已安装 b.apk', package: 'com.example.b' });
    await page.waitForFunction(() => !document.getElementById('open').hidden);
    await page.click('#open');
    await page.waitForFunction(() => document.getElementById('notice').hidden);
    assert.deepEqual((await host.calls('open_installed')).map((c) => c.args), [{ package: 'com.example.app' }, { package: 'com.example.b' }]);
    // Cleared, then a shortcut error: shown again with its text only.
    await host.emit('install-status', { text: '已安装 c.apk', package: 'com.example.c' });
    await page.waitForFunction(() => !document.getElementById('notice').hidden);
    await page.click('#clear');
    assert.equal((await toast()).shown, false);
    await host.emit('shortcut-error', '快捷键 Ctrl+Alt+F9 已被占用');
    await page.waitForFunction(() => !document.getElementById('notice').hidden);
    assert.deepEqual(await toast(), { shown: true, text: '快捷键 Ctrl+Alt+F9 已被占用', markup: 0, open: false });
  } finally {
    await phone.close();
  }
});

test('the drop overlay shows while files are over the window and goes at the drop and at an install notice', async () => {
  const phone = await openPhone();
  const { host, page } = phone;
  try {
    await host.waitForCalls('start', 1);
    await page.evaluate(() => {
      window.__dropSeen = [];
      new MutationObserver(() => window.__dropSeen.push(!document.getElementById('drop').hidden))
        .observe(document.getElementById('drop'), { attributes: true, attributeFilter: ['hidden'] });
    });
    await host.drop('phone', ['/tmp/a.apk'], { x: 10, y: 20 });
    await page.waitForFunction(() => window.__dropSeen.length >= 2);
    assert.deepEqual(await page.evaluate(() => window.__dropSeen), [true, false]);
    assert.equal(await hidden(page, '#drop'), true);
    assert.equal(await page.locator('#drop').evaluate((e) => getComputedStyle(e).pointerEvents), 'none');
    assert.equal((await host.calls('input')).length, 0);
    // An install notice hides an overlay left showing.
    await page.evaluate(() => { document.getElementById('drop').hidden = false; });
    await host.emit('install-status', { text: '请等手机启动后再拖入 APK。' });
    await page.waitForFunction(() => document.getElementById('drop').hidden);
  } finally {
    await phone.close();
  }
});
