// Channel data into real pages on every path: in Chromium the data stream
// (read with a BYOB reader) and the WebSocket; in WebKitGTK the GTK backend's
// web-process extension, the data stream read by the page and the WebSocket.
// Events and channel messages reach the handlers in the order they were sent,
// also when the stream opens mid-run; a handler that fails still gives its
// message's credit back; the extension opens only the stream of
// its own window, with its token, for documents of the bridge's origin; and a
// page that needs 30 ms per picture gets recent pictures with memory held
// flat (the page's credit holds the sender back; the display's newest-frame
// mailbox drops the pictures in between).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHeadless, launchChromium } from './harness.mjs';
import { startXvfb, startWebKit } from './webkit_view.mjs';
import { treeRssMb } from './process_memory.mjs';

const program = process.env.ORVANE_HEADLESS_FIXTURE;
const extensionDir = process.env.ORVANE_WEB_EXTENSIONS;
const PICTURE = 720 * 1440 * 4 + 20;  // a RawFrame
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let host;
let chromium;
let xvfb;

before(async () => {
  assert.ok(program, 'ORVANE_HEADLESS_FIXTURE names the fixture program');
  assert.ok(extensionDir, 'ORVANE_WEB_EXTENSIONS names the web-process extension folder');
  host = await startHeadless(program);
  chromium = await launchChromium();
  xvfb = await startXvfb();
});

after(async () => {
  await chromium?.close();
  xvfb?.stop();
  await host?.stop();
});

// The channels page of the phone window; `path` picks the channel path
// through the page API's options ('extension' and 'stream' in Chromium: none).
function pageUrl(path, origin = null) {
  const url = new URL(host.pages.phone);
  url.pathname = '/channels.html';
  if (path === 'ws') url.hash += '&channels=ws';
  if (path === 'stream') url.hash += '&channels=stream';
  if (origin) return origin + url.pathname + url.hash;
  return url.href;
}

// One engine's page: start a run, then poll for window.result. The WebKitGTK
// view loads the web-process extension as the program's views do, told the
// bridge's origin unless `extensionOrigin` says otherwise.
async function openPage(engine, path, { origin = null, extensionOrigin = null } = {}) {
  if (engine === 'chromium') {
    const page = await chromium.context.newPage();
    await page.goto(pageUrl(path));
    await page.waitForFunction(() => typeof window.runOrder === 'function');
    return {
      roots: { pids: [host.pid], cmdlineHas: [chromium.profile] },
      start: (js) => page.evaluate(js),
      poll: () => page.evaluate(() => window.result),
      progress: () => page.evaluate(() => window.progress ?? null),
      close: () => page.close(),
    };
  }
  const bridge = new URL(host.pages.phone).origin;
  const view = startWebKit(pageUrl(path, origin), xvfb.display, 360, 720,
    { dir: extensionDir, origin: extensionOrigin ?? bridge });
  assert.equal(await view.next(), 'loaded');
  return {
    roots: { pids: [host.pid, view.pid] },
    start: (js) => view.evaluate(js),
    evaluate: (js) => view.evaluate(js),
    poll: () => view.evaluate('window.result === undefined ? null : window.result'),
    progress: () => view.evaluate('window.progress === undefined ? null : window.progress'),
    close: async () => view.stop(),
  };
}

// A run's result. Each step of a run has STEP_MS of its own: the run fails
// once nothing more has arrived for that long, saying what it expected and
// what had arrived, rather than when the whole run would have had to end.
const STEP_MS = 5000;

// What has arrived, in a form that does not depend on the order in which
// the engine lists an object's members (WebKitGTK's answers vary it).
const arrivedSoFar = (p) => (p ? `${p.arrived}: ${(p.last ?? []).join(', ')}` : 'nothing');

async function result(page, onTick = () => {}) {
  let before = arrivedSoFar(await page.progress());
  let movedAt = Date.now();
  for (;;) {
    const r = await page.poll();
    if (r) {
      assert.equal(r.error, undefined, r.error);
      return r.value;
    }
    const progress = await page.progress();
    const now = arrivedSoFar(progress);
    if (now !== before) {
      before = now;
      movedAt = Date.now();
    } else if (Date.now() - movedAt > STEP_MS) {
      const p = progress ?? { expected: null, arrived: 0, last: [] };
      throw new Error(`the run stalled: nothing arrived for ${STEP_MS} ms; expected ${p.expected ?? 'a result'}, ` +
        `${p.arrived} arrived (the last: ${p.last.join(', ') || 'none'})`);
    }
    onTick();
    await sleep(100);
  }
}

