// The phone page's picture: RawFrames in both renderers (read back pixel by
// pixel), the canvas geometry and window fitting, H.264 through WebCodecs,
// and messages that must not reach the screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openPhone, rawFrame, sendVideo, readCanvas, frames, hidden, text, GPU, SOFTWARE_GL } from './phone_page.mjs';

// Every pixel of a 6 x 4 picture has its own colour.
const W = 6;
const H = 4;
const colour = (x, y) => [10 + x * 40, 10 + y * 60, 200 - (x + y) * 10];
// Where a shown pixel comes from in the unturned picture, per rotation.
const SOURCE = [
  (ox, oy) => [ox, oy],
  (ox, oy) => [W - 1 - oy, ox],
  (ox, oy) => [W - 1 - ox, H - 1 - oy],
  (ox, oy) => [oy, H - 1 - ox],
];

async function showFrame(phone, bytes, width, height) {
  await sendVideo(phone.host, bytes);
  await phone.page.waitForFunction(([w, h]) => {
    const c = document.querySelector('#screen canvas');
    return c.width === w && c.height === h && document.getElementById('boot').hidden;
  }, [width, height]);
  await frames(phone.page);
}

const rendererOf = (page) => page.evaluate(() => document.querySelector('#screen canvas').dataset.renderer);

test('WebGL2 only where the browser draws it on a GPU, else the 2D canvas', async () => {
  const cases = [
    ['a GPU', GPU, 'webgl2'],
    ['no WebGL2', null, '2d'],
    ['the browser as it is (SwiftShader here)', undefined, '2d'],
    ['Mesa llvmpipe', SOFTWARE_GL, '2d'],
    ['WARP on Windows', 'ANGLE (Microsoft, Microsoft Basic Render Driver (0x0000008C) Direct3D11 vs_5_0 ps_5_0, D3D11)', '2d'],
  ];
  for (const [name, webgl, expected] of cases) {
    const phone = await openPhone({ webgl });
    try {
      await phone.host.waitForCalls('start', 1);
      assert.equal(await rendererOf(phone.page), expected, name);
      assert.deepEqual(phone.errors, [], name);
    } finally {
      await phone.close();
    }
  }
});

for (const [renderer, webgl] of [['webgl2', GPU], ['2d', SOFTWARE_GL]]) {
  test(`RawFrames with rotations 0 to 3 show turned pixel for pixel (${renderer})`, async () => {
    const phone = await openPhone({ webgl });
    try {
      await phone.host.waitForCalls('start', 1);
      assert.equal(await rendererOf(phone.page), renderer);
      for (const rot of [0, 1, 2, 3]) {
        const [sw, sh] = rot % 2 ? [H, W] : [W, H];
        await showFrame(phone, rawFrame(W, H, rot, 0, 0, colour), sw, sh);
        const shown = await readCanvas(phone.page);
        for (let oy = 0; oy < sh; oy++) {
          for (let ox = 0; ox < sw; ox++) {
            assert.deepEqual(shown.px(ox, oy), colour(...SOURCE[rot](ox, oy)), `rot ${rot} at ${ox},${oy}`);
          }
        }
      }
      assert.deepEqual(phone.errors, []);
    } finally {
      await phone.close();
    }
  });
}

test('geometry: input size, window fitting on the first picture and on a turn, and after a stream reset', async () => {
  const phone = await openPhone({ prefs: { title_bar: false, navigation: false } });
  const { host, page } = phone;
  try {
    await host.waitForCalls('start', 1);
    assert.equal(await page.locator('#fit-window').isDisabled(), true);
    const grey = () => [90, 90, 90];
    // 720 x 1440 turned a quarter: canvas and input size 1440 x 720, a landscape first picture.
    await showFrame(phone, rawFrame(72, 144, 1, 0, 0, grey), 144, 72);
    await host.waitForCalls('set_input_size', 1);
    await host.waitForCalls('fit_video', 1);
    assert.deepEqual((await host.calls('set_input_size')).map((c) => c.args), [{ width: 144, height: 72 }]);
    assert.deepEqual((await host.calls('fit_video')).map((c) => c.args), [{ width: 144, height: 72, manual: true }]);
    assert.equal(await page.locator('#fit-window').isDisabled(), false);
    // Same orientation, other size, same input size: resized, not refitted, no new input size.
    await showFrame(phone, rawFrame(80, 160, 1, 144, 72, grey), 160, 80);
    assert.equal((await host.calls('fit_video')).length, 1);
    assert.equal((await host.calls('set_input_size')).length, 1);
    // Portrait again: refitted, not manual.
    await showFrame(phone, rawFrame(80, 160, 2, 1080, 2160, grey), 80, 160);
    await host.waitForCalls('fit_video', 2);
    await host.waitForCalls('set_input_size', 2);
    assert.deepEqual((await host.calls('fit_video')).at(-1).args, { width: 80, height: 160, manual: false });
    assert.deepEqual((await host.calls('set_input_size')).at(-1).args, { width: 1080, height: 2160 });
    // A stream reset: overlay back, fit button off; the same input size is sent again.
    await host.emit('reset-stream', null);
    await page.waitForFunction(() => !document.getElementById('boot').hidden && document.getElementById('fit-window').disabled);
    await showFrame(phone, rawFrame(80, 160, 2, 1080, 2160, grey), 80, 160);
    await host.waitForCalls('set_input_size', 3);
    await host.waitForCalls('fit_video', 3);
    assert.equal((await host.calls('set_input_size')).length, 3);
    assert.deepEqual((await host.calls('fit_video')).at(-1).args, { width: 80, height: 160, manual: true });
  } finally {
    await phone.close();
  }
});

