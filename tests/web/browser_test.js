#!/usr/bin/env node
// The browser build, played in headless Chromium with real key presses.
// Every screen that stands still until a key must equal, pixel for pixel in
// palette colours, the headless backend's dump after the same keys; while the
// riders move, the trails are read from the canvas.
//
//   node browser_test.js --source DIR --native BUILD --work DIR
//
// BUILD is a native build (its blixo and its generated font tables); the web
// build goes to WORK/build-web. Everything started here is stopped here.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const SEED = 7;
const DELAY = 40;            // ms a game tick: ?delay= and the headless run's parameter
const BUDGET_MS = 270000;    // the whole test, below its CTest timeout
const TEST_DIR = __dirname;

const PALETTE = { 0x000000: '0', 0x55ffff: '1', 0xff55ff: '2', 0xffffff: '3' };
const CREDIT_ROW_TOP = 23 * 16;  // text row 24 in the 640 x 400 picture
const CREDIT_ROW_BOTTOM = 24 * 16;

// The keys of the run below, for the headless backend. The waits bring it to
// the same screens the browser is brought to; the browser's own times differ.
const REFERENCE_SCRIPT = `
# credit line, then the title
wait 4000
screenshot credit.png
dump credit.txt
wait 4500
dump title.txt
press Enter
wait 80
release Enter
wait 600
dump menu.txt
press Enter
wait 80
release Enter
wait 600
dump setup.txt
# game 1: nobody steers, both riders crash into the top of the frame
press Enter
wait 80
release Enter
wait 8000
dump end1.txt
press Enter
wait 80
release Enter
wait 600
dump winner1.txt
press Enter
wait 80
release Enter
wait 600
dump menu2.txt
# names: zed9, Qx (Shift, Backspace), and none for the third. Keys of one
# script moment are taken together: the waits keep them apart as in the browser.
press N
wait 80
release N
wait 200
type zed9
wait 200
press Enter
wait 80
release Enter
wait 200
press LShift
wait 50
press Q
wait 80
release Q
wait 50
release LShift
wait 100
type w
wait 100
press Backspace
wait 80
release Backspace
wait 100
type x
wait 100
press Enter
wait 80
release Enter
wait 200
press Enter
wait 80
release Enter
wait 600
dump menu3.txt
press Enter
wait 80
release Enter
wait 600
dump setup2.txt
# game 2: player 1 turns right, player 2 speeds up for a while and crashes first
press Enter
wait 80
release Enter
wait 500
press D
wait 150
release D
wait 300
press Up
press Tab
wait 80
release Tab
release Up
press Insert
wait 300
release Insert
wait 8000
press Enter
wait 80
release Enter
wait 600
dump winner2.txt
press Esc
wait 100
release Esc
wait 3000
`;

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || argv[i + 1] === undefined) throw new Error(`bad argument ${argv[i]}`);
    out[argv[i].slice(2)] = path.resolve(argv[i + 1]);
  }
  for (const k of ['source', 'native', 'work']) if (!out[k]) throw new Error(`missing --${k}`);
  return out;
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

function ensurePlaywright() {
  if (fs.existsSync(path.join(TEST_DIR, 'node_modules', 'playwright-core'))) return;
  console.log('# npm ci (playwright-core)');
  run('npm', ['ci', '--no-audit', '--no-fund'], { cwd: TEST_DIR });
}

function buildWeb(a) {
  const out = path.join(a.work, 'build-web');
  console.log('# building the web version');
  run('sh', [path.join(a.source, 'tools', 'web-build.sh'), a.native, out, '2'], { timeout: 240000 });
  const site = path.join(out, 'site');
  const files = fs.readdirSync(site).sort().join(' ');
  if (files !== 'blixo.js blixo.wasm index.html') throw new Error(`the site folder holds ${files}`);
  return site;
}

function reference(a) {
  const dir = path.join(a.work, 'reference');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'run.script'), REFERENCE_SCRIPT);
  run(path.join(a.native, 'blixo'), ['--headless=run.script', `--seed=${SEED}`, String(DELAY)], { cwd: dir, timeout: 60000 });
  const dumps = {};
  for (const f of fs.readdirSync(dir)) {
    if (f.endsWith('.txt')) dumps[f.slice(0, -4)] = fs.readFileSync(path.join(dir, f), 'utf8');
  }
  const png = fs.readFileSync(path.join(dir, 'credit.png')).toString('base64');
  return { dumps, creditPng: `data:image/png;base64,${png}` };
}

