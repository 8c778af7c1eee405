// The page test host with its fixture pages in a real browser: scripted
// answers and errors, pushed events and channel messages, a simulated drop,
// the recorded calls and window operations, and the data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPageHost, launchChromium } from '../e2e/harness.mjs';

let host;
let browser;
const pages = {};

before(async () => {
  host = await startPageHost({ fixture: true, dataFiles: { 'prefs.json': '{"pinned":true}', 'sub/a.txt': '手机' } });
  browser = await launchChromium();
  for (const label of ['phone', 'settings']) {
    pages[label] = await browser.context.newPage();
    await pages[label].goto(host.pages[label]);
    await pages[label].evaluate(() => window.listening);
  }
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const invoke = (label, command, args) => pages[label].evaluate(async ([c, a]) => {
  try {
    return { value: await window.__ORVANE__.invoke(c, a) };
  } catch (error) {
    return { error };
  }
}, [command, args]);

const seen = (label) => pages[label].evaluate(() => window.seen);

test('the data folder holds the placed files and is read back', () => {
  assert.equal(host.readData('prefs.json'), '{"pinned":true}');
  assert.equal(host.readData('sub/a.txt'), '手机');
});

test('scripted answers and errors: standing, one-off, delayed, and null when unscripted', async () => {
  assert.deepEqual(await invoke('phone', 'runtime_info'), { value: null });

  await host.answer('runtime_info', { result: { version: '0.1.0', 名: '奥凡' } });
  await host.answer('start', { error: '模拟器没有启动' }, { times: 1, delayMs: 200 });
  assert.deepEqual(await invoke('phone', 'runtime_info'), { value: { version: '0.1.0', 名: '奥凡' } });
  assert.deepEqual(await invoke('settings', 'runtime_info'), { value: { version: '0.1.0', 名: '奥凡' } });

  const started = Date.now();
  const first = await pages.phone.evaluate(() =>
    window.__ORVANE__.invoke('start', { video: window.video, width: 720 }).then((v) => ({ v }), (e) => ({ e })));
  assert.deepEqual(first, { e: '模拟器没有启动' });
  assert.ok(Date.now() - started >= 190, 'the error came after its delay');
  const second = await pages.phone.evaluate(() => window.__ORVANE__.invoke('start', { video: window.video, width: 720 }));
  assert.equal(second, null, 'the one-off error answered one call only');

  // Names outside the program's twenty are unknown, as in the program.
  const unknown = await invoke('phone', 'no_such_command', {});
  assert.match(unknown.error, /no_such_command/);
  await assert.rejects(host.answer('no_such_command', { result: 1 }), /not a command/);
});

test('events reach the listening pages of the window named, or of all windows', async () => {
  assert.deepEqual(await host.emit('stage', '正在启动…', 'phone'), { listeners: 1 });
  assert.deepEqual(await host.emit('stage', { step: 2 }), { listeners: 2 });
  await pages.phone.waitForFunction(() => window.seen.events.length === 2);
  await pages.settings.waitForFunction(() => window.seen.events.length === 1);
  assert.deepEqual((await seen('phone')).events, ['正在启动…', { step: 2 }]);
  assert.deepEqual((await seen('settings')).events, [{ step: 2 }]);
  assert.deepEqual(await host.emit('nobody-listens', 1, 'phone'), { listeners: 0 });
});

test('binary messages go down the channel of the latest call, from bytes and from a file', async () => {
  const bytes = Uint8Array.from([0, 1, 2, 254, 255]);
  await host.channelSend({ command: 'start', arg: 'video' }, bytes);
  const big = Buffer.alloc(300000, 7);
  const file = host.dataDir + '/frame.bin';
  (await import('node:fs')).writeFileSync(file, big);
  await host.channelSendFile({ command: 'start', arg: 'video' }, file);
  await pages.phone.waitForFunction(() => window.seen.messages.length === 2);
  const messages = await pages.phone.evaluate(() => window.seen.messages.map((m) => [m.length, m.slice(0, 5)]));
  assert.deepEqual(messages, [[5, [0, 1, 2, 254, 255]], [300000, [7, 7, 7, 7, 7]]]);
  await assert.rejects(host.channelSend({ command: 'start', arg: 'audio' }, bytes), /no call of `start`.*`audio`/);
});

test('a drop reaches the page as enter, over and drop with the paths and position', async () => {
  await host.drop('phone', ['/tmp/a.apk', '/tmp/照片.png'], { x: 10, y: 20 });
  await pages.phone.waitForFunction(() => window.seen.drops.length === 3);
  const paths = ['/tmp/a.apk', '/tmp/照片.png'];
  const position = { x: 10, y: 20 };
  assert.deepEqual((await seen('phone')).drops, [
    { type: 'enter', paths, position },
    { type: 'over', paths: [], position },
    { type: 'drop', paths, position },
  ]);
  assert.deepEqual((await seen('settings')).drops, []);
  await assert.rejects(host.drop('nowhere', ['/x']), /no window `nowhere`/);
});

test('every call is recorded in order with its window and arguments', async () => {
  const calls = await host.calls();
  assert.deepEqual(calls.map((c) => c.seq), calls.map((_, i) => i + 1));
  assert.deepEqual(calls.map((c) => [c.label, c.command]), [
    ['phone', 'runtime_info'], ['phone', 'runtime_info'], ['settings', 'runtime_info'],
    ['phone', 'start'], ['phone', 'start'], ['phone', 'no_such_command'],
  ]);
  const starts = await host.calls('start');
  assert.deepEqual(starts.map((c) => c.args), [
    { video: '__CHANNEL__:1', width: 720 }, { video: '__CHANNEL__:1', width: 720 },
  ]);

  const waiting = host.waitForCalls('set_prefs', 1, 5000);
  await invoke('settings', 'set_prefs', { prefs: { pinned: false } });
  const [setPrefs] = await waiting;
  assert.equal(setPrefs.label, 'settings');
  assert.deepEqual(setPrefs.args, { prefs: { pinned: false } });
  await assert.rejects(host.waitForCalls('toggle_pinned', 1, 100), /timed out/);
});

test('the windows are the program\'s, and what was done to them is recorded', async () => {
  const phone = await host.windowState('phone');
  const settings = await host.windowState('settings');
  assert.equal(phone.visible, true);
  assert.deepEqual(phone.size, { width: 342, height: 672 });
  assert.equal(settings.visible, false);
  assert.deepEqual(settings.size, { width: 324, height: 340 });
  assert.equal(settings.title, '奥凡 · 设置');
  assert.deepEqual((await host.windowOps('phone')).map((o) => o.op), ['show']);
  assert.deepEqual(await host.windowOps('settings'), []);
});
