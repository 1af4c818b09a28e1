#!/usr/bin/env node
// Network play from a browser tab: headless Chromium opens the page that a
// native headless host serves, joins the host's run as player 2 through the
// browser's own WebSocket and steers; the host's screen shows the browser
// player's move, and at the screen that waits for a key the host's dump and
// the canvas are the same picture, in a watching tab too. A wrong code, the
// host's end of the run and a host that vanishes are told on the page.
// BLIXO_NET_OPTIONS: more options for the host, which chooses the run's mode
// (--net-delay=MS: lockstep, the tab plays only what is final); with them
// only the shared run is played.
//
//   node join_test.js --source DIR --native BUILD --work DIR [--web-build DIR]
//
// BUILD is a native build (its blixo and its generated font tables); the web
// build is --web-build DIR (by default WORK/build-web), shared with
// browser_test.js. Everything started here is stopped here.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { sleep, parseArgs, siteOrBuild, run, launchChromium, checks, runTest, digits, readScreen, graphicsDiff, keep, press,
  waitFor, fresh } = require('./common');

const SEED = 7;
const DELAY = 10;          // ms a game tick: a short game
const CODE = 'S3CRET';
// Program time of the host's dump: the browser has reached the screen after
// the game well before (about 11 s of run), even on a busy machine.
const DUMP_AT = 24000;
const BUDGET_MS = 200000;  // the whole test, below its CTest timeout


// The screens before the game, for the canvas to be compared with while the
// browser finds its way there.
const REFERENCE_SCRIPT = `
wait 8500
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
`;

// The host plays no key before its dump: what its screen shows of player 2
// is the browser's. Its one key, after it, takes the run past the screen
// after the game; at the next wait for a key its script has run out, and the
// host ends the run.
const HOST_SCRIPT = `
wait ${DUMP_AT}
dump shared.txt
press Enter
wait 80
release Enter
`;

function reference(a, dir) {
  fs.writeFileSync(path.join(dir, 'run.script'), REFERENCE_SCRIPT);
  run(path.join(a.native, 'blixo'), ['--headless=run.script', `--seed=${SEED}`, String(DELAY)], { cwd: dir, timeout: 60000 });
  const dumps = {};
  for (const name of ['title', 'menu', 'setup']) dumps[name] = digits(fs.readFileSync(path.join(dir, `${name}.txt`), 'utf8'));
  return dumps;
}

// The host, on a free port of the loopback, waiting for one more player.
const MORE = (process.env.BLIXO_NET_OPTIONS || '').split(/\s+/).filter(Boolean);

function startHost(a, dir, siteDir, script = HOST_SCRIPT) {
  fs.writeFileSync(path.join(dir, 'host.script'), script);
  const host = spawn(path.join(a.native, 'blixo'),
    ['--headless=host.script', '--host=0', `--code=${CODE}`, '--peers=1', `--site=${siteDir}`, `--seed=${SEED}`, ...MORE,
      String(DELAY)],
    { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  host.log = '';
  host.stderr.on('data', (d) => { host.log += d; });
  host.ended = new Promise((resolve) => host.on('exit', (code) => resolve(code)));
  host.port = new Promise((resolve, reject) => {
    let out = '';
    host.stdout.on('data', (d) => {
      out += d;
      // The port, once the lines to give to friends are all there.
      const m = /hosting on port (\d+)[^]*\n(?![^]*\n)/.exec(out);
      if (m) {
        host.said = out;
        resolve(Number(m[1]));
      }
    });
    host.on('exit', () => reject(new Error(`the host ended before it listened: ${host.log}`)));
  });
  return host;
}

// For a race with something that should end first: holds nothing up.
const later = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms).unref());

const test = checks({ timed: true });
const { ok } = test;

async function expectScreen(page, want, work, name, timeout) {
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
}

async function expectStatus(page, text, timeout) {
  const status = page.locator('#status');
  const end = Date.now() + timeout;
  let line = '';
  while (Date.now() < end) {
    line = (await status.isVisible()) ? (await status.textContent()).trim() : '(hidden)';
    if (line === text) break;
    await sleep(100);
  }
  ok(line === text, `the page says "${line}"${line === text ? '' : `, not "${text}"`}`);
}

// The row on which player 2, gone up from (212, 99), turned right; -1 if none.
function turnRow(at) {
  for (let y = 97; y >= 1; --y) {
    if (at(212, y) !== '2') return -1;
    if (at(212, y - 1) === '0' && [213, 214, 215, 216, 217].every((x) => at(x, y) === '2')) return y;
  }
  return -1;
}

