// Starts headless programs in fresh folders (a copy of orvane-headless, or
// orvane-pagehost with its scripted double) and Debian's chromium with the
// flags of our browser tests. ORVANE_PROGRAM_LAUNCHER, when set, runs the
// programs through it (wine for the Windows build's .exe files; Wine's
// sockets are the host's, so chromium reaches them on 127.0.0.1 all the same).
import { spawn } from 'node:child_process';
import {
  closeSync, copyFileSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

// Starts `program` with `args`, through the launcher when there is one.
// `child.ended` resolves with { code } once it has ended and what it wrote
// before has been read; then its output pipe is closed on our side.
//
// Under Wine, every process Wine starts keeps its starter's Unix standard
// error (fd 2), and the ones it starts for itself (the desktop process when
// a program first touches a window station, services) outlive the program
// while any other Wine program runs. So the program's standard error goes to
// a file (`errFile`, passed on once it has ended): on a pipe or on ours they
// would keep this test's runner, and ctest, waiting for the end of our output
// long after the tests have ended.
function launch(program, args, options, errFile) {
  const launcher = process.env.ORVANE_PROGRAM_LAUNCHER;
  let child;
  if (launcher) {
    const err = openSync(errFile, 'w');
    try {
      child = spawn(launcher, [program, ...args], { ...options, stdio: [options.stdio[0], options.stdio[1], err] });
    } finally {
      closeSync(err);
    }
  } else {
    child = spawn(program, args, options);
  }
  child.ended = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      // The output written before the exit is read in the same turn of the
      // event loop as the exit; the check phase comes after that.
      setImmediate(() => {
        child.stdout?.destroy();
        if (launcher) {
          try {
            process.stderr.write(readFileSync(errFile, 'utf8'));
          } catch {}  // its folder is gone already
          rmSync(errFile, { force: true });
        }
        resolve({ code: code ?? signal });
      });
    });
  });
  return child;
}

// A program under Wine takes longer to start than a native one.
const START_DEADLINE_MS = process.env.ORVANE_PROGRAM_LAUNCHER ? 60000 : 20000;

// A fresh folder for one run of a program, with its data folder ("data",
// which the program uses when it sits beside it) holding `dataFiles`
// (relative path -> text or bytes).
function makeRunDir(dataFiles = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
  const dataDir = join(dir, 'data');
  mkdirSync(dataDir);
  for (const [name, content] of Object.entries(dataFiles)) {
    const path = join(dataDir, name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
  }
  return { dir, dataDir, readData: (name, encoding = 'utf8') => readFileSync(join(dataDir, name), encoding) };
}

// Resolves once the child has printed a "page <label> <url>" line for every
// label; other lines go to `onLine`.
function waitForPages(child, labels, what, onLine = () => {}) {
  const pages = {};
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no page lines from ' + what)), START_DEADLINE_MS);
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(what + ' exited with ' + code)); });
    lines.on('line', (line) => {
      const m = /^page (\S+) (\S+)$/.exec(line);
      if (!m) return onLine(line);
      pages[m[1]] = m[2];
      if (labels.every((l) => pages[l])) { clearTimeout(timer); resolve(pages); }
    });
  });
}

// Resolves with { code } once the child has ended; rejects past the deadline.
function exitOf(child, what, timeoutMs) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what + ' did not end in ' + timeoutMs + ' ms')), timeoutMs);
  });
  return Promise.race([child.ended, late]).finally(() => clearTimeout(timer));
}

// A process that outlives SIGTERM this long is killed.
const KILL_AFTER_MS = 10000;

// Ends the child (by closing its input first when `closeStdin`) and resolves
// once it has ended and been reaped.
async function endChild(child, closeStdin) {
  if (child.exitCode === null && child.signalCode === null) {
    const steps = closeStdin ? [[5000, 'SIGTERM'], [KILL_AFTER_MS, 'SIGKILL']] : [[KILL_AFTER_MS, 'SIGKILL']];
    if (closeStdin) child.stdin.end();
    else child.kill('SIGTERM');
    let timer;
    const escalate = (i) => {
      if (i < steps.length) timer = setTimeout(() => { child.kill(steps[i][1]); escalate(i + 1); }, steps[i][0]);
    };
    escalate(0);
    try {
      await child.ended;
    } finally {
      clearTimeout(timer);
    }
  }
  await child.ended;
}

// What `starting` resolves with; a child that did not start is ended first.
async function startedOrEnded(child, starting) {
  try {
    return await starting;
  } catch (e) {
    await endChild(child, false);
    throw e;
  }
}

