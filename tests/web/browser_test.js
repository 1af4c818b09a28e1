#!/usr/bin/env node
// The browser build, played in headless Chromium with real key presses.
// Every screen that stands still until a key must equal, pixel for pixel in
// palette colours, the headless backend's dump after the same keys; while the
// riders move, the trails are read from the canvas.
//
//   node browser_test.js --source DIR --native BUILD --work DIR [--web-build DIR] [--part NAME]
//
// BUILD is a native build (its blixo and its generated font tables); the web
// build is --web-build DIR, by default WORK/build-web. With --part, one part
// of the test (PARTS below) on the web build there; without, it builds the
// page and runs every part.
// The headed part needs an X server. Everything started here is stopped here.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { sleep, parseArgs, siteOf, buildWeb, run, findChromium, ensurePlaywright, launchChromium, checks, runTest, BROWSER_ARGS, digits, readScreen, graphicsDiff, keep, press,
  waitFor, xdotool, devtools, stopGroup } = require('./common');

const SEED = 7;
const DELAY = 40;            // ms a game tick: ?delay= and the headless run's parameter
const BUDGET_MS = 240000;    // a part (at most 50 s here), below its CTest timeout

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

function reference(a, work) {
  const dir = path.join(work, 'reference');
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


// A deadline that keeps no one waiting: the program ends as soon as its work is done.
const later = (ms) => new Promise((r) => setTimeout(r, ms).unref());

const test = checks();
const { ok } = test;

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

// Every error of a page fails the test, at the end of the part that opened it.
function watchErrors(page, errors) {
  page.on('pageerror', (e) => { errors.push(`page error: ${e.message}`); console.log(`# page error: ${e.message}`); });
  page.on('console', (m) => {
    if (m.type() === 'error') { errors.push(`console: ${m.text()}`); console.log(`# console: ${m.text()}`); }
  });
}

// Listens to the speaker (its audio contexts, tones and volume) and to what
// the page lets the browser do with keys.
function listen() {
  // The page's listeners for game controllers.
  window.__padListeners = 0;
  const add = window.addEventListener;
  const remove = window.removeEventListener;
  window.addEventListener = function (type, ...rest) {
    if (type === 'gamepadconnected') ++window.__padListeners;
    return add.call(this, type, ...rest);
  };
  window.removeEventListener = function (type, ...rest) {
    if (type === 'gamepadconnected') --window.__padListeners;
    return remove.call(this, type, ...rest);
  };
  window.__contexts = [];
  const Audio = window.AudioContext;
  window.AudioContext = function (...args) {
    const c = new Audio(...args);
    window.__contexts.push(c);
    return c;
  };
  window.AudioContext.prototype = Audio.prototype;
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
}

async function play(browser, url, ref, work) {
  const errors = [];
  {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    watchErrors(page, errors);
    await page.addInitScript(listen);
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
    await press(page, 'Enter');
    await sleep(400);
    const early = await readScreen(page);
    await sleep(1600);
    const riding = await readScreen(page);
    const up1 = trailUp(riding, 106, '1');
    const up2 = trailUp(riding, 212, '2');
    ok(up1 >= 3 && Math.abs(up1 - up2) <= 1, `both riders go up after the key (${up1} and ${up2} pixels)`);
    // A step a tick: the steps between two pictures give the tick's period,
    // which must be the delay from both sides (not slower, not faster).
    const steps = up1 - trailUp(early, 106, '1');
    const period = (riding.t - early.t) / Math.max(steps, 1);
    ok(steps > 0 && period >= 0.85 * DELAY && period <= 1.15 * DELAY,
      `a game tick lasts ?delay=${DELAY} ms (${steps} steps in ${Math.round(riding.t - early.t)} ms: ${period.toFixed(1)} ms a tick)`);
    // The browser polls the controllers for as long as a page listens: not
    // while a game runs without one, again at the next wait for a key.
    const pads = (n) => page.waitForFunction((k) => window.__padListeners === k, n, { timeout: 2500 }).then(() => true, () => false);
    const resting = await pads(0);
    await expectScreen(page, ref, work, 'end1', 20000);
    const back = await pads(1);
    ok(resting && back, `no listening for controllers while the game runs without one, again when it waits for a key (${resting}, ${back})`);
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'winner1');
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'menu2');
    await sleep(600);
    const states = await page.evaluate(() => window.__contexts.map((c) => c.state));
    ok(states.length === 1 && states[0] === 'suspended', `the audio is suspended while the menu is silent (${states})`);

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
    const place = await page.evaluate(() => {
      const a = document.getElementById('status').getBoundingClientRect();
      const b = document.getElementById('screen').getBoundingClientRect();
      return { over: a.bottom > b.top && a.top < b.bottom && a.right > b.left && a.left < b.right, inView: a.bottom <= innerHeight };
    });
    ok(!place.over && place.inView, `the line has a place of its own below the picture (${JSON.stringify(place)})`);
    const sound = await page.evaluate(() => ({ tones: window.__tones, gains: window.__gains }));
    ok(sound.tones.includes(2000) && sound.tones.includes(3050) && sound.tones.includes(3000),
      `the closing sparkle sounds its tones (${sound.tones.length} tones)`);
    ok(sound.gains.some((g) => g > 0.1 && g < 0.2) && sound.gains[sound.gains.length - 1] === 0,
      'the speaker plays at a moderate volume and is silent at the end');
    await press(page, 'Enter');
    ok(await status.isHidden(), 'a key hides the line');
    await expectCredit(page, work, 'second run');
    await page.close();
  }
  ok(errors.length === 0, `the page raised no errors (${errors.join('; ')})`);
}