const PATHS = [['chromium', 'stream'], ['chromium', 'ws'],
  ['webkitgtk', 'extension'], ['webkitgtk', 'stream'], ['webkitgtk', 'ws']];

for (const [engine, path] of PATHS) {
  for (const midRun of path === 'ws' ? [false] : [false, true]) {
    const when = midRun ? ', the stream opening mid-run' : '';
    test(`${engine}, ${path}${when}: events and channel messages reach the handlers in the order sent`, async () => {
      const page = await openPage(engine, path);
      try {
        // Large messages and small events: the message path lags behind.
        // Mid-run: the WebSocket has carried 6 pictures of 1080 x 2400 (the
        // size at which Chromium's WebSocket lags most), and still carries
        // some, when the stream opens and overtakes it; an event only before
        // every fourth message, so messages follow messages with no text
        // frame between them to hold their order.
        const [count, size, every, openAfter] = midRun ? [16, 1080 * 2400 * 4 + 20, 4, 6] : [40, 300000, 1, 0];
        await page.start(`window.runOrder(${count}, ${size}, ${every}, ${openAfter})`);
        const { seen, path: used } = await result(page);
        assert.deepEqual(seen, Array.from({ length: count + count / every }, (_, i) => i));
        assert.equal(used, path);
      } finally {
        await page.close();
      }
    });
  }
}

for (const [engine, path] of [['chromium', 'stream'], ['chromium', 'ws'], ['webkitgtk', 'extension']]) {
  test(`${engine}, ${path}: a handler's promise holds the channel's credit until it settles`, async () => {
    const page = await openPage(engine, path);
    try {
      await page.start('window.runHeld(6)');
      assert.deepEqual(await result(page), { whileHeld: 2, total: 6, path });
    } finally {
      await page.close();
    }
  });

  test(`${engine}, ${path}: handlers that throw or reject still give the credit back`, async () => {
    const page = await openPage(engine, path);
    try {
      await page.start('window.runFailing(6)');
      assert.deepEqual(await result(page), { total: 8, path });
    } finally {
      await page.close();
    }
  });
}

test('webkitgtk, extension: only the window\'s own token and ticket open its stream', async () => {
  const page = await openPage('webkitgtk', 'extension');
  try {
    await page.start("window.__ORVANE__.invoke('open_window', { label: 'other' }).then((url) => { window.result = { value: url }; })");
    const otherKey = new URLSearchParams(new URL(await result(page)).hash.slice(1)).get('k');
    const ownKey = new URLSearchParams(new URL(host.pages.phone).hash.slice(1)).get('k');
    const wrongKey = ownKey.slice(0, -1) + (ownKey.endsWith('0') ? '1' : '0');
    const cases = [
      { why: 'wrong token', key: wrongKey, ticket: 'own', refused: true },
      { why: "other window's token", key: otherKey, ticket: 'own', refused: true },
      { why: 'wrong ticket', key: 'own', ticket: 'ab'.repeat(32), refused: true },
      { why: 'a header in the token', key: ownKey + '\r\nX-Orvane-Ticket: 00', ticket: 'own', returned: false },
      { why: 'no ticket', key: 'own', ticket: '', returned: false },
    ];
    await page.start(`window.runRefusals(${JSON.stringify(cases.map(({ key, ticket }) => ({ key, ticket })))})`);
    const answers = await result(page);
    assert.equal(answers.length, cases.length + 1);
    cases.forEach((c, i) => {
      const a = answers[i];
      assert.equal(a.received, 0, c.why);
      if (c.refused) {
        assert.equal(a.returned, true, c.why);
        assert.match(a.ended ?? '', /^refused: HTTP\/1\.1 403/, c.why);
      } else {
        assert.equal(a.returned, false, c.why);
        assert.equal(a.ended, null, c.why);
      }
    });
    // None of the refusals used the ticket up: the page's own opens, and
    // channel data comes through it.
    const own = answers[cases.length];
    assert.equal(own.returned, true);
    assert.equal(own.ended, null);
    assert.ok(own.received > 0, 'channel data came through the extension');
  } finally {
    await page.close();
  }
});

