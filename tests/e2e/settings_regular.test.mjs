// The settings page's frame and its regular tab on the page test host:
// start-up, the debounced preference changes, the footer, Escape, tabs and
// the panel height.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openSettings, closeBrowser, prefs, until, value, text, isHidden, attr, isDisabled, commands, setControl,
} from './settings_fixture.mjs';

after(closeBrowser);

test('start-up reads the options, listens, then shows the stored preferences', async () => {
  const s = await openSettings({ stored: prefs({ opacity: 0, title_bar: true, navigation: false, volume: 120 }) });
  try {
    const order = (await s.host.calls()).map((c) => c.command).filter((c) => c !== 'resize_settings_panel');
    assert.deepEqual(order.slice(0, 2), ['emulator_options', 'get_prefs']);
    assert.equal(await value(s.page, '#opacity'), '1', 'a stored 0 shows as the slider minimum');
    assert.equal(await text(s.page, '#value'), '1');
    assert.equal(await text(s.page, '#volume-value'), '120');
    assert.equal(await s.page.$eval('#volume', (e) => e.style.getPropertyValue('--fill')), '60%');
    assert.equal(await s.page.isChecked('#pinned'), true);
    assert.equal(await s.page.isChecked('#auto_hide'), false);
    assert.equal(await s.page.isChecked('#window_bars'), true, 'one shown bar turns the switch on');
    assert.equal(await text(s.page, '#kernel-summary-text'),
      'Android 14 (64位) · GPU直通 · 2 核 / 2.5 GB · 自动 GPU · 720×1440 · 60fps/4M · 快照热启');
    assert.equal(await s.page.title(), '奥凡 · 设置');
  } finally {
    await s.close();
  }
});

test('a failed start-up shows its text and loads nothing', async () => {
  const { startPageHost } = await import('./harness.mjs');
  const { sharedBrowser } = await import('./settings_fixture.mjs');
  const host = await startPageHost({ labels: ['settings'] });
  const page = await (await sharedBrowser()).context.newPage();
  try {
    await host.answer('emulator_options', { error: '读取失败 <b>x</b>' });
    await page.goto(host.pages.settings);
    await until(async () => !(await isHidden(page, '#error')), 'the error bar');
    assert.equal(await text(page, '#error-text'), '读取失败 <b>x</b>', 'outside text is shown as text');
    assert.equal(await page.$$eval('#error b', (b) => b.length), 0);
    assert.equal((await host.calls('get_prefs')).length, 0);
    assert.equal(await isDisabled(page, '#apply-emulator'), true);
  } finally {
    await page.close();
    await host.stop();
  }
});

test('a slider drag sends one set_prefs with all five values once it rests', async () => {
  const s = await openSettings({ clock: true });
  try {
    for (let v = 99; v >= 40; v -= 3) {
      await setControl(s.page, '#opacity', String(v), ['input']);
      await s.page.clock.runFor(20);
    }
    await setControl(s.page, '#opacity', '40', ['input']);
    assert.equal(await text(s.page, '#value'), '40', 'the display follows every step');
    assert.equal((await s.host.calls('set_prefs')).length, 0, 'nothing is sent during the drag');
    await s.page.clock.runFor(36);
    const [call] = await s.host.waitForCalls('set_prefs', 1);
    assert.deepEqual(Object.keys(s.sentArgs('set_prefs')[0]), ['opacity', 'pinned', 'autoHide', 'volume', 'windowBars']);
    assert.deepEqual(call.args, { opacity: 40, pinned: true, autoHide: false, volume: 120, windowBars: true });
    await s.page.clock.runFor(1000);
    assert.equal((await s.host.calls('set_prefs')).length, 1);
  } finally {
    await s.close();
  }
});

