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
    const cases = [];
    for (let n = 13; n <= 24; n += 1) cases.push([`F${n}`, `F${n}`]);
    cases.push(['Shift+F13', 'Shift+F13'], ['Control+Alt+F24', 'Ctrl+Alt+F24']);
    let sent = 0;
    for (const [keys, expected] of cases) {
      await s.page.focus(FIELD);
      await s.page.keyboard.press(keys);
      sent += 1;
      const calls = await s.host.waitForCalls('set_shortcut', sent);
      assert.deepEqual(calls[sent - 1].args, { action: 'visibility', binding: expected, enabled: true },
        `${keys}: the binding saved`);
      await until(async () => (await value(s.page, FIELD)) === expected, `${expected} in the field`);
      await until(async () => !(await s.page.$eval(FIELD, (f) => f.disabled)), 'the row free');
    }
  } finally {
    await s.close();
  }
});
