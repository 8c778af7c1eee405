// The page API in a real browser against the headless program: commands,
// events, channels and the content security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchChromium } from './harness.mjs';

const program = process.env.ORVANE_HEADLESS_FIXTURE;
let host;
let browser;
let page;

before(async () => {
  assert.ok(program, 'ORVANE_HEADLESS_FIXTURE names the fixture program');
  host = await startHeadless(program);
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.goto(host.pages.phone);
  await page.waitForFunction(() => document.readyState === 'complete');
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the page URL carries the window token only in its fragment', () => {
  const url = new URL(host.pages.phone);
  assert.equal(url.hostname, '127.0.0.1');
  assert.equal(url.pathname, '/phone.html');
  assert.match(url.hash, /^#k=[0-9a-f]{64}$/);
});

test('the page API exists before the page scripts run, the policy blocks inline scripts', async () => {
  const seen = await page.evaluate(() => ({
    atLoad: window.seenAtLoad,
    inlineRan: window.inlineRan === true,
    violations: window.violations,
    color: getComputedStyle(document.getElementById('styled')).color,
    imageWidth: document.getElementById('pixel').naturalWidth,
    title: document.title,
  }));
  assert.deepEqual(seen.atLoad, { api: 'object', invoke: 'function' });
  assert.equal(seen.inlineRan, false);
  assert.ok(seen.violations.some((d) => d.startsWith('script-src')), JSON.stringify(seen.violations));
  assert.equal(seen.color, 'rgb(1, 2, 3)', 'inline style attributes apply');
  assert.equal(seen.imageWidth, 1, 'data: images show');
  assert.equal(seen.title, '奥凡 test page');
});

test('invoke sends the arguments as JSON and resolves with the answer', async () => {
  const answer = await page.evaluate(async () => {
    const ch = new window.__ORVANE__.Channel();
    return window.__ORVANE__.invoke('echo', { a: 1, gone: undefined, kept: null, text: '手机', ch });
  });
  assert.deepEqual(answer, { a: 1, kept: null, text: '手机', ch: '__CHANNEL__:1' });
});

test('invoke rejects with the error text as a plain string', async () => {
  const errors = await page.evaluate(async () => {
    const api = window.__ORVANE__;
    const reason = (p) => p.then(() => 'resolved', (e) => [typeof e, e]);
    return {
      fail: await reason(api.invoke('fail', { text: '请先准备安卓环境。' })),
      unknown: await reason(api.invoke('no_such_command', {})),
      invalid: await reason(api.invoke('read_u32', { value: -1 })),
      missing: await reason(api.invoke('read_u32', {})),
    };
  });
  assert.deepEqual(errors.fail, ['string', '请先准备安卓环境。']);
  assert.deepEqual(errors.unknown, ['string', 'command `no_such_command` not found']);
  assert.equal(errors.invalid[0], 'string');
  assert.match(errors.invalid[1], /`read_u32`.*`value`/);
  assert.match(errors.missing[1], /`read_u32`.*missing.*`value`/);
});

test('a raw byte body reaches the command', async () => {
  const n = await page.evaluate(() => window.__ORVANE__.invoke('byte_length', new Uint8Array([1, 2, 3, 4, 5])));
  assert.equal(n, 5);
});

test('listen delivers payloads once subscribed, and stops after unlisten', async () => {
  const got = await page.evaluate(async () => {
    const api = window.__ORVANE__;
    const seen = [];
    const unlisten = await api.listen('volume', (p) => seen.push(['volume', p]));
    await api.listen('pinned', (p) => seen.push(['pinned', p]));
    await api.invoke('emit', { event: 'volume', payload: 110 });
    await api.invoke('emit', { event: 'pinned', payload: true });
    unlisten();
    await api.invoke('emit', { event: 'volume', payload: 120 });
    await api.invoke('emit', { event: 'pinned', payload: false });
    const invalid = await api.listen('not a name', () => {}).then(() => 'subscribed', (e) => e);
    return { seen, invalid };
  });
  assert.deepEqual(got.seen, [['volume', 110], ['pinned', true], ['pinned', false]]);
  assert.match(got.invalid, /invalid event name/);
});

test('a channel receives every message in order, before the command answers', async () => {
  const result = await page.evaluate(async () => {
    const api = window.__ORVANE__;
    const messages = [];
    const ch = new api.Channel();
    ch.onmessage = (m) => messages.push({ len: m.byteLength, first: m[0], last: m[m.byteLength - 1], isView: ArrayBuffer.isView(m) });
    await api.invoke('channel_send', { channel: ch, count: 5, size: 100000 });
    return messages;
  });
  assert.equal(result.length, 5);
  result.forEach((m, n) => {
    assert.deepEqual(m, { len: 100000, first: n % 256, last: (n + 99999) % 256, isView: true });
  });
});
