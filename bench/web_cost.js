#!/usr/bin/env node
// What a running game costs the processor in the browser against the desktop
// build, side by side on the same virtual X server: Debian's Chromium in a
// real (headed) window with the page, then build/blixo in its window, each
// at the same size, each playing a game of two computer-steered riders.
// CPU as a share of one core over a few seconds, from /proc: every process
// of the browser (or the game) and the X server apart, and by thread. Then
// Chromium's own floor in the same window: a bare canvas of the picture's
// size standing still, an empty frame loop, a small change at every frame;
// the game and the last of these alternate, round after round.
//
//   node bench/web_cost.js --site DIR --blixo FILE [--seconds N] [--rounds N] [--variant QUERY]...
//
// Run by bench/web_cost.sh, which builds both and starts the X server.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

const TEST_DIR = path.join(__dirname, '..', 'tests', 'web');
const HZ = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function args() {
  const a = { seconds: 5, rounds: 3, variant: [] };
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; i += 2) {
    const k = v[i].replace(/^--/, '');
    if (k === 'variant') a.variant.push(v[i + 1]);
    else a[k] = v[i + 1];
  }
  if (!a.site || !a.blixo) throw new Error('usage: web_cost.js --site DIR --blixo FILE [--seconds N]');
  a.seconds = Number(a.seconds);
  a.rounds = Number(a.rounds);
  return a;
}

// utime + stime of a process, in clock ticks (0 once it is gone).
function ticks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

// Every process below pid (its children, theirs...), pid itself included.
function tree(pid) {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out = [pid];
  for (let i = 0; i < out.length; ++i) for (const [c, p] of parent) if (p === out[i]) out.push(c);
  return out;
}

function xServerPid() {
  const n = (process.env.DISPLAY || '').replace(/^:/, '').split('.')[0];
  return Number(fs.readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim());
}

// Share of one core used by the processes under root (and by the X server) over `seconds`.
// The clock ticks of every thread of these processes, by kind of process and
// thread name (a process's first thread is its main one).
function threadTicks(pids) {
  const out = new Map();
  for (const p of pids) {
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${p}/task`); } catch { continue; }
    const kind = kindOf(p);
    for (const t of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${p}/task/${t}/stat`, 'utf8');
        const name = Number(t) === p ? 'main' : stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const k = `${kind} ${name}`;
        out.set(`${k}\0${t}`, { k, v: Number(f[11]) + Number(f[12]) });
      } catch { /* gone */ }
    }
  }
  return out;
}

async function measure(root, seconds) {
  const pids = tree(root).filter((p) => p !== process.pid);
  const x = xServerPid();
  const sum = () => pids.reduce((s, p) => s + ticks(p), 0);
  const each0 = pids.map(ticks);
  const threads0 = threadTicks(pids);
  const c0 = sum();
  const x0 = ticks(x);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const c1 = sum();
  const x1 = ticks(x);
  const dt = (performance.now() - t0) / 1000;
  const kinds = {};
  pids.forEach((p, i) => { const k = kindOf(p); kinds[k] = (kinds[k] || 0) + Math.round((1000 * (ticks(p) - each0[i])) / HZ / dt) / 10; });
  const threads = {};
  for (const [id, t] of threadTicks(pids)) {
    const v = (100 * (t.v - (threads0.has(id) ? threads0.get(id).v : 0))) / HZ / dt;
    if (v > 0) threads[t.k] = (threads[t.k] || 0) + v;
  }
  return { cpu: (100 * (c1 - c0)) / HZ / dt, x: (100 * (x1 - x0)) / HZ / dt, kinds, threads, seconds: dt };
}

// The same, by kind of process (the browser's main process, its renderer, its GPU process...).
function kindOf(pid) {
  try {
    const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    const t = /--type=([a-z-]+)/.exec(cmd);
    return t ? t[1] : path.basename(cmd.split(/[\0 ]/)[0]);
  } catch {
    return 'gone';
  }
}