test('a first picture with a bar shown asks for a fit that is not manual', async () => {
  const phone = await openPhone({ prefs: { title_bar: false, navigation: true } });
  try {
    await phone.host.waitForCalls('start', 1);
    await showFrame(phone, rawFrame(4, 8, 0, 0, 0, () => [1, 2, 3]), 4, 8);
    await phone.host.waitForCalls('fit_video', 1);
    assert.deepEqual((await phone.host.calls('fit_video')).map((c) => c.args), [{ width: 4, height: 8, manual: false }]);
  } finally {
    await phone.close();
  }
});

// Counts what the page asks of the browser's video decoder.
function countDecoderCalls() {
  window.__decoder = { configures: 0, decodes: 0 };
  const { configure, decode } = VideoDecoder.prototype;
  VideoDecoder.prototype.configure = function (c) { window.__decoder.configures++; return configure.call(this, c); };
  VideoDecoder.prototype.decode = function (c) { window.__decoder.decodes++; return decode.call(this, c); };
}

test('messages that are no RawFrame are read as video packets and never painted', async () => {
  const phone = await openPhone({ initScripts: [countDecoderCalls] });
  const { host, page } = phone;
  const decoder = () => page.evaluate(() => window.__decoder);
  const canvasWidth = () => page.evaluate(() => document.querySelector('#screen canvas').width);
  try {
    await host.waitForCalls('start', 1);
    const good = rawFrame(2, 2, 0, 0, 0, () => [9, 9, 9]);
    // Media packets (no configuration bit 0x40 in the first byte) before any
    // configuration: dropped, the decoder neither configured nor fed.
    const media = {
      'a key picture': Buffer.from([0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x65, 0x88, 0x84, 0]),
      'a delta picture': Buffer.from([0x00, 0, 0, 0, 0, 0, 0x82, 0x35, 0, 0, 0, 1, 0x41, 0x9a, 0x02]),
      'a RawFrame\'s length without its R': (() => { const m = Buffer.from(good); m[0] = 0x12; return m; })(),
    };
    for (const [name, m] of Object.entries(media)) {
      await sendVideo(host, m);
      await frames(page);
      assert.deepEqual(await decoder(), { configures: 0, decodes: 0 }, name);
      assert.equal(await canvasWidth(), 0, name);
    }
    assert.equal(await text(page, '#status'), '正在连接手机…', 'dropped without a message');
    // "R" (0x52) carries the configuration bit: a message that starts like a
    // RawFrame but is none is a configuration packet, never a picture.
    const variants = {
      'rotation 4': (m) => { m[1] = 4; },
      'byte 2 set': (m) => { m[2] = 1; },
      'byte 3 set': (m) => { m[3] = 1; },
      'width 0': (m) => { m.writeUInt32BE(0, 4); },
      'one byte too long': null,
    };
    for (const [name, change] of Object.entries(variants)) {
      const m = change ? Buffer.from(good) : Buffer.concat([good, Buffer.from([0])]);
      if (change) change(m);
      await sendVideo(host, m);
      await frames(page);
      assert.equal(await canvasWidth(), 0, name);
    }
    await page.waitForFunction(() => window.__decoder.configures > 0);
    await sendVideo(host, Buffer.from([0x52, 0, 0, 0]));             // too short for anything
    await frames(page);
    assert.equal(await canvasWidth(), 0);
    assert.equal((await decoder()).decodes, 0);
    assert.equal(await hidden(page, '#boot'), false);
    assert.deepEqual(phone.errors, []);
  } finally {
    await phone.close();
  }
});