// Short ticks, several to a display frame: the page wakes once a frame and
// runs every tick that is due, so the riders keep the pace of ?delay= from
// both sides. Sampled in the page at every frame: player 1's trail going up
// (a step a tick; the slope over the frames gives the tick's period) and the
// rings of the explosion at the top, which must be on the canvas for a frame.
async function shortTicks(browser, url, ref, work, delay) {
  const errors = [];
  {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    watchErrors(page, errors);
    await page.goto(`${url}?delay=${delay}&seed=${SEED}`);
    await expectScreen(page, ref, work, 'title', 30000);
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'menu');
    await press(page, 'Enter');
    await expectScreen(page, ref, work, 'setup');
    const run = page.evaluate(() => new Promise((resolve) => {
      const g = document.getElementById('screen').getContext('2d');
      const lit = (d, i) => d[i] === 0x55 && d[i + 1] === 0xff && d[i + 2] === 0xff;
      const samples = [];
      let rings = 0;
      const end = performance.now() + 3000;
      const look = () => {
        const col = g.getImageData(106, 0, 1, 99).data;
        let up = 0;
        for (let y = 98; y >= 0 && lit(col, y * 4); --y) ++up;
        samples.push([performance.now(), up]);
        // Player 1's rings around (106, 0), off its own column.
        const box = g.getImageData(94, 1, 25, 12).data;
        let n = 0;
        for (let i = 0; i < box.length; i += 4) if ((i / 4) % 25 !== 12 && lit(box, i)) ++n;
        rings = Math.max(rings, n);
        if (performance.now() < end && rings < 10) requestAnimationFrame(look);
        else resolve({ samples, rings });
      };
      requestAnimationFrame(look);
    }));
    await press(page, 'Enter');
    const got = await run;
    // Least squares over the frames while riding (up to the crash), away from both ends.
    const top = got.samples.findIndex((p) => p[1] === Math.max(...got.samples.map((q) => q[1])));
    const riding = got.samples.slice(0, top + 1).filter((p) => p[1] >= 5 && p[1] <= 90);
    let period = NaN;
    if (riding.length >= 5) {
      const n = riding.length;
      const mt = riding.reduce((a, p) => a + p[0], 0) / n;
      const mu = riding.reduce((a, p) => a + p[1], 0) / n;
      const num = riding.reduce((a, p) => a + (p[0] - mt) * (p[1] - mu), 0);
      const den = riding.reduce((a, p) => a + (p[0] - mt) ** 2, 0);
      period = den > 0 && num > 0 ? den / num : NaN;
    }
    ok(period >= 0.85 * delay && period <= 1.15 * delay,
      `a game tick lasts ?delay=${delay} ms with ${Math.round(16.7 / delay)} ticks a display frame ` +
      `(${riding.length} frames while riding: ${period.toFixed(2)} ms a tick)`);
    ok(got.rings >= 10, `at ?delay=${delay} the explosion's rings are on the canvas for a frame (${got.rings} pixels of them)`);
    await page.close();
  }
  ok(errors.length === 0, `the page raised no errors (${errors.join('; ')})`);
}

