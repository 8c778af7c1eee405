// The phone page's sound on a stand-in audio context whose clock the test
// sets: sample conversion, scheduling inside the 120 ms window, the limiter
// and the volume.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPhone, sendAudio } from './phone_page.mjs';

// Records what the page asks of Web Audio; `window.__audio.state` is the
// state a new context starts in.
function fakeAudio() {
  const audio = { starts: [], contexts: [], state: 'running' };
  window.__audio = audio;
  const param = (value) => ({ value, targets: [], setTargetAtTime(v, t, c) { this.targets.push([v, t, c]); } });
  window.AudioContext = class {
    constructor(options) {
      audio.contexts.push(options);
      audio.ctx = this;
      this.currentTime = 0;
      this.state = audio.state;
      this.destination = { name: 'destination' };
    }
    createGain() {
      audio.gain = { gain: param(1), connect: (n) => { audio.gainTo = n; } };
      return audio.gain;
    }
    createDynamicsCompressor() {
      audio.limiter = { threshold: param(0), knee: param(0), ratio: param(0), attack: param(0), release: param(0),
        connect: (n) => { audio.limiterTo = n.name; } };
      return audio.limiter;
    }
    createBuffer(channels, length, rate) {
      const data = Array.from({ length: channels }, () => new Float32Array(length));
      return { numberOfChannels: channels, length, sampleRate: rate, getChannelData: (i) => data[i] };
    }
    createBufferSource() {
      const source = {
        buffer: null,
        connect: (n) => { source.to = n; },
        start: (t) => audio.starts.push({
          t, frames: source.buffer.length, rate: source.buffer.sampleRate, channels: source.buffer.numberOfChannels,
          left: Array.from(source.buffer.getChannelData(0).slice(0, 3)),
          right: Array.from(source.buffer.getChannelData(1).slice(0, 3)),
          toGain: source.to === audio.gain,
        }),
      };
      return source;
    }
    resume() {
      audio.resumes = (audio.resumes || 0) + 1;
      if (audio.allowResume) this.state = 'running';
      return Promise.resolve();
    }
  };
}

let phone;
before(async () => {
  phone = await openPhone({ prefs: { volume: 150 }, initScripts: [fakeAudio] });
  await phone.host.waitForCalls('start', 1);
});
after(async () => { await phone?.close(); });

const packet = (samples, extra = 0) => {
  const b = Buffer.alloc(8 + samples.length * 2 + extra);
  samples.forEach((s, i) => b.writeInt16LE(s, 8 + 2 * i));
  return b;
};
const clock = (t) => phone.page.evaluate((now) => { window.__audio.ctx.currentTime = now; }, t);
const starts = () => phone.page.evaluate(() => window.__audio.starts);
async function play(bytes, count) {
  await sendAudio(phone.host, bytes);
  await phone.page.waitForFunction((n) => window.__audio.starts.length >= n, count);
}

test('the session start makes the context with the prefs volume and the limiter; a packet is converted', async () => {
  await play(packet([0, -32768, 32767, 256, 1, -1]), 1);
  const audio = await phone.page.evaluate(() => ({
    contexts: window.__audio.contexts, gain: window.__audio.gain.gain.value,
    limiter: ['threshold', 'knee', 'ratio', 'attack', 'release'].map((k) => window.__audio.limiter[k].value),
    gainToLimiter: window.__audio.gainTo === window.__audio.limiter, limiterTo: window.__audio.limiterTo,
  }));
  assert.deepEqual(audio.contexts, [{ latencyHint: 'interactive' }]);
  assert.equal(audio.gain, 1.5);
  assert.deepEqual(audio.limiter, [-2, 6, 12, 0.003, 0.08]);
  assert.equal(audio.gainToLimiter, true);
  assert.equal(audio.limiterTo, 'destination');
  const [first] = await starts();
  assert.deepEqual({ ...first, left: undefined, right: undefined },
    { t: 0.015, frames: 3, rate: 48000, channels: 2, toGain: true, left: undefined, right: undefined });
  assert.deepEqual(first.left, [0, 32767 / 32768, 1 / 32768]);
  assert.deepEqual(first.right, [-1, 256 / 32768, -1 / 32768]);
});

