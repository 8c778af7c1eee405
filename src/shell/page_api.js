// The page API: window.__ORVANE__ connects the page to its native window over
// one WebSocket (the window's token comes in the URL fragment) and offers
// invoke, listen, Channel and onDragDropEvent.
(() => {
  'use strict';
  if (window.__ORVANE__) return;

  const key = new URLSearchParams(location.hash.slice(1)).get('k') || '';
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

  socket.addEventListener('message', (e) => {
    if (typeof e.data !== 'string') {
      const id = new DataView(e.data, 0, 4).getUint32(0, true);
      const channel = channels.get(id);
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(new Uint8Array(e.data, 4));
      return;
    }
    let m;
    try { m = JSON.parse(e.data); } catch (_) { return; }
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
    }
  });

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
    }
    close() { channels.delete(this.id); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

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