// A new page at the menu (after the title), with its errors watched.
async function atMenu(context, url, ref, work, errors, query = '') {
  const page = await context.newPage();
  watchErrors(page, errors);
  await page.addInitScript(listen);
  await page.goto(`${url}?delay=${DELAY}&seed=${SEED}${query}`);
  await expectScreen(page, ref, work, 'title', 30000);
  await press(page, 'Enter');
  await expectScreen(page, ref, work, 'menu');
  return page;
}

// What the page's table shows as each player's keys.
const keyTable = (page) => page.evaluate(() => [1, 2, 3].map((k) =>
  [1, 2, 3, 4, 5, 6].map((r) => document.getElementById(`key${k}-${r}`).textContent)));

// All eighteen default keys, pressed in the key redefinition as each player's
// new keys (player 1 takes player 2's by the keypad, 2 takes 3's, 3 takes 1's):
// the page's table, read from the game, must show them; then each player's
// Power with the key behind the rider draws that player's barrier.
const REDEFINE = [
  // [keys held, key pressed], the name the table must show
  [[], 'Numpad8', 'Up'], [[], 'Numpad6', 'Right'], [[], 'Numpad2', 'Down'], [[], 'Numpad4', 'Left'],
  [[], 'Numpad0', 'Insert'], [[], 'NumpadDecimal', 'Delete'],
  [[], 'KeyI', 'I'], [[], 'KeyL', 'L'], [[], 'Comma', ','], [[], 'KeyJ', 'J'], [[], 'Space', 'Space'], [[], 'Delete', 'Delete'],
  [[], 'KeyW', 'W'], [[], 'KeyD', 'D'], [[], 'KeyX', 'X'], [[], 'KeyA', 'A'],
  // A key without a character is found held while one with a lower code brings one.
  [['ShiftLeft'], 'KeyA', 'Left Shift'], [['ControlLeft'], 'KeyQ', 'Ctrl'],
];
// Per player: its start column, and its Power and Down keys after the redefinition.
const BARRIERS = [[106, 'NumpadDecimal', 'Numpad2'], [212, 'Delete', 'Comma'], [159, 'ControlLeft', 'KeyX']];

async function keysAndPowerMoves(browser, url, ref, work) {
  const errors = [];
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await atMenu(context, url, ref, work, errors);
  const before = await keyTable(page);
  ok(JSON.stringify(before) === JSON.stringify([['W', 'D', 'X', 'A', 'Left Shift', 'Ctrl'],
    ['Up', 'Right', 'Down', 'Left', 'Insert', 'Delete'], ['I', 'L', ',', 'J', 'Space', 'Delete']]),
  `the page shows the default keys (${JSON.stringify(before)})`);
  await press(page, 'KeyP');  // three players
  await press(page, 'KeyS');  // one charge each
  await press(page, 'KeyR');
  await sleep(300);
  for (const [held, key] of REDEFINE) {
    for (const h of held) await page.keyboard.down(h);
    await press(page, key, 100);
    for (const h of held.reverse()) await page.keyboard.up(h);
    await sleep(60);
  }
  const want = [0, 1, 2].map((k) => REDEFINE.slice(k * 6, k * 6 + 6).map((e) => e[2]));
  let got = null;
  for (let i = 0; i < 30; ++i) {
    got = await keyTable(page);
    if (JSON.stringify(got) === JSON.stringify(want)) break;
    await sleep(100);
  }
  ok(JSON.stringify(got) === JSON.stringify(want),
    `after R the page shows the keys the game found for each of the eighteen (${JSON.stringify(got)})`);
  const third = await page.evaluate(() => document.getElementById('name3').classList.contains('resting'));
  ok(!third, 'with three players set, player 3 is shown as playing');

  await press(page, 'Enter');  // the set-up
  await sleep(500);
  await press(page, 'Enter');  // go
  await sleep(400);
  for (const [, power, down] of BARRIERS) {
    await page.keyboard.down(power);
    await press(page, down, 200);
    await page.keyboard.up(power);
    await sleep(100);
  }
  const screen = await readScreen(page);
  for (let k = 0; k < 3; ++k) {
    const x = BARRIERS[k][0];
    const c = String(k + 1);
    let row = -1;
    for (let y = 98; y > 0 && row < 0; --y) {
      let whole = true;
      for (let dx = -20; dx <= 20 && whole; ++dx) whole = screen.at(x + dx, y) === c;
      if (whole) row = y;
    }
    if (row < 0) await keep(page, work, `barrier${k + 1}`, screen);
    ok(row > 0, `player ${k + 1}'s Power with the key behind draws a barrier (${row > 0 ? `row ${row}` : 'none'})`);
  }
  await context.close();
  ok(errors.length === 0, `the page raised no errors (${errors.join('; ')})`);
}

