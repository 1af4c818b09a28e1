#!/usr/bin/env node
// Play online from the page: a tab on the page of a room server (blixo
// --server) plays a little on its own, presses "Play online", and gets the
// room's link; two native headless machines join that room by the link's
// code as players 2 and 3. All three steer in one game: at the end the
// natives' screens, their recordings and the tab's canvas are the same run,
// and a recording replayed alone gives the same picture. The link is copied
// by its button. Told on the page: a room's link once the room has ended, a
// wrong code, a full server, a room that waited for players in vain, and a
// server gone.
//
//   node online_test.js --source DIR --native BUILD --work DIR [--web-build DIR]
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { sleep, parseArgs, siteOrBuild, run, launchChromium, checks, runTest, digits, readScreen, graphicsDiff, keep, press,
  waitFor, fresh, stopGroup } = require('./common');

const SEED = 7;
const DELAY = 25;          // ms a game tick: riders slow enough for the tab to steer
const BUDGET_MS = 150000;  // the whole test, below its CTest timeout

// The run's program times: player 2's machine opens the menu at 8500; the
// tab sets 3 players there (P) as soon as it sees the menu; player 3's
// machine goes on to the arena at 13000 and player 2's starts the game at
// 14000. Each native turns its rider; the game is over well before the
// dumps at END, after which nobody presses a key.
const START = 14000;
const END = 21000;
const MENU_SCRIPT = `
wait 8500
dump title.txt
press Enter
wait 80
release Enter
wait 600
dump menu.txt
press P
wait 80
release P
wait 300
dump menu3.txt
wait 3520
press Enter
wait 80
release Enter
wait 600
dump arena.txt
`;
const PLAYER2 = `wait 8500
press Enter
wait 80
release Enter
wait ${START - 8580}
press Enter
wait 80
release Enter
wait 1120
press Left
wait 30
release Left
wait ${END - START - 1230}
dump {p}end.txt
wait 500
close
`;
const PLAYER3 = `wait 13000
press Enter
wait 80
release Enter
wait ${START + 1500 - 13080}
press J
wait 30
release J
wait ${END - START - 1530}
dump {p}end.txt
wait 500
close
`;

const test = checks({ timed: true });
const { ok } = test;

const later = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms).unref());

function reference(a, dir) {
  fs.writeFileSync(path.join(dir, 'run.script'), MENU_SCRIPT);
  run(path.join(a.native, 'blixo'), ['--headless=run.script', `--seed=${SEED}`, String(DELAY)], { cwd: dir, timeout: 60000 });
  const dumps = {};
  for (const name of ['title', 'menu', 'menu3', 'arena']) dumps[name] = digits(fs.readFileSync(path.join(dir, `${name}.txt`), 'utf8'));
  return dumps;
}

// A room server on a free port of the loopback.
async function startServer(a, dir, site, ...args) {
  const server = spawn(path.join(a.native, 'blixo'), ['--server=0', `--site=${site}`, ...args],
    { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  server.log = '';
  server.stderr.on('data', (d) => { server.log += d; });
  server.port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /serving rooms on port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', () => reject(new Error(`the server ended before it listened: ${server.log}`)));
  });
  return server;
}

