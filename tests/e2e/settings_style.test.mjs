// The settings page's look as the engines compute it: the design's values
// for the frame, tabs, tiles, cards, switches, sliders, the emulator form,
// the hot-key fields and the buttons, at rest, hovered, focused, on and off,
// read with getComputedStyle in Chromium and in WebKitGTK (under a private
// Xvfb, with the real X pointer for :hover).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSettings, startSettingsHost, closeBrowser, until } from './settings_fixture.mjs';
import { startXvfb, startWebKit } from './webkit_view.mjs';
import { checkStyles, describe, chromiumView, webkitView } from './computed_style.mjs';
import { TRANSPARENT, padding, margin, border, radius, size, font, colour, background } from './style_values.mjs';

after(closeBrowser);

const BG = '#ffffff';
const SURFACE = '#f5f5f5';
const SURFACE_HOVER = '#ebebee';
const INK = '#111111';
const INK_SOFT = '#262626';
const INK_MUTED = '#6e6e73';
const INK_SUBTLE = '#9a9aa0';
const ON_INK = '#ffffff';
const LINE = '#e8e8ea';
const LINE_STRONG = '#d4d4d8';
const TRACK = '#dcdce0';

const card = (pad = [8, 10]) => ({ ...background(SURFACE), ...border(1, 'solid', LINE), ...radius(9), ...padding(...pad) });
const FADE = { 'transition-duration': '0.14s, 0.14s, 0.14s, 0.14s, 0.14s',
  'transition-property': 'background-color, color, border-color, box-shadow, opacity' };
// The stored bindings (settings_fixture): row 1 on and registered, row 4 on
// but not registered, row 8 switched off.
const ROW = (n) => `#shortcut-rows > .shortcut-row:nth-child(${n})`;
const KEY = (n) => `${ROW(n)} .shortcut-key`;
const SWITCH = (n) => `${ROW(n)} .shortcut-toggle`;
const click = (id) => `document.getElementById('${id}').click()`;
const set = (id, prop, v) => `(document.getElementById('${id}').${prop} = ${JSON.stringify(v)})`;
const changeSelect = (id, v) => `(document.getElementById('${id}').value = '${v}',
  document.getElementById('${id}').dispatchEvent(new Event('change')))`;