test('messages of a settled start call are dropped: they cannot cover its error', async () => {
  const phone = await openPhone({ startAnswer: { error: '模拟器已退出' } });
  const { host, page } = phone;
  try {
    await page.waitForFunction(() => document.getElementById('go').textContent === '重新连接');
    await sendVideo(host, rawFrame(4, 8, 0, 0, 0, () => [200, 0, 0]));
    await frames(page);
    await frames(page);
    assert.equal(await hidden(page, '#boot'), false);
    assert.equal(await text(page, '#status'), '模拟器已退出');
    assert.equal((await host.calls('fit_video')).length, 0);
  } finally {
    await phone.close();
  }
});

// Splits an Annex B stream into the page's video packets: one configuration
// packet (SPS + PPS) and one packet per picture, key frames flagged.
function videoPackets(stream) {
  const starts = [];
  for (let i = 0; i + 3 <= stream.length; i++) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 1) {
      starts.push(i > 0 && stream[i - 1] === 0 ? i - 1 : i);
      i += 2;
    }
  }
  const nals = starts.map((s, k) => stream.subarray(s, k + 1 < starts.length ? starts[k + 1] : stream.length));
  const type = (nal) => nal[nal[2] === 1 ? 3 : 4] & 0x1f;
  const header = (flags, pts) => {
    const h = Buffer.alloc(8);
    h.writeBigUInt64BE((BigInt(flags) << 56n) | BigInt(pts));
    return h;
  };
  const config = [];
  const pictures = [];
  let pending = [];
  for (const nal of nals) {
    const t = type(nal);
    if (t === 7 || t === 8) config.push(nal);
    else {
      pending.push(nal);
      if (t === 1 || t === 5) {
        pictures.push({ key: t === 5, data: Buffer.concat(pending) });
        pending = [];
      }
    }
  }
  return {
    config: Buffer.concat([header(0x40, 0), ...config]),
    pictures: pictures.map((p, n) => Buffer.concat([header(p.key ? 0x20 : 0, n * 33333), p.data])),
  };
}

for (const [renderer, webgl] of [['webgl2', GPU], ['2d', SOFTWARE_GL]]) {
  test(`an H.264 stream made by x264 is decoded with the codec from its SPS and painted (${renderer})`, async (t) => {
    const fixture = process.env.ORVANE_H264_FIXTURE;
    assert.ok(fixture, 'ORVANE_H264_FIXTURE names the encoded stream');
    const { config, pictures } = videoPackets(readFileSync(fixture));
    const phone = await openPhone({
      webgl,
      initScripts: [() => {
        window.__configs = [];
        const configure = VideoDecoder.prototype.configure;
        VideoDecoder.prototype.configure = function (c) { window.__configs.push(c); return configure.call(this, c); };
      }],
    });
    const { host, page } = phone;
    try {
      await host.waitForCalls('start', 1);
      assert.equal(await rendererOf(page), renderer);
      // A delta picture before the configuration is dropped silently.
      await sendVideo(host, pictures[1]);
      await sendVideo(host, config);
      for (const p of pictures) await sendVideo(host, p);
      await page.waitForFunction(() => document.getElementById('boot').hidden, null, { timeout: 15000 });
      await frames(page);
      const configs = await page.evaluate(() => window.__configs);
      assert.equal(configs.length, 1);
      assert.equal(configs[0].codec, 'avc1.64000c');
      assert.equal(configs[0].optimizeForLatency, true);
      const supportsHardware = await page.evaluate(async (codec) =>
        (await VideoDecoder.isConfigSupported({ codec, optimizeForLatency: true, hardwareAcceleration: 'prefer-hardware' })).supported,
      configs[0].codec);
      t.diagnostic(`prefer-hardware supported here: ${supportsHardware}; configured: ${JSON.stringify(configs[0])}`);
      assert.equal(configs[0].hardwareAcceleration, supportsHardware ? 'prefer-hardware' : undefined);
      const shown = await readCanvas(page);
      assert.deepEqual([shown.w, shown.h], [128, 256]);
      assert.deepEqual((await host.calls('set_input_size')).map((c) => c.args), [{ width: 128, height: 256 }]);
      const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 40);
      const expect = { red: [32, 64, [255, 0, 0]], green: [96, 64, [0, 255, 0]], white: [96, 192, [255, 255, 255]], blue: [32, 192, [0, 0, 255]] };
      for (const [name, [x, y, want]] of Object.entries(expect)) {
        assert.ok(near(shown.px(x, y), want), `${name} at ${x},${y}: ${shown.px(x, y)}`);
      }
      assert.equal(await text(page, '#status'), '正在连接手机…');
      // A picture the decoder cannot read fails in the decoder, which reports
      // it through its error callback: the overlay and that path's text.
      await sendVideo(host, Buffer.concat([Buffer.from([0x20, 0, 0, 0, 0, 0, 0, 0]), Buffer.from([0, 0, 0, 1, 0x65, 0xff, 0xff, 0xff, 0xff])]));
      await page.waitForFunction(() => !document.getElementById('boot').hidden, null, { timeout: 15000 });
      assert.match(await text(page, '#status'), /^视频解码失败 · ./);
      // A delta picture first after a configuration is refused by decode()
      // itself, which throws: the page's own text for that path.
      await host.emit('reset-stream', null);
      await sendVideo(host, config);
      await sendVideo(host, pictures[1]);
      await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('画面解码失败 · '), null, { timeout: 15000 });
      assert.match(await text(page, '#status'), /^画面解码失败 · ./);
      // A reset brings decoding back.
      await host.emit('reset-stream', null);
      await sendVideo(host, config);
      await sendVideo(host, pictures[0]);
      await page.waitForFunction(() => document.getElementById('boot').hidden, null, { timeout: 15000 });
    } finally {
      await phone.close();
    }
  });
}

