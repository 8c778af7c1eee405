// The settings page's emulator form on the page test host: the offered
// choices, the recommended button, the status texts and the apply answers.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openSettings, closeBrowser, prefs, until, value, text, isDisabled, isHidden, commands, setControl, EMULATOR, OPTIONS,
} from './settings_fixture.mjs';

after(closeBrowser);

const FIELDS = ['#image-profile', '#render-pipeline', '#cpu-cores', '#memory', '#gpu-mode', '#display-preset',
  '#stream-preset', '#quick-boot', '#custom-kernel'];

async function openKernel(options) {
  const s = await openSettings(options);
  await s.page.click('#tab-kernel');
  return s;
}

const optionLabels = (page, selector) => page.$$eval(selector + ' option', (o) => o.map((x) => x.textContent));
const status = (page) => text(page, '#emulator-status');

test('the choices come from emulator_options; the recommended button fills the form', async () => {
  const s = await openKernel({ options: { ...OPTIONS, max_cpu_cores: 3 } });
  try {
    assert.deepEqual(await optionLabels(s.page, '#cpu-cores'), ['1 核', '2 核', '3 核']);
    assert.deepEqual(await optionLabels(s.page, '#memory'), ['2.5 GB', '3 GB', '4 GB', '5 GB', '6 GB', '8 GB']);
    assert.deepEqual(await optionLabels(s.page, '#image-profile'),
      ['Android 14 · 64位（推荐）', 'Android 15 · 64位（需下载）', 'Android 11 · 32/64位（需下载）']);
    assert.equal(await text(s.page, '#recommended-emulator'), '推荐 4 核 / 4 GB');
    for (const f of FIELDS) assert.equal(await isDisabled(s.page, f), false, f + ' enabled after the load');
    assert.equal(await isDisabled(s.page, '#apply-emulator'), true);
    assert.equal(await status(s.page), '应用后生效');

    await setControl(s.page, '#custom-kernel', '/k/bzImage', ['input']);
    await setControl(s.page, '#quick-boot', false, ['change']);
    assert.equal(await text(s.page, '#quick-boot-label'), '每次冷启');
    await s.page.click('#recommended-emulator');
    assert.equal(await value(s.page, '#cpu-cores'), '', 'a count above the offered ones shows no choice');
    assert.equal(await value(s.page, '#memory'), '4096');
    assert.equal(await value(s.page, '#custom-kernel'), '');
    assert.equal(await s.page.isChecked('#quick-boot'), true);
    assert.equal(await text(s.page, '#quick-boot-label'), '快照热启');
    assert.equal(await status(s.page), '应用后重启 Android');
    assert.equal(await isDisabled(s.page, '#recommended-emulator'), false, 'the empty core choice differs');
    await setControl(s.page, '#cpu-cores', '3', ['change']);
    await setControl(s.page, '#cpu-cores', '2', ['change']);
    assert.equal((await s.host.calls('set_emulator_prefs')).length, 0, 'nothing is sent');
  } finally {
    await s.close();
  }
});

test('the recommended button is disabled while the form equals the recommendation', async () => {
  const s = await openKernel({ stored: prefs({ emulator: { ...OPTIONS.recommended } }) });
  try {
    assert.equal(await isDisabled(s.page, '#recommended-emulator'), true);
    await setControl(s.page, '#gpu-mode', 'host', ['change']);
    assert.equal(await isDisabled(s.page, '#recommended-emulator'), false);
    await s.page.click('#recommended-emulator');
    assert.equal(await value(s.page, '#gpu-mode'), 'auto');
    assert.equal(await isDisabled(s.page, '#recommended-emulator'), true);
    assert.equal(await status(s.page), '当前配置已生效');
  } finally {
    await s.close();
  }
});

