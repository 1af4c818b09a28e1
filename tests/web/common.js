// What the browser tests share: their arguments, running a program, finding
// Chromium and Playwright, and reading the canvas in the palette's digits.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const PALETTE = { 0x000000: '0', 0x55ffff: '1', 0xff55ff: '2', 0xffffff: '3' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --source DIR --native BUILD --work DIR [--web-build DIR]: the web build is
// the native build's own where it made the site (CTest passes it), else
// WORK/build-web.
function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || argv[i + 1] === undefined) throw new Error(`bad argument ${argv[i]}`);
    out[argv[i].slice(2)] = path.resolve(argv[i + 1]);
  }
  for (const k of ['source', 'native', 'work']) if (!out[k]) throw new Error(`missing --${k}`);
  out.webBuild = out['web-build'] || path.join(out.work, 'build-web');
  return out;
}

// The web build's site folder, which holds the page and nothing else.
function siteOf(a) {
  const site = path.join(a.webBuild, 'site');
  if (!fs.existsSync(site)) throw new Error(`no web build in ${site} (CTest's web_build makes it)`);
  const files = fs.readdirSync(site).sort().join(' ');
  if (files !== 'blixo.js blixo.wasm index.html') throw new Error(`the site folder holds ${files}`);
  return site;
}

function buildWeb(a) {
  console.log(`# building the web version in ${a.webBuild}`);
  run('sh', [path.join(a.source, 'tools', 'web-build.sh'), a.native, a.webBuild, '2'], { timeout: 240000 });
  return siteOf(a);
}

// The site, built first only where there is none: under CTest the web_build
// fixture has made it, and another test may be playing it at this moment.
function siteOrBuild(a) {
  return fs.existsSync(path.join(a.webBuild, 'site', 'index.html')) ? siteOf(a) : buildWeb(a);
}

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, timeout: 180000, ...opts });
  if (r.error) throw new Error(`${cmd}: ${r.error.message}`);
  if (r.status !== 0) {
    process.stdout.write(r.stdout || '');
    process.stderr.write(r.stderr || '');
    throw new Error(`${cmd} ${args.join(' ')}: exit code ${r.status}`);
  }
  return r;
}

function which(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch { /* not here */ }
  }
  return null;
}

function findChromium() {
  if (fs.existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  const found = which('chromium') || which('chromium-browser');
  if (!found) throw new Error('no Chromium (install the Debian package chromium)');
  return found;
}

// The driver's packages as the lock file beside the tests pins them (never a
// browser of their own), installed anew when one is missing or of another
// version: a folder left from an older pin would otherwise stay in use.
function ensurePlaywright() {
  const want = JSON.parse(fs.readFileSync(path.join(__dirname, 'package.json'), 'utf8')).dependencies;
  const installed = (name) => {
    try {
      return JSON.parse(fs.readFileSync(path.join(__dirname, 'node_modules', name, 'package.json'), 'utf8')).version;
    } catch {
      return null;
    }
  };
  const stale = Object.keys(want).filter((name) => installed(name) !== want[name]);
  if (stale.length === 0) return;
  console.log(`# npm ci (${stale.map((name) => `${name} ${want[name]}`).join(', ')})`);
  run('npm', ['ci', '--no-audit', '--no-fund'], { cwd: __dirname });
}

// What every headless browser of the tests starts with: no GPU, no first
// run, nothing fetched in the background.
const BROWSER_ARGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// Debian's Chromium, headless, driven by the pinned driver.
function launchChromium(more = []) {
  ensurePlaywright();
  const { chromium } = require(path.join(__dirname, 'node_modules', 'playwright-core'));
  return chromium.launch({ executablePath: findChromium(), args: [...BROWSER_ARGS, ...more] });
}

// A test's checks: each that holds is said on a line (`timed`: with the
// seconds since the test began), and the first that fails throws.
function checks({ timed = false } = {}) {
  const t0 = Date.now();
  const c = { passed: 0 };
  c.ok = (cond, what) => {
    if (!cond) throw new Error(`FAILED: ${what}`);
    ++c.passed;
    console.log(`ok - ${what}${timed ? ` [${((Date.now() - t0) / 1000).toFixed(1)} s]` : ''}`);
  };
  return c;
}

// Runs a test's main within `budget` ms and says how it went: "N passed,
// 0 failed", or what failed, "N passed, 1 failed" and exit status 1. Past
// the budget it fails at once (Playwright closes its browser on exit).
function runTest(c, budget, main) {
  const watchdog = setTimeout(() => {
    console.error(`FAILED: the test ran longer than ${budget / 1000} s`);
    process.exit(1);
  }, budget);
  main().then(() => {
    clearTimeout(watchdog);
    console.log(`${c.passed} passed, 0 failed`);
  }, (e) => {
    console.error(e.message);
    console.log(`${c.passed} passed, 1 failed`);
    process.exit(1);
  });
}

// A graphics dump as one string of 64000 digits.
function digits(dump) {
  const s = dump.replace(/\n/g, '');
  if (s.length !== 320 * 200) throw new Error('not a graphics dump');
  return s;
}

// The canvas in palette digits ('x' for any other colour).
async function readScreen(page) {
  const r = await page.evaluate((palette) => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const out = new Array(c.width * c.height);
    for (let i = 0, j = 0; j < out.length; i += 4, ++j) {
      out[j] = palette[(d[i] << 16) | (d[i + 1] << 8) | d[i + 2]] || 'x';
    }
    return { w: c.width, h: c.height, px: out.join(''), t: performance.now() };
  }, PALETTE);
  r.at = (x, y) => r.px[y * r.w + x];
  return r;
}

