// The phone page's input: the bytes of every control message it sends for
// touches, keys, the wheel and the right button, and their ordering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPhone, rawFrame, sendVideo, hex, frames } from './phone_page.mjs';

// Title bar shown, navigation bar hidden: the canvas box is 340 x 640 at
// (1, 31); a 54 x 108 picture reporting an input size of 540 x 1080 shows
// as 320 x 640 with its left edge at 11.
let phone;
let mark = 0;

before(async () => {
  phone = await openPhone({ prefs: { title_bar: true, navigation: false } });
  await phone.host.waitForCalls('start', 1);
  await sendVideo(phone.host, rawFrame(54, 108, 0, 540, 1080, () => [40, 40, 40]));
  await phone.page.waitForFunction(() => document.getElementById('boot').hidden);
});

after(async () => {
  await phone?.page.keyboard.up('Alt');
  await phone?.close();
});

// The input messages sent since the last call, as hex strings.
async function sent() {
  const calls = await phone.host.calls('input');
  const fresh = calls.slice(mark);
  mark = calls.length;
  return fresh.map((c) => hex(c.args.data));
}

async function settle(count) {
  await phone.host.waitForCalls('input', mark + count);
  await new Promise((r) => setTimeout(r, 150)); // nothing more may follow
}

const touch = (action, id, x, y, w = 540, h = 1080) => {
  const b = Buffer.alloc(32);
  b[0] = 2;
  b[1] = action;
  b.writeBigUInt64BE(BigInt(id), 2);
  b.writeUInt32BE(x, 10);
  b.writeUInt32BE(y, 14);
  b.writeUInt16BE(w, 18);
  b.writeUInt16BE(h, 20);
  b.writeUInt16BE(action === 1 ? 0 : 0xffff, 22);
  return hex([...b]);
};
const keyMsg = (action, code) => hex([0, action, 0, 0, 0, code, 0, 0, 0, 0, 0, 0, 0, 0]);

test('a press, a drag beyond the picture and the release: pointer id 1, clamped positions, the hex of the example', async () => {
  const { page } = phone;
  await page.mouse.move(171, 351);
  await page.mouse.down();
  await settle(1);
  assert.deepEqual(await sent(), ['02 00 00 00 00 00 00 00 00 01 00 00 01 0e 00 00 02 1c 02 1c 04 38 ff ff 00 00 00 00 00 00 00 00']);
  await page.mouse.move(5, 351);  // over the left letterbox bar
  await settle(1);
  await page.mouse.move(171, 10); // over the title bar, still captured
  await page.mouse.up();
  await settle(2);
  assert.deepEqual(await sent(), [touch(2, 1, 0, 540), touch(2, 1, 270, 0), touch(1, 1, 270, 0)]);
});

test('Alt with the wheel turned towards the user sends the example scroll message and no swipe', async () => {
  const { page } = phone;
  await page.mouse.move(171, 351);
  await page.keyboard.down('Alt');
  await page.mouse.wheel(0, 100);
  await page.keyboard.up('Alt');
  await settle(1);
  assert.deepEqual(await sent(), ['03 00 00 01 0e 00 00 02 1c 02 1c 04 38 00 00 f0 00 00 00 00 00']);
});

test('sideways wheel steps carry only the negated signs', async () => {
  const { page } = phone;
  for (const [dx, dy, h, v] of [[100, 0, 'f0 00', '00 00'], [100, 10, 'f0 00', 'f0 00'], [-30, 5, '10 00', 'f0 00']]) {
    await page.mouse.wheel(dx, dy);
    await settle(1);
    assert.deepEqual(await sent(), [`03 00 00 01 0e 00 00 02 1c 02 1c 04 38 ${h} ${v} 00 00 00 00`], `${dx},${dy}`);
  }
});

test('the vertical wheel swipes with pointer id 2 through the rows of the example, both ways', async () => {
  const { page } = phone;
  await page.mouse.move(171, 351);
  const rows = (list) => list.map((y, i) => touch(i === 0 ? 0 : i === list.length - 1 ? 1 : 2, 2, 270, y));
  await page.mouse.wheel(0, 100);
  await settle(10);
  assert.deepEqual(await sent(), rows([863, 782, 701, 620, 540, 459, 378, 297, 216, 216]));
  await new Promise((r) => setTimeout(r, 350));
  await page.mouse.wheel(0, -100);
  await settle(10);
  assert.deepEqual(await sent(), rows([216, 297, 378, 459, 540, 620, 701, 782, 863, 863]));
});

test('small wheel deltas add up only within 150 ms; the swipe keeps to 20-80 % of the width', async () => {
  const { page } = phone;
  await new Promise((r) => setTimeout(r, 350));
  await page.mouse.move(20, 351); // over the picture's left edge: x still 20 % of the width
  await page.mouse.wheel(0, 20);
  await new Promise((r) => setTimeout(r, 250));
  await page.mouse.wheel(0, 20);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await sent(), []);
  // Two events in one task: certainly within 150 ms of each other.
  await page.evaluate(() => {
    const canvas = document.querySelector('#screen canvas');
    for (let i = 0; i < 2; i++) canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: 20, clientX: 20, clientY: 351, cancelable: true }));
  });
  await settle(10);
  const swipe = await sent();
  assert.equal(swipe.length, 10);
  assert.equal(swipe[0], touch(0, 2, 108, 863)); // round(0.2 x 539) = 108
});

