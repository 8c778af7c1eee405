// Starts a copy of a headless program in a fresh folder and Debian's chromium
// with the flags of our browser tests.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

// Runs the program (copied into a temporary folder, as it keeps its data
// beside itself) and resolves once it has printed a page line for every
// label in `labels`.
export async function startHeadless(program, labels = ['phone']) {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
  const copy = join(dir, basename(program));
  copyFileSync(program, copy);
  const child = spawn(copy, [], { cwd: dir, stdio: ['ignore', 'pipe', 'inherit'] });
  const pages = {};
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no page lines from ' + program)), 20000);
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error('program exited with ' + code)); });
    lines.on('line', (line) => {
      const m = /^page (\S+) (\S+)$/.exec(line);
      if (m) pages[m[1]] = m[2];
      if (labels.every((l) => pages[l])) { clearTimeout(timer); resolve(); }
    });
  });
  return {
    pages,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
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
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