test('scheduling: back to back up to 120 ms ahead, then pulled in; after a gap and a stream reset from now + 15 ms', async () => {
  const full = packet(new Array(2048).fill(0)); // 8 + 4096 bytes: 1,024 frames
  const before = (await starts()).length;
  await clock(1);
  await play(full, before + 1);
  const dur = 1024 / 48000;
  let s = (await starts()).slice(before);
  assert.equal(s[0].frames, 1024);
  assert.ok(Math.abs(s[0].t - 1.015) < 1e-9);
  // Faster than real time: queued back to back while at most 120 ms ahead.
  for (let i = 1; i <= 5; i++) await play(full, before + 1 + i);
  s = (await starts()).slice(before);
  for (let i = 1; i <= 4; i++) assert.ok(Math.abs(s[i].t - (1.015 + i * dur)) < 1e-9, `packet ${i}`);
  // 1.015 + 5 x 21.33 ms = 1.1217 > now + 0.12: the sixth starts again at now + 15 ms.
  assert.ok(Math.abs(s[5].t - 1.015) < 1e-9, `pulled in: ${s[5].t}`);
  // A gap: the queue ran dry.
  await clock(5);
  await play(full, before + 7);
  assert.ok(Math.abs((await starts()).at(-1).t - 5.015) < 1e-9);
  // A stream reset restarts the schedule even when the queue is not dry.
  await phone.host.emit('reset-stream', null);
  await phone.page.waitForFunction(() => !document.getElementById('boot').hidden);
  await play(full, before + 8);
  assert.ok(Math.abs((await starts()).at(-1).t - 5.015) < 1e-9);
});

test('short packets are dropped; a trailing half frame is not played', async () => {
  const before = (await starts()).length;
  await sendAudio(phone.host, Buffer.alloc(11));
  await play(packet([5, 6, 7], 0), before + 1); // 8 + 6 bytes: one frame
  const s = (await starts()).slice(before);
  assert.equal(s.length, 1);
  assert.equal(s[0].frames, 1);
});

test('volume events glide the gain and are limited to 0..200', async () => {
  const cases = [[150, 1.5], [250, 2], [-5, 0], ['laut', 0], [100, 1]];
  for (const [value, gain] of cases) {
    await phone.host.emit('volume', value);
    await phone.page.waitForFunction((g) => window.__audio.gain.gain.targets.at(-1)?.[0] === g && window.__audio.gain.gain.targets.length > 0, gain);
  }
  const targets = await phone.page.evaluate(() => window.__audio.gain.gain.targets);
  assert.deepEqual(targets.map((t) => t[0]), [1.5, 2, 0, 0, 1]);
  assert.ok(targets.every((t) => t[2] === 0.015));
});

test('a suspended context drops packets until a key or pointer press resumes it', async () => {
  const other = await openPhone({ prefs: { volume: 40 }, initScripts: [fakeAudio, () => { window.__audio.state = 'suspended'; }] });
  try {
    await other.host.waitForCalls('start', 1);
    await sendAudio(other.host, packet([1, 2]));
    await other.page.waitForFunction(() => window.__audio.ctx && window.__audio.resumes === 1);
    await sendAudio(other.host, packet([1, 2]));
    // The page handles events and channel messages in the order they were
    // sent: once this stage text shows, the second packet has been handled.
    await other.host.emit('stage', 'after the second packet');
    await other.page.waitForFunction(() => document.getElementById('status').textContent === 'after the second packet');
    assert.equal(await other.page.evaluate(() => window.__audio.resumes), 1, 'a packet does not ask again');
    assert.equal(await other.page.evaluate(() => window.__audio.starts.length), 0);
    assert.equal(await other.page.evaluate(() => window.__audio.gain.gain.value), 0.4);
    await other.page.evaluate(() => { window.__audio.allowResume = true; });
    await other.page.keyboard.press('Shift');
    await other.page.waitForFunction(() => window.__audio.ctx.state === 'running');
    await sendAudio(other.host, packet([1, 2]));
    await other.page.waitForFunction(() => window.__audio.starts.length === 1);
  } finally {
    await other.close();
  }
});

// Making a context blocks the page's script thread; inside a gesture that
// held the touch-up back behind the touch-down.
test('a press makes no audio context: the session start makes it, a press only resumes it', async () => {
  const presses = [
    ['pointer', async (page) => { await page.mouse.move(120, 300); await page.mouse.down(); await page.mouse.up(); }],
    ['key', (page) => page.keyboard.press('Shift')],
  ];
  for (const [kind, press] of presses) {
    const other = await openPhone({ ready: false, bytes: 1e9, initScripts: [fakeAudio] });
    try {
      await other.page.waitForFunction(() => !document.getElementById('go').hidden);
      await press(other.page);
      await other.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      assert.equal(await other.page.evaluate(() => window.__audio.contexts.length), 0, `${kind} before the start`);
      await other.page.click('#go');
      await other.host.waitForCalls('start', 1);
      await other.page.waitForFunction(() => window.__audio.contexts.length === 1);
      await press(other.page);
      await sendAudio(other.host, packet([7, 8]));
      await other.page.waitForFunction(() => window.__audio.starts.length === 1);
      assert.equal(await other.page.evaluate(() => window.__audio.contexts.length), 1, `${kind} in the session`);
    } finally {
      await other.close();
    }
  }
});