test('the status line says what applying the selection will do', async () => {
  const s = await openKernel();
  try {
    const cases = [
      [['#stream-preset', 'high'], '仅重连画面，无需重启 Android', false],
      [['#display-preset', 'sharp'], '应用后重启 Android', false],
      [['#image-profile', 'android-35'], '应用后自动下载新镜像并重启', false],
      [['#image-profile', 'android-34'], '应用后重启 Android', false],
      [['#display-preset', 'balanced'], '仅重连画面，无需重启 Android', false],
      [['#stream-preset', 'balanced'], '当前配置已生效', true],
    ];
    for (const [[field, v], expected, applyDisabled] of cases) {
      await setControl(s.page, field, v, ['change']);
      assert.equal(await status(s.page), expected, field + ' = ' + v);
      assert.equal(await isDisabled(s.page, '#apply-emulator'), applyDisabled, field + ' = ' + v);
    }
    await setControl(s.page, '#custom-kernel', '   ', ['input']);
    assert.equal(await isDisabled(s.page, '#apply-emulator'), true, 'spaces alone count as empty');
    await s.page.focus('#custom-kernel');
    await s.page.keyboard.press('Enter');
    await setControl(s.page, '#custom-kernel', ' /k/bz ', ['input']);
    assert.equal(await status(s.page), '应用后重启 Android');
    assert.equal((await s.host.calls('set_emulator_prefs')).length, 0, 'Enter with apply disabled sends nothing');
  } finally {
    await s.close();
  }
});

test('apply sends the nine keys and shows each answer', async () => {
  const s = await openKernel();
  try {
    const answers = [
      ['restarting', '已保存，正在重启 Android…'],
      ['reconnecting', '已保存，正在重连画面…'],
      ['saved', '已保存，下次连接时生效'],
      ['unchanged', '当前配置已生效'],
    ];
    let n = 0;
    for (const [answer, expected] of answers) {
      n += 1;
      await s.host.answer('set_emulator_prefs', { result: answer }, { times: 1, delayMs: 2000 });
      await setControl(s.page, '#custom-kernel', ` /k/${n} `, ['input']);
      await s.page.focus('#custom-kernel');
      await s.page.keyboard.press('Enter');
      await s.host.waitForCalls('set_emulator_prefs', n);
      const enabled = await s.page.evaluate((ids) => ids.filter((id) => !document.querySelector(id).disabled),
        [...FIELDS, '#apply-emulator', '#recommended-emulator']);
      assert.deepEqual(enabled, [], 'everything is disabled during the apply');
      await until(async () => (await status(s.page)) === expected, answer);
      assert.equal(await isDisabled(s.page, '#apply-emulator'), true, 'the form equals the applied record');
      assert.equal(await isDisabled(s.page, '#custom-kernel'), false);
    }
    const sent = (await commands(s.host, 'set_emulator_prefs')).map((a) => a.emulator);
    assert.deepEqual(Object.keys(s.sentArgs('set_emulator_prefs')[0].emulator), Object.keys(EMULATOR), 'keys in order');
    assert.deepEqual(sent[0], { ...EMULATOR, custom_kernel: '/k/1' });
    assert.equal(await s.page.$eval('#kernel-summary-text', (e) => e.textContent),
      'Android 14 (64位) · GPU直通 · 2 核 / 2.5 GB · 自动 GPU · 720×1440 · 60fps/4M · 快照热启');
  } finally {
    await s.close();
  }
});

test('a refused apply shows its text and keeps the form and the status', async () => {
  const s = await openKernel();
  try {
    await s.host.answer('set_emulator_prefs', { error: '找不到自定义内核文件：/nope' }, { times: 1 });
    await setControl(s.page, '#custom-kernel', '/nope', ['input']);
    await setControl(s.page, '#memory', '8192', ['change']);
    await s.page.click('#apply-emulator');
    await until(async () => (await text(s.page, '#error-text')) === '找不到自定义内核文件：/nope', 'the error');
    await until(async () => !(await isDisabled(s.page, '#apply-emulator')), 'apply enabled again');
    assert.equal(await value(s.page, '#custom-kernel'), '/nope');
    assert.equal(await status(s.page), '应用后重启 Android');
    assert.match(await text(s.page, '#kernel-summary-text'), /2\.5 GB/, 'the summary keeps the stored record');

    await s.host.answer('set_emulator_prefs', { result: 'saved' }, { times: 1 });
    await setControl(s.page, '#custom-kernel', '/k/bzImage', ['input']);
    assert.equal(await isHidden(s.page, '#error'), true, 'a change hides the error');
    await s.page.click('#apply-emulator');
    await until(async () => (await status(s.page)) === '已保存，下次连接时生效', 'the saved answer');
    assert.match(await text(s.page, '#kernel-summary-text'), /2 核 \/ 8 GB/);
  } finally {
    await s.close();
  }
});