test('set_prefs calls never overlap and keep their order', async () => {
  const s = await openSettings();
  try {
    // The first answer is held for 3 s: a page that does not wait for it sends
    // the second change after its 35 ms debounce, one that waits some seconds
    // later; the margins either side hold on a loaded machine, where the steps
    // in between take hundreds of milliseconds.
    await s.host.answer('set_prefs', { result: null }, { times: 1, delayMs: 3000 });
    await setControl(s.page, '#volume', '150');
    await s.host.waitForCalls('set_prefs', 1);
    await setControl(s.page, '#auto_hide', true);
    const started = Date.now();
    const calls = await s.host.waitForCalls('set_prefs', 2);
    assert.ok(Date.now() - started > 1000, 'the second call waited for the first answer');
    assert.deepEqual(calls.map((c) => [c.args.volume, c.args.autoHide]), [[150, false], [150, true]]);
  } finally {
    await s.close();
  }
});

test('a refused change shows the error and puts the stored values back', async () => {
  const s = await openSettings();
  try {
    await s.host.answer('set_prefs', { error: '找不到奥凡窗口。' }, { times: 1 });
    await s.page.click('label.tile:has(#pinned)');
    await s.host.waitForCalls('set_prefs', 1);
    await until(async () => !(await isHidden(s.page, '#error')), 'the error bar');
    assert.equal(await text(s.page, '#error-text'), '找不到奥凡窗口。');
    await s.host.waitForCalls('get_prefs', 2);
    await until(() => s.page.isChecked('#pinned'), 'the stored pin state');
    await setControl(s.page, '#volume', '90');
    const calls = await s.host.waitForCalls('set_prefs', 2);
    assert.equal(calls[1].args.volume, 90, 'later changes are still sent');
  } finally {
    await s.close();
  }
});

test('a reload during the debounce keeps the change being made', async () => {
  const s = await openSettings({ clock: true });
  try {
    await setControl(s.page, '#opacity', '40', ['input']);
    await s.host.answer('get_prefs', { result: prefs({ opacity: 85, emulator: { ...prefs().emulator, memory_mib: 8192 } }) });
    await s.host.emit('sync', null, 'settings');
    await until(async () => (await text(s.page, '#kernel-summary-text')).includes('8 GB'), 'the reload');
    assert.equal(await value(s.page, '#opacity'), '40');
    await s.page.clock.runFor(36);
    const [call] = await s.host.waitForCalls('set_prefs', 1);
    assert.equal(call.args.opacity, 40);
  } finally {
    await s.close();
  }
});

// A reload may only be skipped where it would overwrite a change that has not
// reached the native side; a change already sent is part of what get_prefs
// answers (commands are answered in the order they arrive), and skipping
// would leave a hot key's change off the slider, for the next change of the
// tab to undo. The summary's memory marks the reload's answer.
test('a reload skips only changes not yet sent', async () => {
  const reloaded = (s, gb) => until(async () => (await text(s.page, '#kernel-summary-text')).includes(gb + ' GB'), 'the reload');
  const stored = (changes, gb) => ({ result: prefs({ ...changes, emulator: { ...prefs().emulator, memory_mib: gb * 1024 } }) });
  const cases = [
    { name: 'a hot key while a sent change waits for its answer',
      async run(s) {
        await s.host.answer('set_prefs', { result: null }, { times: 1, delayMs: 1500 });
        await setControl(s.page, '#volume', '150', ['input']);
        await s.page.clock.runFor(36);
        await s.host.waitForCalls('set_prefs', 1);
        await s.host.answer('get_prefs', stored({ opacity: 55, volume: 150 }, 8));
        await s.host.emit('shortcut-adjusted', null, 'settings');
        await reloaded(s, 8);
        return { slider: '55', next: { opacity: 55, volume: 150 } };
      } },
    { name: 'a change queued behind an unanswered one, not yet sent',
      async run(s) {
        await s.host.answer('set_prefs', { result: null }, { times: 1, delayMs: 1500 });
        await setControl(s.page, '#volume', '150', ['input']);
        await s.page.clock.runFor(36);
        await s.host.waitForCalls('set_prefs', 1);
        await setControl(s.page, '#opacity', '40', ['input']);
        await s.page.clock.runFor(36);
        await s.host.answer('get_prefs', stored({ opacity: 85, volume: 150 }, 8));
        await s.host.emit('shortcut-adjusted', null, 'settings');
        await reloaded(s, 8);
        return { slider: '40', next: { opacity: 40, volume: 150 } };
      } },
    { name: 'a change sent after the reload asked, before its answer',
      async run(s) {
        await s.host.answer('get_prefs', stored({ opacity: 85 }, 8), { times: 1, delayMs: 1500 });
        await s.host.emit('shortcut-adjusted', null, 'settings');
        await s.host.waitForCalls('get_prefs', 2);
        await setControl(s.page, '#opacity', '40', ['input']);
        await s.page.clock.runFor(36);
        await s.host.waitForCalls('set_prefs', 1);
        await reloaded(s, 8);
        return { slider: '40', next: { opacity: 40 } };
      } },
  ];
  for (const c of cases) {
    const s = await openSettings({ clock: true });
    try {
      const want = await c.run(s);
      assert.equal(await value(s.page, '#opacity'), want.slider, c.name + ': the slider');
      assert.equal(await text(s.page, '#value'), want.slider, c.name + ': its display');
      // The next change of the tab sends what the slider shows.
      const before = (await s.host.calls('set_prefs')).length;
      await setControl(s.page, '#auto_hide', true);
      await s.page.clock.runFor(36);
      // The call that carries this change: on a slow machine a change queued
      // behind the first call's delayed answer can still go out before it.
      const calls = await until(async () => {
        const all = (await s.host.calls('set_prefs')).slice(before);
        return all.some((c) => c.args.autoHide === true) && all;
      }, c.name + ': the next change');
      const last = calls.find((call) => call.args.autoHide === true).args;
      assert.deepEqual({ ...want.next, autoHide: true },
        Object.fromEntries(Object.keys({ ...want.next, autoHide: true }).map((k) => [k, last[k]])), c.name + ': the next change');
    } finally {
      await s.close();
    }
  }
});

