// Resident memory of process trees from /proc, for the tests that hold
// memory flat.
import { readdirSync, readFileSync } from 'node:fs';

function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      out.push({ pid: Number(name), ppid, cmdline });
    } catch { /* ended meanwhile */ }
  }
  return out;
}

function rssKb(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}

// The pids of the roots and of all their descendants; roots given by pid or
// by a text their command line holds (Chromium's profile folder).
export function processTree({ pids = [], cmdlineHas = [] }) {
  const all = processes();
  const found = new Set(pids);
  for (const p of all) if (cmdlineHas.some((t) => p.cmdline.includes(t))) found.add(p.pid);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) if (found.has(p.ppid) && !found.has(p.pid)) { found.add(p.pid); grew = true; }
  }
  return [...found];
}

// Megabytes resident in the tree now (its members looked up each time, as
// web engines start processes on the way).
export function treeRssMb(roots) {
  return processTree(roots).reduce((sum, pid) => sum + rssKb(pid), 0) / 1024;
}
