// The phone window's page: start-up and the phone session, the picture
// (RawFrame or H.264), the sound, input to the phone, window bars and notices.
'use strict';
(() => {
  const api = window.__ORVANE__;
  const $ = (id) => document.getElementById(id);

  const titlebar = $('phone-titlebar');
  const dragArea = $('phone-drag-area');
  const fitButton = $('fit-window');
  const pinButton = $('pin-window');
  const boot = $('boot');
  const status = $('status');
  const dlBox = $('dl-progress');
  const dlPercent = $('dl-percent');
  const dlSpeed = $('dl-speed');
  const dlFill = $('dl-fill');
  const dlMeta = $('dl-meta');
  const go = $('go');
  const virtHelper = $('virt-helper');
  const enableVirt = $('enable-virt');
  const openFeatures = $('open-features');
  const virtHint = $('virt-hint');
  const terms = $('terms');
  const license = $('license');
  const dropOverlay = $('drop');
  const notice = $('notice');
  const noticeText = $('notice-text');
  const openButton = $('open');
  const clearButton = $('clear');
  const nav = document.querySelector('nav');
  let canvas = $('screen').querySelector('canvas');

  // Command answers reject with the error text; a thrown exception carries a message.
  const errorText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));
  const ignore = () => {};

  function info(text) {
    status.textContent = text == null ? '' : String(text);
  }

  // ---- Session state ------------------------------------------------------

  let prepare = false;
  let running = false;
  let restartPending = false;
  // The channels of the pending `start` call; messages on any other channel
  // (a settled call's) are dropped, so they cannot cover an error or resize the window.
  let liveVideo = null;
  let liveAudio = null;

  // ---- Video state ---------------------------------------------------------

  let decoder = null;
  let config = null;
  let configuring = null;       // packets held while a decoder configuration is chosen
  const configChoices = new Map(); // codec string -> configuration the browser accepts (or null)
  let pendingRawFrame = null;
  let pendingVideoFrame = null;
  let videoPaint = 0;
  let landscapeFrame;
  let inputWidth = 0;
  let inputHeight = 0;

  // ---- Renderer ------------------------------------------------------------

  const VERTEX = `#version 300 es
out vec2 v_uv;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  v_uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
  gl_Position = vec4(p, 0.0, 1.0);
}`;
  const FRAGMENT = `#version 300 es
precision mediump float;
uniform sampler2D u_tex;
uniform int u_rot;
in vec2 v_uv;
out vec4 fragColor;
void main() {
  vec2 uv = v_uv;
  if (u_rot == 1) uv = vec2(1.0 - v_uv.y, v_uv.x);
  else if (u_rot == 2) uv = vec2(1.0 - v_uv.x, 1.0 - v_uv.y);
  else if (u_rot == 3) uv = vec2(v_uv.y, 1.0 - v_uv.x);
  fragColor = texture(u_tex, uv);
}`;

  const shownSize = (w, h, rot) => (rot === 1 || rot === 3 ? [h, w] : [w, h]);

  function webglRenderer() {
    const gl = canvas.getContext('webgl2', {
      alpha: false, antialias: false, depth: false, stencil: false,
      desynchronized: true, powerPreference: 'high-performance',
    });
    if (!gl) return null;
    const stage = (type, source) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      if (gl.getShaderParameter(s, gl.COMPILE_STATUS)) return s;
      gl.deleteShader(s);
      return null;
    };
    const vs = stage(gl.VERTEX_SHADER, VERTEX);
    const fs = stage(gl.FRAGMENT_SHADER, FRAGMENT);
    const program = vs && fs ? gl.createProgram() : null;
    if (program) {
      gl.attachShader(program, vs);
      gl.attachShader(program, fs);
      gl.linkProgram(program);
    }
    if (!program || !gl.getProgramParameter(program, gl.LINK_STATUS)) {
      gl.getExtension('WEBGL_lose_context')?.loseContext();
      return null;
    }
    gl.useProgram(program);
    const uRot = gl.getUniformLocation(program, 'u_rot');
    gl.uniform1i(gl.getUniformLocation(program, 'u_tex'), 0);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    let texW = 0;
    let texH = 0;
    return {
      kind: 'webgl2',
      drawVideoFrame(frame) {
        const w = frame.displayWidth;
        const h = frame.displayHeight;
        gl.viewport(0, 0, w, h);
        gl.uniform1i(uRot, 0);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, frame);
        texW = w;
        texH = h;
        gl.drawArrays(gl.TRIANGLES, 0, 3);
      },
      drawRawRgba(w, h, rot, pixels) {
        const [outW, outH] = shownSize(w, h, rot);
        gl.viewport(0, 0, outW, outH);
        gl.uniform1i(uRot, rot);
        if (texW === w && texH === h) {
          gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
        } else {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
          texW = w;
          texH = h;
        }
        gl.drawArrays(gl.TRIANGLES, 0, 3);
      },
    };
  }

  function canvasRenderer() {
    let ctx = canvas.getContext('2d', { alpha: false, desynchronized: true });
    if (!ctx) {
      // The canvas already holds a WebGL2 context whose program failed:
      // a fresh canvas element takes its place (handlers are attached later).
      const fresh = canvas.cloneNode(false);
      canvas.replaceWith(fresh);
      canvas = fresh;
      ctx = canvas.getContext('2d', { alpha: false, desynchronized: true });
    }
    const scratch = document.createElement('canvas');
    const scratchCtx = scratch.getContext('2d', { alpha: false });
    return {
      kind: '2d',
      drawVideoFrame(frame) {
        ctx.drawImage(frame, 0, 0);
      },
      drawRawRgba(w, h, rot, pixels) {
        const image = new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, w * h * 4), w, h);
        if (rot === 0) {
          ctx.putImageData(image, 0, 0);
          return;
        }
        if (scratch.width !== w || scratch.height !== h) {
          scratch.width = w;
          scratch.height = h;
        }
        scratchCtx.putImageData(image, 0, 0);
        const [outW, outH] = shownSize(w, h, rot);
        ctx.save();
        ctx.translate(outW / 2, outH / 2);
        ctx.rotate((-rot * Math.PI) / 2);
        ctx.drawImage(scratch, -w / 2, -h / 2);
        ctx.restore();
      },
    };
  }

  // WebGL2 drawn in software (SwiftShader, llvmpipe, WARP) spends far more on
  // uploading and drawing a picture than a 2D putImageData does: WebGL2 only
  // on a GPU. The probe has a canvas of its own, so the screen's canvas gets
  // one context only.
  const SOFTWARE_GL = /swiftshader|llvmpipe|softpipe|software|basic render driver/i;

  function hardwareWebGL2() {
    const probe = document.createElement('canvas').getContext('webgl2', { failIfMajorPerformanceCaveat: true });
    if (!probe) return false;
    const named = probe.getExtension('WEBGL_debug_renderer_info');
    const name = String(probe.getParameter(named ? named.UNMASKED_RENDERER_WEBGL : probe.RENDERER) || '');
    probe.getExtension('WEBGL_lose_context')?.loseContext();
    return !SOFTWARE_GL.test(name);
  }

  const renderer = (hardwareWebGL2() && webglRenderer()) || canvasRenderer();
  canvas.dataset.renderer = renderer.kind;

  // ---- Painting ------------------------------------------------------------

  function fitWindow(manual, previousViewportHeight, barDelta, titleBarDelta) {
    const args = { width: canvas.width, height: canvas.height, manual };
    if (previousViewportHeight !== undefined) args.previousViewportHeight = previousViewportHeight;
    if (barDelta !== undefined) args.barDelta = barDelta;
    if (titleBarDelta !== undefined) args.titleBarDelta = titleBarDelta;
    return api.invoke('fit_video', args);
  }

  function updateCanvasGeometry(w, h, inW, inH) {
    const firstPicture = fitButton.disabled;
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    if (inputWidth !== inW || inputHeight !== inH) {
      inputWidth = inW;
      inputHeight = inH;
      if (inW > 0 && inH > 0) api.invoke('set_input_size', { width: inW, height: inH }).catch(ignore);
    }
    const landscape = w > h;
    if (firstPicture || landscapeFrame !== landscape) {
      landscapeFrame = landscape;
      fitWindow(firstPicture && titlebar.hidden && nav.hidden).catch(ignore);
    }
    boot.hidden = true;
    if (fitButton.disabled) fitButton.disabled = false;
  }

  function paint() {
    videoPaint = 0;
    const raw = pendingRawFrame;
    const frame = pendingVideoFrame;
    pendingRawFrame = null;
    pendingVideoFrame = null;
    if (raw) {
      if (frame) frame.close();
      const [outW, outH] = shownSize(raw.w, raw.h, raw.rot);
      updateCanvasGeometry(outW, outH, raw.inW, raw.inH);
      renderer.drawRawRgba(raw.w, raw.h, raw.rot, raw.pixels);
    } else if (frame) {
      try {
        const dw = frame.displayWidth;
        const dh = frame.displayHeight;
        updateCanvasGeometry(dw, dh, dw, dh);
        renderer.drawVideoFrame(frame);
      } finally {
        frame.close();
      }
    }
  }

  function schedulePaint() {
    if (videoPaint === 0) videoPaint = requestAnimationFrame(paint);
  }

  function stopVideoPaint() {
    if (videoPaint !== 0) cancelAnimationFrame(videoPaint);
    videoPaint = 0;
    pendingRawFrame = null;
    if (pendingVideoFrame) pendingVideoFrame.close();
    pendingVideoFrame = null;
  }

  function paintVideo(frame) {
    if (pendingVideoFrame) pendingVideoFrame.close();
    pendingVideoFrame = frame;
    schedulePaint();
  }

  function paintRawFrame(raw) {
    pendingRawFrame = raw;
    schedulePaint();
  }

  function closeDecoder() {
    if (decoder && decoder.state !== 'closed') decoder.close();
  }

  // ---- Video messages --------------------------------------------------------

  function codecString(data) {
    for (let i = 0; i + 6 < data.length; i++) {
      if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1 && (data[i + 3] & 0x1f) === 7) {
        const hex = (b) => b.toString(16).padStart(2, '0');
        return 'avc1.' + hex(data[i + 4]) + hex(data[i + 5]) + hex(data[i + 6]);
      }
    }
    return 'avc1.42001f';
  }

  function configCandidates(codec) {
    return [
      { codec, optimizeForLatency: true, hardwareAcceleration: 'prefer-hardware' },
      { codec, optimizeForLatency: true },
    ];
  }

  // The best configuration the browser says it can decode: an unsupported
  // hardware preference would otherwise make the decoder fail outright.
  async function chooseConfig(codec) {
    for (const candidate of configCandidates(codec)) {
      try {
        const answer = await VideoDecoder.isConfigSupported(candidate);
        if (answer && answer.supported) return candidate;
      } catch (_) { /* try the next one */ }
    }
    return null;
  }

  function applyConfig(data, chosen) {
    const tries = chosen ? [chosen] : configCandidates(codecString(data));
    try {
      decoder.configure(tries[0]);
    } catch (e) {
      if (tries.length < 2) throw e;
      decoder.configure(tries[1]);
    }
    config = data.slice();
  }

  function configure(data) {
    if (!decoder) throw new Error('VideoDecoder is not available');
    const codec = codecString(data);
    if (decoder.state === 'closed' || typeof VideoDecoder.isConfigSupported !== 'function') {
      applyConfig(data, null);
      return;
    }
    if (configChoices.has(codec)) {
      applyConfig(data, configChoices.get(codec));
      return;
    }
    const forDecoder = decoder;
    configuring = [];
    chooseConfig(codec).then((chosen) => {
      configChoices.set(codec, chosen);
      if (decoder !== forDecoder || configuring === null) return; // a stream reset came between
      const held = configuring;
      configuring = null;
      try {
        applyConfig(data, chosen);
      } catch (e) {
        decodeFailed(e);
      }
      while (held.length > 0) {
        if (configuring !== null) {
          configuring.push(...held);
          break;
        }
        handleVideoPacket(held.shift());
      }
    });
  }

  function decodeFailed(e) {
    info('画面解码失败 · ' + errorText(e));
    boot.hidden = false;
  }

  function handleVideoPacket(bytes) {
    if (configuring !== null) {
      configuring.push(bytes);
      return;
    }
    const flags = bytes[0];
    const payload = bytes.subarray(8);
    try {
      if (flags & 0x40) {
        configure(payload);
        return;
      }
      if (!decoder || decoder.state !== 'configured') return;
      let data = payload;
      if (flags & 0x20 && config) {
        data = new Uint8Array(config.length + payload.length);
        data.set(config, 0);
        data.set(payload, config.length);
      }
      const head = new DataView(bytes.buffer, bytes.byteOffset, 8).getBigUint64(0);
      const timestamp = Number(head & 0x1fffffffffffffffn);
      decoder.decode(new EncodedVideoChunk({ type: flags & 0x20 ? 'key' : 'delta', timestamp, data }));
    } catch (e) {
      decodeFailed(e);
    }
  }

  function videoPacket(buffer) {
    const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
    const n = bytes.length;
    if (n >= 20 && bytes[0] === 0x52 && (bytes[1] & ~3) === 0 && bytes[2] === 0 && bytes[3] === 0) {
      const view = new DataView(bytes.buffer, bytes.byteOffset, 20);
      const rot = bytes[1];
      const w = view.getUint32(4);
      const h = view.getUint32(8);
      let inW = view.getUint32(12);
      let inH = view.getUint32(16);
      if (w > 0 && h > 0 && n === 20 + w * h * 4) {
        const turned = rot === 1 || rot === 3;
        if (inW === 0) inW = turned ? h : w;
        if (inH === 0) inH = turned ? w : h;
        paintRawFrame({ w, h, rot, inW, inH, pixels: bytes.subarray(20) });
        return;
      }
    }
    if (n < 9) return;
    handleVideoPacket(bytes);
  }

  // ---- Audio -----------------------------------------------------------------

  // Resolves once the page's first frame is painted.
  const painted = new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  let voice = null;
  let playbackGain = null;
  let nextTime = 0;
  let volume = 100;

  // Making the context blocks the page's script thread (the engine's first
  // use of its audio back end can take seconds), so it is made while the
  // phone boots, never inside a gesture: a gesture only resumes it.
  function enableAudio() {
    if (!voice) {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;
      voice = new Context({ latencyHint: 'interactive' });
      playbackGain = voice.createGain();
      playbackGain.gain.value = volume / 100;
      const limiter = voice.createDynamicsCompressor();
      limiter.threshold.value = -2;
      limiter.knee.value = 6;
      limiter.ratio.value = 12;
      limiter.attack.value = 0.003;
      limiter.release.value = 0.08;
      playbackGain.connect(limiter);
      limiter.connect(voice.destination);
    }
    resumeAudio();
  }

  function resumeAudio() {
    if (voice && voice.state === 'suspended') {
      try { voice.resume().catch(ignore); } catch (_) { /* the next gesture asks again */ }
    }
  }

  function audioPacket(buffer) {
    if (!voice) enableAudio();
    if (!voice || voice.state !== 'running') return;
    const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
    const frames = Math.floor((bytes.length - 8) / 4);
    if (frames <= 0) return;
    const sound = voice.createBuffer(2, frames, 48000);
    const left = sound.getChannelData(0);
    const right = sound.getChannelData(1);
    const view = new DataView(bytes.buffer, bytes.byteOffset + 8, frames * 4);
    for (let i = 0; i < frames; i++) {
      left[i] = view.getInt16(4 * i, true) / 32768;
      right[i] = view.getInt16(4 * i + 2, true) / 32768;
    }
    const now = voice.currentTime;
    if (nextTime <= now || nextTime > now + 0.12) nextTime = now + 0.015;
    const source = voice.createBufferSource();
    source.buffer = sound;
    source.connect(playbackGain);
    source.start(nextTime);
    nextTime += frames / 48000;
  }

  function setVolume(value) {
    const n = Number(value);
    volume = Number.isNaN(n) ? 0 : Math.min(200, Math.max(0, n));
    if (playbackGain) playbackGain.gain.setTargetAtTime(volume / 100, voice.currentTime, 0.015);
  }

  // ---- Start-up and the session ----------------------------------------------

  function formatBytes(b) {
    const n = Number(b);
    if (!(n > 0)) return '0 MB';
    if (n >= 1073741824) return (n / 1073741824).toFixed(2) + ' GB';
    return (n / 1048576).toFixed(1) + ' MB';
  }

  function updateDownloadProgress(p) {
    if (p == null) {
      dlBox.hidden = true;
      dlBox.classList.remove('busy');
      return;
    }
    dlBox.hidden = false;
    const busy = p.phase === 'verifying' || p.phase === 'extracting';
    dlBox.classList.toggle('busy', busy);
    let pct = Number(p.percent);
    if (Number.isNaN(pct)) pct = 0;
    pct = Math.min(100, Math.max(0, pct));
    dlFill.style.width = pct + '%';
    dlPercent.textContent = p.phase === 'extracting' ? '解压中…' : p.phase === 'verifying' ? '校验中…' : pct + '%';
    dlSpeed.textContent = !busy && p.speed_bps > 0 ? formatBytes(p.speed_bps) + '/s' : '';
    dlMeta.textContent = busy
      ? '总进度 ' + p.overall_percent + '% · 请稍候'
      : formatBytes(p.downloaded) + ' / ' + formatBytes(p.total) + ' · 总进度 ' + p.overall_percent + '%';
  }

  function resetStream() {
    closeDecoder();
    stopVideoPaint();
    config = null;
    configuring = null;
    nextTime = 0;
    inputWidth = 0;
    inputHeight = 0;
    fitButton.disabled = true;
    decoder = null;
    if (typeof VideoDecoder === 'function') {
      const d = new VideoDecoder({
        output: (frame) => {
          if (d === decoder) paintVideo(frame);
          else frame.close();
        },
        error: (e) => {
          if (d !== decoder) return;
          stopVideoPaint();
          boot.hidden = false;
          info('视频解码失败 · ' + errorText(e));
        },
      });
      decoder = d;
    }
    boot.hidden = false;
  }

  async function start() {
    if (running) return;
    running = true;
    go.hidden = true;
    terms.hidden = true;
    virtHelper.hidden = true;
    updateDownloadProgress(null);
    boot.hidden = false;
    restartPending = false;
    let video = null;
    let audio = null;
    try {
      resetStream();
      video = new api.Channel((m) => { if (video === liveVideo) videoPacket(m); });
      audio = new api.Channel((m) => { if (audio === liveAudio) audioPacket(m); });
      liveVideo = video;
      liveAudio = audio;
      const call = api.invoke('start', { prepare, video, audio });
      // After the call is on its way and the page has painted.
      painted.then(() => { if (audio === liveAudio) enableAudio(); });
      await call;
    } catch (e) {
      boot.hidden = false;
      info(errorText(e));
      go.textContent = '重新连接';
      go.hidden = false;
    }
    liveVideo = null;
    liveAudio = null;
    configuring = null;
    video?.close();
    audio?.close();
    running = false;
    closeDecoder();
    stopVideoPaint();
    if (restartPending) start();
  }

  function showVirtHelper(firmwareOn) {
    virtHelper.hidden = false;
    enableVirt.disabled = false;
    enableVirt.textContent = '一键开启虚拟化加速';
    virtHint.textContent = firmwareOn
      ? '开启后需要重启一次电脑，重启后再打开奥凡即可。'
      : '提示：如重启后仍提示未开启，请打开任务管理器→性能→CPU 查看「虚拟化」是否为已启用，若为禁用需进主板 BIOS 开启 VT-x / SVM。';
    virtHint.hidden = false;
  }

  async function enableVirtualization() {
    enableVirt.disabled = true;
    enableVirt.textContent = '正在开启（请在系统弹窗点「是」）…';
    virtHint.hidden = true;
    try {
      const message = await api.invoke('enable_windows_virtualization');
      info(message);
      enableVirt.textContent = '已开启，请重启电脑';
      virtHint.textContent = '重启电脑后再次打开奥凡即可正常使用。';
      virtHint.hidden = false;
    } catch (e) {
      virtHint.textContent = errorText(e);
      virtHint.hidden = false;
      enableVirt.disabled = false;
      enableVirt.textContent = '一键开启虚拟化加速';
    }
  }

  async function openWindowsFeatures() {
    try {
      await api.invoke('open_windows_features');
    } catch (e) {
      virtHint.textContent = errorText(e);
      virtHint.hidden = false;
    }
  }

  const dragPhone = () => api.invoke('action', { name: 'drag-phone' }).catch(ignore);

  // ---- Input -----------------------------------------------------------------

  const keycodes = {
    Escape: 4, Backspace: 67, Enter: 66, ArrowUp: 19, ArrowDown: 20,
    ArrowLeft: 21, ArrowRight: 22, Home: 3, Tab: 61,
  };

  let keyQueue = Promise.resolve();
  let dragInput = Promise.resolve();
  let activePointer = null;
  let latestMove = null;
  let moveInFlight = false;
  let wheelSwipeActive = false;
  let wheelDelta = 0;
  let lastWheelAt = -Infinity;
  let nextSwipeAt = 0;

  const send = (bytes) => api.invoke('input', { data: Array.from(bytes) }).then(ignore, ignore);

  function key(code) {
    const message = (action) => {
      const b = new Uint8Array(14);
      const v = new DataView(b.buffer);
      v.setUint8(1, action);
      v.setUint32(2, code);
      return b;
    };
    keyQueue = keyQueue.then(() => send(message(0))).then(() => send(message(1)));
    return keyQueue;
  }

  function targetInputSize() {
    return [inputWidth || canvas.width, inputHeight || canvas.height];
  }

  function coords(event) {
    const box = canvas.getBoundingClientRect();
    const w = canvas.width;
    const h = canvas.height;
    const [iw, ih] = targetInputSize();
    if (!w || !h || !iw || !ih) return null;
    const s = Math.min(box.width / w, box.height / h);
    const left = box.left + (box.width - w * s) / 2;
    const top = box.top + (box.height - h * s) / 2;
    const nx = (event.clientX - left) / (w * s);
    const ny = (event.clientY - top) / (h * s);
    return {
      x: Math.min(iw - 1, Math.max(0, Math.floor(nx * iw))),
      y: Math.min(ih - 1, Math.max(0, Math.floor(ny * ih))),
    };
  }

  function position(view, offset, xy) {
    const [iw, ih] = targetInputSize();
    view.setUint32(offset, xy.x);
    view.setUint32(offset + 4, xy.y);
    view.setUint16(offset + 8, iw);
    view.setUint16(offset + 10, ih);
  }

  function sendTouch(xy, action, pointerId) {
    const b = new Uint8Array(32);
    const v = new DataView(b.buffer);
    v.setUint8(0, 2);
    v.setUint8(1, action);
    v.setBigUint64(2, BigInt(pointerId));
    position(v, 10, xy);
    v.setUint16(22, action === 1 ? 0 : 0xffff);
    return send(b);
  }

  function sendDrag(xy, action) {
    dragInput = dragInput.then(() => sendTouch(xy, action, 1));
    return dragInput;
  }

  function touch(event, action) {
    const xy = coords(event);
    if (xy) sendDrag(xy, action);
  }

  async function sendLatestMove() {
    if (moveInFlight || !latestMove) return;
    moveInFlight = true;
    while (latestMove) {
      const xy = latestMove;
      latestMove = null;
      await sendDrag(xy, 2);
    }
    moveInFlight = false;
  }

  function sendScroll(xy, deltaX, deltaY) {
    const b = new Uint8Array(21);
    const v = new DataView(b.buffer);
    v.setUint8(0, 3);
    position(v, 1, xy);
    v.setInt16(13, -Math.sign(deltaX) * 4096);
    v.setInt16(15, -Math.sign(deltaY) * 4096);
    send(b);
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function swipeFromWheel(fx, direction) {
    const [iw, ih] = targetInputSize();
    if (!iw || !ih) return;
    const start = direction > 0 ? 0.8 : 0.2;
    const end = 1 - start;
    const R = (v) => Math.floor(v + 0.5);
    const x = R(Math.min(0.8, Math.max(0.2, fx)) * (iw - 1));
    const point = (f) => ({ x, y: R(f * (ih - 1)) });
    wheelSwipeActive = true;
    nextSwipeAt = performance.now() + 320;
    try {
      await dragInput;
      await sendTouch(point(start), 0, 2);
      for (let step = 1; step <= 8; step++) {
        await sleep(20);
        await sendTouch(point(start + ((end - start) * step) / 8), 2, 2);
      }
    } finally {
      await sendTouch(point(end), 1, 2);
      wheelSwipeActive = false;
    }
  }

  function onWheel(event) {
    event.preventDefault();
    const xy = coords(event);
    if (!xy || activePointer !== null || wheelSwipeActive) return;
    if (event.altKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
      sendScroll(xy, event.deltaX, event.deltaY);
      return;
    }
    const now = performance.now();
    if (event.deltaY === 0 || now < nextSwipeAt) return;
    if (now - lastWheelAt > 150 || Math.sign(wheelDelta) !== Math.sign(event.deltaY)) wheelDelta = 0;
    lastWheelAt = now;
    const scale = event.deltaMode === 1 ? 40 : event.deltaMode === 2 ? canvas.clientHeight : 1;
    wheelDelta += event.deltaY * scale;
    if (Math.abs(wheelDelta) < 36) return;
    wheelDelta = 0;
    const [iw] = targetInputSize();
    swipeFromWheel(xy.x / iw, Math.sign(event.deltaY));
  }

  function onKeyDown(event) {
    if ((event.key === 'Enter' || event.key === 'Tab') && event.target instanceof Element && event.target.closest('button')) return;
    const code = keycodes[event.key];
    if (code === undefined || !boot.hidden) return;
    event.preventDefault();
    key(code);
  }

  function onPointerDown(event) {
    if (event.button !== 0 || activePointer !== null || wheelSwipeActive) return;
    if (event.altKey) {
      dragPhone();
      return;
    }
    activePointer = event.pointerId;
    try { canvas.setPointerCapture(event.pointerId); } catch (_) { /* the pointer is gone already */ }
    touch(event, 0);
  }

  function onPointerMove(event) {
    if (event.pointerId !== activePointer) return;
    latestMove = coords(event);
    sendLatestMove();
  }

  function onPointerUp(event) {
    if (event.pointerId !== activePointer) return;
    if (latestMove) {
      const xy = latestMove;
      latestMove = null;
      sendDrag(xy, 2);
    }
    touch(event, 1);
    activePointer = null;
  }

  // ---- Bars and notices --------------------------------------------------------

  let installed = '';

  function toast(text, pkg) {
    notice.hidden = false;
    noticeText.textContent = text == null ? '' : String(text);
    installed = pkg ? String(pkg) : '';
    openButton.hidden = installed === '';
  }

  function setWindowBars(title, navigation, refit = false) {
    const oldTitle = !titlebar.hidden;
    const oldNav = !nav.hidden;
    const newTitle = !!title;
    const newNav = !!navigation;
    const changed = oldTitle !== newTitle || oldNav !== newNav;
    const previousViewportHeight = Math.round(canvas.clientHeight);
    const barDelta = newTitle + newNav - (oldTitle + oldNav);
    const titleBarDelta = newTitle - oldTitle;
    titlebar.hidden = !newTitle;
    nav.hidden = !newNav;
    if (refit && changed) {
      fitWindow(true, previousViewportHeight, barDelta, titleBarDelta).catch((e) => toast(errorText(e)));
    }
  }

  function setPinned(pinned) {
    pinButton.setAttribute('aria-pressed', pinned ? 'true' : 'false');
    pinButton.title = pinned ? '取消置顶' : '窗口置顶';
  }

  function onDragDrop(event) {
    const kind = typeof event === 'string' ? event : event && (event.type ?? event.kind);
    dropOverlay.hidden = !(kind === 'enter' || kind === 'over');
  }

  // ---- Handlers ----------------------------------------------------------------

  clearButton.addEventListener('click', () => { notice.hidden = true; });
  openButton.addEventListener('click', async () => {
    try {
      await api.invoke('open_installed', { package: installed });
      notice.hidden = true;
    } catch (e) {
      toast(errorText(e));
    }
  });

  dragArea.addEventListener('pointerdown', (e) => { if (e.button === 0) dragPhone(); });
  fitButton.addEventListener('click', () => fitWindow(true).catch((e) => toast(errorText(e))));
  pinButton.addEventListener('click', () => api.invoke('toggle_pinned').catch((e) => toast(errorText(e))));
  $('minimize-window').addEventListener('click', () => api.invoke('action', { name: 'minimize-phone' }).catch(ignore));
  $('hide-window').addEventListener('click', () => api.invoke('action', { name: 'hide-phone' }).catch(ignore));

  boot.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest('button, input, summary, details, pre, a')) return;
    dragPhone();
  });

  document.addEventListener('pointerdown', resumeAudio);
  document.addEventListener('keydown', resumeAudio);

  for (const button of nav.querySelectorAll('button[data-key]')) {
    button.addEventListener('click', () => key(Number(button.dataset.key)));
  }
  window.addEventListener('keydown', onKeyDown);
  canvas.addEventListener('pointerdown', onPointerDown);
  canvas.addEventListener('pointermove', onPointerMove);
  canvas.addEventListener('pointerup', onPointerUp);
  canvas.addEventListener('pointercancel', onPointerUp);
  canvas.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    key(4);
  });
  canvas.addEventListener('wheel', onWheel, { passive: false });

  go.addEventListener('click', () => start());
  enableVirt.addEventListener('click', enableVirtualization);
  openFeatures.addEventListener('click', openWindowsFeatures);

  // ---- Start-up chain ------------------------------------------------------------

  // The chain's steps go out in its order without each waiting for the
  // answer before it (the socket keeps the order): the subscriptions with the
  // read that follows them. The answers are taken in the same order, so the
  // chain still stops at the first step that failed; a read sent after it is
  // left unused, and runtime_info goes out only once the prefs are applied.
  async function inOrder(steps) {
    for (const step of steps) step.catch(ignore); // answers after the step that failed
    let answer;
    for (const step of steps) answer = await step;
    return answer;
  }

  async function startup() {
    const prefs = await inOrder([
      api.listen('stage', info),
      api.listen('download-progress', updateDownloadProgress),
      api.listen('reset-stream', () => {
        restartPending = false;
        resetStream();
      }),
      api.listen('restart-phone', () => {
        if (running) restartPending = true;
        else start();
      }),
      api.listen('volume', setVolume),
      api.listen('window-bars', (bars) => setWindowBars(bars && bars[0], bars && bars[1], true)),
      api.listen('pinned', setPinned),
      api.listen('accel-required', showVirtHelper),
      api.listen('shortcut-error', (text) => toast(text)),
      api.invoke('get_prefs'),
    ]);
    setVolume(prefs.volume);
    setWindowBars(prefs.title_bar, prefs.navigation);
    setPinned(prefs.pinned);
    const [ready, bytes] = await inOrder([
      api.listen('install-status', (s) => {
        dropOverlay.hidden = true;
        toast(s && s.text, s && s.package);
      }),
      api.onDragDropEvent(onDragDrop),
      api.invoke('runtime_info'),
    ]);
    if (ready) {
      start();
      return;
    }
    prepare = true;
    info('首次使用需下载安卓环境，约 ' + (Number(bytes) / 1e9).toFixed(1) + ' GB。');
    go.textContent = '同意条款并准备环境';
    go.hidden = false;
    terms.open = false;
    terms.hidden = false;
    const response = await fetch('license.txt');
    if (!response.ok) throw new Error('license.txt: ' + response.status);
    license.textContent = await response.text();
  }

  startup().catch((e) => info(errorText(e)));
})();
