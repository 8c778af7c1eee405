// The phone page's look as the engines compute it: the design's values for
// the body, the title bar and navigation bar, the boot overlay with its
// button, virtualisation box, download box and terms, the notice toast and
// the drop overlay, at rest and hovered, read with getComputedStyle in
// Chromium and in WebKitGTK (under a private Xvfb, with the real X pointer
// for :hover).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPageHost } from './harness.mjs';
import { startXvfb, startWebKit } from './webkit_view.mjs';
import { openPhone, PREFS } from './phone_page.mjs';
import { checkStyles, describe, chromiumView, webkitView } from './computed_style.mjs';
import { TRANSPARENT, padding, margin, border, noBorder, radius, size, font, colour, background } from './style_values.mjs';

const BG = '#ffffff';
const SURFACE = '#f5f5f5';
const INK = '#111111';
const INK_MUTED = '#6e6e73';
const LINE = '#e4e4e7';
const BAR = '#0e0e10';
const BAR_HOVER = '#242428';
const BAR_INK = '#e4e4e7';
const ICON = '#b4b4bc';
const WHITE = '#ffffff';
const W = 342;
const H = 672;

const FADE = { 'transition-property': 'background-color, color, border-color', 'transition-duration': '0.14s, 0.14s, 0.14s',
  'transition-timing-function': 'ease, ease, ease', cursor: 'pointer' };
const NAV = (n) => `nav button:nth-of-type(${n})`;
const PROGRESS = { label: 'Android Emulator', phase: 'downloading', percent: 37, downloaded: 58195968, total: 157286400,
  overall_percent: 12, speed_bps: 2621440 };

