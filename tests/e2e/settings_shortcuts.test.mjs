// The settings page's hot-key tab on the page test host: how stored bindings
// show, the recorder's accept/ignore rules, saving, switching and rotating.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSettings, closeBrowser, until, value, text, isHidden, attr, commands } from './settings_fixture.mjs';

after(closeBrowser);

const row = (action) => `.shortcut-row:nth-child(${ACTIONS.indexOf(action) + 1})`;
const field = (action) => row(action) + ' .shortcut-key';
const toggle = (action) => row(action) + ' .shortcut-toggle';
const ACTIONS = ['visibility', 'window_bars', 'volume_down', 'volume_up', 'opacity_down', 'opacity_up', 'rotate',
  'swipe_prev', 'swipe_next', 'quit'];

async function openShortcuts() {
  const s = await openSettings();
  await s.page.click('#shortcut-page');
  await until(async () => (await value(s.page, field('visibility'))) !== '', 'the rows');
  return s;
}

const focused = (page) => page.evaluate(() => document.activeElement?.className || '');

test('rows show the stored bindings, their switches and unregistered marks', async () => {
  const s = await openShortcuts();
  try {
    const rows = await s.page.$$eval('.shortcut-row', (rs) => rs.map((r) => {
      const f = r.querySelector('.shortcut-key');
      const t = r.querySelector('.shortcut-toggle');
      return [r.querySelector('.shortcut-label').textContent, f.value, t.checked, f.getAttribute('aria-invalid'),
        r.classList.contains('disabled')];
    }));
    assert.deepEqual(rows, [
      ['隐藏 / 恢复奥凡', 'Ctrl+Alt+F1', true, 'false', false],
      ['切换标题栏和导航栏', 'Shift+Ctrl+A', true, 'false', false],
      ['降低音量', 'Ctrl+Alt+F4', true, 'false', false],
      ['提高音量', 'Ctrl+Alt+F5', true, 'true', false],
      ['降低不透明度', 'Super+1', true, 'false', false],
      ['提高不透明度', 'Ctrl+Alt+ArrowUp', true, 'false', false],
      ['切换横竖屏', 'Ctrl+Alt+F8', true, 'false', false],
      ['上一个视频', 'Home', false, 'false', true],
      ['下一个视频', 'End', false, 'false', true],
      ['秒关退出', '', true, 'false', false],
    ]);
    assert.equal(await attr(s.page, field('volume_up'), 'title'), '此快捷键未注册，可能已被其他应用占用。');
    assert.equal(await attr(s.page, field('quit'), 'placeholder'), '未设置');
    assert.equal(await attr(s.page, toggle('swipe_prev'), 'title'), '点击启用此快捷键');
    assert.equal(await attr(s.page, toggle('quit'), 'aria-label'), '启用秒关退出快捷键');
    assert.equal(await attr(s.page, field('quit'), 'aria-describedby'), 'shortcut-quit-feedback');
  } finally {
    await s.close();
  }
});

test('the recorder takes physical keys and ignores what cannot be bound', async () => {
  const s = await openShortcuts();
  try {
    // [key presses, expected binding or null when ignored]
    const cases = [
      ['KeyA', null], ['Shift+KeyA', null], ['Shift+Digit1', null], ['Space', null], ['Backspace', null],
      ['Control', null], ['Shift', null], ['Control+NumpadAdd', null], ['Alt+CapsLock', null],
      ['Control+Alt+KeyK', 'Ctrl+Alt+K'], ['Shift+F5', 'Shift+F5'], ['F7', 'F7'], ['Delete', 'Delete'],
      ['Control+Numpad3', 'Ctrl+Numpad3'], ['Shift+Space', 'Shift+Space'], ['Shift+Minus', 'Shift+Minus'],
      ['Shift+Control+Alt+Meta+Digit2', 'Ctrl+Alt+Shift+Super+2'], ['Alt+Backquote', 'Alt+Backquote'],
    ];
    let sent = 0;
    for (const [keys, expected] of cases) {
      await s.page.focus(field('visibility'));
      await s.page.keyboard.press(keys);
      if (expected === null) {
        assert.equal(await focused(s.page), 'shortcut-key', keys + ' keeps the focus');
        assert.equal(await value(s.page, field('visibility')), (await attr(s.page, field('visibility'), 'data-saved')),
          keys + ' changes nothing');
        continue;
      }
      sent += 1;
      const calls = await s.host.waitForCalls('set_shortcut', sent);
      assert.deepEqual(calls[sent - 1].args, { action: 'visibility', binding: expected, enabled: true }, keys);
      await until(async () => (await value(s.page, field('visibility'))) === expected, expected);
      await until(async () => !(await s.page.$eval(field('visibility'), (f) => f.disabled)), 'the row free');
    }
    assert.equal((await s.host.calls('set_shortcut')).length, sent, 'ignored presses send nothing');

    // The code of the key is what counts, not the character it types (AZERTY: Q on KeyA).
    await s.page.focus(field('rotate'));
    await s.page.$eval(field('rotate'), (f) => f.dispatchEvent(new KeyboardEvent('keydown',
      { key: 'q', code: 'KeyA', ctrlKey: true, altKey: true, bubbles: true, cancelable: true })));
    const calls = await s.host.waitForCalls('set_shortcut', sent + 1);
    assert.equal(calls[sent].args.binding, 'Ctrl+Alt+A');
  } finally {
    await s.close();
  }
});

