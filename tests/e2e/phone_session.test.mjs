// The phone page's start-up and session flow: the environment offer with the
// licence, the single-flight start, download progress, failures, restarts
// and the virtualisation box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { openPhone, text, hidden } from './phone_page.mjs';

const LICENSE = readFileSync(fileURLToPath(new URL('../../ui/license.txt', import.meta.url)), 'utf8');

const startArgs = async (host) => (await host.calls('start')).map((c) => c.args.prepare);

test('with the environment ready the page starts at once, without terms or button', async () => {
  const phone = await openPhone({ ready: true });
  const { host, page } = phone;
  try {
    const [call] = await host.waitForCalls('start', 1);
    assert.equal(call.args.prepare, false);
    assert.match(String(call.args.video), /CHANNEL/);
    assert.match(String(call.args.audio), /CHANNEL/);
    assert.notEqual(call.args.video, call.args.audio);
    assert.equal(await hidden(page, '#terms'), true);
    assert.equal(await hidden(page, '#go'), true);
    assert.equal(await text(page, '#status'), '正在连接手机…');
    // The start-up chain in order: nine events, prefs, install notices, drops, runtime_info.
    const order = (await host.calls()).map((c) => c.command);
    assert.deepEqual(order.filter((c) => ['get_prefs', 'runtime_info', 'start'].includes(c)), ['get_prefs', 'runtime_info', 'start']);
  } finally {
    await phone.close();
  }
});

test('the offer: size with one decimal, the licence as text, prepare only after the click and on every later start', async () => {
  const phone = await openPhone({ ready: false, bytes: 1234567890, startAnswer: { error: '下载中断：连接被重置' } });
  const { host, page } = phone;
  try {
    await page.waitForFunction(() => document.getElementById('license').textContent.length > 0);
    assert.equal(await text(page, '#status'), '首次使用需下载安卓环境，约 1.2 GB。');
    assert.equal(await text(page, '#go'), '同意条款并准备环境');
    assert.equal(await hidden(page, '#terms'), false);
    assert.equal(await page.locator('#terms').evaluate((e) => e.open), false);
    assert.equal(await text(page, '#license'), LICENSE);
    assert.equal(await page.locator('#license').evaluate((e) => e.children.length), 0);
    assert.equal((await host.calls('start')).length, 0);
    await page.click('#go');
    await page.waitForFunction(() => document.getElementById('go').textContent === '重新连接' && !document.getElementById('go').hidden);
    assert.equal(await text(page, '#status'), '下载中断：连接被重置');
    assert.equal(await hidden(page, '#terms'), true);
    await page.click('#go');
    await host.waitForCalls('start', 2);
    assert.deepEqual(await startArgs(host), [true, true]);
  } finally {
    await phone.close();
  }
});

test('an offer of 0 bytes reads 0.0 GB', async () => {
  const phone = await openPhone({ ready: false, bytes: 0 });
  try {
    await phone.page.waitForFunction(() => !document.getElementById('go').hidden);
    assert.equal(await text(phone.page, '#status'), '首次使用需下载安卓环境，约 0.0 GB。');
  } finally {
    await phone.close();
  }
});

test('download progress: texts, speed, bar, pulse while busy, hidden by null', async () => {
  const phone = await openPhone();
  const { host, page } = phone;
  const box = () => page.evaluate(() => ({
    hidden: document.getElementById('dl-progress').hidden,
    busy: document.getElementById('dl-progress').classList.contains('busy'),
    percent: document.getElementById('dl-percent').textContent,
    speed: document.getElementById('dl-speed').textContent,
    meta: document.getElementById('dl-meta').textContent,
    width: document.getElementById('dl-fill').style.width,
  }));
  try {
    await host.waitForCalls('start', 1);
    const cases = [
      [{ label: 'Emulator', phase: 'downloading', percent: 37, downloaded: 58195968, total: 157286400, overall_percent: 12, speed_bps: 2621440 },
        { hidden: false, busy: false, percent: '37%', speed: '2.5 MB/s', meta: '55.5 MB / 150.0 MB · 总进度 12%', width: '37%' }],
      [{ label: 'Image', phase: 'downloading', percent: 140, downloaded: 1073741823, total: 1610612736, overall_percent: 80, speed_bps: 0 },
        { hidden: false, busy: false, percent: '100%', speed: '', meta: '1024.0 MB / 1.50 GB · 总进度 80%', width: '100%' }],
      [{ label: 'Image', phase: 'downloading', percent: 'x', downloaded: 0, total: 1073741824, overall_percent: 0, speed_bps: 524288 },
        { hidden: false, busy: false, percent: '0%', speed: '0.5 MB/s', meta: '0 MB / 1.00 GB · 总进度 0%', width: '0%' }],
      [{ label: 'Image', phase: 'verifying', percent: 100, downloaded: 5, total: 5, overall_percent: 90, speed_bps: 0 },
        { hidden: false, busy: true, percent: '校验中…', speed: '', meta: '总进度 90% · 请稍候', width: '100%' }],
      [{ label: 'Image', phase: 'extracting', percent: 100, downloaded: 5, total: 5, overall_percent: 95, speed_bps: 7 },
        { hidden: false, busy: true, percent: '解压中…', speed: '', meta: '总进度 95% · 请稍候', width: '100%' }],
    ];
    for (const [record, want] of cases) {
      await host.emit('download-progress', record);
      await page.waitForFunction((m) => document.getElementById('dl-meta').textContent === m, want.meta);
      assert.deepEqual(await box(), want, record.phase + ' ' + record.percent);
    }
    const pulse = await page.evaluate(() => getComputedStyle(document.getElementById('dl-fill')).animationName);
    assert.equal(pulse, 'dl-pulse');
    await host.emit('download-progress', null);
    await page.waitForFunction(() => document.getElementById('dl-progress').hidden);
    assert.equal((await box()).busy, false);
  } finally {
    await phone.close();
  }
});