const CASES = [
  { name: 'frame and regular tab at rest',
    expect: {
      body: { ...font(12), 'line-height': '16.8px', ...colour(INK), ...background(BG), 'user-select': 'none' },
      main: { display: 'flex', 'flex-direction': 'column', position: 'relative' },
      header: { height: '38px', 'flex-shrink': '0', 'column-gap': '8px', 'align-items': 'center', ...padding(0, 8, 0, 10),
        ...border(1, 'solid', LINE, ['bottom']) },
      '.mark': { ...size(18, 18), ...radius(5), ...background(INK), ...colour(ON_INK) },
      '.brand-name': { ...font(12.5, 600), 'letter-spacing': '-0.125px', 'white-space': 'nowrap' },
      '.tabs': { ...padding(2), 'column-gap': '2px', ...radius(7), ...background(SURFACE),
        ...border(1, 'solid', LINE) },
      '#tab-regular': { height: '22px', ...padding(0, 7), ...radius(5), ...font(11, 500), ...colour(INK), ...background(BG),
        'box-shadow': 'rgba(0, 0, 0, 0.08) 0px 1px 2px 0px', 'white-space': 'nowrap', ...FADE },
      '#tab-kernel': { height: '22px', ...font(11, 500), ...colour(INK_MUTED), ...background(TRANSPARENT), 'box-shadow': 'none' },
      '#dismiss': { ...size(24, 24), 'flex-shrink': '0', ...radius(6), ...colour(INK_MUTED), ...background(TRANSPARENT) },
      '#dismiss svg': size(14, 14),
      '.panel-body': { 'row-gap': '8px', ...padding(8, 10), 'flex-direction': 'column', 'min-height': '0px' },
      '.tools': { display: 'grid', 'column-gap': '8px' },
      'label.tile:has(#auto_hide)': { height: '48px', 'row-gap': '4px', ...radius(9), ...background(SURFACE),
        ...border(1, 'solid', LINE), ...colour(INK_SOFT), ...font(11.5, 500), cursor: 'pointer' },
      'label.tile:has(#auto_hide) svg': size(16, 16),
      'label.tile:has(#auto_hide)::after': { content: 'none' },
      'label.tile:has(#pinned)': { ...background(INK), ...border(1, 'solid', INK), ...colour(ON_INK) },
      'label.tile:has(#pinned)::after': { width: '5px', height: '5px', top: '8px', right: '8px', ...radius('50%'),
        ...background('rgba(255, 255, 255, 0.85)') },
      '#pinned': { width: '1px', height: '1px', opacity: '0', 'pointer-events': 'none' },
      '.toggle-row-card': card([7, 10]),
      '.toggle-row': { 'column-gap': '8px', cursor: 'pointer', ...font(11.5, 500), ...colour(INK_SOFT) },
      '#window_bars': { ...size(28, 16), ...radius('999px'), ...background(INK), appearance: 'none', ...margin(0) },
      '#window_bars::before': { width: '12px', height: '12px', top: '2px', left: '2px', ...background('#ffffff'), ...radius('50%'),
        'box-shadow': 'rgba(0, 0, 0, 0.2) 0px 1px 2px 0px', transform: 'matrix(1, 0, 0, 1, 12, 0)' },
      '.card.sliders': { ...card(), 'row-gap': '8px', 'flex-direction': 'column' },
      '.slider:nth-child(2)': { 'padding-top': '7px', ...border(1, 'solid', LINE, ['top']) },
      '.slider-head': { 'margin-bottom': '3px' },
      '.slider-head label': { 'column-gap': '6px', ...font(12, 500), ...colour(INK) },
      '.slider-head svg': { ...size(14, 14), ...colour(INK_MUTED) },
      '.slider-value': { ...font(11.5, 500), ...colour(INK_MUTED), 'font-variant-numeric': 'tabular-nums' },
      '#opacity': { '@height': '16px', appearance: 'none', ...margin(0) },
      '#open-kernel-summary': { ...card(), 'text-align': 'left', 'row-gap': '5px' },
      '#open-kernel-summary .section-title': { ...font(11.5, 600), ...colour(INK_MUTED) },
      '.summary-link': { ...font(11.5, 500), ...colour(INK) },
      '#kernel-summary-text': { ...font(11.5), ...colour(INK_SOFT), 'line-height': '16.675px' },
      footer: { height: '36px', 'flex-shrink': '0', 'justify-content': 'space-between', ...padding(0, 6),
        ...border(1, 'solid', LINE, ['top']), ...background(BG) },
      '#restart-phone': { height: '26px', ...padding(0, 8), ...radius(6), 'column-gap': '5px', ...font(11.5, 500),
        ...colour(INK_SOFT), ...background(TRANSPARENT), ...FADE },
      '#restart-phone svg': size(14, 14),
    } },
  { name: 'an unselected tab hovered', hover: '#tab-kernel', expect: { '#tab-kernel': { ...colour(INK), ...background(TRANSPARENT) } } },
  { name: 'the dismiss button hovered', hover: '#dismiss', expect: { '#dismiss': { ...colour(INK), ...background(SURFACE) } } },
  { name: 'a tile hovered', hover: 'label.tile:has(#auto_hide)', expect: { 'label.tile:has(#auto_hide)': background(SURFACE_HOVER) } },
  { name: 'a tile that is on, hovered', hover: 'label.tile:has(#pinned)', expect: { 'label.tile:has(#pinned)': background('#222222') } },
  { name: 'the summary card hovered', hover: '#open-kernel-summary', expect: { '#open-kernel-summary': background(SURFACE_HOVER) } },
  { name: 'a footer button hovered', hover: '#restart-phone', expect: { '#restart-phone': { ...background(SURFACE), ...colour(INK) } } },
  { name: 'a footer button disabled', setup: set('restart-phone', 'disabled', true),
    expect: { '#restart-phone': { opacity: '0.5', cursor: 'default' } } },
  { name: 'the error bar', setup: `(${set('restart-phone', 'disabled', false)}, ${set('error-text', 'textContent', '出错了')},
      ${set('error', 'hidden', false)})`,
    expect: {
      '#error': { position: 'absolute', bottom: '46px', left: '10px', right: '10px', ...background(INK), ...colour(ON_INK),
        ...font(11.5), 'line-height': '16.1px', ...radius(8), ...padding(7, 10), 'box-shadow': 'rgba(0, 0, 0, 0.18) 0px 6px 18px 0px' },
      '#error-text': { display: 'block' },
    } },

  { name: 'kernel tab at rest', setup: click('tab-kernel'), ready: `!document.getElementById('kernel-settings').hidden`,
    expect: {
      '.kernel-body': { 'overflow-y': 'auto', 'row-gap': '8px', ...padding(8, 10) },
      '#emulator-settings': { ...card(), 'row-gap': '7px', 'flex-direction': 'column' },
      '.form-head': { 'column-gap': '6px', 'align-items': 'center', 'justify-content': 'space-between' },
      '.form-head .section-title': { ...font(11.5, 600), ...colour(INK_MUTED) },
      '#recommended-emulator': { ...font(11, 500), ...colour(INK), ...padding(2, 7), ...radius('999px'), ...background(BG),
        ...border(1, 'solid', LINE_STRONG), 'white-space': 'nowrap' },
      '.field-row': { display: 'grid', 'column-gap': '7px' },
      '.field': { 'row-gap': '3px', 'flex-direction': 'column', 'min-width': '0px' },
      '.field-label': { ...font(11), ...colour(INK_MUTED) },
      '#gpu-mode': { ...font(11.5, 500), ...colour(INK), '@height': '26px', ...padding(0, 22, 0, 8), ...border(1, 'solid', LINE_STRONG),
        ...radius(7), ...background(BG), appearance: 'none', cursor: 'pointer', 'transition-duration': '0.14s' },
      '#custom-kernel': { ...font(11.5), ...colour(INK), '@height': '26px', ...padding(0, 8), ...border(1, 'solid', LINE_STRONG),
        ...radius(7), ...background(BG) },
      '.boot-field': { '@height': '26px', ...padding(0, 8), ...border(1, 'solid', LINE_STRONG), ...radius(7), ...background(BG),
        'column-gap': '6px', 'align-items': 'center', cursor: 'pointer', ...font(11, 500), ...colour(INK_MUTED) },
      '#quick-boot': { 'accent-color': 'rgb(17, 17, 17)', ...margin(0) },
      '.apply-row': { 'column-gap': '8px', 'padding-top': '2px', 'align-items': 'center' },
      '#emulator-status': { ...font(11), ...colour(INK_MUTED), 'white-space': 'nowrap', 'text-overflow': 'ellipsis' },
      '#apply-emulator': { 'flex-shrink': '0', '@height': '26px', ...padding(0, 13), ...radius(7), ...font(11.5, 500),
        ...background('#e4e4e7'), ...colour(INK_SUBTLE), cursor: 'default' },
    } },
  { name: 'a select hovered', hover: '#gpu-mode', expect: { '#gpu-mode': border(1, 'solid', INK_SUBTLE) } },
  { name: 'the text field hovered', hover: '#custom-kernel', expect: { '#custom-kernel': border(1, 'solid', INK_SUBTLE) } },
  { name: 'the recommended button hovered', hover: '#recommended-emulator',
    expect: { '#recommended-emulator': { ...background(INK), ...border(1, 'solid', INK), ...colour(ON_INK) } } },
  { name: 'the apply button enabled', setup: changeSelect('stream-preset', 'high'),
    ready: `!document.getElementById('apply-emulator').disabled`,
    expect: { '#apply-emulator': { ...background(INK), ...colour(ON_INK), cursor: 'pointer' } } },
  { name: 'the apply button hovered', hover: '#apply-emulator', expect: { '#apply-emulator': background('#2b2b2b') } },
  { name: 'the form disabled', setup: `(${changeSelect('stream-preset', 'balanced')},
      ['gpu-mode', 'custom-kernel', 'quick-boot', 'recommended-emulator'].forEach((id) => { document.getElementById(id).disabled = true; }))`,
    expect: {
      '#gpu-mode': { opacity: '0.55', cursor: 'default' },
      '#custom-kernel': { opacity: '0.55', cursor: 'default' },
      '.boot-field': { opacity: '0.55', cursor: 'default' },
      '#recommended-emulator': { ...colour(INK_SUBTLE), ...background(TRANSPARENT), 'border-top-color': TRANSPARENT,
        'padding-right': '0px', cursor: 'default' },
    } },

  { name: 'hot-key tab at rest', setup: click('shortcut-page'),
    ready: `document.querySelector('.shortcut-key').value !== ''`,
    expect: {
      '#shortcut-settings': { 'row-gap': '6px', ...padding(8, 10), 'overflow-y': 'auto', 'flex-direction': 'column' },
      '.shortcut-hint': { ...margin(0), ...padding(5, 8), ...radius(7), ...background(SURFACE), ...colour(INK_MUTED), ...font(11),
        'line-height': '14.85px' },
      '#shortcut-rows': { 'row-gap': '3px', 'flex-direction': 'column' },
      [ROW(1)]: { display: 'grid', 'column-gap': '6px', 'align-items': 'center', 'min-height': '25px', '@height': '25px' },
      [`${ROW(1)} .shortcut-label`]: { ...font(11.5), ...colour(INK_SOFT), 'white-space': 'nowrap', 'text-overflow': 'ellipsis',
        opacity: '1' },
      [KEY(1)]: { ...size(92, 23), height: '23px', ...padding(0, 6), ...border(1, 'solid', LINE), ...radius(6),
        ...background(SURFACE), ...font(11), 'font-variant-numeric': 'tabular-nums', 'text-align': 'center', ...colour(INK),
        opacity: '1', 'transition-duration': '0.14s, 0.14s, 0.14s' },
      [SWITCH(1)]: { ...size(28, 16), ...radius('999px'), ...background(INK) },
      [`${SWITCH(1)}::before`]: { transform: 'matrix(1, 0, 0, 1, 12, 0)' },
      [`${ROW(8)} .shortcut-label`]: { opacity: '0.45' },
      [KEY(8)]: { opacity: '0.45', ...background(SURFACE), ...border(1, 'solid', LINE) },
      [SWITCH(8)]: { ...background(TRACK), opacity: '1' },
      [`${SWITCH(8)}::before`]: { transform: 'none', left: '2px', top: '2px' },
      [KEY(4)]: { ...border(1, 'dashed', INK), ...background(BG) },
      '#rotate-screen': { 'margin-top': '2px', '@height': '28px', ...radius(8), ...background(INK), ...colour(ON_INK),
        ...font(11.5, 500), 'column-gap': '6px', 'justify-content': 'center' },
      '#rotate-screen svg': size(14, 14),
    } },
  { name: 'a key field hovered', hover: KEY(1), expect: { [KEY(1)]: { ...border(1, 'solid', LINE_STRONG), ...background(SURFACE) } } },
  { name: 'a key field focused', focus: KEY(1),
    expect: { [KEY(1)]: { ...background(BG), ...border(1, 'solid', INK), 'outline-style': 'none', opacity: '1' } } },
  { name: 'a key field of a switched-off row focused', focus: KEY(8),
    expect: { [KEY(8)]: { ...background(BG), ...border(1, 'solid', INK), opacity: '1' } } },
  { name: 'the rotate button hovered', hover: '#rotate-screen', expect: { '#rotate-screen': background('#2b2b2b') } },
  { name: 'a switch disabled and a feedback line shown',
    setup: `(document.querySelector('${SWITCH(1)}').disabled = true,
      ${set('shortcut-visibility-feedback', 'textContent', '已用于其他操作')}, ${set('shortcut-visibility-feedback', 'hidden', false)})`,
    expect: {
      [SWITCH(1)]: { opacity: '0.5', cursor: 'default' },
      '#shortcut-visibility-feedback': { ...colour('#a61b1b'), ...font(11), 'line-height': '15.4px', ...padding(0, 2, 4, 2),
        'grid-column-start': '1', 'grid-column-end': '-1' },
    } },
];

// A point where the pointer hovers nothing the cases look at: the right
// padding of the panels, below the header.
const REST = { x: 321, y: 120 };

test('chromium: computed styles match the design', async () => {
  const s = await openSettings({ viewport: { width: 324, height: 560 } });
  try {
    const differences = await checkStyles(chromiumView(s.page), CASES, REST);
    assert.equal(differences.length, 0, '\n' + describe(differences));
  } finally {
    await s.close();
  }
});

test('WebKitGTK: computed styles match the design', async () => {
  const host = await startSettingsHost();
  const x = await startXvfb();
  let view = null;
  try {
    view = startWebKit(host.pages.settings, x.display, 324, 560);
    assert.equal(await view.next(60000), 'loaded'); // a cold WebKitGTK start on a loaded machine
    await view.send('size 324 560', 'sized');
    await until(async () => (await view.evaluate(`document.getElementById('kernel-summary-text').textContent`))
      !== '正在读取内核配置…', 'the first load');
    const differences = await checkStyles(webkitView(view), CASES, REST);
    assert.equal(differences.length, 0, '\n' + describe(differences));
  } finally {
    view?.stop();
    x.stop();
    await host.stop();
  }
});