// A page with a running game of two computer-steered riders: the menu's
// cost (when asked), then the game's, and whether it still rode at the end.
async function gameRound(browser, url, variant, a, withMenu) {
  const page = await browser.newPage({ viewport: null });
  await page.goto(`${url}?seed=1${variant ? `&${variant}` : ''}`);
  await page.waitForFunction(() => document.getElementById('screen').width === 320, null, { timeout: 30000 });
  await sleep(4000);
  const key = async (k) => { await page.keyboard.down(k); await sleep(60); await page.keyboard.up(k); await sleep(60); };
  await key('Enter');  // title -> menu
  await sleep(800);
  const menu = withMenu ? await measure(chromiumPid(), a.seconds) : null;
  await key('KeyN');
  for (let p = 0; p < 2; ++p) {
    await sleep(200);
    await page.keyboard.down('ShiftLeft');
    for (const c of 'BLIXO') await key(`Key${c}`);
    await page.keyboard.up('ShiftLeft');
    await key('Enter');
  }
  await key('Enter');
  await sleep(500);
  await key('Space');  // the set-up
  await sleep(500);
  await key('Space');  // go
  await sleep(3000);  // past the compiler's tier-up of the hot code
  // The page counts its display frames, its other wake-ups and its canvas
  // updates (one only when the picture changed).
  const counts = () => page.evaluate(() => BlixoPage.counts());
  const c0 = await counts();
  const running = await measure(chromiumPid(), a.seconds);
  const c1 = await counts();
  const rate = (k) => (c1[k] - c0[k]) / running.seconds;
  running.page = { frames: rate('frames'), wakes: rate('wakes'), draws: rate('draws') };
  // Still riding at the end: the picture still changes (after a game the
  // screen stands still until a key).
  const picture = () => page.evaluate(() => {
    const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
    let h = 0;
    for (let i = 0; i < d.length; i += 4) h = (h * 31 + d[i] + d[i + 1]) | 0;
    return h;
  });
  const p1 = await picture();
  await sleep(300);
  const still = p1 !== await picture();
  const size = await page.evaluate(() => {
    const b = document.getElementById('screen').getBoundingClientRect();
    return `${Math.round(b.width * devicePixelRatio)} x ${Math.round(b.height * devicePixelRatio)}`;
  });
  const css = await page.evaluate(() => {
    const b = document.getElementById('screen').getBoundingClientRect();
    return { w: b.width, h: b.height };
  });
  running.css = css;
  await page.close();
  return { menu, running, still, size, css };
}

// Chromium's floor in the same window: a bare canvas of the picture's size on
// the page, nothing else; loop(draw) runs an empty frame loop, or one that
// changes a 4 x 4 square of the canvas at every display frame.
async function barePage(browser, css) {
  const bare = await browser.newPage({ viewport: null });
  await bare.setContent(`<!doctype html><body style="margin:0;background:#000">
    <canvas id="c" width="320" height="200" style="width:${css.w}px;height:${css.h}px;image-rendering:pixelated"></canvas>
    <script>
      const g = document.getElementById('c').getContext('2d', { alpha: false });
      const dot = g.createImageData(4, 4);
      dot.data.fill(255);
      let n = 0;
      window.loop = (draw) => { const f = () => { if (draw) g.putImageData(dot, ++n % 316, (n / 316 | 0) % 196); requestAnimationFrame(f); }; requestAnimationFrame(f); };
    </script></body>`);
  return bare;
}