test('stage texts are plain text with their line breaks; a failure offers 重新连接 and a null answer changes nothing', async () => {
  const phone = await openPhone({ startAnswer: { error: '<b>模拟器</b>退出\n第二行' } });
  const { host, page } = phone;
  try {
    await page.waitForFunction(() => !document.getElementById('go').hidden);
    assert.equal(await text(page, '#status'), '<b>模拟器</b>退出\n第二行');
    assert.equal(await page.locator('#status').evaluate((e) => e.children.length), 0);
    const lines = await page.locator('#status').evaluate((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)));
    assert.equal(lines, 2);
    // A start that ends with null: no text and no button of its own.
    await host.answer('start', { result: null }, { times: 1, delayMs: 300 });
    await page.click('#go');
    await host.waitForCalls('start', 2);
    await host.emit('stage', '正在启动 Android…');
    await page.waitForFunction(() => document.getElementById('status').textContent === '正在启动 Android…');
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await hidden(page, '#go'), true);
    assert.equal(await text(page, '#status'), '正在启动 Android…');
  } finally {
    await phone.close();
  }
});

// The page's next command after a settled start call, as the host recorded
// them: a restart left pending starts again in the same turn as the settling,
// so its start call is sent before anything the test asks for afterwards.
async function startsBeforeMarker(host, page) {
  await page.evaluate(() => window.__ORVANE__.invoke('runtime_info'));
  const order = (await host.calls()).map((c) => c.command).filter((c) => c === 'start' || c === 'runtime_info');
  return order.slice(0, order.lastIndexOf('runtime_info')).filter((c) => c === 'start').length;
}

test('restart-phone: at once when idle, one new start however many arrive while running, none after a reset-stream', async () => {
  // Each expected start fails with its own text; a start beyond them gets EXTRA.
  const EXTRA = '多余的启动';
  const phone = await openPhone({ startAnswer: { error: EXTRA }, answers: [['start', { error: '第一次失败' }, { times: 1 }]] });
  const { host, page } = phone;
  // A settled call shows its failure and the button; a pending restart would
  // have started again in that same turn.
  const settled = (t) => page.waitForFunction(([want, extra]) => !document.getElementById('go').hidden
    && [want, extra].includes(document.getElementById('status').textContent), [t, EXTRA]);
  try {
    await settled('第一次失败');
    assert.equal(await startsBeforeMarker(host, page), 1);
    // Idle: starts now.
    await host.answer('start', { error: '第二次失败' }, { times: 1, delayMs: 1500 });
    await host.answer('start', { error: '第三次失败' }, { times: 1 });
    await host.emit('restart-phone', null);
    await host.waitForCalls('start', 2);
    // Running: two requests give exactly one more start once the call settles.
    await host.emit('restart-phone', null);
    await host.emit('restart-phone', null);
    await settled('第三次失败');
    assert.equal(await startsBeforeMarker(host, page), 3, 'one start for both requests');
    // A reset-stream cancels a pending restart.
    await host.answer('start', { error: '第四次失败' }, { times: 1, delayMs: 1500 });
    await page.click('#go');
    await host.waitForCalls('start', 4);
    await host.emit('restart-phone', null);
    await host.emit('reset-stream', null);
    await settled('第四次失败');
    assert.equal(await startsBeforeMarker(host, page), 4, 'no start after the reset-stream');
    assert.equal(await text(page, '#status'), '第四次失败');
  } finally {
    await phone.close();
  }
});

