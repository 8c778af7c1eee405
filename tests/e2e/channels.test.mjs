// Channel data into real pages, in Chromium and in WebKitGTK, on the data
// stream and on the WebSocket: events and channel messages reach the handlers
// in the order they were sent, and a page that needs 30 ms per picture gets
// recent pictures with memory held flat (the page's credit holds the sender
// back; the display's newest-frame mailbox drops the pictures in between).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchChromium } from './harness.mjs';
import { startXvfb, startWebKit } from './webkit_view.mjs';
import { treeRssMb } from './process_memory.mjs';

const program = process.env.ORVANE_HEADLESS_FIXTURE;
const PICTURE = 720 * 1440 * 4 + 20;  // a RawFrame
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let host;
let chromium;
let xvfb;

before(async () => {
  assert.ok(program, 'ORVANE_HEADLESS_FIXTURE names the fixture program');
  host = await startHeadless(program);
  chromium = await launchChromium();
  xvfb = await startXvfb();
});

after(async () => {
  await chromium?.close();
  xvfb?.stop();
  await host?.stop();
});

function pageUrl(path) {
  const url = new URL(host.pages.phone);
  url.pathname = '/channels.html';
  if (path === 'ws') url.hash += '&channels=ws';
  return url.href;
}

// One engine's page: start a run, then poll for window.result.
async function openPage(engine, path) {
  if (engine === 'chromium') {
    const page = await chromium.context.newPage();
    await page.goto(pageUrl(path));
    await page.waitForFunction(() => typeof window.runOrder === 'function');
    return {
      roots: { pids: [host.pid], cmdlineHas: [chromium.profile] },
      start: (js) => page.evaluate(js),
      poll: () => page.evaluate(() => window.result),
      close: () => page.close(),
    };
  }
  const view = startWebKit(pageUrl(path), xvfb.display, 360, 720);
  assert.equal(await view.next(), 'loaded');
  return {
    roots: { pids: [host.pid, view.pid] },
    start: (js) => view.evaluate(js),
    poll: () => view.evaluate('window.result === undefined ? null : window.result'),
    close: async () => view.stop(),
  };
}

async function result(page, timeoutMs, onTick = () => {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const r = await page.poll();
    if (r) {
      assert.equal(r.error, undefined, r.error);
      return r.value;
    }
    if (Date.now() > deadline) throw new Error('no result within ' + timeoutMs + ' ms');
    onTick();
    await sleep(100);
  }
}

for (const engine of ['chromium', 'webkitgtk']) {
  for (const path of ['stream', 'ws']) {
    test(`${engine}, ${path}: events and channel messages reach the handlers in the order sent`, async () => {
      const page = await openPage(engine, path);
      try {
        // Large messages and small events: the message path lags behind.
        await page.start('window.runOrder(40, 300000)');
        const seen = await result(page, 60000);
        assert.deepEqual(seen, Array.from({ length: 80 }, (_, i) => i));
      } finally {
        await page.close();
      }
    });
  }
}

for (const path of ['stream', 'ws']) {
  test(`chromium, ${path}: a handler's promise holds the channel's credit until it settles`, async () => {
    const page = await openPage('chromium', path);
    try {
      await page.start('window.runHeld(6)');
      assert.deepEqual(await result(page, 30000), { whileHeld: 2, total: 6 });
    } finally {
      await page.close();
    }
  });
}

// The slow page runs on the path each engine's program uses: the stream in
// Chromium (Playwright records every WebSocket frame of the pages it drives,
// 4 MB each here, far slower than the engine alone), the WebSocket in
// WebKitGTK (its streaming response is the slower path there).
for (const [engine, path] of [['chromium', 'stream'], ['webkitgtk', 'ws']]) {
  test(`${engine}, ${path}: a page that needs 30 ms per picture gets recent pictures with memory flat`, async () => {
    const page = await openPage(engine, path);
    try {
      // Pictures every 8 ms for 6 s; the page handles at most ~33 a second.
      await page.start(`window.runSlow(6000, 8, ${PICTURE}, 30)`);
      const samples = [];
      const startedAt = Date.now();
      const run = await result(page, 60000, () => {
        if (Date.now() - startedAt > 1000) samples.push(treeRssMb(page.roots));
      });
      const { ages, reordered, made } = run;
      assert.equal(reordered, 0, 'pictures arrive newest last');
      assert.ok(ages.length >= 12, `only ${ages.length} pictures reached the page`);
      assert.ok(made.replaced > made.made / 3, 'the mailbox dropped the pictures the page could not take');
      // How recent the pictures are is measured by bench/channel_paths
      // (150 ms target); here only that they do not fall further and
      // further behind, as they did while the engine queued without limit.
      const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
      const early = median(ages.slice(2, 7));
      const late = median(ages.slice(-5));
      assert.ok(late <= early + 250, `pictures fell behind: ${early.toFixed(0)} ms, later ${late.toFixed(0)} ms old`);
      assert.ok(Math.max(...ages) < 2000, `a picture was ${Math.max(...ages).toFixed(0)} ms old`);
      assert.ok(samples.length >= 5, 'memory was sampled during the run');
      // Flat: neither the floor nor the peak of the collector's sawtooth
      // climbs from the first half of the run to the second.
      const half = Math.floor(samples.length / 2);
      const [first, second] = [samples.slice(0, half), samples.slice(half)];
      const climb = Math.max(Math.min(...second) - Math.min(...first), Math.max(...second) - Math.max(...first));
      assert.ok(climb <= 50, `memory climbed by ${climb.toFixed(0)} MB (${samples.map((m) => m.toFixed(0)).join(' ')})`);
    } finally {
      await page.close();
    }
  });
}
