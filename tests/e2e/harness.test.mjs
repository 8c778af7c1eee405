// The harness itself: a program started through a launcher that, as Wine
// does, leaves a process of its own holding the program's output and error.
// The test script must still end by itself once its program has ended, with
// the program's error text passed on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// How long the script may take after its program has ended; far beyond what
// it needs, so only a script kept waiting reaches it.
const END_DEADLINE_MS = 60000;

function fifo(path) {
  const made = spawnSync('mkfifo', [path]);
  assert.equal(made.status, 0, String(made.stderr));
  return path;
}

// Lets the lingering process go (it reads one line from its FIFO); false when
// nothing reads there.
function release(path) {
  let fd;
  try {
    fd = openSync(path, constants.O_WRONLY | constants.O_NONBLOCK);
  } catch (e) {
    if (e.code === 'ENXIO') return false;
    throw e;
  }
  writeFileSync(fd, 'go\n');
  closeSync(fd);
  return true;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

test('a script whose program left a process holding its output ends when the program ends', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'orvane-harness-'));
  const lingering = fifo(join(dir, 'lingering'));
  const quit = fifo(join(dir, 'quit'));
  let child;
  try {
    // The launcher leaves a process with the program's standard output and
    // error, as Wine's desktop process and services keep them.
    const launcher = join(dir, 'launcher.sh');
    writeFileSync(launcher, `#!/bin/sh
sh -c 'read line < "$0"' '${lingering}' &
echo $! > '${join(dir, 'lingering.pid')}'
exec "$@"
`, { mode: 0o755 });
    const program = join(dir, 'program.sh');
    writeFileSync(program, `#!/bin/sh
echo 'page phone http://127.0.0.1:9/phone.html'
read line < '${quit}'
echo 'the program says goodbye' >&2
exit 3
`, { mode: 0o755 });
    const script = join(dir, 'script.mjs');
    writeFileSync(script, `
import { writeFileSync } from 'node:fs';
import { startHeadless } from ${JSON.stringify(new URL('./harness.mjs', import.meta.url).href)};
const host = await startHeadless(${JSON.stringify(program)});
writeFileSync(${JSON.stringify(quit)}, 'quit\\n');
console.log('ended with ' + await host.exited());
await host.stop();
`);

    child = spawn(process.execPath, [script], {
      env: { ...process.env, ORVANE_PROGRAM_LAUNCHER: launcher },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    let timer;
    const closed = await Promise.race([
      new Promise((resolve) => child.once('close', (code) => resolve({ code }))),
      new Promise((resolve) => { timer = setTimeout(() => resolve(null), END_DEADLINE_MS); }),
    ]);
    clearTimeout(timer);
    const pid = Number(readFileSync(join(dir, 'lingering.pid'), 'utf8'));
    assert.ok(closed, `the script still runs ${END_DEADLINE_MS} ms on: ${out}${err}`);
    assert.ok(alive(pid), 'the lingering process ended early, so this tells nothing');
    assert.equal(closed.code, 0, err);
    assert.match(out, /^ended with 3$/m);
    assert.match(err, /the program says goodbye/);
  } finally {
    child?.kill('SIGKILL');
    release(lingering);
    release(quit);
    rmSync(dir, { recursive: true, force: true });
  }
});