test('shortcut-adjusted reloads the sliders; shortcut-error shows its text', async () => {
  const s = await openSettings();
  try {
    await s.host.answer('get_prefs', { result: prefs({ opacity: 55 }) });
    await s.host.emit('shortcut-adjusted', null, 'settings');
    await until(async () => (await text(s.page, '#value')) === '55', 'the new opacity');
    await s.host.emit('shortcut-error', '<i>热键</i>失败', 'settings');
    await until(async () => (await text(s.page, '#error-text')) === '<i>热键</i>失败', 'the hot-key error');
    assert.equal(await isHidden(s.page, '#error'), false);
    await s.page.click('#tab-kernel');
    assert.equal(await isHidden(s.page, '#error'), true, 'a tab switch hides the error');
  } finally {
    await s.close();
  }
});

test('footer buttons, dismiss and Escape call their actions', async () => {
  const s = await openSettings();
  try {
    for (const id of ['show', 'quit', 'dismiss']) await s.page.click('#' + id);
    await s.page.keyboard.press('Escape');
    const names = (await s.host.waitForCalls('action', 4)).map((c) => c.args.name);
    assert.deepEqual(names, ['show', 'quit', 'dismiss', 'dismiss']);
  } finally {
    await s.close();
  }
});

test('restart: refused shows the text and no phone; accepted shows the phone', async () => {
  const s = await openSettings();
  try {
    await s.host.answer('restart_phone', { error: '请先准备安卓环境。' }, { times: 1, delayMs: 3000 });
    await s.page.click('#restart-phone');
    assert.equal(await isDisabled(s.page, '#restart-phone'), true, 'disabled while it runs');
    await until(async () => !(await isDisabled(s.page, '#restart-phone')), 'the button back');
    assert.equal(await text(s.page, '#error-text'), '请先准备安卓环境。');
    assert.equal((await s.host.calls('action')).length, 0);

    await s.page.click('#restart-phone');
    const [show] = await s.host.waitForCalls('action', 1);
    assert.deepEqual(show.args, { name: 'show' });
    const order = (await s.host.calls()).map((c) => c.command).filter((c) => c === 'restart_phone' || c === 'action');
    assert.deepEqual(order, ['restart_phone', 'restart_phone', 'action']);
  } finally {
    await s.close();
  }
});

