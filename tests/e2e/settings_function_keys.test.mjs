// The settings page's key recorder with the function keys above F12, which
// keyboards rarely have and which are bound alone, without a modifier.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSettings, closeBrowser, until, value } from './settings_fixture.mjs';

after(closeBrowser);

const FIELD = '.shortcut-row:nth-child(1) .shortcut-key';  // visibility

test('F13 to F24 are recorded alone and with modifiers', async () => {
  const s = await openSettings();
  try {
    await s.page.click('#shortcut-page');
    await until(async () => (await value(s.page, FIELD)) !== '', 'the rows');
    // Playwright's keyboard knows no key above F12: the browser gets the
    // presses as the system would send them, through the DevTools protocol
    // (virtual key codes 0x7C to 0x87; modifiers Alt 1, Ctrl 2, Shift 8).
    const cdp = await s.page.context().newCDPSession(s.page);
    const press = async (n, modifiers) => {
      const key = { key: `F${n}`, code: `F${n}`, windowsVirtualKeyCode: 0x7C + n - 13, modifiers };
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
    };
    const cases = [];
    for (let n = 13; n <= 24; n += 1) cases.push([`F${n}`, n, 0, `F${n}`]);
    cases.push(['Shift+F13', 13, 8, 'Shift+F13'], ['Control+Alt+F24', 24, 3, 'Ctrl+Alt+F24']);
    let sent = 0;
    for (const [keys, n, modifiers, expected] of cases) {
      await s.page.focus(FIELD);
      await press(n, modifiers);
      sent += 1;
      const calls = await s.host.waitForCalls('set_shortcut', sent).catch((e) => {
        throw new Error(`${keys} was not recorded: ${e.message}`);
      });
      assert.deepEqual(calls[sent - 1].args, { action: 'visibility', binding: expected, enabled: true },
        `${keys}: the binding saved`);
      await until(async () => (await value(s.page, FIELD)) === expected, `${expected} in the field`);
      await until(async () => !(await s.page.$eval(FIELD, (f) => f.disabled)), 'the row free');
    }
  } finally {
    await s.close();
  }
});