// A graphics dump as one string of 64000 digits.
function digits(dump) {
  const s = dump.replace(/\n/g, '');
  if (s.length !== 320 * 200) throw new Error('not a graphics dump');
  return s;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let passed = 0;
function ok(cond, what) {
  if (!cond) throw new Error(`FAILED: ${what}`);
  ++passed;
  console.log(`ok - ${what}`);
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
    `canvas ${screen.px[first]}, headless ${want[first]}`;
}

async function keep(page, work, name, screen) {
  await page.screenshot({ path: path.join(work, `failed-${name}.png`) }).catch(() => {});
  if (screen) fs.writeFileSync(path.join(work, `failed-${name}.txt`), screen.px);
}

// Waits until the canvas shows exactly the headless dump NAME.
async function expectScreen(page, ref, work, name, timeout = 15000) {
  const want = digits(ref.dumps[name]);
  const end = Date.now() + timeout;
  let screen = null;
  let why = '';
  while (Date.now() < end) {
    screen = await readScreen(page);
    why = graphicsDiff(screen, want);
    if (!why) break;
    await sleep(100);
  }
  if (why) await keep(page, work, name, screen);
  ok(!why, `${name}: the canvas equals the headless dump${why ? ` (${why})` : ''}`);
  return screen;
}

// Waits until text row 24 of the canvas shows the credit line of the headless screenshot.
async function expectCredit(page, work, label) {
  const end = Date.now() + 20000;
  let last = null;
  while (Date.now() < end) {
    last = await page.evaluate(({ top, bottom }) => {
      const c = document.getElementById('screen');
      const want = window.__credit;
      if (c.width !== want.w || c.height !== want.h) return { size: `${c.width} x ${c.height}` };
      const got = c.getContext('2d').getImageData(0, top, c.width, bottom - top).data;
      let diff = 0;
      for (let i = 0; i < got.length; i += 4) {
        const j = top * want.w * 4 + i;
        if (got[i] !== want.data[j] || got[i + 1] !== want.data[j + 1] || got[i + 2] !== want.data[j + 2]) ++diff;
      }
      return { diff };
    }, { top: CREDIT_ROW_TOP, bottom: CREDIT_ROW_BOTTOM });
    if (last.diff === 0) break;
    await sleep(50);
  }
  if (last.diff !== 0) await keep(page, work, `credit-${label}`, null);
  ok(last.diff === 0, `${label}: the credit line appears on the text screen` +
    (last.diff === 0 ? '' : ` (${last.size || `${last.diff} pixels differ`})`));
}

// A key held for a moment, as a person presses it.
async function press(page, key, hold = 80) {
  await page.keyboard.down(key);
  await sleep(hold);
  await page.keyboard.up(key);
  await sleep(60);
}

// Lit pixels of colour c going up from the start row 99 in column x.
function trailUp(screen, x, c) {
  let n = 0;
  for (let y = 98; y >= 0 && screen.at(x, y) === c; --y) ++n;
  return n;
}

// The row on which player 1, gone up from (106, 99), turned right; -1 if none.
function turnRow(s) {
  for (let y = 97; y >= 1; --y) {
    if (s.at(106, y) !== '1') return -1;
    if (s.at(106, y - 1) === '0' && [107, 108, 109, 110, 111].every((x) => s.at(x, y) === '1')) return y;
  }
  return -1;
}

// Lit pixels of player 1 going right from the turn.
function trailRight(s, y) {
  let n = 0;
  for (let x = 107; x < 320 && s.at(x, y) === '1'; ++x) ++n;
  return n;
}

// Player 2 reached the top of the frame and crashed: its explosion broke the
// top of its trail, which is whole while it rides.
const crashedAtTop = (s) => s.at(212, 1) === '2' && [2, 3, 4, 5, 6, 7, 8, 9, 10].some((y) => s.at(212, y) === '0');

async function waitFor(page, cond, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    const s = await readScreen(page);
    if (cond(s)) return s;
    if (Date.now() > end) return null;
    await sleep(100);
  }
}

