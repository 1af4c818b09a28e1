#!/usr/bin/env node
// "Play online" to a playing page: a room server (blixo --server) on the
// loopback and Debian's Chromium (headless), one tab a sample. Each tab loads
// the page, plays its own run until its first picture, then presses "Play
// online"; timed in the page (performance.now()) from the click to the link
// shown (the room made) and to the first picture of the room's run (its
// Start came: the round trips measured). Each tab reaches the server from
// an address of its own (127.0.0.2, .3, ...: a relay of ours in between, the
// browser cannot choose), as players do: one address may make only a few
// rooms a minute.
//
//   node bench/online.js --site DIR --blixo FILE [--samples N]
//
// Run by bench/online.sh. Prints one line of JSON.
'use strict';

const net = require('net');
const path = require('path');
const { spawn } = require('child_process');

const TEST_DIR = path.join(__dirname, '..', 'tests', 'web');
const { launchChromium, stopGroup } = require(path.join(TEST_DIR, 'common.js'));

function args() {
  const a = { samples: 60 };
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; i += 2) a[v[i].replace(/^--/, '')] = v[i + 1];
  if (!a.site || !a.blixo) throw new Error('usage: online.js --site DIR --blixo FILE [--samples N]');
  a.samples = Number(a.samples);
  if (!(a.samples >= 1 && a.samples <= 250)) throw new Error('--samples: 1..250 (one loopback address each)');
  return a;
}

async function startServer(a) {
  const server = spawn(a.blixo, ['--server=0', `--site=${a.site}`], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  server.log = '';
  server.stderr.on('data', (d) => { server.log += d; });
  server.port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /serving rooms on port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', () => reject(new Error(`the server ended: ${server.log}`)));
  });
  return server;
}

// A way to the server from the loopback address 127.0.0.K: the browser
// cannot choose the address it connects from, so its tab goes through this.
function from(k, port) {
  const proxy = net.createServer((inbound) => {
    const outbound = net.connect({ host: '127.0.0.1', port, localAddress: `127.0.0.${k}` });
    inbound.setNoDelay(true);
    outbound.setNoDelay(true);
    inbound.pipe(outbound).pipe(inbound);
    const end = () => { inbound.destroy(); outbound.destroy(); };
    inbound.on('error', end).on('close', end);
    outbound.on('error', end).on('close', end);
  });
  return new Promise((resolve) => proxy.listen(0, '127.0.0.1', () => resolve(proxy)));
}

// In the page before its program: the click, the link and the room's first picture.
function marks() {
  window.onlineMarks = {};
  const wrap = () => {
    const page = window.BlixoPage;
    if (!page || page.marked) return false;
    page.marked = true;
    const present = page.present;
    const room = page.room;
    page.present = function (...v) {
      const m = window.onlineMarks;
      if (m.room !== undefined && m.picture === undefined) m.picture = performance.now();
      if (m.local === undefined) m.local = performance.now();
      return present.apply(this, v);
    };
    page.room = function (...v) {
      window.onlineMarks.room = performance.now();
      return room.apply(this, v);
    };
    return true;
  };
  const timer = setInterval(() => { if (wrap()) clearInterval(timer); }, 0);
  document.addEventListener('click', (e) => {
    if (e.target && e.target.id === 'online') window.onlineMarks.click = performance.now();
  }, true);
}

async function sample(browser, port, k) {
  const proxy = await from(k, port);
  const context = await browser.newContext();
  await context.addInitScript(marks);
  const page = await context.newPage();
  try {
    await page.goto(`http://127.0.0.1:${proxy.address().port}/`);
    await page.locator('#online').waitFor({ state: 'visible', timeout: 15000 });
    await page.waitForFunction(() => window.onlineMarks.local !== undefined, null, { timeout: 15000 });
    await page.locator('#online').click();
    await page.waitForFunction(() => window.onlineMarks.picture !== undefined, null, { timeout: 15000, polling: 50 });
    const m = await page.evaluate(() => window.onlineMarks);
    const status = await page.locator('#status').textContent();
    if (status.trim() !== 'You play player 1.') throw new Error(`the page says "${status}"`);
    return { link: m.room - m.click, picture: m.picture - m.click };
  } catch (e) {
    const said = await page.locator('#status').textContent().catch(() => '?');
    throw new Error(`tab ${k} (127.0.0.${k}), the page saying "${said}": ${e.message}`);
  } finally {
    await context.close();
    proxy.close();
  }
}

async function main() {
  const a = args();
  const server = await startServer(a);
  const browser = await launchChromium();
  const out = { samples: [], warmup: null };
  try {
    // The first tab warms the browser (its first page, its first WebSocket):
    // kept apart.
    out.warmup = await sample(browser, server.port, 2);
    for (let i = 0; i < a.samples; ++i) out.samples.push(await sample(browser, server.port, 3 + i));
  } catch (e) {
    console.error(server.log);
    throw e;
  } finally {
    await browser.close();
    await stopGroup(server);
  }
  // Each from its own address, as the bench says.
  const makers = new Set([...server.log.matchAll(/: made by (\S+)/g)].map((m) => m[1]));
  if (makers.size !== a.samples + 1) throw new Error(`rooms made from ${makers.size} addresses: ${server.log}`);
  console.log(JSON.stringify(out));
}

main().catch((e) => {
  console.error(e.stack || e.message);
  process.exit(1);
});