async function browserCost(a, variant) {
  const { chromium } = require(path.join(TEST_DIR, 'node_modules', 'playwright-core'));
  const { serve } = require(path.join(__dirname, '..', 'src', 'backends', 'web', 'serve.js'));
  const { server, url } = await serve(a.site);
  // The launcher's own process (Playwright's driver) is not the browser: count from the browser down.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--window-size=1300,900', '--window-position=0,0'],
  });
  try {
    // The game and the floor it stands on, one after the other, ROUNDS
    // times: the floor moves by points within a run on a shared machine,
    // and a game measured minutes apart from it would be compared with
    // another machine's load.
    const rounds = [];
    let menu = null;
    let still = true;
    let size = '';
    let bare = null;
    for (let round = 0; round < a.rounds; ++round) {
      const game = await gameRound(browser, url, variant, a, round === 0);
      if (round === 0) menu = game.menu;
      still = still && game.still;
      size = game.size;
      if (bare) await bare.close();
      bare = await barePage(browser, game.css);
      await bare.evaluate(() => window.loop(true));
      await sleep(1000);
      rounds.push({ game: game.running, canvas: await measure(chromiumPid(), a.seconds) });
      if (round < a.rounds - 1) { await bare.close(); bare = null; }
    }
    // Chromium's own floor, once: a bare canvas standing still, an empty frame loop.
    await bare.close();
    bare = await barePage(browser, rounds[0].game.css);
    await sleep(3000);
    const floor = { still: await measure(chromiumPid(), a.seconds) };
    await bare.evaluate(() => window.loop(false));
    await sleep(1000);
    floor.frames = await measure(chromiumPid(), a.seconds);
    await bare.close();
    // The round in the middle (of the game above its floor) stands for them.
    const both = (m) => m.cpu + m.x;
    const order = rounds.map((r, i) => [both(r.game) - both(r.canvas), i]).sort((u, v) => u[0] - v[0]);
    const mid = rounds[order[Math.floor(order.length / 2)][1]];
    floor.canvas = mid.canvas;
    return { menu, running: mid.game, still, size, floor, rounds };
  } finally {
    await browser.close();
    server.close();
  }
}

// The browser's main process: the chromium child of this node process (or of Playwright's driver).
function chromiumPid() {
  for (const p of tree(process.pid)) {
    if (p === process.pid) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0');
      if (/chromium/.test(cmd[0]) && !cmd.some((c) => c.startsWith('--type='))) return p;
    } catch { /* gone */ }
  }
  throw new Error('no browser process');
}

function xdo(...v) { return execFileSync('xdotool', v, { encoding: 'utf8' }).trim(); }

async function desktopCost(a) {
  const game = spawn(a.blixo, ['--seed=1', '--mute', '--scale=3'], { stdio: 'ignore' });
  try {
    let win = '';
    for (let i = 0; i < 300 && !win; ++i) {
      try { win = xdo('search', '--pid', String(game.pid), '--name', '^BLIXO$').split('\n')[0]; } catch { await sleep(100); }
    }
    if (!win) throw new Error('no window of blixo');
    // The desktop first asks a hidden window what GL draws: take the window that stays.
    await sleep(2000);
    win = xdo('search', '--pid', String(game.pid), '--name', '^BLIXO$').split('\n').pop();
    xdo('windowmove', win, '0', '0');
    const key = async (k) => { xdo('keydown', '--window', win, k); await sleep(60); xdo('keyup', '--window', win, k); await sleep(60); };
    await sleep(7000);
    await key('Return');
    await sleep(800);
    const menu = await measure(game.pid, a.seconds);
    await key('n');
    for (let p = 0; p < 2; ++p) {
      await sleep(200);
      for (const c of 'BLIXO') await key(c);
      await key('Return');
    }
    await key('Return');
    await sleep(500);
    await key('space');
    await sleep(500);
    await key('space');
    await sleep(3000);
    const running = await measure(game.pid, a.seconds);
    // Still riding at the end: the window's picture still changes.
    const picture = () => crypto.createHash('sha1').update(execFileSync('xwd', ['-id', win, '-silent'], { maxBuffer: 64 << 20 })).digest('hex');
    const p1 = picture();
    await sleep(300);
    const still = game.exitCode === null && p1 !== picture();
    const geo = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', win));
    return { menu, running, still, size: geo ? `${geo[1]} x ${geo[2]}` : '?' };
  } finally {
    game.kill();
  }
}

async function main() {
  const a = args();
  const out = { desktop: await desktopCost(a) };
  if (!out.desktop.still) throw new Error('the desktop game ended before its measurement did');
  // --variant QUERY: the page again with more of its address (to compare changes).
  for (const v of a.variant.length ? a.variant : ['']) {
    const r = await browserCost(a, v);
    if (!r.still) throw new Error('the browser game ended before its measurement did');
    // Riding for the whole measurement: a new picture at (nearly) every frame.
    const p = r.running.page;
    if (p.frames < 50 || p.draws < 0.9 * p.frames) throw new Error(`the browser game did not ride for the whole measurement (${JSON.stringify(p)})`);
    out[`browser${v ? ` ${v}` : ''}`] = r;
  }
  console.log(JSON.stringify(out));
}

main().catch((e) => { console.error(e.stack || e.message); process.exit(1); });