test('tabs switch panels and their states; the summary card opens the kernel tab', async () => {
  const s = await openSettings();
  try {
    const state = () => s.page.evaluate(() => ({
      shown: [...document.querySelectorAll('[role=tabpanel]')].filter((p) => !p.hidden).map((p) => p.id),
      selected: [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-selected')),
      expanded: document.getElementById('shortcut-page').getAttribute('aria-expanded'),
    }));
    assert.deepEqual(await state(), { shown: ['regular-settings'], selected: ['true', 'false', 'false'], expanded: 'false' });
    await s.page.click('#open-kernel-summary');
    assert.deepEqual(await state(), { shown: ['kernel-settings'], selected: ['false', 'true', 'false'], expanded: 'false' });
    await s.page.click('#shortcut-page');
    assert.deepEqual(await state(), { shown: ['shortcut-settings'], selected: ['false', 'false', 'true'], expanded: 'true' });
    await s.host.emit('sync', null, 'settings');
    await s.host.waitForCalls('shortcut_status', 2);
    assert.deepEqual((await state()).shown, ['shortcut-settings'], 'sync keeps the tab');
  } finally {
    await s.close();
  }
});

test('the reported height fits each tab exactly', async () => {
  const s = await openSettings();
  try {
    const heights = {};
    for (const tab of ['tab-regular', 'tab-kernel', 'shortcut-page']) {
      const before = (await s.host.calls('resize_settings_panel')).length;
      await s.page.click('#' + tab);
      await s.host.waitForCalls('resize_settings_panel', before + 1);
      // A fit of the tab before may still be on its way (the page measures two
      // frames after a change). Once three frames have passed, every fit
      // scheduled so far has run, and once a call sent after them is
      // answered, the host has them all: the last one measured this tab.
      await s.page.evaluate(() => new Promise((done) =>
        requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)))));
      await s.page.evaluate(() => window.__ORVANE__.invoke('get_prefs'));
      const calls = await s.host.calls('resize_settings_panel');
      const height = calls[calls.length - 1].args.height;
      assert.ok(Number.isInteger(height), 'whole pixels');
      await s.page.setViewportSize({ width: 324, height });
      const fit = await s.page.evaluate(() => {
        const panel = document.querySelector('[role=tabpanel]:not([hidden])');
        const scroller = panel.querySelector('.panel-body') || panel;
        const footer = document.querySelector('footer').getBoundingClientRect();
        const last = [...scroller.children].filter((c) => !c.hidden).pop().getBoundingClientRect();
        const inner = scroller.getBoundingClientRect().bottom - parseFloat(getComputedStyle(scroller).paddingBottom);
        return { overflow: scroller.scrollHeight - scroller.clientHeight, slack: inner - last.bottom,
                 footerBottom: footer.bottom, wide: document.documentElement.scrollWidth };
      });
      assert.ok(fit.overflow <= 1, tab + ' content fits without scrolling: ' + fit.overflow);
      assert.ok(fit.slack >= 0 && fit.slack <= 3, tab + ' leaves no empty space: ' + fit.slack);
      assert.equal(Math.round(fit.footerBottom), height);
      assert.ok(fit.wide <= 324, 'nothing is wider than the panel');
      heights[tab] = height;
    }
    assert.ok(heights['shortcut-page'] > heights['tab-regular'], JSON.stringify(heights));
  } finally {
    await s.close();
  }
});

test('without the page API the page keeps its initial values and sends nothing', async () => {
  const { sharedBrowser } = await import('./settings_fixture.mjs');
  const page = await (await sharedBrowser()).context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    await page.goto(new URL('../../ui/settings.html', import.meta.url).href);
    await page.waitForFunction(() => document.querySelectorAll('.shortcut-row').length === 10);
    await setControl(page, '#opacity', '30', ['input']);
    await page.click('#tab-kernel');
    await page.click('#shortcut-page');
    await page.click('#restart-phone');
    assert.equal(await text(page, '#value'), '30', 'the display still follows');
    assert.equal(await text(page, '#kernel-summary-text'), '正在读取内核配置…');
    assert.equal(await text(page, '#recommended-emulator'), '推荐配置');
    assert.equal(await text(page, '#emulator-status'), '应用后生效');
    assert.equal(await isDisabled(page, '#image-profile'), true);
    assert.equal(await page.$$eval('#cpu-cores option', (o) => o.length), 0);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});