test('the virtualisation box: hints for both firmware states, enabling fails then succeeds, the features dialog error', async () => {
  const phone = await openPhone({ answers: [['start', { error: '当前电脑未开启硬件虚拟化加速。' }, { times: 1, delayMs: 3000 }]] });
  const { host, page } = phone;
  try {
    await host.waitForCalls('start', 1);
    await host.emit('accel-required', false);
    await page.waitForFunction(() => !document.getElementById('virt-helper').hidden);
    assert.equal(await text(page, '#virt-hint'), '提示：如重启后仍提示未开启，请打开任务管理器→性能→CPU 查看「虚拟化」是否为已启用，若为禁用需进主板 BIOS 开启 VT-x / SVM。');
    await host.emit('accel-required', true);
    await page.waitForFunction(() => document.getElementById('virt-hint').textContent.startsWith('开启后'));
    assert.equal(await text(page, '#virt-hint'), '开启后需要重启一次电脑，重启后再打开奥凡即可。');
    // The failed start keeps the box, with 重新连接 and the explanation.
    await page.waitForFunction(() => document.getElementById('go').textContent === '重新连接');
    assert.equal(await hidden(page, '#virt-helper'), false);
    assert.equal(await text(page, '#status'), '当前电脑未开启硬件虚拟化加速。');

    await host.answer('enable_windows_virtualization', { error: '已取消管理员授权' }, { times: 1, delayMs: 3000 });
    await page.click('#enable-virt');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('enable-virt').disabled,
      document.getElementById('enable-virt').textContent, document.getElementById('virt-hint').hidden]),
    [true, '正在开启（请在系统弹窗点「是」）…', true], 'while the elevation prompt is open');
    await page.waitForFunction(() => !document.getElementById('enable-virt').disabled);
    assert.equal(await text(page, '#enable-virt'), '一键开启虚拟化加速');
    assert.equal(await text(page, '#virt-hint'), '已取消管理员授权');

    await host.answer('enable_windows_virtualization', { result: '已成功开启 Windows 虚拟化加速！' }, { times: 1 });
    await page.click('#enable-virt');
    await page.waitForFunction(() => document.getElementById('enable-virt').textContent === '已开启，请重启电脑');
    assert.equal(await page.locator('#enable-virt').isDisabled(), true);
    assert.equal(await text(page, '#status'), '已成功开启 Windows 虚拟化加速！');
    assert.equal(await text(page, '#virt-hint'), '重启电脑后再次打开奥凡即可正常使用。');

    await host.answer('open_windows_features', { error: '无法打开 Windows 功能窗口：拒绝访问' }, { times: 1 });
    await page.click('#open-features');
    await page.waitForFunction(() => document.getElementById('virt-hint').textContent.startsWith('无法打开'));
    // Only the next start hides the box.
    await page.click('#go');
    await page.waitForFunction(() => document.getElementById('virt-helper').hidden);
  } finally {
    await phone.close();
  }
});

test('a press on the boot overlay moves the window, except on the terms, buttons and text blocks', async () => {
  const phone = await openPhone({ ready: false, bytes: 5e9 });
  const { host, page } = phone;
  try {
    await page.waitForFunction(() => document.getElementById('license').textContent.length > 0);
    await page.locator('#terms summary').click();
    for (const selector of ['#terms summary', '#license', '#go', '#terms']) {
      await page.locator(selector).dispatchEvent('pointerdown', { button: 0 });
    }
    assert.equal((await host.calls('action')).length, 0);
    for (const selector of ['.logo', '#boot h1', '#status']) {
      await page.locator(selector).dispatchEvent('pointerdown', { button: 0 });
    }
    await page.locator('#status').dispatchEvent('pointerdown', { button: 2 });
    const calls = await host.waitForCalls('action', 3);
    assert.deepEqual(calls.map((c) => c.args), Array(3).fill({ name: 'drag-phone' }));
  } finally {
    await phone.close();
  }
});

test('a failing step of the start-up chain stops it with its text', async () => {
  for (const [command, error, later] of [['get_prefs', '读取设置失败', 'runtime_info'], ['runtime_info', 'SDK 检查失败', 'start']]) {
    const phone = await openPhone({ answers: [[command, { error }]] });
    try {
      await phone.page.waitForFunction((e) => document.getElementById('status').textContent === e, error);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await phone.host.calls(later)).length, 0, later);
      assert.equal(await hidden(phone.page, '#go'), true);
    } finally {
      await phone.close();
    }
  }
});

test('a failed licence fetch still offers the download and shows the failure', async () => {
  const phone = await openPhone({ ready: false, bytes: 1234567890,
    initScripts: [() => {
      const fetch = window.fetch;
      window.fetch = (url, ...rest) => (String(url).endsWith('license.txt')
        ? Promise.reject(new TypeError('Failed to fetch')) : fetch(url, ...rest));
    }] });
  const { host, page } = phone;
  try {
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Failed to fetch');
    assert.equal(await hidden(page, '#go'), false);
    assert.equal(await text(page, '#go'), '同意条款并准备环境');
    assert.equal(await hidden(page, '#terms'), false);
    assert.equal(await text(page, '#license'), '');
    await page.click('#go');
    const [call] = await host.waitForCalls('start', 1);
    assert.equal(call.args.prepare, true);
  } finally {
    await phone.close();
  }
});