// Runs the program (copied into a temporary folder, as it keeps its data
// beside itself) and resolves once it has printed a page line for every
// label in `labels`. `dataFiles` are placed in its data folder first,
// `besides` (paths) are copied beside it.
export async function startHeadless(program, labels = ['phone'], { dataFiles, besides = [] } = {}) {
  const run = makeRunDir(dataFiles);
  const copy = join(run.dir, basename(program));
  copyFileSync(program, copy);
  for (const file of besides) copyFileSync(file, join(run.dir, basename(file)));
  const child = launch(copy, [], { cwd: run.dir, stdio: ['ignore', 'pipe', 'inherit'] }, join(run.dir, 'stderr-1.txt'));
  let pages;
  try {
    pages = await startedOrEnded(child, waitForPages(child, labels, program));
  } catch (e) {
    // A program that never started takes its folder with it.
    rmSync(run.dir, { recursive: true, force: true });
    throw e;
  }
  const others = [];  // second starts
  return {
    pages,
    pid: child.pid,
    dataDir: run.dataDir,
    readData: run.readData,
    // Resolves with the exit code once the process has ended.
    exited(timeoutMs = START_DEADLINE_MS) { return exitOf(child, program, timeoutMs).then((r) => r.code); },
    // Starts the same copy once more in the same folder (a second start of
    // the program) and resolves with its exit code and what it printed.
    startAgain(timeoutMs = START_DEADLINE_MS) {
      const again = launch(copy, [], { cwd: run.dir, stdio: ['ignore', 'pipe', 'inherit'] }, join(run.dir, 'stderr-2.txt'));
      others.push(again);
      let output = '';
      again.stdout.on('data', (d) => { output += d; });
      return exitOf(again, program, timeoutMs).then(({ code }) => ({ code, output }));
    },
    async stop() {
      await Promise.all([child, ...others].map((c) => endChild(c, false)));
      rmSync(run.dir, { recursive: true, force: true });
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function poll(what, timeoutMs, probe) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

// Runs orvane-pagehost (tests/pagehost/README.md): the program's windows and
// pages with every command answered by a double that the test scripts.
export async function startPageHost({ labels = ['phone', 'settings'], dataFiles, fixture = false,
  program = process.env.ORVANE_PAGEHOST } = {}) {
  if (!program) throw new Error('ORVANE_PAGEHOST names orvane-pagehost');
  const run = makeRunDir(dataFiles);
  const child = launch(program, fixture ? ['--fixture'] : [], { cwd: run.dir, stdio: ['pipe', 'pipe', 'inherit'] },
    join(run.dir, 'stderr.txt'));
  child.stdin.on('error', () => {});  // a host that died is reported by its requests
  const pending = new Map();
  let nextId = 1;
  child.once('exit', (code, signal) => {
    for (const p of pending.values()) p.reject(new Error(`orvane-pagehost ended (${code ?? signal})`));
    pending.clear();
  });
  const pages = await startedOrEnded(child, waitForPages(child, labels, program, (line) => {
    let reply;
    try { reply = JSON.parse(line); } catch { return; }
    const p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if (reply.ok) p.resolve(reply.value);
    else p.reject(new Error(reply.error));
  }));

  function request(op, fields = {}) {
    return new Promise((resolve, reject) => {
      if (child.exitCode !== null || child.signalCode !== null) return reject(new Error('orvane-pagehost has ended'));
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(JSON.stringify({ id, op, ...fields }) + '\n');
    });
  }

  let nextFile = 1;
  const host = {
    pages,
    dataDir: run.dataDir,
    readData: run.readData,
    // answer: { result } or { error }; options: { times, delayMs }.
    answer(command, answer, { times, delayMs } = {}) {
      return request('answer', { command, result: answer?.result ?? null, error: answer?.error ?? null,
        times: times ?? null, delayMs: delayMs ?? 0 });
    },
    emit(event, payload = null, label = null) { return request('emit', { event, payload, label }); },
    listeners(event, label = null) { return request('listeners', { event, label }); },
    waitForListener(label, event, timeoutMs = 5000) {
      return poll(`a listener of ${event} in ${label}`, timeoutMs,
        async () => ((await host.listeners(event, label)) > 0 ? true : undefined));
    },
    channelSendFile({ command, arg }, file) { return request('channel_send', { command, arg, file }); },
    async channelSend(target, bytes) {
      const file = join(run.dir, `message-${nextFile++}.bin`);
      writeFileSync(file, bytes);
      try { return await host.channelSendFile(target, file); } finally { rmSync(file, { force: true }); }
    },
    drop(label, paths, position = { x: 0, y: 0 }) { return request('drop', { label, paths, position }); },
    calls(command = null) { return request('calls', { command }); },
    waitForCalls(command, count = 1, timeoutMs = 15000) {
      return poll(`${count} call(s) of ${command ?? 'any command'}`, timeoutMs, async () => {
        const calls = await host.calls(command);
        return calls.length >= count ? calls : undefined;
      });
    },
    windowOps(label) { return request('window_ops', { label }); },
    windowState(label) { return request('window_state', { label }); },
    async stop() {
      await endChild(child, true);
      rmSync(run.dir, { recursive: true, force: true });
    },
  };
  return host;
}

export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'orvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    context,
    profile,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