// A game controller, as the Gamepad API shows one: Start is Enter, the d-pad steers player 1.
async function controller(browser, url, ref, work) {
  const errors = [];
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  await context.addInitScript(() => {
    const buttons = Array.from({ length: 17 }, () => ({ pressed: false, value: 0 }));
    window.__pad = { id: 'test pad', index: 0, connected: true, mapping: 'standard', buttons, axes: [0, 0, 0, 0], timestamp: 0 };
    navigator.getGamepads = () => [window.__pad, null, null, null];
    window.__button = (i, down) => { buttons[i] = { pressed: down, value: down ? 1 : 0 }; };
  });
  const page = await context.newPage();
  watchErrors(page, errors);
  await page.goto(`${url}?delay=${DELAY}&seed=${SEED}`);
  await expectScreen(page, ref, work, 'title', 30000);
  const button = async (i, hold = 150) => {
    await page.evaluate((b) => window.__button(b, true), i);
    await sleep(hold);
    await page.evaluate((b) => window.__button(b, false), i);
    await sleep(150);
  };
  await button(9);  // Start
  await expectScreen(page, ref, work, 'menu');
  await press(page, 'Enter');
  await expectScreen(page, ref, work, 'setup');
  await button(9);
  await sleep(400);
  await button(15, 150);  // d-pad right
  const turn = await waitFor(page, (sc) => turnRow(sc) > 0, 2000);
  if (!turn) await keep(page, work, 'pad-turn', await readScreen(page));
  ok(turn !== null, "a controller's Start is Enter and its d-pad steers player 1");
  await context.close();
  ok(errors.length === 0, `the page raised no errors (${errors.join('; ')})`);
}

