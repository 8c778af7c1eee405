// The settings panel: window settings, the emulator form and the global hot
// keys. Everything shown comes from the native side through window.__ORVANE__;
// the page keeps nothing between runs.
(() => {
  'use strict';

  const api = window.__ORVANE__ || null;
  const $ = (id) => document.getElementById(id);

  function errorText(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // ---------------------------------------------------------------- frame

  let timer = null;                // pending debounce of the regular tab
  let pending = Promise.resolve(); // every set_prefs runs through this chain
  let prefsQueued = 0;             // set_prefs calls waiting in `pending`, not sent yet
  let prefsSent = 0;               // set_prefs calls sent so far
  let applying = false;            // an emulator change is being applied

  function showError(err, row) {
    const text = errorText(err);
    if (row) {
      showRowError(row, text);
      return;
    }
    $('error-text').textContent = text;
    $('error').hidden = false;
  }

  function hideError() {
    $('error').hidden = true;
  }

  function invokeQuietly(cmd, args) {
    if (!api) return;
    api.invoke(cmd, args).catch(() => {});
  }

  const tabs = {
    regular: { panel: 'regular-settings', button: 'tab-regular' },
    kernel: { panel: 'kernel-settings', button: 'tab-kernel' },
    shortcuts: { panel: 'shortcut-settings', button: 'shortcut-page' },
  };

  function shownTab() {
    for (const [name, t] of Object.entries(tabs)) if (!$(t.panel).hidden) return name;
    return 'regular';
  }

  function showTab(tab) {
    for (const [name, t] of Object.entries(tabs)) {
      $(t.panel).hidden = name !== tab;
      $(t.button).setAttribute('aria-selected', name === tab ? 'true' : 'false');
    }
    $('shortcut-page').setAttribute('aria-expanded', tab === 'shortcuts' ? 'true' : 'false');
    hideError();
    if (tab !== 'shortcuts') {
      const focused = document.activeElement;
      if (focused && focused.tagName === 'INPUT' && $('shortcut-rows').contains(focused)) focused.blur();
      setShortcutRecording(false);
    } else {
      refreshShortcuts();
    }
    scheduleFitPanelHeight();
  }

  function scheduleFitPanelHeight() {
    requestAnimationFrame(() => requestAnimationFrame(fitPanelHeight));
  }

  function fitPanelHeight() {
    if (!api) return;
    const header = document.querySelector('header');
    const footer = document.querySelector('footer');
    const panel = document.querySelector('[role="tabpanel"]:not([hidden])');
    if (!header || !footer || !panel) return;
    const container = panel.querySelector('.panel-body') || panel;
    const style = getComputedStyle(container);
    const pad = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    const gap = parseFloat(style.rowGap) || 0;
    const children = [...container.children].filter((c) => !c.hidden);
    let sum = 0;
    for (const child of children) {
      const s = getComputedStyle(child);
      sum += child.getBoundingClientRect().height + parseFloat(s.marginTop) + parseFloat(s.marginBottom);
    }
    const gaps = Math.max(0, children.length - 1) * gap;
    const height = Math.ceil(header.getBoundingClientRect().height + footer.getBoundingClientRect().height
                             + pad + sum + gaps + 2);
    invokeQuietly('resize_settings_panel', { height });
  }

  // ------------------------------------------------------------ regular tab

  function preview() {
    const opacity = $('opacity');
    const volume = $('volume');
    const n = Number(opacity.value);
    const v = Number(volume.value);
    $('value').textContent = String(n);
    opacity.style.setProperty('--fill', ((n - 1) / 99) * 100 + '%');
    $('volume-value').textContent = String(v);
    volume.style.setProperty('--fill', (v / 200) * 100 + '%');
  }

  function changed() {
    preview();
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(sendPrefs, 35);
  }

  function sendPrefs() {
    timer = null;
    if (!api) return;
    const values = {
      opacity: Number($('opacity').value),
      pinned: $('pinned').checked,
      autoHide: $('auto_hide').checked,
      volume: Number($('volume').value),
      windowBars: $('window_bars').checked,
    };
    prefsQueued += 1;
    pending = pending
      .then(() => {
        prefsQueued -= 1;
        prefsSent += 1;
        return api.invoke('set_prefs', values);
      })
      .then(() => {}, (err) => {
        showError(err);
        load();
      });
  }

  // The native side answers commands in the order they arrive, so get_prefs
  // answers with every set_prefs sent before it. Its answer would only undo a
  // change that is not sent yet (waiting for its timer or behind an
  // unanswered call) or one sent after get_prefs (`sentBefore`); then the
  // regular controls keep what they show. A change already sent is in the
  // answer, together with what a hot key changed meanwhile.
  function regularChangeUnsent(sentBefore) {
    return timer !== null || prefsQueued > 0 || prefsSent !== sentBefore;
  }

  // `reopened`: the panel is being shown again, which drops unapplied
  // emulator edits; other reloads happen while it stays open and keep them.
  async function load({ reopened = false } = {}) {
    if (!api) return;
    const sentBefore = prefsSent;
    try {
      const prefs = await api.invoke('get_prefs');
      if (!regularChangeUnsent(sentBefore)) {
        $('opacity').value = String(prefs.opacity);
        $('pinned').checked = prefs.pinned === true;
        $('auto_hide').checked = prefs.auto_hide === true;
        $('window_bars').checked = prefs.title_bar === true || prefs.navigation === true;
        $('volume').value = String(prefs.volume);
      }
      preview();
      updateKernelSummary(prefs.emulator);
      if (!applying) reloadEmulatorForm(prefs.emulator, !reopened);
      scheduleFitPanelHeight();
    } catch (err) {
      showError(err);
    }
  }

  async function restartPhone() {
    if (!api) return;
    const button = $('restart-phone');
    button.disabled = true;
    try {
      await api.invoke('restart_phone');
      await api.invoke('action', { name: 'show' });
    } catch (err) {
      showError(err);
    } finally {
      button.disabled = false;
    }
  }

  // ------------------------------------------------------------ kernel tab

  const emulatorFieldIds = ['image-profile', 'render-pipeline', 'cpu-cores', 'memory', 'gpu-mode',
    'display-preset', 'stream-preset', 'quick-boot', 'custom-kernel'];
  const selectIds = ['image-profile', 'render-pipeline', 'cpu-cores', 'memory', 'gpu-mode',
    'display-preset', 'stream-preset'];
  const textDefaults = {
    image: 'android-34',
    gpu_mode: 'auto',
    render_pipeline: 'direct',
    display_preset: 'balanced',
    stream_preset: 'balanced',
  };
  const imageLabels = {
    'android-34': 'Android 14 · 64位（推荐）',
    'android-35': 'Android 15 · 64位',
    'android-30': 'Android 11 · 32/64位',
  };
  const imageSummaries = { 'android-30': 'Android 11 (32/64位)', 'android-35': 'Android 15 (64位)' };
  const pipelineLabels = { direct: 'GPU直通', scrcpy: 'H.264低延迟' };
  const gpuLabels = { auto: '自动 GPU', host: '主机 GPU', angle_indirect: 'ANGLE', swiftshader_indirect: '软件渲染' };
  const displayLabels = { compact: '540×1080', balanced: '720×1440', sharp: '1080×2160' };
  const streamLabels = { saver: '30fps/2M', balanced: '60fps/4M', high: '60fps/8M' };

  const STATUS_CLEAN = '当前配置已生效';
  const STATUS_RECONNECT = '仅重连画面，无需重启 Android';
  const STATUS_DOWNLOAD = '应用后自动下载新镜像并重启';
  const STATUS_RESTART = '应用后重启 Android';
  const selectionStatuses = new Set([STATUS_CLEAN, STATUS_RECONNECT, STATUS_DOWNLOAD, STATUS_RESTART]);
  const applyStatuses = {
    restarting: '已保存，正在重启 Android…',
    reconnecting: '已保存，正在重连画面…',
    saved: '已保存，下次连接时生效',
  };

  let savedEmulator = null;
  let recommendedEmulator = null;
  let installedImages = new Set();
  // The user changed the form since it last showed a stored record.
  let emulatorEdited = false;

  const has = (table, value) => Object.prototype.hasOwnProperty.call(table, value);
  const labelOr = (table, value, fallback) => (has(table, value) ? table[value] : fallback);
  const lookup = (table, value) => labelOr(table, value, value);
  const textKey = (e, key) => (typeof e[key] === 'string' && e[key] !== '' ? e[key] : textDefaults[key]);
  const quickBoot = (e) => e.quick_boot !== false;
  const kernelPath = (e) => (typeof e.custom_kernel === 'string' && e.custom_kernel !== '' ? e.custom_kernel : null);
  const gigabytes = (mib) => String(Number(mib) / 1024);

  function differingKeys(a, b) {
    const keys = [];
    if (a.cpu_cores !== b.cpu_cores) keys.push('cpu_cores');
    if (a.memory_mib !== b.memory_mib) keys.push('memory_mib');
    for (const key of Object.keys(textDefaults)) if (textKey(a, key) !== textKey(b, key)) keys.push(key);
    if (quickBoot(a) !== quickBoot(b)) keys.push('quick_boot');
    if (kernelPath(a) !== kernelPath(b)) keys.push('custom_kernel');
    return keys;
  }

  const sameEmulator = (a, b) => differingKeys(a, b).length === 0;
  const requiresVmRestart = (a, b) => differingKeys(a, b).some((k) => k !== 'stream_preset');

  function setEmulatorStatus(text) {
    $('emulator-status').textContent = text;
  }

  function prepareEmulatorOptions(options) {
    recommendedEmulator = options.recommended || null;
    installedImages = new Set(Array.isArray(options.installed_images) ? options.installed_images : []);
    const cores = $('cpu-cores');
    for (let n = 1; n <= Number(options.max_cpu_cores); n += 1) cores.append(new Option(n + ' 核', String(n)));
    const memory = $('memory');
    for (const size of options.memory_options || []) memory.append(new Option(gigabytes(size) + ' GB', String(size)));
    updateImageLabels();
    if (recommendedEmulator) {
      $('recommended-emulator').textContent =
        '推荐 ' + recommendedEmulator.cpu_cores + ' 核 / ' + gigabytes(recommendedEmulator.memory_mib) + ' GB';
    }
  }

  function updateImageLabels() {
    for (const option of $('image-profile').options) {
      const label = lookup(imageLabels, option.value);
      option.textContent = installedImages.has(option.value) ? label : label + '（需下载）';
    }
  }

  // An image downloaded by a phone start since the page started is installed
  // now; the labels and a shown download announcement must follow.
  async function refreshInstalledImages() {
    try {
      const options = await api.invoke('emulator_options');
      installedImages = new Set(Array.isArray(options.installed_images) ? options.installed_images : []);
      updateImageLabels();
      refreshSelectionStatus();
    } catch (err) {
      showError(err);
    }
  }

  function syncEmulatorInputs(e) {
    $('image-profile').value = textKey(e, 'image');
    $('render-pipeline').value = textKey(e, 'render_pipeline');
    $('cpu-cores').value = String(e.cpu_cores);
    $('memory').value = String(e.memory_mib);
    $('gpu-mode').value = textKey(e, 'gpu_mode');
    $('display-preset').value = textKey(e, 'display_preset');
    $('stream-preset').value = textKey(e, 'stream_preset');
    $('quick-boot').checked = quickBoot(e);
    $('quick-boot-label').textContent = quickBoot(e) ? '快照热启' : '每次冷启';
    $('custom-kernel').value = kernelPath(e) || '';
  }

  function selectedEmulator() {
    const kernel = $('custom-kernel').value.trim();
    return {
      cpu_cores: Number($('cpu-cores').value),
      memory_mib: Number($('memory').value),
      image: $('image-profile').value,
      gpu_mode: $('gpu-mode').value,
      render_pipeline: $('render-pipeline').value,
      display_preset: $('display-preset').value,
      stream_preset: $('stream-preset').value,
      quick_boot: $('quick-boot').checked,
      custom_kernel: kernel === '' ? null : kernel,
    };
  }

  function updateEmulatorForm() {
    const form = selectedEmulator();
    $('quick-boot-label').textContent = form.quick_boot ? '快照热启' : '每次冷启';
    $('apply-emulator').disabled = applying || !savedEmulator || sameEmulator(form, savedEmulator);
    $('recommended-emulator').disabled = applying || !savedEmulator || !recommendedEmulator
      || sameEmulator(form, recommendedEmulator);
    for (const id of emulatorFieldIds) $(id).disabled = applying || !savedEmulator;
  }

  function selectionStatus() {
    const form = selectedEmulator();
    if (!savedEmulator || sameEmulator(form, savedEmulator)) return STATUS_CLEAN;
    if (!requiresVmRestart(form, savedEmulator)) return STATUS_RECONNECT;
    if (!installedImages.has(form.image)) return STATUS_DOWNLOAD;
    return STATUS_RESTART;
  }

  // Keeps a status line that describes the selection true to the form; a
  // native status or an apply answer stays until the next change.
  function refreshSelectionStatus() {
    if (applying) return;
    if (selectionStatuses.has($('emulator-status').textContent)) setEmulatorStatus(selectionStatus());
  }

  function emulatorSelectionChanged() {
    emulatorEdited = true;
    setEmulatorStatus(selectionStatus());
    hideError();
    updateEmulatorForm();
  }

  // A reload puts the stored record into the form. While the panel stays
  // open (`keepEdits`) edits the user has not applied yet stay, judged
  // against the new stored record.
  function reloadEmulatorForm(stored, keepEdits) {
    if (!stored || typeof stored !== 'object') return;
    const keep = keepEdits && emulatorEdited && savedEmulator && !sameEmulator(selectedEmulator(), savedEmulator);
    savedEmulator = stored;
    if (!keep) {
      syncEmulatorInputs(stored);
      emulatorEdited = false;
    }
    updateEmulatorForm();
    refreshSelectionStatus();
  }

  function updateKernelSummary(e) {
    if (!e || typeof e !== 'object') return;
    $('kernel-summary-text').textContent = [
      labelOr(imageSummaries, e.image, 'Android 14 (64位)'),
      labelOr(pipelineLabels, e.render_pipeline, 'GPU直通'),
      e.cpu_cores + ' 核 / ' + gigabytes(e.memory_mib) + ' GB',
      lookup(gpuLabels, textKey(e, 'gpu_mode')),
      lookup(displayLabels, textKey(e, 'display_preset')),
      lookup(streamLabels, textKey(e, 'stream_preset')),
      quickBoot(e) ? '快照热启' : '冷启动',
    ].join(' · ');
  }

  async function applyEmulator(event) {
    event.preventDefault();
    if ($('apply-emulator').disabled || !api) return;
    const e = selectedEmulator();
    applying = true;
    hideError();
    updateEmulatorForm();
    try {
      const answer = await api.invoke('set_emulator_prefs', { emulator: e });
      savedEmulator = e;
      emulatorEdited = false;
      updateKernelSummary(e);
      setEmulatorStatus(labelOr(applyStatuses, answer, STATUS_CLEAN));
    } catch (err) {
      showError(err);
    } finally {
      applying = false;
      updateEmulatorForm();
    }
  }

  function useRecommended() {
    if (!recommendedEmulator) return;
    syncEmulatorInputs(recommendedEmulator);
    emulatorSelectionChanged();
  }

  // ---------------------------------------------------------- hot-key tab

  const shortcutLabels = {
    visibility: '隐藏 / 恢复奥凡',
    window_bars: '切换标题栏和导航栏',
    volume_down: '降低音量',
    volume_up: '提高音量',
    opacity_down: '降低不透明度',
    opacity_up: '提高不透明度',
    rotate: '切换横竖屏',
    swipe_prev: '上一个视频',
    swipe_next: '下一个视频',
    quit: '秒关退出',
  };
  const shortcutFields = new Map();
  let recordingActive = false;
  let recordingChain = Promise.resolve();

  const specialKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End',
    'PageUp', 'PageDown', 'Insert', 'Delete']);
  for (let n = 1; n <= 24; n += 1) specialKeys.add('F' + n);
  const extraKeys = new Set(['Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon',
    'Quote', 'Comma', 'Period', 'Slash', 'Backquote', 'Space']);
  for (let n = 0; n <= 9; n += 1) extraKeys.add('Numpad' + n);

  function formatShortcutKey(text) {
    return String(text).split('+').filter((p) => p !== '').map((part) => {
      const lower = part.toLowerCase();
      if (lower === 'control' || lower === 'ctrl') return 'Ctrl';
      if (lower === 'alt') return 'Alt';
      if (lower === 'shift') return 'Shift';
      if (lower === 'super' || lower === 'meta' || lower === 'command') return 'Super';
      const m = /^(?:key|digit)([a-z0-9])$/i.exec(part);
      return m ? m[1].toUpperCase() : part;
    }).join('+');
  }

  // The key part of a recorded combination from the physical key, or null
  // when the key cannot be bound. `plain` marks letters and digits.
  function recordedKey(code) {
    let m = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code);
    if (m) return { name: m[1], kind: 'plain' };
    if (specialKeys.has(code)) return { name: code, kind: 'special' };
    if (extraKeys.has(code)) return { name: code, kind: 'extra' };
    return null;
  }

  function recordedBinding(event) {
    const modifiers = [];
    if (event.ctrlKey) modifiers.push('Ctrl');
    if (event.altKey) modifiers.push('Alt');
    if (event.shiftKey) modifiers.push('Shift');
    if (event.metaKey) modifiers.push('Super');
    const key = recordedKey(event.code);
    if (!key) return null;
    if (key.kind !== 'special') {
      if (modifiers.length === 0) return null;
      if (key.kind === 'plain' && modifiers.length === 1 && modifiers[0] === 'Shift') return null;
    }
    return [...modifiers, key.name].join('+');
  }

  function setShortcutRecording(wanted) {
    if (wanted === recordingActive) return recordingChain;
    recordingActive = wanted;
    if (api) {
      recordingChain = recordingChain
        .then(() => api.invoke('set_shortcut_recording', { recording: wanted }))
        .then(() => {}, () => {});
    }
    return recordingChain;
  }

  function showShortcut(row, binding, registered) {
    let key = '';
    let on = true;
    if (typeof binding === 'string') {
      key = binding;
      on = binding !== '';
    } else if (binding && typeof binding === 'object') {
      key = typeof binding.key === 'string' ? binding.key : '';
      on = binding.enabled !== false;
    }
    const shown = formatShortcutKey(key);
    row.field.value = shown;
    row.field.dataset.saved = shown;
    row.toggle.checked = on;
    row.toggle.title = on ? '点击停用此快捷键' : '点击启用此快捷键';
    row.row.classList.toggle('disabled', !on);
    row.feedback.hidden = true;
    row.feedback.textContent = '';
    const unregistered = on && key !== '' && registered !== true;
    row.field.setAttribute('aria-invalid', unregistered ? 'true' : 'false');
    row.field.title = unregistered ? '此快捷键未注册，可能已被其他应用占用。' : '';
  }

  function showRowError(row, text) {
    row.feedback.textContent = text;
    row.feedback.hidden = false;
    row.field.setAttribute('aria-invalid', 'true');
  }

  async function refreshShortcuts() {
    if (!api) return;
    try {
      const [prefs, status] = await Promise.all([api.invoke('get_prefs'), api.invoke('shortcut_status')]);
      const shortcuts = (prefs && prefs.shortcuts) || {};
      const registered = status || {};
      for (const [action, row] of shortcutFields) {
        showShortcut(row, has(shortcuts, action) ? shortcuts[action] : undefined, registered[action]);
      }
      scheduleFitPanelHeight();
    } catch (err) {
      showError(err);
    }
  }

  function setRowBusy(row, busy) {
    row.field.disabled = busy;
    row.toggle.disabled = busy;
  }

  async function saveBinding(row, recorded) {
    const text = recorded.trim();
    if (text === '') {
      row.field.value = row.field.dataset.saved;
      return;
    }
    if (row.field.disabled) return;
    if (text === row.field.dataset.saved && row.field.getAttribute('aria-invalid') !== 'true') {
      row.feedback.hidden = true;
      row.feedback.textContent = '';
      return;
    }
    if (!api) return;
    hideError();
    setRowBusy(row, true);
    const enabled = row.toggle.checked;
    try {
      await setShortcutRecording(false);
      await api.invoke('set_shortcut', { action: row.action, binding: text, enabled });
      showShortcut(row, { key: text, enabled }, enabled);
    } catch (err) {
      row.field.value = row.field.dataset.saved;
      showError(err, row);
    } finally {
      setRowBusy(row, false);
      scheduleFitPanelHeight();
    }
  }

  async function toggleBinding(row) {
    const wanted = row.toggle.checked;
    if (!api) return;
    hideError();
    setRowBusy(row, true);
    try {
      await setShortcutRecording(false);
      await api.invoke('set_shortcut', { action: row.action, enabled: wanted });
      showShortcut(row, { key: row.field.dataset.saved, enabled: wanted }, wanted);
    } catch (err) {
      row.toggle.checked = !wanted;
      showError(err, row);
    } finally {
      setRowBusy(row, false);
      scheduleFitPanelHeight();
    }
  }

  function recorderKeydown(row, event) {
    const field = row.field;
    if (event.key === 'Tab') return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      field.value = field.dataset.saved;
      field.blur();
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      field.blur();
      return;
    }
    const binding = recordedBinding(event);
    if (binding === null) return;
    event.preventDefault();
    event.stopPropagation();
    field.value = binding;
    field.blur();
    saveBinding(row, binding);
  }

  function buildShortcutRows() {
    const container = $('shortcut-rows');
    for (const [action, label] of Object.entries(shortcutLabels)) {
      const feedbackId = 'shortcut-' + action + '-feedback';
      const row = document.createElement('div');
      row.className = 'shortcut-row';
      const name = document.createElement('span');
      name.className = 'shortcut-label';
      name.textContent = label;
      const field = document.createElement('input');
      field.type = 'text';
      field.className = 'shortcut-key';
      field.readOnly = true;
      field.spellcheck = false;
      field.placeholder = '未设置';
      field.setAttribute('aria-label', label + '快捷键');
      field.setAttribute('aria-describedby', feedbackId);
      field.dataset.saved = '';
      const toggle = document.createElement('input');
      toggle.type = 'checkbox';
      toggle.className = 'shortcut-toggle';
      toggle.setAttribute('role', 'switch');
      toggle.checked = true;
      toggle.setAttribute('aria-label', '启用' + label + '快捷键');
      toggle.setAttribute('aria-describedby', feedbackId);
      const feedback = document.createElement('div');
      feedback.className = 'shortcut-feedback';
      feedback.id = feedbackId;
      feedback.setAttribute('role', 'alert');
      feedback.hidden = true;
      row.append(name, field, toggle, feedback);
      container.append(row);

      const entry = { action, row, field, toggle, feedback };
      shortcutFields.set(action, entry);
      field.addEventListener('focus', () => {
        field.placeholder = '请按下快捷键…';
        field.select();
        setShortcutRecording(true);
      });
      field.addEventListener('blur', () => {
        field.placeholder = '未设置';
        setShortcutRecording(false);
      });
      field.addEventListener('keydown', (event) => recorderKeydown(entry, event));
      toggle.addEventListener('change', () => toggleBinding(entry));
    }
  }

  function rotateScreen() {
    if (!api) return;
    api.invoke('run_shortcut', { action: 'rotate' }).catch((err) => showError(err));
  }

  // ------------------------------------------------------------- start-up

  function onSync() {
    refreshInstalledImages();
    load({ reopened: true });
    if (shownTab() === 'shortcuts') refreshShortcuts();
  }

  async function initialize() {
    if (!api) return;
    try {
      prepareEmulatorOptions(await api.invoke('emulator_options'));
      await api.listen('sync', onSync);
      await api.listen('shortcut-adjusted', () => { load(); });
      await api.listen('shortcut-error', (text) => showError(String(text ?? '')));
      await api.listen('emulator-status', (text) => setEmulatorStatus(String(text ?? '')));
    } catch (err) {
      showError(err);
      return;
    }
    await load();
  }

  function start() {
    buildShortcutRows();

    $('tab-regular').addEventListener('click', () => showTab('regular'));
    $('tab-kernel').addEventListener('click', () => showTab('kernel'));
    $('open-kernel-summary').addEventListener('click', () => showTab('kernel'));
    $('shortcut-page').addEventListener('click', () => showTab('shortcuts'));
    $('rotate-screen').addEventListener('click', rotateScreen);

    for (const id of ['opacity', 'pinned', 'auto_hide', 'window_bars', 'volume']) {
      $(id).addEventListener('input', changed);
    }

    for (const id of selectIds) $(id).addEventListener('change', emulatorSelectionChanged);
    $('quick-boot').addEventListener('change', emulatorSelectionChanged);
    $('custom-kernel').addEventListener('input', emulatorSelectionChanged);
    $('recommended-emulator').addEventListener('click', useRecommended);
    $('emulator-settings').addEventListener('submit', applyEmulator);

    for (const id of ['dismiss', 'show', 'quit']) {
      $(id).addEventListener('click', () => invokeQuietly('action', { name: id }));
    }
    $('restart-phone').addEventListener('click', restartPhone);
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') $('dismiss').click();
    });

    initialize();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
})();