test('emulator-status texts reach the status line as text', async () => {
  const s = await openKernel();
  try {
    for (const t of ['Android 已连接（GPU 直通）', '应用失败，请查看手机窗口', '<b>Android</b>']) {
      await s.host.emit('emulator-status', t, 'settings');
      await until(async () => (await status(s.page)) === t, t);
    }
    assert.equal(await s.page.$$eval('#emulator-status b', (b) => b.length), 0);
  } finally {
    await s.close();
  }
});

// A reload while the panel stays open (a hot key, the pin button on the phone
// page: shortcut-adjusted) keeps edits not yet applied; showing the panel
// again (sync) shows the stored record.
test('unapplied edits survive a reload while the panel stays open, not a re-open', async () => {
  const cases = [
    ['shortcut-adjusted', { stream: 'high', status: '仅重连画面，无需重启 Android', applyDisabled: false }],
    ['sync', { stream: 'balanced', status: '当前配置已生效', applyDisabled: true }],
  ];
  for (const [event, want] of cases) {
    const s = await openKernel();
    try {
      await setControl(s.page, '#stream-preset', 'high', ['change']);
      await s.host.answer('get_prefs', { result: prefs({ opacity: 55 }) });
      await s.host.emit(event, null, 'settings');
      await until(async () => (await text(s.page, '#value')) === '55', event + ': the reload');
      await until(async () => (await status(s.page)) === want.status, event + ': the status');
      assert.equal(await value(s.page, '#stream-preset'), want.stream, event);
      assert.equal(await isDisabled(s.page, '#apply-emulator'), want.applyDisabled, event + ': apply');
    } finally {
      await s.close();
    }
  }
});

test('a reload that stores the edit elsewhere makes the kept edit clean', async () => {
  const s = await openKernel();
  try {
    await setControl(s.page, '#stream-preset', 'high', ['change']);
    await s.host.answer('get_prefs', { result: prefs({ emulator: { ...EMULATOR, stream_preset: 'high' } }) });
    await s.host.emit('shortcut-adjusted', null, 'settings');
    await until(async () => (await status(s.page)) === '当前配置已生效', 'the clean status');
    assert.equal(await value(s.page, '#stream-preset'), 'high');
    assert.equal(await isDisabled(s.page, '#apply-emulator'), true);
  } finally {
    await s.close();
  }
});

test('a reload during an apply leaves the form alone but writes the summary', async () => {
  const s = await openKernel();
  try {
    await s.host.answer('set_emulator_prefs', { result: 'restarting' }, { times: 1, delayMs: 3000 });
    await setControl(s.page, '#display-preset', 'sharp', ['change']);
    await s.page.click('#apply-emulator');
    await s.host.waitForCalls('set_emulator_prefs', 1);
    await s.host.answer('get_prefs', { result: prefs({ emulator: { ...EMULATOR, display_preset: 'compact' } }) });
    await s.host.emit('sync', null, 'settings');
    await until(async () => (await text(s.page, '#kernel-summary-text')).includes('540×1080'), 'the summary');
    assert.equal(await value(s.page, '#display-preset'), 'sharp');
    await until(async () => (await status(s.page)) === '已保存，正在重启 Android…', 'the answer');
    assert.match(await text(s.page, '#kernel-summary-text'), /1080×2160/, 'the applied record');
  } finally {
    await s.close();
  }
});

test('sync reads the installed images again', async () => {
  const s = await openKernel({ stored: prefs({ emulator: { ...EMULATOR, image: 'android-35' } }) });
  try {
    await setControl(s.page, '#display-preset', 'sharp', ['change']);
    assert.equal(await status(s.page), '应用后自动下载新镜像并重启');
    await s.host.answer('emulator_options', { result: { ...OPTIONS, installed_images: ['android-34', 'android-35'] } });
    await s.host.emit('sync', null, 'settings');
    await until(async () => (await optionLabels(s.page, '#image-profile'))[1] === 'Android 15 · 64位', 'the label');
    await until(async () => (await value(s.page, '#display-preset')) === 'balanced', 'the stored record');
    await setControl(s.page, '#display-preset', 'sharp', ['change']);
    assert.equal(await status(s.page), '应用后重启 Android', 'the image is installed now');
    assert.deepEqual(await optionLabels(s.page, '#cpu-cores'), ['1 核', '2 核', '3 核', '4 核', '5 核', '6 核', '7 核', '8 核'],
      'the other choices are not added twice');
  } finally {
    await s.close();
  }
});