// `host` is the page host of the view under test.
const cases = (host) => [
  { name: 'the offer with both bars',
    ready: `!document.getElementById('go').hidden && document.getElementById('license').textContent.length > 0
      && !document.querySelector('nav').hidden`,
    expect: {
      html: { ...background(TRANSPARENT), 'overflow-x': 'hidden', 'overflow-y': 'hidden' },
      body: { display: 'flex', 'flex-direction': 'column', ...border(1, 'solid', 'rgba(17, 17, 17, 0.22)'), ...margin(0),
        ...background(TRANSPARENT), ...font(13), 'line-height': '19.5px', ...colour(BAR_INK), 'box-sizing': 'border-box',
        ...size(W, H) },
      '#phone-titlebar': { '@height': '30px', 'flex-basis': '30px', 'flex-grow': '0', 'flex-shrink': '0', display: 'flex',
        'align-items': 'stretch', ...background(BAR), ...colour(BAR_INK), 'user-select': 'none' },
      '#phone-drag-area': { 'flex-grow': '1', 'min-width': '0px', 'padding-left': '10px', ...font(12), 'align-items': 'center' },
      '#minimize-window': { ...size(32, 30), ...noBorder(), ...padding(0), ...background(TRANSPARENT), ...colour(ICON), ...FADE },
      '#minimize-window svg': { ...size(15, 15), fill: 'none', 'stroke-width': '1.45px', 'stroke-linecap': 'round',
        'stroke-linejoin': 'round', stroke: 'rgb(180, 180, 188)' },
      '#fit-window': { opacity: '0.45', cursor: 'default', ...background(TRANSPARENT) },
      '#pin-window': { ...background(BAR_HOVER), ...colour(WHITE) },
      '#pin-window svg': { fill: 'rgb(255, 255, 255)' },
      '#screen': { 'flex-grow': '1', 'min-height': '0px', position: 'relative', ...background(TRANSPARENT),
        'align-items': 'center', 'justify-content': 'center', '@height': `${H - 2 - 60}px` },
      '#screen canvas': { 'object-fit': 'contain', 'touch-action': 'none', ...background(TRANSPARENT), ...size(W - 2, H - 2 - 60) },
      nav: { '@height': '30px', 'flex-basis': '30px', 'flex-grow': '0', 'flex-shrink': '0', 'column-gap': '14px',
        ...padding(0, 8), ...background(BAR), ...border(1, 'solid', '#222226', ['top']), 'justify-content': 'center',
        'align-items': 'center' },
      [NAV(1)]: { 'flex-basis': '60px', 'flex-grow': '0', 'flex-shrink': '1', 'min-width': '0px', ...size(60, 24), ...noBorder(),
        ...padding(0), ...radius(6), ...background(TRANSPARENT), ...colour(ICON), ...FADE },
      [`${NAV(1)} svg`]: { ...size(18, 18), fill: 'none', 'stroke-width': '1.6px', 'stroke-linecap': 'round',
        'pointer-events': 'none' },
      '#boot': { position: 'absolute', top: '0px', right: '0px', bottom: '0px', left: '0px', ...background(BG), ...colour(INK),
        display: 'flex', 'flex-direction': 'column', 'align-items': 'center', 'text-align': 'center', ...padding(24),
        'user-select': 'none' },
      '.logo': { ...size(56, 56), ...radius(16), ...background(INK), 'box-shadow': 'rgba(0, 0, 0, 0.12) 0px 8px 24px 0px' },
      '.logo svg': size(30, 30),
      '#boot h1': { ...font(20, 600), 'letter-spacing': '-0.4px', ...colour(INK), 'margin-top': '14px', 'margin-bottom': '6px' },
      '#status': { ...font(12.5), ...colour(INK_MUTED), ...margin(0), 'white-space': 'pre-line', 'max-height': `${0.4 * H}px`,
        'overflow-y': 'auto' },
      '#go': { 'margin-top': '16px', ...background(INK), ...colour(WHITE), ...noBorder(), ...radius(9), ...padding(8, 18),
        ...font(12.5, 500), ...FADE },
      '#terms': { 'margin-top': '14px', 'max-height': `${0.28 * H}px`, 'overflow-y': 'auto', ...font(11), ...colour(INK_MUTED),
        ...background(SURFACE), ...border(1, 'solid', LINE), ...radius(9), ...padding(8, 10), 'text-align': 'left',
        '@width': `${W - 2 - 48}px` },
      '#terms summary': { 'font-weight': '500', ...colour(INK), cursor: 'pointer' },
      '#license': { 'margin-top': '8px', 'white-space': 'pre-wrap', 'text-align': 'left', ...font(10.5), 'line-height': '15.225px' },
    } },
  { name: 'a title bar button hovered', hover: '#minimize-window',
    expect: { '#minimize-window': { ...background(BAR_HOVER), ...colour(WHITE) } } },
  { name: 'the hide button hovered', hover: '#hide-window', expect: { '#hide-window': { ...background('#b32b3d'), ...colour(WHITE) } } },
  { name: 'the disabled fit button hovered', hover: '#fit-window',
    expect: { '#fit-window': { ...background(TRANSPARENT), ...colour(ICON), opacity: '0.45' } } },
  { name: 'a navigation button hovered', hover: NAV(2), expect: { [NAV(2)]: { ...background(BAR_HOVER), ...colour(WHITE) } } },
  { name: 'the start button hovered', hover: '#go', expect: { '#go': background('#2b2b2b') } },

  { name: 'the virtualisation box', act: () => host().emit('accel-required', true, 'phone'),
    ready: `!document.getElementById('virt-helper').hidden`,
    expect: {
      '#virt-helper': { 'margin-top': '12px', 'max-width': '240px', '@width': '240px', 'flex-direction': 'column', 'row-gap': '8px' },
      '#enable-virt': { ...size(240, 34), ...radius(9), ...font(12.5, 500), ...background(INK), ...colour(WHITE), ...noBorder() },
      '#open-features': { ...size(240, 34), ...radius(9), ...font(12.5, 500), ...background(BG), ...colour(INK),
        ...border(1, 'solid', LINE) },
      '#virt-hint': { ...font(11.5), 'line-height': '16.675px', ...colour(INK_MUTED), 'margin-top': '2px' },
    } },
  { name: 'the outlined virtualisation button hovered', hover: '#open-features', expect: { '#open-features': background(SURFACE) } },
  { name: 'the filled virtualisation button hovered', hover: '#enable-virt', expect: { '#enable-virt': background('#2b2b2b') } },
  { name: 'the filled virtualisation button disabled and hovered', setup: `(document.getElementById('enable-virt').disabled = true)`,
    hover: '#enable-virt', expect: { '#enable-virt': { ...background(INK), opacity: '0.6', cursor: 'default' } } },

  { name: 'the download box', act: () => host().emit('download-progress', PROGRESS, 'phone'),
    ready: `document.getElementById('dl-speed').textContent === '2.5 MB/s'`,
    expect: {
      '#dl-progress': { 'margin-top': '12px', 'max-width': '248px', '@width': '248px', 'flex-direction': 'column', 'row-gap': '6px' },
      '#dl-head': { 'justify-content': 'space-between', ...font(11.5), 'font-variant-numeric': 'tabular-nums' },
      '#dl-percent': { 'font-weight': '600', ...colour(INK) },
      '#dl-speed': colour(INK_MUTED),
      '#dl-track': { ...size(248, 6), ...radius('999px'), ...background(LINE), 'overflow-x': 'hidden' },
      '#dl-fill': { '@height': '6px', '@width': `${248 * 0.37}px`, ...radius('999px'), ...background(INK),
        'transition-property': 'width', 'transition-duration': '0.22s', 'transition-timing-function': 'ease',
        'animation-name': 'none' },
      '#dl-meta': { ...font(11), ...colour(INK_MUTED), 'font-variant-numeric': 'tabular-nums' },
    } },
  { name: 'the download box while verifying',
    act: () => host().emit('download-progress', { ...PROGRESS, phase: 'verifying', percent: 100 }, 'phone'),
    ready: `document.getElementById('dl-percent').textContent === '校验中…'`,
    expect: { '#dl-fill': { 'animation-name': 'dl-pulse', 'animation-duration': '1.2s', 'animation-iteration-count': 'infinite',
      'animation-timing-function': 'ease-in-out' } } },

  { name: 'the notice toast', act: () => host().emit('install-status', { text: '已安装 示例.apk', package: 'com.example.app' }, 'phone'),
    ready: `!document.getElementById('open').hidden`,
    expect: {
      '#notice': { position: 'absolute', left: '10px', right: '10px', bottom: '10px', ...background(BG), ...colour(INK),
        ...border(1, 'solid', LINE), ...radius(10), ...padding(8, 10), display: 'flex', 'align-items': 'center', 'column-gap': '8px',
        'box-shadow': 'rgba(0, 0, 0, 0.24) 0px 8px 24px 0px', ...font(12), '@width': `${W - 2 - 20}px` },
      '#notice-text': { 'flex-grow': '1', 'min-width': '0px', 'max-height': '92px', 'overflow-y': 'auto' },
      '#open': { ...background(INK), ...colour(WHITE), ...noBorder(), ...radius(7), ...padding(5, 11), ...font(11.5, 500), ...FADE },
      '#clear': { ...size(22, 22), ...noBorder(), ...background(TRANSPARENT), ...colour(INK_MUTED), ...radius(6), ...font(16),
        'line-height': '16px', 'text-align': 'center' },
    } },
  { name: 'the open button hovered', hover: '#open', expect: { '#open': background('#2b2b2b') } },
  { name: 'the close button of the toast hovered', hover: '#clear', expect: { '#clear': { ...background(SURFACE), ...colour(INK) } } },

  { name: 'the drop overlay', setup: `(document.getElementById('drop').hidden = false)`,
    expect: {
      '#drop': { position: 'absolute', top: '10px', right: '10px', bottom: '10px', left: '10px', 'flex-direction': 'column',
        'row-gap': '10px', 'text-align': 'center', ...padding(20), ...border(2, 'dashed', 'rgba(255, 255, 255, 0.45)'), ...radius(14),
        ...background('rgba(17, 17, 17, 0.9)'), 'backdrop-filter': 'blur(6px)', ...colour(WHITE), ...font(15, 500),
        'pointer-events': 'none' },
      '#drop svg': { ...size(28, 28), opacity: '0.9', 'stroke-width': '1.8px', 'stroke-linecap': 'round' },
    } },
];

