#!/usr/bin/env node
// A recording watched on the page: chosen with the file chooser, it plays
// to the headless replay's last picture, whatever keys are typed meanwhile,
// with a pause and a faster speed; the page says how the replay stands. A
// recording dropped on the page plays too, and a file that is no script is
// told, not played.
//
//   node replay_test.js --source DIR --native BUILD --work DIR [--web-build DIR]
//
// BUILD is a native build; the web build is --web-build DIR (by default
// WORK/build-web), shared with the other browser tests. Everything started
// here is stopped here.
'use strict';

const fs = require('fs');
const path = require('path');
const { sleep, parseArgs, siteOrBuild, run, launchChromium, checks, runTest, digits, readScreen, graphicsDiff, keep, press,
  fresh } = require('./common');

const BUDGET_MS = 150000;  // the whole test, below its CTest timeout

// A game with a turn and a power move, to the winner screen.
const GAME_SCRIPT = `
wait 7540
press Enter
release Enter
wait 100
type s
wait 50
type x
wait 50
press Enter
release Enter
press D
wait 100
release D
press Ctrl
press D
wait 40
release D
release Ctrl
wait 1500
type x
wait 50
`;
// To the menu, with three players.
const MENU_SCRIPT = `
wait 7540
press Enter
release Enter
wait 100
type p
wait 100
`;

// The script recorded headless, and the last picture of its headless replay.
function recorded(a, dir, name, script, seed) {
  fs.writeFileSync(path.join(dir, `${name}.script`), script);
  const blixo = path.join(a.native, 'blixo');
  run(blixo, [`--headless=${name}.script`, `--seed=${seed}`, `--record=${name}.rec`], { cwd: dir, timeout: 60000 });
  const rec = path.join(dir, `${name}.rec`);
  fs.writeFileSync(path.join(dir, `${name}-end.script`), `${fs.readFileSync(rec, 'utf8')}dump ${name}-end.txt\n`);
  run(blixo, [`--headless=${name}-end.script`], { cwd: dir, timeout: 60000 });
  return { file: rec, end: digits(fs.readFileSync(path.join(dir, `${name}-end.txt`), 'utf8')) };
}

const test = checks({ timed: true });
const { ok } = test;

async function statusLine(page) {
  const status = page.locator('#status');
  return (await status.isVisible()) ? (await status.textContent()).trim() : '(hidden)';
}

async function expectStatus(page, text, timeout) {
  const end = Date.now() + timeout;
  let line = '';
  while (Date.now() < end) {
    line = await statusLine(page);
    if (line === text) break;
    await sleep(50);
  }
  ok(line === text, `the page says "${line}"${line === text ? '' : `, not "${text}"`}`);
}

async function expectScreen(page, want, work, name) {
  const screen = await readScreen(page);
  const why = graphicsDiff(screen, want);
  if (why) await keep(page, work, name, screen);
  ok(!why, `${name}: the canvas is the headless replay's last picture${why ? ` (${why})` : ''}`);
}

const KEYS = ' - Space pauses, + and - change the speed, Esc leaves';

async function main() {
  const a = parseArgs(process.argv.slice(2));

  const work = fresh(path.join(a.work, 'replay'));
  const game = recorded(a, work, 'game', GAME_SCRIPT, 7);
  const menu = recorded(a, work, 'menu', MENU_SCRIPT, 3);
  fs.writeFileSync(path.join(work, 'notes.txt'), 'hello there\n');
  const siteDir = siteOrBuild(a);
  const { serve } = require(path.join(a.source, 'src', 'backends', 'web', 'serve.js'));
  const { server, url } = await serve(siteDir);
  const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('screen').width > 0 && typeof Module !== 'undefined');
    // A run of the page's own is going; the recording leaves it.
    await press(page, 'Enter');
    await page.setInputFiles('#replay-file', game.file);
    await expectStatus(page, `Replay${KEYS}`, 20000);

    // The game's keys while the credit line runs, in a pause, and in the
    // game at a faster speed: none of them reach the run.
    for (const key of ['Enter', 'p', 'r', 'Insert', 'ArrowDown', 'w']) await press(page, key, 30);
    await press(page, ' ');
    await expectStatus(page, `Replay (paused)${KEYS}`, 5000);
    for (const key of ['Enter', 'x', 'd']) await press(page, key, 30);
    await press(page, ' ');
    await expectStatus(page, `Replay${KEYS}`, 5000);
    for (let i = 0; i < 3; ++i) await press(page, '=', 30);
    await expectStatus(page, `Replay at 8x${KEYS}`, 5000);
    for (const key of ['a', 'ArrowUp', 'Enter', 'Delete']) await press(page, key, 30);
    await expectStatus(page, 'Replay ended - Esc leaves', 60000);
    await expectScreen(page, game.end, work, 'game');
    await press(page, 'Escape');
    await expectStatus(page, 'The replay of game.rec is over - press any key to play', 5000);

    // Dropped on the page, at the fastest speed.
    const text = fs.readFileSync(menu.file, 'utf8');
    await page.evaluate((t) => {
      const data = new DataTransfer();
      data.items.add(new File([t], 'menu.rec', { type: 'text/plain' }));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, text);
    await expectStatus(page, `Replay${KEYS}`, 10000);
    for (let i = 0; i < 4; ++i) await press(page, '=', 30);
    await expectStatus(page, 'Replay ended - Esc leaves', 30000);
    await expectScreen(page, menu.end, work, 'menu');

    // No script: said, and nothing plays.
    await page.setInputFiles('#replay-file', path.join(work, 'notes.txt'));
    await expectStatus(page, "Cannot watch notes.txt: line 1: unknown command 'hello' - press any key to play", 10000);
    // A key then starts a run of the page's own, on the page loaded anew.
    await Promise.all([page.waitForEvent('load', { timeout: 20000 }), press(page, 'Enter')]);
    ok(await page.locator('#status').isHidden(), 'a key after the replays loads the page anew, for a run of its own');
    await context.close();
  } finally {
    await Promise.race([browser.close(), sleep(10000)]);
    server.closeAllConnections();
    server.close();
  }
}

runTest(test, BUDGET_MS, main);