// Keeps a tab's last picture that shows player 2's turn; stop() gives it.
function follow(page) {
  let last = null;
  let going = true;
  const done = (async () => {
    while (going) {
      const s = await readScreen(page).catch(() => null);
      if (s && turnRow(s.at) > 0) last = s;
      await sleep(100);
    }
  })();
  return { stop: async () => { going = false; await done; return last; } };
}

async function play(browser, url, dumps, hostDir, work) {
  {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const open = async (query) => {
      const page = await context.newPage();
      page.on('pageerror', (e) => console.log(`# page error: ${e.message}`));
      page.said = [];
      page.on('console', (m) => page.said.push(m.text()));
      await page.goto(`${url}?${query}`);
      return page;
    };

    const refused = await open('code=WRONG1');
    await expectStatus(refused, 'the code is wrong', 15000);
    ok(await refused.evaluate(() => BlixoPage.roomServer()) === false, "a host's page does not take it for a room server's");
    await refused.close();

    const page = await open(`code=${CODE}`);
    await expectStatus(page, 'You play player 2.', 15000);
    const taken = await open(`code=${CODE}&seat=2`);
    await expectStatus(taken, 'the run is full', 15000);
    await taken.close();
    // The page says who is in the run, and marks the column the tab plays.
    const run = page.locator('#run');
    for (const end = Date.now() + 10000; Date.now() < end && !/1 host, 2 browser \(you\)/.test(await run.textContent());) {
      await sleep(100);
    }
    const inRun = await run.textContent();
    ok(/^In the run: 1 host, 2 browser \(you\)/.test(inRun), `the page says who is in the run ("${inRun}")`);
    ok(await page.locator('#key2-1.mine').count() === 1 && await page.locator('#key1-1.mine').count() === 0,
      "the page marks player 2's keys as the tab's");
    const watcher = await open(`code=${CODE}&watch`);
    await expectStatus(watcher, 'Watching the run.', 15000);
    await expectScreen(page, dumps.title, work, 'title', 30000);
    await press(page, 'Enter');
    await expectScreen(page, dumps.menu, work, 'menu', 15000);
    await press(page, 'Enter');
    await expectScreen(page, dumps.setup, work, 'setup', 15000);
    // From the game's start, each tab's last picture that shows player 2's
    // trail: the one at the wait for a key after the game, once the host's
    // key has taken the run past it.
    const player = follow(page);
    const watching = follow(watcher);
    await press(page, 'Enter');
    await sleep(300);
    // Held until the turn shows: on a loaded machine a short press can reach
    // the page's queue whole between two ticks, and a key up before the step
    // reads it is no key at all.
    await page.keyboard.down('ArrowRight');
    const turn = await waitFor(page, (sc) => turnRow(sc.at) > 0, 5000);
    await page.keyboard.up('ArrowRight');
    if (!turn) await keep(page, work, 'turn', await readScreen(page));
    ok(turn !== null, "player 2's trail turns right on the browser's Right arrow");
    // A tab that comes seconds into the run catches up with it from its start.
    const late = await open(`code=${CODE}&watch`);
    await expectStatus(late, 'Watching the run.', 15000);
    const lateWatching = follow(late);

    const dumpFile = path.join(hostDir, 'shared.txt');
    for (const end = Date.now() + 40000; Date.now() < end && !fs.existsSync(dumpFile);) await sleep(200);
    ok(fs.existsSync(dumpFile), `the host dumped its screen at program time ${DUMP_AT}`);
    const hostScreen = digits(fs.readFileSync(dumpFile, 'utf8'));
    const row = turnRow((x, y) => hostScreen[y * 320 + x]);
    ok(row > 0, `the host's screen shows player 2 turning right (row ${row})`);

    const ahead = page.said.some((line) => /shows its own keys at once, ahead of the stream/.test(line));
    // Ahead unless the host chose lockstep.
    ok(ahead === !MORE.some((o) => o.startsWith('--net-delay') || o === '--rollback=0'),
      `the tab plays ${ahead ? 'ahead of the stream' : 'in lockstep'} in the game, as the host chose`);
    // The host's script has run out at a wait for a key: it ends the run.
    await expectStatus(page, 'the host ended the run', 15000);
    await expectStatus(watcher, 'the host ended the run', 5000);
    await expectStatus(late, 'the host ended the run', 5000);
    for (const [seen, tab, name] of [[player, page, 'the playing tab'], [watching, watcher, 'a watching tab'],
      [lateWatching, late, 'a late-joining tab']]) {
      const shown = await seen.stop();
      const why = shown ? graphicsDiff(shown, hostScreen) : 'it never showed the game';
      if (why) await keep(tab, work, name.replace(/ /g, '-'), shown);
      ok(!why, `the host's screen at the end of the game and ${name}'s are the same picture${why ? ` (${why})` : ''}`);
    }
    await context.close();
  }
}