async function play(chromium, executablePath, url, ref, work) {
  const browser = await chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    page.on('pageerror', (e) => console.log(`# page error: ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error') console.log(`# console: ${m.text()}`); });
    // Listens to the speaker and to what the page lets the browser do with keys.
    await page.addInitScript(() => {
      window.__tones = [];
      window.__gains = [];
      window.__prevented = {};
      const proto = BaseAudioContext.prototype;
      const createOscillator = proto.createOscillator;
      proto.createOscillator = function () {
        const o = createOscillator.call(this);
        const set = o.frequency.setValueAtTime.bind(o.frequency);
        o.frequency.setValueAtTime = (v, t) => { window.__tones.push(v); return set(v, t); };
        return o;
      };
      const createGain = proto.createGain;
      proto.createGain = function () {
        const g = createGain.call(this);
        const ramp = g.gain.linearRampToValueAtTime.bind(g.gain);
        g.gain.linearRampToValueAtTime = (v, t) => { window.__gains.push(v); return ramp(v, t); };
        return g;
      };
      window.addEventListener('keydown', (e) => { window.__prevented[e.code] = e.defaultPrevented; });
    });
    await page.goto(`${url}?delay=${DELAY}&seed=${SEED}`);
    await page.evaluate(async (src) => {
      const blob = await (await fetch(src)).blob();
      const bmp = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const g = c.getContext('2d');
      g.drawImage(bmp, 0, 0);
      window.__credit = { w: bmp.width, h: bmp.height, data: g.getImageData(0, 0, bmp.width, bmp.height).data };
    }, ref.creditPng);
    ok(await page.evaluate(() => document.activeElement && document.activeElement.id === 'screen'),
      'the canvas has the keyboard focus');

    await expectCredit(page, work, 'first run');
    await expectScreen(page, ref, work, 'title', 30000);
    await press(page, 'Enter');
    const menu = await expectScreen(page, ref, work, 'menu');
    const frame = await page.evaluate(() => {
      const d = document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 200).data;
      const rgb = (x, y) => { const i = (y * 320 + x) * 4; return (d[i] << 16) | (d[i + 1] << 8) | d[i + 2]; };
      return [rgb(0, 0), rgb(319, 199), rgb(2, 100), rgb(160, 4), rgb(315, 195)];
    });
    ok(frame.every((c) => c === 0x55ffff) && menu.at(1, 1) === '0',
      `the menu's frame is light cyan (${frame.map((c) => c.toString(16)).join(' ')})`);

    // Game 1: nobody steers.
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'setup');
    const t0 = Date.now();
    await press(page, 'Enter');
    await sleep(1500 - (Date.now() - t0));
    const riding = await readScreen(page);
    const elapsed = Date.now() - t0;
    const up1 = trailUp(riding, 106, '1');
    const up2 = trailUp(riding, 212, '2');
    ok(up1 >= 3 && Math.abs(up1 - up2) <= 1, `both riders go up after the key (${up1} and ${up2} pixels)`);
    ok(up1 <= elapsed / DELAY + 3, `a game tick lasts ?delay=${DELAY} ms (${up1} steps in ${elapsed} ms)`);
    await expectScreen(page, ref, work, 'end1', 20000);
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'winner1');
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'menu2');

    // Names typed by their characters; Shift, Backspace and Enter by their keys.
    await press(page, 'KeyN');
    await sleep(150);
    for (const k of ['KeyZ', 'KeyE', 'KeyD', 'Digit9']) await press(page, k, 40);
    await press(page, 'Enter');
    await page.keyboard.down('ShiftLeft');
    await press(page, 'KeyQ', 40);
    await page.keyboard.up('ShiftLeft');
    await press(page, 'KeyW', 40);
    await press(page, 'Backspace');
    await press(page, 'KeyX', 40);
    await press(page, 'Enter');
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'menu3');
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'setup2');

    // Game 2: player 1 turns right on D; player 2 speeds up on Insert until the
    // page loses the focus, which lets go of every key.
    await press(page, 'Enter');
    await sleep(500);
    await press(page, 'KeyD', 150);
    const turn = await waitFor(page, (sc) => turnRow(sc) > 0, 2000);
    if (!turn) await keep(page, work, 'turn', await readScreen(page));
    ok(turn !== null, "player 1's trail turns right on D");
    const row = turnRow(turn);

    await page.keyboard.down('ArrowUp');
    await press(page, 'Tab');
    await page.keyboard.up('ArrowUp');
    const kept = await page.evaluate(() => ({
      prevented: window.__prevented,
      focus: document.activeElement && document.activeElement.id,
    }));
    ok(kept.prevented.ArrowUp === true && kept.prevented.Tab === true && kept.focus === 'screen',
      `the browser does not act on the arrows and Tab (${JSON.stringify(kept)})`);

    // Player 1 rides on at one pixel a tick: the measure of player 2's speed.
    const gains = (a, b) => ({
      one: trailRight(b, row) - trailRight(a, row),
      two: trailUp(b, 212, '2') - trailUp(a, 212, '2'),
    });
    const before = await readScreen(page);
    await page.keyboard.down('Insert');
    await sleep(300);
    const fast = gains(before, await readScreen(page));
    ok(fast.one >= 3 && fast.two >= 2.5 * fast.one,
      `Insert held speeds player 2 up (${fast.two} pixels while player 1 rides ${fast.one})`);
    // As when the window loses the keyboard (headless, nothing can take it).
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await sleep(50);
    const lost = await readScreen(page);
    await sleep(500);
    const slow = gains(lost, await readScreen(page));
    ok(slow.one >= 3 && slow.two <= 1.5 * slow.one + 2,
      `losing the focus lets go of Insert (${slow.two} pixels while player 1 rides ${slow.one})`);
    await page.focus('#screen');
    await page.keyboard.up('Insert');

    const crash = await waitFor(page, crashedAtTop, 20000);
    if (!crash) await keep(page, work, 'end2', await readScreen(page));
    ok(crash !== null, 'player 2 crashes into the top of the frame and game 2 ends');
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'winner2');

    // Esc ends the run; a key starts the next one.
    await press(page, 'Escape', 100);
    const status = page.locator('#status');
    await status.waitFor({ state: 'visible', timeout: 10000 }).catch(() => {});
    const line = (await status.isVisible()) ? (await status.textContent()).trim() : '(hidden)';
    ok(line === 'Game over - press any key to play again', `the end of the run shows "${line}"`);
    const sound = await page.evaluate(() => ({ tones: window.__tones, gains: window.__gains }));
    ok(sound.tones.includes(2000) && sound.tones.includes(3050) && sound.tones.includes(3000),
      `the closing sparkle sounds its tones (${sound.tones.length} tones)`);
    ok(sound.gains.some((g) => g > 0.1 && g < 0.2) && sound.gains[sound.gains.length - 1] === 0,
      'the speaker plays at a moderate volume and is silent at the end');
    await press(page, 'Enter');
    ok(await status.isHidden(), 'a key hides the line');
    await expectCredit(page, work, 'second run');
  } finally {
    await Promise.race([browser.close(), sleep(10000)]);
  }
}

