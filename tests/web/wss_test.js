#!/usr/bin/env node
// A browser tab joins over TLS: a native headless host with a self-signed
// certificate (made here by openssl) serves the page over https, the tab
// (which trusts it: ignoreHTTPSErrors) joins the run as player 2 through a
// wss:// WebSocket, plays along until the host's script ends the run, and a
// plain http request to the same port gets no page.
//
//   node wss_test.js --source DIR --native BUILD --work DIR [--web-build DIR]
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { sleep, parseArgs, siteOrBuild, launchChromium, checks, runTest, readScreen } = require('./common');

const CODE = 'S3CRET';
const BUDGET_MS = 100000;

const test = checks();
const { ok } = test;

async function until(what, cond, timeout) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await cond();
    if (last) return last;
    await sleep(100);
  }
  return last;
}

function plainGet(port) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', timeout: 5000 }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', (e) => resolve({ status: 0, body: e.message }));
    req.on('timeout', () => req.destroy(new Error('timeout')));
  });
}

async function main() {
  const a = parseArgs(process.argv.slice(2));
  const work = path.join(a.work, 'wss');
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  const cert = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out',
    'cert.pem', '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'],
  { cwd: work, encoding: 'utf8' });
  if (cert.status !== 0) throw new Error(`openssl: ${cert.stderr}`);
  const site = siteOrBuild(a);

  // The host plays no key: its script waits into the title, then ends the run.
  fs.writeFileSync(path.join(work, 'host.script'), 'wait 9000\nclose\n');
  const host = spawn(path.join(a.native, 'blixo'), ['--headless=host.script', '--host=0', `--code=${CODE}`,
    '--peers=1', `--site=${site}`, '--tls-cert=cert.pem', '--tls-key=key.pem', '--seed=7'],
  { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  host.log = '';
  host.stderr.on('data', (d) => { host.log += d; });
  const ended = new Promise((resolve) => host.on('exit', (code) => resolve(code)));
  let said = '';
  host.stdout.on('data', (d) => { said += d; });
  const browser = await launchChromium();
  try {
    const port = Number((await until('the port', () => /hosting on port (\d+)/.exec(said), 30000) || [])[1]);
    ok(port > 0, `the host listens (port ${port})`);
    ok(new RegExp(`or open https://[^ ]+:${port}/\\?code=${CODE}`).test(said), 'the host offers an https address');
    const plain = await plainGet(port);
    ok(plain.status !== 200 && !plain.body.includes('<html'), `plain http gets no page (${plain.status})`);

    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(ws.url()));
    await page.goto(`https://127.0.0.1:${port}/?code=${CODE}`);
    const status = page.locator('#status');
    const line = async () => ((await status.isVisible()) ? (await status.textContent()).trim() : '');
    ok(await until('joined', async () => (await line()) === 'You play player 2.', 20000),
      `the tab joins over TLS ("${await line()}")`);
    ok(sockets.length > 0 && sockets.every((u) => u === `wss://127.0.0.1:${port}/play?code=${CODE}`),
      `its WebSocket is wss (${sockets.join(', ')})`);
    ok(/player 2 \(browser, 127\.0\.0\.1\) joined the run/.test(host.log), 'the host counts the tab by its address');
    ok(await until('drawn', async () => /[^0]/.test((await readScreen(page)).px), 20000), 'the run plays in the tab');
    ok(await until('ended', async () => (await line()) === 'the host ended the run', 40000),
      `the tab hears the host end the run ("${await line()}")`);
    const code = await Promise.race([ended, sleep(15000).then(() => 'still running')]);
    ok(code === 0, `the host ends with exit code 0 (${code})`);
    await context.close();
  } catch (e) {
    console.log(`# the host said:\n${host.log.replace(/^/gm, '#   ')}`);
    throw e;
  } finally {
    host.kill('SIGKILL');
    await Promise.race([browser.close(), sleep(10000)]);
  }
}

runTest(test, BUDGET_MS, main);