// A tab that chose its seat, and a host that vanishes in the middle of the
// run: the page says the run is lost.
// A tab's Esc at the winner screen leaves the run, the tab alone: the host
// plays on to the menu and ends when its script runs out.
const TO_WINNERS = `
wait 8500
press Enter
wait 80
release Enter
wait 600
press Enter
wait 80
release Enter
wait 600
press Enter
wait 80
release Enter
wait 6000
press Enter
wait 80
release Enter
wait 1500
`;

async function leaving(browser, a, dir, siteDir) {
  fs.writeFileSync(path.join(dir, 'ref.script'), `${TO_WINNERS}dump winners.txt\n`);
  run(path.join(a.native, 'blixo'), ['--headless=ref.script', `--seed=${SEED}`, String(DELAY)], { cwd: dir, timeout: 60000 });
  const winners = digits(fs.readFileSync(path.join(dir, 'winners.txt'), 'utf8'));
  const host = startHost(a, dir, siteDir,
    `${TO_WINNERS}wait 10000\npress Enter\nwait 80\nrelease Enter\nwait 600\ndump after.txt\nwait 100\npress Enter\nrelease Enter\n`);
  try {
    const port = await host.port;
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/?code=${CODE}`);
    await expectStatus(page, 'You play player 2.', 15000);
    await expectScreen(page, winners, dir, 'winners', 40000);
    await press(page, 'Escape');
    await expectStatus(page, 'you left', 10000);
    for (const end = Date.now() + 5000; Date.now() < end && !/left the run/.test(host.log);) await sleep(100);
    ok(/player 2 \(browser, [^)]*\) left the run/.test(host.log), 'the host says the tab left');
    const code = await Promise.race([host.ended, later(15000, 'still running')]);
    ok(code === 0 && fs.existsSync(path.join(dir, 'after.txt')),
      `the host's run goes on past the winner screen to its own end (exit code ${code}; ${host.log.trim().replace(/\n/g, " / ")})`);
    await context.close();
  } finally {
    host.kill('SIGKILL');
  }
}

async function vanishing(browser, a, dir, siteDir) {
  const host = startHost(a, dir, siteDir);
  try {
    const port = await host.port;
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/?code=${CODE}&seat=3`);
    await expectStatus(page, 'You play player 3.', 15000);
    // The credit line being written: the run goes on.
    ok(await waitFor(page, (sc) => /[^0]/.test(sc.px), 10000) !== null, 'the run has started in the tab');
    host.kill('SIGKILL');
    await expectStatus(page, 'the host is gone', 15000);
    await context.close();
  } finally {
    host.kill('SIGKILL');
  }
}

async function main() {
  const a = parseArgs(process.argv.slice(2));
  fs.mkdirSync(a.work, { recursive: true });

  const work = fresh(path.join(a.work, 'join'));
  const dumps = reference(a, fresh(path.join(work, 'reference')));
  const hostDir = fresh(path.join(work, 'host'));
  const siteDir = siteOrBuild(a);
  const host = startHost(a, hostDir, siteDir);
  const browser = await launchChromium();
  try {
    const port = await host.port;
    ok(new RegExp(`or open http://[^ ]+:${port}/\\?code=${CODE}\n`).test(host.said),
      `the host prints the address a browser opens (${host.said.split('\n')[1].trim()})`);
    await play(browser, `http://127.0.0.1:${port}/`, dumps, hostDir, work);
    const code = await Promise.race([host.ended, later(15000, 'still running')]);
    ok(code === 0, `the host ends with exit code 0 (${code})`);
    if (MORE.length === 0) {
      await vanishing(browser, a, fresh(path.join(work, 'vanishing')), siteDir);
      await leaving(browser, a, fresh(path.join(work, 'leaving')), siteDir);
    }
  } catch (e) {
    if (host.log) console.log(`# the host said:\n${host.log.replace(/^/gm, '#   ')}`);
    throw e;
  } finally {
    host.kill('SIGKILL');
    await Promise.race([browser.close(), later(10000)]);
  }
}

runTest(test, BUDGET_MS, main);