test('Escape sends Back, the up only once the down has been answered; right click sends Back, middle nothing', async () => {
  const { page, host } = phone;
  await host.answer('input', { result: null }, { times: 1, delayMs: 2000 });
  await page.keyboard.press('Escape');
  await host.waitForCalls('input', mark + 1);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal((await host.calls('input')).length, mark + 1, 'the up waits for the answer of the down');
  await settle(2);
  assert.deepEqual(await sent(), ['00 00 00 00 00 04 00 00 00 00 00 00 00 00', '00 01 00 00 00 04 00 00 00 00 00 00 00 00']);
  await page.mouse.click(171, 351, { button: 'right' });
  await settle(2);
  assert.deepEqual(await sent(), [keyMsg(0, 4), keyMsg(1, 4)]);
  await page.mouse.click(171, 351, { button: 'middle' });
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(await sent(), []);
});

test('the key table; keys outside it never reach the phone', async () => {
  const { page } = phone;
  const table = { Escape: 4, Backspace: 67, Enter: 66, ArrowUp: 19, ArrowDown: 20, ArrowLeft: 21, ArrowRight: 22, Home: 3, Tab: 61 };
  for (const [k, code] of Object.entries(table)) {
    await page.keyboard.press(k);
    await settle(2);
    assert.deepEqual(await sent(), [keyMsg(0, code), keyMsg(1, code)], k);
  }
  await page.keyboard.press('a');
  await page.keyboard.press('5');
  await page.keyboard.press('Control+Home');
  await settle(2);
  assert.deepEqual(await sent(), [keyMsg(0, 3), keyMsg(1, 3)]);
});

test('a press with Alt moves the window and sends no touch, not even at its release', async () => {
  const { page, host } = phone;
  const before = (await host.calls('action')).length;
  await page.mouse.move(171, 351);
  await page.keyboard.down('Alt');
  await page.mouse.down();
  await page.keyboard.up('Alt');
  await page.mouse.move(180, 360);
  await page.mouse.up();
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual((await host.calls('action')).slice(before).map((c) => c.args), [{ name: 'drag-phone' }]);
  assert.deepEqual(await sent(), []);
});

test('while the boot overlay shows, keys and presses send nothing and keep their default', async () => {
  const { page, host } = phone;
  await host.emit('reset-stream', null);
  await page.waitForFunction(() => !document.getElementById('boot').hidden);
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, false);
  await page.mouse.click(171, 351);
  await page.mouse.wheel(0, 100);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await sent(), []);
  await sendVideo(host, rawFrame(54, 108, 0, 540, 1080, () => [40, 40, 40]));
  await page.waitForFunction(() => document.getElementById('boot').hidden);
  await frames(page);
});

// Positions between device pixels, at several canvas scales and input
// sizes: the input position is floor(n · input size), never rounded. Each
// expected value lies at least 0.15 of a pixel from where flooring and
// rounding agree.
test('positions between pixels floor to the pixel they lie in, at every scale', async () => {
  const { page, host } = phone;
  const cases = [
    // bitmap, input size, client position, expected position
    { bitmap: [54, 108], input: [540, 1080], at: [11.5, 31.5], want: [0, 0] },
    { bitmap: [54, 108], input: [540, 1080], at: [171.3, 351.4], want: [270, 540] },
    { bitmap: [54, 108], input: [540, 1080], at: [250.9, 400.9], want: [404, 624] },
    { bitmap: [54, 108], input: [1080, 2160], at: [171.5, 351.2], want: [541, 1080] },
    { bitmap: [54, 108], input: [1080, 2160], at: [11.2, 31.2], want: [0, 0] },
    // A square picture: 340 x 340 with bars above and below, top edge at 181.
    { bitmap: [108, 108], input: [1000, 1000], at: [100.8, 300.25], want: [293, 350] },
    // A bitmap larger than its box.
    { bitmap: [720, 1440], input: [720, 1440], at: [171.3, 351.3], want: [360, 720] },
  ];
  const canvasWidth = () => page.evaluate(() => document.querySelector('#screen canvas').width);
  const show = async ([w, h], [iw, ih]) => {
    await sendVideo(host, rawFrame(w, h, 0, iw, ih, () => [40, 40, 40]));
    await page.waitForFunction(([cw, ch]) => {
      const c = document.querySelector('#screen canvas');
      return c.width === cw && c.height === ch;
    }, [w, h]);
    await frames(page);
  };
  try {
    for (const c of cases) {
      await show(c.bitmap, c.input);
      await page.evaluate(([x, y]) => {
        const canvas = document.querySelector('#screen canvas');
        const init = { pointerId: 1, isPrimary: true, button: 0, clientX: x, clientY: y, bubbles: true, cancelable: true };
        canvas.dispatchEvent(new PointerEvent('pointerdown', init));
        canvas.dispatchEvent(new PointerEvent('pointerup', init));
      }, c.at);
      await settle(2);
      const [x, y] = c.want;
      const [iw, ih] = c.input;
      assert.deepEqual(await sent(), [touch(0, 1, x, y, iw, ih), touch(1, 1, x, y, iw, ih)],
        `${c.bitmap.join('x')} bitmap, input ${iw}x${ih}, at (${c.at}): expected (${x}, ${y})`);
    }
  } finally {
    await show([54, 108], [540, 1080]);
    assert.equal(await canvasWidth(), 54);
  }
});