// A native headless machine in the room of `code`, recording the run.
function startNative(a, dir, name, script, port, code) {
  fs.writeFileSync(path.join(dir, `${name}.script`), script.replace(/\{p\}/g, `${name}_`));
  const p = spawn(path.join(a.native, 'blixo'),
    [`--headless=${name}.script`, `--join=127.0.0.1:${port}`, `--code=${code}`, `--record=${name}.rec`],
    { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  p.log = '';
  p.stderr.on('data', (d) => { p.log += d; });
  p.ended = new Promise((resolve) => p.on('exit', (c) => resolve(c)));
  return p;
}

async function statusOf(page) {
  const status = page.locator('#status');
  return (await status.isVisible()) ? (await status.textContent()).trim() : '(hidden)';
}

async function expectStatus(page, text, timeout) {
  const end = Date.now() + timeout;
  let line = '';
  while (Date.now() < end && (line = await statusOf(page)) !== text) await sleep(100);
  ok(line === text, `the page says "${line}"${line === text ? '' : `, not "${text}"`}`);
}

async function expectScreen(page, want, work, name, timeout) {
  const screen = await waitFor(page, (s) => !graphicsDiff(s, want), timeout);
  if (!screen) await keep(page, work, name, await readScreen(page));
  ok(screen !== null, `${name}: the canvas equals the headless dump`);
}

// The row at which player 1, gone up from (106, 99), turned left; -1 if none.
function turnedLeft(at) {
  for (let y = 98; y >= 1; --y) {
    if (at(106, y) !== '1') return -1;
    if (at(104, y) === '1' && at(105, y) === '1') return y;
  }
  return -1;
}

async function playOnline(page, url) {
  await page.goto(url);
  ok(await page.evaluate(() => BlixoPage.roomServer()) === true, "the page knows a room server served it");
  await page.locator('#online').waitFor({ state: 'visible', timeout: 10000 });
  await page.locator('#online').click();
}

async function threeMachines(browser, a, work, site) {
  const dumps = reference(a, fresh(path.join(work, 'reference')));
  const dir = fresh(path.join(work, 'room'));
  const server = await startServer(a, dir, site);
  const natives = [];
  try {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const page = await context.newPage();
    page.on('pageerror', (e) => console.log(`# page error: ${e.message}`));
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    // A run of the page's own first: what it changed must not reach the room's run.
    await page.goto(`http://127.0.0.1:${server.port}/?seed=${SEED}&delay=${DELAY}`);
    ok(await waitFor(page, (s) => /[^0]/.test(s.px), 10000) !== null, 'the page plays its own run');
    await press(page, 'Enter');
    await press(page, 'p');
    await playOnline(page, page.url());
    await page.locator('#room').waitFor({ state: 'visible', timeout: 10000 });
    const link = await page.locator('#room-link').inputValue();
    const m = new RegExp(`^http://127\\.0\\.0\\.1:${server.port}/\\?code=([A-Z0-9]+)$`).exec(link);
    ok(m !== null, `the page shows the room's link (${link})`);
    const code = m[1];
    ok(page.url() === link, 'the address bar holds the link too');
    ok(new RegExp(`room ${code}: made by 127\\.0\\.0\\.1`).test(server.log), 'the server made the room');
    // The tab drew the code and named it in its WebSocket's address, for a
    // balancer that routes by it.
    ok(sockets.length === 1 && sockets[0] === `ws://127.0.0.1:${server.port}/play?code=${code}`,
      `the tab's WebSocket names the room's code (${sockets.join(', ')})`);
    await page.locator('#copy-link').click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    ok(copied === link, `the copy button puts the link on the clipboard ("${copied}")`);
    // Chosen with the mouse, the link takes the keyboard's copy too.
    await page.evaluate(() => navigator.clipboard.writeText('-'));
    await page.locator('#room-link').click();
    await page.locator('#room-link').selectText();
    await page.keyboard.press('Control+C');
    const typed = await page.evaluate(() => navigator.clipboard.readText());
    ok(typed === link, `Ctrl+C in the link's box copies it ("${typed}")`);
    await page.locator('#screen').focus();
    await expectStatus(page, 'You play player 1.', 10000);

    natives.push(startNative(a, dir, 'b', PLAYER2, server.port, code));
    natives.push(startNative(a, dir, 'c', PLAYER3, server.port, code));
    const roster = page.locator('#run');
    const want = 'In the room: 1 browser (you), 2 native, 3 native';
    for (const end = Date.now() + 15000; Date.now() < end && !(await roster.textContent()).startsWith(want);) await sleep(100);
    const said = await roster.textContent();
    ok(said.startsWith(want), `the page says who is in the room ("${said}")`);
    // The round trip on the loopback, timed from when the answer came, not
    // from when the program got to it after a sleep of the title's.
    for (const end = Date.now() + 5000; Date.now() < end && !/round trip \d+ ms/.test(await roster.textContent());) await sleep(100);
    const trip = /round trip (\d+) ms/.exec(await roster.textContent());
    ok(trip && Number(trip[1]) < 100, `the page shows the round trip to the server (${trip ? trip[1] : 'none'} ms)`);

    await expectScreen(page, dumps.title, work, 'title', 15000);
    await expectScreen(page, dumps.menu, work, 'menu', 15000);
    await press(page, 'p');
    await expectScreen(page, dumps.menu3, work, 'three-players', 5000);
    await expectScreen(page, dumps.arena, work, 'arena', 15000);
    // Player 1's rider, once it rides, steered left from the tab, held
    // until the turn shows (a short press may fall between two ticks).
    ok(await waitFor(page, (s) => s.at(106, 97) === '1', 10000) !== null, 'the game has started in the tab');
    await page.keyboard.down('a');
    const turn = await waitFor(page, (s) => turnedLeft(s.at) > 0, 4000);
    await page.keyboard.up('a');
    if (!turn) await keep(page, work, 'turn', await readScreen(page));
    ok(turn !== null, "player 1's rider turns left on the tab's A");

    for (const [p, name] of [[natives[0], 'b'], [natives[1], 'c']]) {
      const c = await Promise.race([p.ended, later(40000, 'still running')]);
      ok(c === 0, `native machine ${name} ends with exit code 0 (${c}; ${p.log.trim().replace(/\n/g, ' / ')})`);
    }
    // The same run everywhere: both natives' screens and recordings, the
    // tab's canvas, and a recording replayed alone.
    const read = (f) => fs.readFileSync(path.join(dir, f), 'utf8');
    const end = digits(read('b_end.txt'));
    ok(read('c_end.txt') === read('b_end.txt'), "the natives' screens at the end are the same picture");
    const rec = read('b.rec');
    ok(rec === read('c.rec'), "the natives' recordings are the same");
    ok(rec.startsWith(`# args: --seed=${SEED} ${DELAY}\n`), `the room's run is the tab's seed and tick delay ("${rec.split('\n')[0]}")`);
    // The tab's P and A, the natives' Left and J.
    const keys = ['0x19', '0x1E', '0x4B', '0x24'].filter((k) => !rec.includes(`press ${k}\n`));
    ok(keys.length === 0, `every machine's keys are in the run${keys.length ? ` (not ${keys.join(', ')})` : ''}`);
    const tab = await waitFor(page, (s) => !graphicsDiff(s, end), 5000);
    if (!tab) await keep(page, work, 'end', await readScreen(page));
    ok(tab !== null, "the tab's canvas at the end is the natives' picture");
    fs.writeFileSync(path.join(dir, 'r.script'), `${rec}dump r_end.txt\n`);
    run(path.join(a.native, 'blixo'), ['--headless=r.script'], { cwd: dir, timeout: 60000 });
    ok(read('r_end.txt') === read('b_end.txt'), 'the recording replayed alone ends on the same picture');
    ok(turnedLeft((x, y) => end[y * 320 + x]) > 0, "the natives' picture shows the tab's turn");

    // The tab leaves, the room ends with its last machine, and its link
    // then says so.
    await page.close();
    for (const until = Date.now() + 10000; Date.now() < until && !server.log.includes(`room ${code}: ends`);) await sleep(100);
    ok(server.log.includes(`room ${code}: ends: its last machine left`), 'the room ends when the tab leaves');
    const again = await context.newPage();
    await again.goto(link);
    await expectStatus(again, 'Cannot join the run: the run of that room has ended.', 10000);
    ok(await again.evaluate(async () => (await BlixoPage.roomServer()) && document.getElementById('online').hidden),
      "a room's link offers no Play online");
    await again.goto(`http://127.0.0.1:${server.port}/?code=NOSUCHROOMXY`);
    await expectStatus(again, 'the code is wrong', 10000);
    await context.close();
  } finally {
    for (const p of natives) p.kill('SIGKILL');
    await stopGroup(server);
  }
}

// A server of one room: a second is refused on the page; a room that
// waits for players in vain ends, and a server that goes loses its room.
async function crowded(browser, a, work, site) {
  const dir = fresh(path.join(work, 'crowded'));
  const server = await startServer(a, dir, site, '--max-rooms=1', '--room-idle=3');
  try {
    const context = await browser.newContext();
    const waiting = await context.newPage();
    await playOnline(waiting, `http://127.0.0.1:${server.port}/?peers=2`);
    await expectStatus(waiting, 'You play player 1.', 10000);
    const second = await context.newPage();
    await playOnline(second, `http://127.0.0.1:${server.port}/`);
    await expectStatus(second, 'Cannot make a room: the server is full: it holds as many runs as it may; try again later.', 10000);
    ok(await second.locator('#room').isHidden(), 'a refused tab shows no link');
    ok(await second.locator('#again').isVisible(), 'a refused tab offers to play again');
    // Nobody came: the room stood still, and its tab is told. "Play again"
    // loads the page without the room's code: a run of its own, and "Play
    // online" offered again.
    await expectStatus(waiting, 'the run of that room has ended', 10000);
    await waiting.locator('#again').click();
    const again = await waiting.waitForURL((u) => u.pathname === '/' && !u.searchParams.has('code'),
      { timeout: 10000 }).then(() => true, () => false);
    ok(again, `"Play again" loads the page without the room's code (${waiting.url()})`);
    ok(await waitFor(waiting, (s) => /[^0]/.test(s.px), 10000) !== null, 'the tab plays a run of its own again');
    await waiting.locator('#online').waitFor({ state: 'visible', timeout: 10000 });
    ok(await waiting.locator('#after').isHidden(), 'a page playing its own run offers no "Play again"');
    const last = await context.newPage();
    await playOnline(last, `http://127.0.0.1:${server.port}/`);
    await expectStatus(last, 'You play player 1.', 10000);
    server.kill('SIGKILL');
    await expectStatus(last, 'the room is gone', 15000);
    await context.close();
  } finally {
    await stopGroup(server);
  }
}

async function main() {
  const a = parseArgs(process.argv.slice(2));
  fs.mkdirSync(a.work, { recursive: true });
  const work = fresh(path.join(a.work, 'online'));
  const site = siteOrBuild(a);
  const browser = await launchChromium();
  try {
    await threeMachines(browser, a, work, site);
    await crowded(browser, a, work, site);
  } finally {
    await Promise.race([browser.close(), later(10000)]);
  }
}

runTest(test, BUDGET_MS, main);
