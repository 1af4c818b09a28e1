#!/usr/bin/env node
// A hidden tab in a shared run goes away and comes back: in real windows on
// the virtual X server, a native host's window and a headed Chromium tab
// that joined it as player 2. Hidden, the tab is set away at once and the
// host's run goes on without it (its window keeps changing); shown again,
// the tab catches up, shows the host's title and its key takes the host's
// run on to the menu. Chromium is driven through its DevTools protocol: a
// page that Playwright attaches to is never hidden.
//
//   on_xvfb.sh node away_test.js --source DIR --native BUILD --work DIR
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { sleep, parseArgs, siteOrBuild, run, findChromium, checks, runTest, digits, xdotool, devtools, stopGroup } = require('./common');

const SEED = 7;
const CODE = 'AWAY42';
const BUDGET_MS = 150000;

const test = checks();
const { ok } = test;

async function until(cond, timeout) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(100)) {
    if (await cond()) return true;
  }
  return false;
}

// The window's pixels now, as a file's bytes.
function capture(win, file) {
  const r = spawnSync('xwd', ['-id', win, '-silent', '-out', file], { timeout: 10000 });
  return r.status === 0 ? fs.readFileSync(file) : null;
}

async function main() {
  const a = parseArgs(process.argv.slice(2));
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run the test on a virtual X server (tests/desktop/on_xvfb.sh)');
  const work = path.join(a.work, 'away');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const siteDir = siteOrBuild(a);
  const blixo = path.join(a.native, 'blixo');
  fs.writeFileSync(path.join(work, 'ref.script'), 'wait 8500\ndump title.txt\n');
  run(blixo, ['--headless=ref.script', `--seed=${SEED}`], { cwd: work, timeout: 60000 });
  const title = digits(fs.readFileSync(path.join(work, 'title.txt'), 'utf8'));

  const host = spawn(blixo, ['--host=0', `--code=${CODE}`, '--peers=1', `--site=${siteDir}`, `--seed=${SEED}`, '--mute',
    '--scale=1'], { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  let out = '';
  host.stderr.on('data', (d) => { log += d; });
  host.stdout.on('data', (d) => { out += d; });
  const ended = new Promise((r) => host.on('exit', (code) => r(code)));
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  let browser = null;
  let page = null;
  try {
    ok(await until(() => /hosting on port (\d+)/.test(out), 30000), 'the host listens');
    const port = Number(/hosting on port (\d+)/.exec(out)[1]);
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--remote-debugging-port=0', `--user-data-dir=${profile}`,
      '--window-size=900,700', '--password-store=basic', 'about:blank'];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    browser = spawn(findChromium(), args, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    const dev = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('Chromium did not open its DevTools port')), 30000);
      browser.stderr.on('data', (d) => {
        text += d;
        const m = /DevTools listening on ws:\/\/([^/\s]+)\//.exec(text);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      });
    });
    const targets = (await (await fetch(`http://${dev}/json/list`)).json()).filter((t) => t.type === 'page');
    page = await devtools(targets[0].webSocketDebuggerUrl);
    await page.send('Page.enable');
    await page.send('Page.navigate', { url: `http://127.0.0.1:${port}/?code=${CODE}` });
    const status = () => page.value("(document.getElementById('status') || {}).textContent || ''").catch(() => '');
    ok(await until(async () => (await status()) === 'You play player 2.', 30000), 'the tab plays player 2');
    ok(await until(() => /the run starts/.test(log), 15000), 'the run starts');
    const hostWin = xdotool('search', '--sync', '--onlyvisible', '--pid', String(host.pid)).split('\n')[0];
    const tabWin = xdotool('search', '--sync', '--onlyvisible', '--pid', String(browser.pid)).split('\n')[0];
    xdotool('windowmove', hostWin, '0', '0');
    xdotool('windowfocus', '--sync', tabWin);
    xdotool('mousemove', '--window', tabWin, '300', '300', 'click', '1');

    // Hidden in the credit line, which the host goes on typing.
    xdotool('key', 'ctrl+t');
    ok(await until(() => page.value('document.hidden'), 5000), 'a new tab hides the page');
    const hid = Date.now();
    ok(await until(() => /player 2 \(browser, [^)]*\) is away \(its page is hidden\)/.test(log), 3000),
      `the host sets the hidden tab away at once (${Date.now() - hid} ms)`);
    const before = capture(hostWin, path.join(work, 'a.xwd'));
    const went = await until(() => {
      const now = capture(hostWin, path.join(work, 'b.xwd'));
      return now !== null && before !== null && !now.equals(before);
    }, 5000);
    ok(went, 'the host\'s run goes on while the tab is hidden');

    xdotool('key', 'ctrl+w');  // the new tab closes: the game's is shown again
    ok(await until(async () => !(await page.value('document.hidden')), 5000), 'the tab is shown again');
    ok(await until(() => /player 2 \(browser, [^)]*\) is back/.test(log), 15000), 'the tab catches up and is back');
    const atTitle = await until(() => page.value(`(() => {
      const c = document.getElementById('screen');
      if (!c || c.width !== 320) return false;
      const d = c.getContext('2d').getImageData(0, 0, 320, 200).data;
      const pal = { 0: '0', 0x55ffff: '1', 0xff55ff: '2', 0xffffff: '3' };
      const want = ${JSON.stringify(title)};
      for (let i = 0; i < 64000; ++i) if (pal[(d[i * 4] << 16) | (d[i * 4 + 1] << 8) | d[i * 4 + 2]] !== want[i]) return false;
      return true;
    })()`), 30000);
    ok(atTitle, 'the tab that came back shows the run\'s title');
    // The host's window at the title too: its picture stands still, so a
    // change after the key below is the key's.
    let titleShot = null;
    ok(await until(async () => {
      const was = capture(hostWin, path.join(work, 'c0.xwd'));
      await sleep(300);
      titleShot = capture(hostWin, path.join(work, 'c.xwd'));
      return was !== null && titleShot !== null && was.equals(titleShot);
    }, 10000), 'the host\'s window stands still at the title');
    xdotool('windowfocus', '--sync', tabWin);
    xdotool('key', 'Return');
    ok(await until(() => {
      const now = capture(hostWin, path.join(work, 'd.xwd'));
      return now !== null && titleShot !== null && !now.equals(titleShot);
    }, 10000), 'the tab\'s key takes the host\'s run on from the title');
    ok(!/let go/.test(log), 'nobody was let go');

    host.kill('SIGTERM');
    ok(await until(async () => (await status()) === 'the host ended the run', 15000), 'the page says "the host ended the run"');
    ok(await ended === 0, 'the host ends with exit status 0');
  } catch (e) {
    console.log(`# the host said:\n${log.replace(/^/gm, '#   ')}`);
    throw e;
  } finally {
    host.kill('SIGKILL');
    if (page) page.close();
    if (browser) await stopGroup(browser);
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

runTest(test, BUDGET_MS, main);