async function main() {
  const a = parseArgs(process.argv.slice(2));
  fs.mkdirSync(a.work, { recursive: true });
  const watchdog = setTimeout(() => {
    console.error(`FAILED: the test ran longer than ${BUDGET_MS / 1000} s`);
    process.exit(1);  // Playwright closes its browser on exit
  }, BUDGET_MS);

  ensurePlaywright();
  const { chromium } = require(path.join(TEST_DIR, 'node_modules', 'playwright-core'));
  const executablePath = findChromium();
  const webDir = buildWeb(a);
  const ref = reference(a);
  ok(/\S/.test(ref.dumps.credit.split('\n')[23]), `headless credit line: "${ref.dumps.credit.split('\n')[23].trim()}"`);

  const { serve } = require(path.join(a.source, 'src', 'backends', 'web', 'serve.js'));
  const { server, url } = await serve(webDir);
  console.log(`# serving ${webDir} at ${url}`);
  try {
    await play(chromium, executablePath, url, ref, a.work);
  } finally {
    server.closeAllConnections();
    server.close();
    clearTimeout(watchdog);
  }
  console.log(`${passed} passed, 0 failed`);
}

main().catch((e) => {
  console.error(e.message);
  console.log(`${passed} passed, 1 failed`);
  process.exit(1);
});
