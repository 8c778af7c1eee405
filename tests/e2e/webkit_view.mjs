// A private Xvfb and a WebKitGTK view on it (webkit_view.py) for the page
// tests that look at the real pages in the GTK backend's web view.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// A private X display; resolves with its name once it accepts connections.
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
  });
  return { display, stop: () => xvfb.kill('SIGTERM') };
}

// The WebKitGTK view (webkit_view.py) with its line protocol. `extension`:
// {dir, origin} loads the GTK backend's web-process extension from `dir`,
// for pages of `origin`.
export function startWebKit(url, display, width, height, extension = null) {
  const env = { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  if (extension) Object.assign(env, { ORVANE_WEB_EXTENSIONS: extension.dir, ORVANE_WEB_EXTENSION_ORIGIN: extension.origin });
  const child = spawn('/usr/bin/python3', [new URL('./webkit_view.py', import.meta.url).pathname, url, String(width), String(height)],
    { env,
      stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    const w = waiting.shift();
    if (w) w(lines.shift());
  });
  const next = (ms = 20000) => new Promise((resolve, reject) => {
    if (lines.length) { resolve(lines.shift()); return; }
    const timer = setTimeout(() => reject(new Error('no answer from the WebKitGTK view')), ms);
    waiting.push((line) => { clearTimeout(timer); resolve(line); });
  });
  async function send(line, expect) {
    child.stdin.write(line + '\n');
    const answer = await next();
    if (!answer.startsWith(expect)) throw new Error(`${line}: ${answer}`);
    return answer.slice(expect.length).trim();
  }
  return {
    pid: child.pid,
    next,
    send,
    evaluate: async (js) => JSON.parse(await send('eval ' + js.replace(/\n/g, ' '), 'value')),
    stop() { child.stdin.end(); child.kill('SIGTERM'); },
  };
}