test('webkitgtk, extension: documents of another origin, or a bridge the extension was not told, get no native stream', async () => {
  const bridge = new URL(host.pages.phone);
  const cases = [
    // The bridge refuses the Host; the document is there all the same.
    { why: 'another origin of the same server', origin: `http://localhost:${bridge.port}`, extensionOrigin: null },
    { why: 'the extension told another bridge', origin: null, extensionOrigin: `http://127.0.0.1:${Number(bridge.port) === 1 ? 2 : 1}` },
    { why: 'the extension told an origin off loopback', origin: null, extensionOrigin: `http://localhost:${bridge.port}` },
  ];
  for (const c of cases) {
    const page = await openPage('webkitgtk', 'extension', c);
    try {
      assert.equal(await page.evaluate('typeof window.__orvaneNativeStream'), 'undefined', c.why);
      assert.equal(await page.evaluate('typeof window.__ORVANE__'), c.origin === null ? 'object' : 'undefined', c.why);
      if (c.origin === null) {
        // The page API falls back to reading the stream itself.
        await page.start('window.runOrder(4, 1000)');
        const { seen, path } = await result(page);
        assert.deepEqual(seen, [0, 1, 2, 3, 4, 5, 6, 7], c.why);
        assert.equal(path, 'stream', c.why);
      }
    } finally {
      await page.close();
    }
  }
});

// The slow page runs on the path each engine's program uses: the stream in
// Chromium (Playwright records every WebSocket frame of the pages it drives,
// 4 MB each here, far slower than the engine alone), the web-process
// extension in WebKitGTK.
for (const [engine, path] of [['chromium', 'stream'], ['webkitgtk', 'extension']]) {
  test(`${engine}, ${path}: a page that needs 30 ms per picture gets recent pictures with memory flat`, async () => {
    const page = await openPage(engine, path);
    try {
      // Pictures every 8 ms for 6 s; the page handles at most ~33 a second.
      await page.start(`window.runSlow(6000, 8, ${PICTURE}, 30)`);
      const samples = [];
      const startedAt = Date.now();
      const run = await result(page, () => {
        if (Date.now() - startedAt > 1000) samples.push(treeRssMb(page.roots));
      });
      const { ages, reordered, made, path: used } = run;
      assert.equal(used, path);
      assert.equal(reordered, 0, 'pictures arrive newest last');
      assert.ok(ages.length >= 12, `only ${ages.length} pictures reached the page`);
      assert.ok(made.replaced > made.made / 3, 'the mailbox dropped the pictures the page could not take');
      // They do not fall further and further behind, as they did while the
      // engine queued without limit. In WebKitGTK, with no test driver in the
      // page's way, they are recent: half of them at most 150 ms old once the
      // stream is open (the first three wait for it), none over 500 ms (a
      // loaded machine delays some; bench/channel_paths measures the oldest
      // against the 150 ms target).
      if (engine === 'webkitgtk') {
        const steady = [...ages.slice(3)].sort((x, y) => x - y);
        const list = ages.map((a) => a.toFixed(0)).join(' ');
        assert.ok(steady[Math.floor(steady.length / 2)] <= 150, `the median picture was over 150 ms old (${list})`);
        assert.ok(steady[steady.length - 1] <= 500, `a picture was over 500 ms old (${list})`);
      }
      const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
      const early = median(ages.slice(2, 7));
      const late = median(ages.slice(-5));
      assert.ok(late <= early + 250, `pictures fell behind: ${early.toFixed(0)} ms, later ${late.toFixed(0)} ms old`);
      assert.ok(Math.max(...ages) < 2000, `a picture was ${Math.max(...ages).toFixed(0)} ms old`);
      assert.ok(samples.length >= 5, 'memory was sampled during the run');
      // Flat: what the collector leaves (the floor of its sawtooth) does not
      // climb from the first half of the run to the second, and the garbage
      // between two collections stays bounded. Where the peak lands depends
      // on when the collector runs (4 MB pictures, 30 a second), so it only
      // has a ceiling; a queue without limit grew by 1 GB in 6 s.
      const half = Math.floor(samples.length / 2);
      const [first, second] = [samples.slice(0, half), samples.slice(half)];
      const readings = samples.map((m) => m.toFixed(0)).join(' ');
      const climb = Math.min(...second) - Math.min(...first);
      assert.ok(climb <= 50, `memory climbed by ${climb.toFixed(0)} MB (${readings})`);
      const swing = Math.max(...samples) - Math.min(...first);
      assert.ok(swing <= 250, `memory rose ${swing.toFixed(0)} MB over its floor (${readings})`);
    } finally {
      await page.close();
    }
  });
}