// The picture at several sizes and pixel ratios: 4:3 (or whole multiples when
// pixel-perfect), as large as its place allows, and every device pixel of it
// one of the four colours (no blurred or blended columns).
async function sizes(browser, url, ref, work) {
  const errors = [];
  const ratios = [1, 1.25, 1.5, 2];
  const pages = await Promise.all(ratios.map(async (dpr) => {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: dpr });
    const page = await context.newPage();
    watchErrors(page, errors);
    await page.goto(`${url}?delay=${DELAY}&seed=${SEED}`);
    return { dpr, context, page };
  }));
  for (const { page } of pages) await expectScreen(page, ref, work, 'title', 30000);
  for (const { dpr, page } of pages) {
    for (const [w, h, perfect] of [[800, 600, false], [1234, 777, false], [1001, 703, true]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.evaluate((on) => {
        const box = document.getElementById('pixel-perfect');
        if (box.checked !== on) box.click();
      }, perfect);
      await sleep(150);
      const shot = (await page.screenshot()).toString('base64');
      const r = await page.evaluate(async ({ shot, perfect }) => {
        const dpr = window.devicePixelRatio;
        const c = document.getElementById('screen');
        const b = c.getBoundingClientRect();
        const s = document.getElementById('stage').getBoundingClientRect();
        const bmp = await createImageBitmap(await (await fetch(`data:image/png;base64,${shot}`)).blob(),
          { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
        const o = new OffscreenCanvas(bmp.width, bmp.height);
        const g = o.getContext('2d');
        g.drawImage(bmp, 0, 0);
        const d = g.getImageData(0, 0, bmp.width, bmp.height).data;
        const src = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const x0 = b.left * dpr;
        const y0 = b.top * dpr;
        const W = b.width * dpr;
        const H = b.height * dpr;
        const whole = [x0, y0, W, H].every((v) => Math.abs(v - Math.round(v)) < 0.01);
        const pal = new Set([0x000000, 0x55ffff, 0xff55ff, 0xffffff]);
        const k = W / c.width;
        const at = (x, y) => { const i = (y * bmp.width + x) * 4; return (d[i] << 16) | (d[i + 1] << 8) | d[i + 2]; };
        let blended = 0;
        for (let y = Math.round(y0); y < Math.round(y0 + H); ++y) {
          for (let x = Math.round(x0); x < Math.round(x0 + W); ++x) if (!pal.has(at(x, y))) ++blended;
        }
        // Pixel-perfect: every device pixel is its game pixel, k x k each
        // (the compositor may place the whole picture a device pixel off its box).
        let wrong = perfect ? Infinity : 0;
        let shift = null;
        for (let sy = -1; perfect && sy <= 1 && wrong; ++sy) {
          for (let sx = -1; sx <= 1 && wrong; ++sx) {
            let n = 0;
            for (let y = 0; y < H && n < 1000; ++y) {
              for (let x = 0; x < W; ++x) {
                const j = (Math.floor(y / k) * c.width + Math.floor(x / k)) * 4;
                if (at(Math.round(x0) + sx + x, Math.round(y0) + sy + y) !== ((src[j] << 16) | (src[j + 1] << 8) | src[j + 2])) ++n;
              }
            }
            if (n < wrong) { wrong = n; shift = [sx, sy]; }
          }
        }
        return { W, H, whole, blended, wrong, shift, k, fill: Math.max(W / (s.width * dpr), H / (s.height * dpr)) };
      }, { shot, perfect });
      const what = `${w} x ${h} at ratio ${dpr}${perfect ? ', pixel-perfect' : ''}: ${Math.round(r.W)} x ${Math.round(r.H)} device pixels`;
      if (r.blended || r.wrong) await keep(page, work, `size-${w}x${h}@${dpr}`, null);
      const shape = perfect
        ? Number.isInteger(r.k) && Math.abs(r.H - (r.W * 200) / 320) < 0.01
        : Math.abs(r.W * 3 - r.H * 4) <= 4 * dpr;
      // Pixel-perfect takes the largest whole multiple that fits: at least half its place.
      ok(shape && r.whole && r.fill > (perfect ? 0.5 : 0.9) && r.fill <= 1.0001,
        `${what} ${perfect ? `(${r.k} a pixel)` : 'in 4:3'}, on whole device pixels, filling its place (${r.fill.toFixed(3)})`);
      ok(r.blended === 0 && r.wrong === 0, `${what}: crisp (${r.blended} blended pixels, ${r.wrong} pixels not their game pixel` +
        `${r.shift ? `, placed ${r.shift}` : ''})`);
    }
  }
  await Promise.all(pages.map(({ context }) => context.close()));
  ok(errors.length === 0, `the pages raised no errors (${errors.join('; ')})`);
}

// The page's own controls: the screenshot button, volume and mute kept by the
// browser across a reload, and F11 as the page's full screen.
async function controls(browser, url, ref, work) {
  const errors = [];
  const context = await browser.newContext({ viewport: { width: 800, height: 600 }, acceptDownloads: true });
  let page = await atMenu(context, url, ref, work, errors);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#screenshot')]);
  const file = path.join(work, 'screenshot.png');
  await download.saveAs(file);
  const png = fs.readFileSync(file);
  const size = png.length > 24 && png.toString('latin1', 1, 4) === 'PNG' ? `${png.readUInt32BE(16)} x ${png.readUInt32BE(20)}` : 'no PNG';
  ok(size === '320 x 200' && /^blixo-.*\.png$/.test(download.suggestedFilename()),
    `Screenshot downloads the picture as a PNG (${download.suggestedFilename()}, ${size})`);

  // A menu command's tone (P) at the volume set on the page, then muted.
  const toneGain = async () => {
    await page.evaluate(() => { window.__gains = []; });
    await press(page, 'KeyP');
    await sleep(100);
    return page.evaluate(() => Math.max(0, ...window.__gains));
  };
  await page.evaluate(() => {
    const v = document.getElementById('volume');
    v.value = '80';
    v.dispatchEvent(new Event('input'));
  });
  const loud = await toneGain();
  await page.click('#mute');
  const muted = await toneGain();
  ok(Math.abs(loud - 0.3) < 1e-6 && muted === 0, `the volume sets the tone's level and mute silences it (${loud}, then ${muted})`);
  await page.close();
  page = await atMenu(context, url, ref, work, errors);
  const kept = await page.evaluate(() => [document.getElementById('volume').value, document.getElementById('mute').checked]);
  ok(kept[0] === '80' && kept[1] === true, `volume and mute are kept across a reload (${kept})`);

  await page.keyboard.press('F11');
  const full = await page.waitForFunction(() => document.fullscreenElement && document.fullscreenElement.id === 'play',
    null, { timeout: 5000 }).then(() => true, () => false);
  await sleep(300);
  const box = await page.evaluate(() => {
    const b = document.getElementById('screen').getBoundingClientRect();
    return { w: b.width, h: b.height, vw: innerWidth, vh: innerHeight };
  });
  ok(full && Math.max(box.w / box.vw, box.h / box.vh) > 0.9,
    `F11 puts the picture in full screen, as large as it goes (${full ? "" : "not in full screen, "}${Math.round(box.w)} x ${Math.round(box.h)} of ${box.vw} x ${box.vh})`);
  await page.keyboard.press('F11');
  const back = await page.waitForFunction(() => !document.fullscreenElement, null, { timeout: 5000 }).then(() => true, () => false);
  ok(back, 'F11 again leaves full screen');
  await context.close();
  ok(errors.length === 0, `the page raised no errors (${errors.join('; ')})`);
}

// The page opened from a file, and on a device with only a touch screen.
async function notices(browser, url, site) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  await page.goto(`file://${path.join(site, 'index.html')}`);
  const file = await page.locator('#served-from-file');
  ok(await file.isVisible() && /make serve/.test(await file.textContent()), 'opened from a file, the page says to serve it (make serve)');
  await page.goto(url);
  ok(await page.locator('#served-from-file').isHidden() && await page.locator('#touch-only').isHidden(),
    'served to a desktop browser, the page shows neither notice');
  await context.close();
  const touch = await browser.newContext({ viewport: { width: 800, height: 600 }, hasTouch: true, isMobile: true });
  const phone = await touch.newPage();
  await phone.goto(url);
  const note = phone.locator('#touch-only');
  ok(await note.isVisible() && /keyboard or a game controller/.test(await note.textContent()),
    'on a touch-only device the page says a keyboard or a controller is needed');
  await touch.close();
}

// In a real window (headed, on the virtual X server), with keys typed by
// xdotool as a person types them: a hidden tab holds the game and goes on
// from the same moment, and Ctrl+W asks before the run is lost. Chromium is
// driven here through its own DevTools protocol, not Playwright: a page that
// Playwright attaches to is never hidden.
async function headed(executablePath, url, ref, work) {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run the test on a virtual X server (tests/desktop/on_xvfb.sh)');
  const slow = 100;  // ms a tick: the riders take ten seconds to the top
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  const args = [...BROWSER_ARGS, '--remote-debugging-port=0', `--user-data-dir=${profile}`, '--window-size=900,700',
    '--password-store=basic', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  // In a process group of its own, so that its helpers (renderers, the GPU and
  // network processes) go with it and no longer write into the profile.
  const browser = spawn(executablePath, args, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let page = null;
  const errors = [];
  try {
    const host = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('Chromium did not open its DevTools port')), 30000);
      browser.stderr.on('data', (d) => {
        text += d;
        const m = /DevTools listening on ws:\/\/([^/\s]+)\//.exec(text);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      });
    });
    const targets = async () => (await (await fetch(`http://${host}/json/list`)).json()).filter((t) => t.type === 'page');
    page = await devtools((await targets())[0].webSocketDebuggerUrl);
    const dialogs = [];
    page.on('Page.javascriptDialogOpening', (d) => {
      dialogs.push(d.type);
      page.send('Page.handleJavaScriptDialog', { accept: false }).catch(() => {});  // stay on the page
    });
    page.on('Runtime.exceptionThrown', (e) => errors.push(e.exceptionDetails.exception
      ? e.exceptionDetails.exception.description : e.exceptionDetails.text));
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    await page.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${listen})()` });
    await page.send('Page.navigate', { url: `${url}?delay=${slow}&seed=${SEED}` });
    const until = async (expr, timeout) => {
      const end = Date.now() + timeout;
      while (Date.now() < end) {
        if (await page.value(expr)) return true;
        await sleep(100);
      }
      return false;
    };
    if (!await until("document.getElementById('screen') && document.getElementById('screen').width === 320", 30000)) {
      throw new Error('headed: the title never came');
    }
    const win = xdotool('search', '--sync', '--onlyvisible', '--name', '^BLIXO').split('\n')[0];
    xdotool('windowfocus', '--sync', win);
    // A click on the picture, as a player gives the page the keyboard.
    xdotool('mousemove', '--window', win, '300', '300', 'click', '1');
    const key = async (k) => { xdotool('key', '--clearmodifiers', k); await sleep(300); };
    // Player 1's trail up from its start, read from the canvas.
    const trailExpr = `(() => {
      const d = document.getElementById('screen').getContext('2d').getImageData(106, 0, 1, 99).data;
      let n = 0;
      for (let y = 98; y >= 0 && d[y * 4] === 0x55 && d[y * 4 + 1] === 0xff && d[y * 4 + 2] === 0xff; --y) ++n;
      return n;
    })()`;
    const trail = () => page.value(trailExpr);
    // The trail and the page's time, in ms since it was last shown.
    const trailShown = () => page.value(`[${trailExpr}, performance.now() - window.__shownAt]`);
    // The title, as the headless backend shows it, waits for a key.
    const title = digits(ref.dumps.title);
    const atTitle = await until(`(() => {
      const c = document.getElementById('screen');
      if (c.width !== 320) return false;
      const d = c.getContext('2d').getImageData(0, 0, 320, 200).data;
      const pal = { 0: '0', 0x55ffff: '1', 0xff55ff: '2', 0xffffff: '3' };
      const want = ${JSON.stringify(title)};
      for (let i = 0; i < 64000; ++i) if (pal[(d[i * 4] << 16) | (d[i * 4 + 1] << 8) | d[i * 4 + 2]] !== want[i]) return false;
      return true;
    })()`, 30000);
    ok(atTitle, 'headed: the title screen comes');
    await key('Return');  // menu
    await key('Return');  // set-up
    await key('Return');  // go
    await sleep(1000);
    const a = await trail();
    ok(a >= 5 && !(await page.value('document.hidden')), `headed: the game runs in the shown tab (${a} pixels)`);

    await page.value("document.addEventListener('visibilitychange', () => { window.__shownAt = performance.now(); }), 0");
    xdotool('key', 'ctrl+t');  // a new tab hides the game's
    ok(await until('document.hidden', 5000), 'a new tab hides the page');
    // The last picture drawn before it was hidden: a busy machine is slow to
    // open the tab, and the riders ride until then.
    const b = await trail();
    await sleep(2500);
    const sound = await page.value("window.__contexts.map((x) => x.state).join(',')");
    ok(!/running/.test(sound), `while hidden the sound is off (audio ${sound || 'not started'})`);

    // (A hidden page draws nothing: what the riders did shows when it is back.)
    xdotool('key', 'ctrl+w');  // closes the new tab: the game's is shown again
    const shown = await until('!document.hidden', 5000);
    await sleep(150);
    const [d, dt] = await trailShown();
    await sleep(1000);
    const [e, et] = await trailShown();
    // A step a tick since the page was shown (the 150 ms, and more on a busy
    // machine), one the clock makes up within its stall limit and one of the
    // frame's phase: the hidden 2.5 s made up would be 25.
    const since = Math.ceil(dt / slow);
    ok(shown && d - b <= 2 + since,
      `the riders stood still while the tab was hidden and go on from the same moment, no catch-up (${b} then ${d} pixels, ${Math.round(dt)} ms after it was shown)`);
    // Ten pixels a second, as long as the second took here.
    const due = (et - dt) / slow;
    ok(e - d >= due - 4 && e - d <= due + 3,
      `and ride on at their pace (${e - d} pixels in ${Math.round(et - dt)} ms at ${slow} ms a tick)`);

    xdotool('windowfocus', '--sync', win);
    xdotool('key', 'ctrl+w');  // player 1's beam heading up, and the browser's close
    for (let i = 0; i < 50 && dialogs.length === 0 && !page.closed(); ++i) await sleep(100);
    const open = !page.closed() && (await targets()).some((t) => t.url.startsWith(url));
    ok(open && dialogs.includes('beforeunload'),
      `Ctrl+W while a run is going asks before leaving, and the run stays (${dialogs.join(',') || 'no question'}${open ? '' : ', tab closed'})`);
    if (open) {
      const f = await trail();
      await sleep(600);
      ok(await trail() > f, 'the game goes on after the question is answered with stay');
    }
  } finally {
    if (page) page.close();
    await stopGroup(browser);
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
  ok(errors.length === 0, `the page raised no errors (${errors.join('; ')})`);
}

// The parts, each on a browser of its own: CTest runs them side by side, and
// a part that fails leaves the others' results standing.
const PARTS = {
  play: (b, url, ref, work) => play(b, url, ref, work),
  'ticks-4': (b, url, ref, work) => shortTicks(b, url, ref, work, 4),
  'ticks-10': (b, url, ref, work) => shortTicks(b, url, ref, work, 10),
  keys: (b, url, ref, work) => keysAndPowerMoves(b, url, ref, work),
  controller: (b, url, ref, work) => controller(b, url, ref, work),
  sizes: (b, url, ref, work) => sizes(b, url, ref, work),
  controls: (b, url, ref, work) => controls(b, url, ref, work),
  notices: (b, url, ref, work, site) => notices(b, url, site),
  // In a window of its own on the X server, driven without Playwright.
  headed: null,
};

// --part NAME plays one part (CTest runs each apart); without it, all.
const argv = process.argv.slice(2);
const at = argv.indexOf('--part');
const only = at >= 0 ? argv.splice(at, 2)[1] : null;
const parts = only ? [only] : Object.keys(PARTS);

async function main() {
  if (only !== null && !(only in PARTS)) throw new Error(`no part ${only} (${Object.keys(PARTS).join(', ')})`);
  const a = parseArgs(argv);
  fs.mkdirSync(a.work, { recursive: true });
  ensurePlaywright();
  const executablePath = findChromium();
  // One part takes the web build that CTest's web_build made; the whole test
  // run by hand makes sure of it first.
  const webDir = only ? siteOf(a) : buildWeb(a);
  // Each part in a folder of its own: its reference run, its kept failures.
  const work = path.join(a.work, only ? `browser-${only}` : 'browser');
  fs.mkdirSync(work, { recursive: true });
  const ref = reference(a, work);
  ok(/\S/.test(ref.dumps.credit.split('\n')[23]), `headless credit line: "${ref.dumps.credit.split('\n')[23].trim()}"`);

  const { serve } = require(path.join(a.source, 'src', 'backends', 'web', 'serve.js'));
  const { server, url } = await serve(webDir);
  console.log(`# serving ${webDir} at ${url}`);
  try {
    const headless = parts.filter((p) => PARTS[p]);
    if (headless.length > 0) {
      const browser = await launchChromium();
      try {
        for (const p of headless) {
          console.log(`# ${p}`);
          await PARTS[p](browser, url, ref, work, webDir);
        }
      } finally {
        await Promise.race([browser.close(), later(10000)]);
      }
    }
    if (parts.includes('headed')) {
      console.log('# headed');
      await headed(executablePath, url, ref, work);
    }
  } finally {
    server.closeAllConnections();
    server.close();
  }
}

runTest(test, BUDGET_MS * parts.length, main);