// A point in the boot overlay's padding, where the pointer hovers nothing
// the cases look at.
const REST = { x: 6, y: 300 };
const BYTES = 1930000000;

test('chromium: computed styles match the design', async () => {
  const phone = await openPhone({ ready: false, bytes: BYTES, viewport: { width: W, height: H } });
  try {
    const differences = await checkStyles(chromiumView(phone.page), cases(() => phone.host), REST);
    assert.equal(differences.length, 0, '\n' + describe(differences));
    assert.deepEqual(phone.errors, []);
  } finally {
    await phone.close();
  }
});

test('WebKitGTK: computed styles match the design', async () => {
  const host = await startPageHost({ labels: ['phone'] });
  const x = await startXvfb();
  let view = null;
  try {
    await host.answer('get_prefs', { result: PREFS });
    await host.answer('runtime_info', { result: [false, BYTES] });
    view = startWebKit(host.pages.phone, x.display, W, H);
    assert.equal(await view.next(60000), 'loaded'); // a cold WebKitGTK start on a loaded machine
    await view.send(`size ${W} ${H}`, 'sized');
    const differences = await checkStyles(webkitView(view), cases(() => host), REST);
    assert.equal(differences.length, 0, '\n' + describe(differences));
  } finally {
    view?.stop();
    x.stop();
    await host.stop();
  }
});