test('recording is on while a key field has the focus and off before a save', async () => {
  const s = await openShortcuts();
  try {
    await s.page.focus(field('rotate'));
    assert.equal(await attr(s.page, field('rotate'), 'placeholder'), '请按下快捷键…');
    await s.page.keyboard.press('Control+Alt+KeyR');
    await s.host.waitForCalls('set_shortcut', 1);
    const order = (await s.host.calls()).filter((c) => c.command === 'set_shortcut_recording' || c.command === 'set_shortcut')
      .map((c) => (c.command === 'set_shortcut' ? 'save' : c.args.recording));
    assert.deepEqual(order, [true, false, 'save']);

    await s.page.focus(field('quit'));
    await s.host.waitForCalls('set_shortcut_recording', 3);
    await s.page.click('#tab-regular');
    const recording = await s.host.waitForCalls('set_shortcut_recording', 4);
    assert.equal(recording[3].args.recording, false, 'another tab ends recording');
    assert.notEqual(await focused(s.page), 'shortcut-key', 'the field lost the focus');
  } finally {
    await s.close();
  }
});

test('Escape and Enter leave the field without saving or closing the panel', async () => {
  const s = await openShortcuts();
  try {
    await s.page.focus(field('visibility'));
    await s.page.keyboard.press('Escape');
    await s.page.focus(field('visibility'));
    await s.page.keyboard.press('Enter');
    assert.equal(await focused(s.page), '');
    assert.equal(await value(s.page, field('visibility')), 'Ctrl+Alt+F1');
    assert.equal(await attr(s.page, field('visibility'), 'placeholder'), '未设置');
    await s.page.keyboard.press('Escape');
    const actions = await s.host.waitForCalls('action', 1);
    assert.deepEqual(actions.map((c) => c.args.name), ['dismiss'], 'only the Escape outside the field closes');
    assert.equal((await s.host.calls('set_shortcut')).length, 0);
  } finally {
    await s.close();
  }
});

test('the combination already shown is sent again only for an unregistered row', async () => {
  const s = await openShortcuts();
  try {
    await s.page.focus(field('volume_down'));
    await s.page.keyboard.press('Control+Alt+F4');
    await s.page.focus(field('volume_up'));
    await s.page.keyboard.press('Control+Alt+F5');
    const [call] = await s.host.waitForCalls('set_shortcut', 1);
    assert.deepEqual(call.args, { action: 'volume_up', binding: 'Ctrl+Alt+F5', enabled: true });
    await until(async () => (await attr(s.page, field('volume_up'), 'aria-invalid')) === 'false', 'the mark cleared');
    assert.equal((await s.host.calls('set_shortcut')).length, 1);
  } finally {
    await s.close();
  }
});

test('a refused binding shows under its row and the saved text returns', async () => {
  const s = await openShortcuts();
  try {
    await s.host.answer('set_shortcut', { error: 'Ctrl+Alt+F1 已用于「隐藏 / 恢复奥凡」' }, { times: 1 });
    await s.page.focus(field('rotate'));
    await s.page.keyboard.press('Control+Alt+F1');
    const feedback = '#shortcut-rotate-feedback';
    await until(async () => !(await isHidden(s.page, feedback)), 'the feedback line');
    assert.equal(await text(s.page, feedback), 'Ctrl+Alt+F1 已用于「隐藏 / 恢复奥凡」');
    assert.equal(await value(s.page, field('rotate')), 'Ctrl+Alt+F8');
    assert.equal(await attr(s.page, field('rotate'), 'aria-invalid'), 'true');
    assert.equal(await isHidden(s.page, '#error'), true, 'not in the error bar');

    // A recording on a switched-off row keeps it off.
    await s.page.focus(field('swipe_prev'));
    await s.page.keyboard.press('PageUp');
    const calls = await s.host.waitForCalls('set_shortcut', 2);
    assert.deepEqual(calls[1].args, { action: 'swipe_prev', binding: 'PageUp', enabled: false });
    await until(async () => (await value(s.page, field('swipe_prev'))) === 'PageUp', 'the new key');
    assert.equal(await s.page.isChecked(toggle('swipe_prev')), false);
  } finally {
    await s.close();
  }
});

test('switches send only the state; a refusal puts the switch back', async () => {
  const s = await openShortcuts();
  try {
    await s.page.click(toggle('swipe_next'));
    const [on] = await s.host.waitForCalls('set_shortcut', 1);
    assert.deepEqual(on.args, { action: 'swipe_next', enabled: true });
    await until(async () => !(await s.page.$eval(row('swipe_next'), (r) => r.classList.contains('disabled'))), 'on');
    assert.equal(await attr(s.page, field('swipe_next'), 'aria-invalid'), 'false');

    await s.host.answer('set_shortcut', { error: '请先录制快捷键' }, { times: 1 });
    await s.page.click(toggle('quit'));
    await until(async () => !(await isHidden(s.page, '#shortcut-quit-feedback')), 'the refusal');
    assert.equal(await text(s.page, '#shortcut-quit-feedback'), '请先录制快捷键');
    assert.equal(await s.page.isChecked(toggle('quit')), true, 'the switch is back');
    assert.equal(await s.page.$eval(toggle('quit'), (t) => t.disabled), false);

    // A refresh clears the feedback.
    await s.page.click('#shortcut-page');
    await until(async () => await isHidden(s.page, '#shortcut-quit-feedback'), 'the cleared feedback');
  } finally {
    await s.close();
  }
});

test('the rotate button runs the rotation; its error goes to the error bar', async () => {
  const s = await openShortcuts();
  try {
    await s.host.answer('run_shortcut', { error: '请等 Android 连接后再旋转。' }, { times: 1 });
    await s.page.click('#rotate-screen');
    const [call] = await s.host.waitForCalls('run_shortcut', 1);
    assert.deepEqual(call.args, { action: 'rotate' });
    await until(async () => (await text(s.page, '#error-text')) === '请等 Android 连接后再旋转。', 'the error');
  } finally {
    await s.close();
  }
});