// '' when the canvas shows the graphics dump `want` (digits), else how not.
function graphicsDiff(screen, want) {
  if (screen.w !== 320 || screen.h !== 200) return `canvas is ${screen.w} x ${screen.h}`;
  let n = 0;
  let first = -1;
  for (let i = 0; i < want.length; ++i) {
    if (screen.px[i] !== want[i]) {
      if (first < 0) first = i;
      ++n;
    }
  }
  if (n === 0) return '';
  return `${n} pixels differ, the first at (${first % 320}, ${Math.floor(first / 320)}): ` +
    `canvas ${screen.px[first]}, expected ${want[first]}`;
}

// A failed screen kept for a look: the page's picture and the digits.
async function keep(page, work, name, screen) {
  await page.screenshot({ path: path.join(work, `failed-${name}.png`) }).catch(() => {});
  if (screen) fs.writeFileSync(path.join(work, `failed-${name}.txt`), screen.px);
}

// The canvas read until cond holds of it, the last time at the deadline;
// null if it never did.
async function waitFor(page, cond, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    const s = await readScreen(page);
    if (cond(s)) return s;
    if (Date.now() > end) return null;
    await sleep(100);
  }
}

// An empty folder of a test's own, whatever an earlier run left there.
function fresh(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A key held for a moment, as a person presses it.
async function press(page, key, hold = 80) {
  await page.keyboard.down(key);
  await sleep(hold);
  await page.keyboard.up(key);
  await sleep(60);
}

// Headed Chromium, driven through its own DevTools protocol (a page that
// Playwright attaches to is never hidden), and keys typed by xdotool.
function xdotool(...args) {
  const r = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

// One page's DevTools connection: send(method, params), events by name.
async function devtools(wsUrl) {
  // The ws package: Node 18, Debian 12's, has no WebSocket of its own.
  const WebSocket = require(path.join(__dirname, 'node_modules', 'ws'));
  const sock = new WebSocket(wsUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { sock.onopen = resolve; sock.onerror = () => reject(new Error('no DevTools connection')); });
  let id = 0;
  const pending = new Map();
  const handlers = {};
  let closed = false;
  sock.onclose = () => { closed = true; for (const p of pending.values()) p.reject(new Error('DevTools connection closed')); };
  sock.onmessage = (m) => {
    const d = JSON.parse(m.data);
    if (d.id && pending.has(d.id)) {
      const p = pending.get(d.id);
      pending.delete(d.id);
      if (d.error) p.reject(new Error(d.error.message)); else p.resolve(d.result);
    } else if (d.method && handlers[d.method]) {
      handlers[d.method](d.params);
    }
  };
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const n = ++id;
    pending.set(n, { resolve, reject });
    sock.send(JSON.stringify({ id: n, method, params }));
  });
  return {
    send,
    on(name, f) { handlers[name] = f; },
    async value(expr) {
      const r = await send('Runtime.evaluate', { expression: expr, returnByValue: true, awaitPromise: true });
      if (r.exceptionDetails) throw new Error(`${expr}: ${r.exceptionDetails.text}`);
      return r.result.value;
    },
    closed: () => closed,
    close: () => sock.close(),
  };
}

// Ends a process and every process of its group: SIGTERM, then SIGKILL after
// 5 s, then waits until none of the group is left (at most 5 s more).
async function stopGroup(child) {
  const signal = (sig) => { try { process.kill(-child.pid, sig); return true; } catch { return false; } };
  const exited = new Promise((r) => { if (child.exitCode !== null || child.signalCode !== null) r(); else child.once('exit', r); });
  signal('SIGTERM');
  await Promise.race([exited, new Promise((r) => setTimeout(r, 5000).unref())]);
  for (let i = 0; i < 50 && signal(0); ++i) {
    if (i === 0) signal('SIGKILL');
    await sleep(100);
  }
}

module.exports = {
  PALETTE, sleep, parseArgs, siteOf, buildWeb, siteOrBuild, run, findChromium, ensurePlaywright, digits, readScreen, graphicsDiff, keep, press,
  waitFor, fresh, xdotool, devtools, stopGroup, BROWSER_ARGS, launchChromium, checks, runTest,
};
