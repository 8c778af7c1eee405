// The page API: window.__ORVANE__ connects the page to its native window over
// one WebSocket (the window's token comes in the URL fragment) and offers
// invoke, listen, Channel and onDragDropEvent.
//
// Channel data takes a faster path once the page has a channel: the page's
// data stream, one long response of length-prefixed records. In the GTK
// backend's web view a web-process extension reads it natively and hands each
// message over (window.__orvaneNativeStream); elsewhere a BYOB reader reads it
// straight into each message's buffer. The WebSocket keeps commands, answers
// and events, and channel data until the stream is open (or when it cannot
// be). Messages of both paths reach their handlers in the order the native
// side queued them. Each handled message grants its channel credit for one
// more, so a slow page holds the sender back. "#...&channels=ws" keeps
// channel data on the WebSocket; "&channels=stream" reads the stream with the
// BYOB reader even where the extension is present.
(() => {
  'use strict';
  if (window.__ORVANE__) return;

  const fragment = new URLSearchParams(location.hash.slice(1));
  const key = fragment.get('k') || '';
  const channelPath = fragment.get('channels');
  const useStream = channelPath !== 'ws';
  const socket = new WebSocket('ws://' + location.host + '/__orvane__/ipc', ['orvane', 'k.' + key]);
  socket.binaryType = 'arraybuffer';

  const GONE = 'the connection to the native side is closed';
  const DRAG_DROP = 'orvane://drag-drop';
  const encoder = new TextEncoder();
  const backlog = [];            // messages sent before the socket opened
  const calls = new Map();       // call id -> {resolve, reject}
  const subscribing = new Map(); // listen id -> {resolve, reject}
  const handlers = new Map();    // event -> Set of handlers
  const ready = new Map();       // event -> promise of its subscription
  const channels = new Map();    // channel id -> Channel
  let nextId = 1;
  let nextChannel = 1;
  let closed = false;
  let streamAsked = false;
  // Order across the two paths: frames handled so far, and frames that
  // arrived ahead of what the native side queued before them.
  let textsDone = 0;
  let messagesDone = 0;        // channel messages, both paths
  let socketMessagesDone = 0;  // channel messages that came over the WebSocket
  const heldTexts = [];    // {m} with m.b > messagesDone
  const heldMessages = []; // stream messages {id, texts, wsBefore, bytes} not ready yet

  function post(message) {
    if (closed) throw new Error(GONE);
    if (socket.readyState === WebSocket.OPEN) socket.send(message);
    else backlog.push(message);
  }

  socket.addEventListener('open', () => {
    for (const m of backlog.splice(0)) socket.send(m);
  });

  socket.addEventListener('close', () => {
    closed = true;
    backlog.length = 0;
    for (const c of calls.values()) c.reject(GONE);
    for (const s of subscribing.values()) s.reject(GONE);
    calls.clear();
    subscribing.clear();
  });

  // Credit goes on the native reader's own connection when there is one
  // (it skips the engine's WebSocket), else on the WebSocket.
  let nativeCredit = null;
  function grant(id) {
    if (nativeCredit && nativeCredit(id, 1)) return;
    try { post(JSON.stringify({ t: 'credit', channel: id, n: 1 })); } catch (_) { /* the page is leaving */ }
  }

  // Hands one channel message to its handler; its credit goes back once the
  // handler (or the promise it returns) is done.
  function deliver(id, bytes) {
    messagesDone++;
    const channel = channels.get(id);
    if (!channel || typeof channel.onmessage !== 'function') return grant(id);
    let result;
    try { result = channel.onmessage(bytes); } catch (err) { setTimeout(() => { throw err; }); }
    if (result && typeof result.then === 'function') result.then(() => grant(id), () => grant(id));
    else grant(id);
  }

  function handleText(m) {
    textsDone++;
    if (!m) return;
    if (m.t === 'answer') {
      const c = calls.get(m.id);
      if (!c) return;
      calls.delete(m.id);
      if (m.ok) c.resolve(m.value);
      else c.reject(typeof m.error === 'string' ? m.error : JSON.stringify(m.error));
    } else if (m.t === 'event') {
      const set = handlers.get(m.event);
      if (set) for (const h of [...set]) {
        try { h(m.payload); } catch (err) { setTimeout(() => { throw err; }); }
      }
    } else if (m.t === 'listening') {
      const s = subscribing.get(m.id);
      if (!s) return;
      subscribing.delete(m.id);
      if (m.error) s.reject(m.error); else s.resolve();
    } else if (m.t === 'stream') {
      readStream(m.ticket);
    }
  }

  function textReady(m) { return !(m && typeof m.b === 'number' && m.b > messagesDone); }
  function messageReady(h) { return h.texts <= textsDone && h.wsBefore <= socketMessagesDone; }

  function drain() {
    for (let progress = true; progress;) {
      progress = false;
      while (heldTexts.length && textReady(heldTexts[0])) { handleText(heldTexts.shift()); progress = true; }
      while (heldMessages.length && messageReady(heldMessages[0])) {
        const h = heldMessages.shift();
        deliver(h.id, h.bytes);
        progress = true;
      }
    }
  }

  socket.addEventListener('message', (e) => {
    if (typeof e.data !== 'string') {
      const id = new DataView(e.data, 0, 4).getUint32(0, true);
      socketMessagesDone++;
      deliver(id, new Uint8Array(e.data, 4));
      drain();
      return;
    }
    let m = null;
    try { m = JSON.parse(e.data); } catch (_) { /* counted all the same */ }
    if (heldTexts.length || !textReady(m)) { heldTexts.push(m); return; }
    handleText(m);
    drain();
  });

  // A message of the data stream, after `texts` text frames and `wsBefore`
  // channel messages of the WebSocket.
  function streamMessage(id, texts, wsBefore, bytes) {
    const h = { id, texts, wsBefore, bytes };
    if (heldMessages.length || !messageReady(h)) { heldMessages.push(h); return; }
    deliver(id, bytes);
    drain();
  }

  // A function that fills a whole ArrayBuffer from the body (null at its
  // end): a BYOB reader reads into the buffer in place; without one, chunks
  // are copied.
  function byteReader(body) {
    try {
      const reader = body.getReader({ mode: 'byob' });
      return async (buffer) => {
        const size = buffer.byteLength;
        let offset = 0;
        while (offset < size) {
          const { value, done } = await reader.read(new Uint8Array(buffer, offset, size - offset));
          if (done || !value) return null;
          buffer = value.buffer;
          offset += value.byteLength;
        }
        return buffer;
      };
    } catch (_) { /* no byte stream here */ }
    const reader = body.getReader();
    let chunk = new Uint8Array(0);
    let at = 0;
    return async (buffer) => {
      const out = new Uint8Array(buffer);
      for (let offset = 0; offset < out.length;) {
        if (at === chunk.length) {
          const { value, done } = await reader.read();
          if (done || !value) return null;
          chunk = value;
          at = 0;
          continue;
        }
        const n = Math.min(out.length - offset, chunk.length - at);
        out.set(chunk.subarray(at, at + n), offset);
        offset += n;
        at += n;
      }
      return buffer;
    };
  }

  function readStream(ticket) {
    // The extension refuses at once what it cannot open (the ticket is then
    // still unused); what the bridge refuses leaves the data on the WebSocket.
    const nativeStream = channelPath === 'stream' ? null : window.__orvaneNativeStream;
    const credit = typeof nativeStream === 'function' && nativeStream(key, String(ticket), (bytes, id, texts, wsBefore) => {
      try { streamMessage(id, texts, wsBefore, bytes); } catch (_) { /* the page is leaving */ }
    });
    if (!credit) return readByteStream(ticket);
    if (typeof credit === 'function') nativeCredit = credit;
  }

  async function readByteStream(ticket) {
    let fill;
    try {
      const res = await fetch('/__orvane__/stream', {
        method: 'POST', cache: 'no-store', headers: { 'X-Orvane-Key': key, 'X-Orvane-Ticket': String(ticket) },
      });
      if (!res.ok || !res.body) return;
      fill = byteReader(res.body);
    } catch (_) { return; }
    try {
      for (;;) {
        const head = await fill(new ArrayBuffer(16));
        if (!head) return;
        const view = new DataView(head);
        const body = await fill(new ArrayBuffer(view.getUint32(0, true)));
        if (!body) return;
        streamMessage(view.getUint32(4, true), view.getUint32(8, true), view.getUint32(12, true), new Uint8Array(body));
      }
    } catch (_) { /* the page is leaving */ }
  }

  function askForStream() {
    if (streamAsked || !useStream) return;
    streamAsked = true;
    try { post(JSON.stringify({ t: 'stream', id: nextId++ })); } catch (_) { /* the page is leaving */ }
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let message;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const body = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        const name = encoder.encode(String(cmd));
        message = new Uint8Array(6 + name.length + body.length);
        const view = new DataView(message.buffer);
        view.setUint32(0, id, true);
        view.setUint16(4, name.length, true);
        message.set(name, 6);
        message.set(body, 6 + name.length);
      } else {
        message = JSON.stringify({ t: 'invoke', id, cmd: String(cmd), args: args === undefined ? {} : args });
      }
      calls.set(id, { resolve, reject });
      try { post(message); } catch (_) { calls.delete(id); reject(GONE); }
    });
  }

  function subscribe(event) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      subscribing.set(id, { resolve, reject });
      try { post(JSON.stringify({ t: 'listen', id, event })); } catch (_) { subscribing.delete(id); reject(GONE); }
    });
  }

  // Resolves with a function that stops listening, once the subscription is
  // in place on the native side.
  function listen(event, handler) {
    event = String(event);
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
      const p = subscribe(event);
      ready.set(event, p);
      p.catch(() => { if (handlers.get(event) === set && set.size === 0) handlers.delete(event); });
    }
    set.add(handler);
    const unlisten = () => {
      if (!set.delete(handler) || set.size > 0 || handlers.get(event) !== set) return;
      handlers.delete(event);
      ready.delete(event);
      try { post(JSON.stringify({ t: 'unlisten', event })); } catch (_) { /* the page is leaving */ }
    };
    return ready.get(event).then(() => unlisten, (err) => { set.delete(handler); throw err; });
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : null;
      channels.set(this.id, this);
      askForStream();
    }
    close() { channels.delete(this.id); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  // The native side starts the next windows' pages once this one has shown
  // its first frame, and shows a window again only once its page has drawn
  // itself: reported after the page's first frame (which comes before the
  // page's own scripts have run) and after each return to view. The second
  // animation frame begins once the first has been presented.
  function reportPainted() {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      try { post(JSON.stringify({ t: 'painted' })); } catch (_) { /* the page is leaving */ }
    }));
  }
  reportPainted();
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') reportPainted(); });

  // handler({type: 'enter'|'over'|'drop'|'leave', paths, position: {x, y}})
  function onDragDropEvent(handler) {
    return listen(DRAG_DROP, handler);
  }

  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke, listen, Channel, onDragDropEvent }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