test('a configuration packet on a page without VideoDecoder shows the failure; raw pictures still paint', async () => {
  const phone = await openPhone({ initScripts: [() => { delete window.VideoDecoder; }] });
  const { host, page } = phone;
  try {
    await host.waitForCalls('start', 1);
    await sendVideo(host, Buffer.from([0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x67, 0x42, 0, 0x1f]));
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('画面解码失败 · '));
    await showFrame(phone, rawFrame(2, 4, 0, 0, 0, () => [0, 0, 0]), 2, 4);
  } finally {
    await phone.close();
  }
});

// The decoder set-up as the browser answers isConfigSupported (scripted
// here, as a browser with hardware decoding would answer; the decoder
// itself then decodes in software, all this browser has): the hardware
// preference where it is supported, else the plain set-up; the answer is
// kept per codec, and the pictures that came during the question are shown.
test('the decoder set-up follows isConfigSupported, asked once per codec', async () => {
  const fixture = process.env.ORVANE_H264_FIXTURE;
  assert.ok(fixture, 'ORVANE_H264_FIXTURE names the encoded stream');
  const { config, pictures } = videoPackets(readFileSync(fixture));
  const script = (answers) => `(${(a) => {
    window.__configs = [];
    window.__asked = [];
    VideoDecoder.isConfigSupported = async (c) => {
      window.__asked.push(c.hardwareAcceleration ?? 'none');
      const answer = c.hardwareAcceleration === 'prefer-hardware' ? a.hardware : a.plain;
      if (answer === 'throw') throw new TypeError('unsupported here');
      return { supported: answer, config: c };
    };
    const configure = VideoDecoder.prototype.configure;
    VideoDecoder.prototype.configure = function (c) {
      window.__configs.push({ ...c });
      return configure.call(this, { codec: c.codec, optimizeForLatency: c.optimizeForLatency });
    };
  }})(${JSON.stringify(answers)})`;
  const cases = [
    ['hardware decoding supported', { hardware: true, plain: true }, ['prefer-hardware'], 'prefer-hardware'],
    ['hardware decoding refused', { hardware: false, plain: true }, ['prefer-hardware', 'none'], undefined],
    ['the hardware question throws', { hardware: 'throw', plain: true }, ['prefer-hardware', 'none'], undefined],
  ];
  for (const [name, answers, asked, acceleration] of cases) {
    const phone = await openPhone({ initScripts: [script(answers)] });
    const { host, page } = phone;
    try {
      await host.waitForCalls('start', 1);
      await sendVideo(host, config);
      for (const p of pictures.slice(0, 3)) await sendVideo(host, p);
      await page.waitForFunction(() => document.getElementById('boot').hidden, null, { timeout: 15000 });
      // The same codec again: configured again, not asked again.
      await sendVideo(host, config);
      await page.waitForFunction(() => window.__configs.length >= 2);
      const { configs, questions } = await page.evaluate(() => ({ configs: window.__configs, questions: window.__asked }));
      assert.deepEqual(questions, asked, name + ': the questions');
      assert.equal(configs.length, 2, name);
      assert.equal(await text(page, '#status'), '正在连接手机…', name + ': no decoder error');
      for (const c of configs) {
        assert.deepEqual(c, { codec: 'avc1.64000c', optimizeForLatency: true,
          ...(acceleration ? { hardwareAcceleration: acceleration } : {}) }, name);
      }
    } finally {
      await phone.close();
    }
  }
});
