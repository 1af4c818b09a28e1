// The page's dev server against requests a browser would never send: it
// answers each, serves the folder's own files and nothing around them, and
// stays up. Talks to 127.0.0.1 only.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');

const { serve } = require('../../src/backends/web/serve.js');

let tmp;
let port;
let server;

// One raw request, as bytes on the socket; the status code and body of the answer.
function raw(text, { timeout = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no answer to ${JSON.stringify(text.slice(0, 60))}`)); }, timeout);
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      const all = Buffer.concat(chunks).toString('latin1');
      const m = /^HTTP\/1\.[01] (\d{3})/.exec(all);
      const split = all.indexOf('\r\n\r\n');
      resolve({ status: m ? Number(m[1]) : 0, head: all.slice(0, split), body: split < 0 ? '' : all.slice(split + 4) });
    });
    socket.write(text);
  });
}

const get = (target, method = 'GET') => raw(`${method} ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'blixo-serve-'));
  const site = path.join(tmp, 'site');
  fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(site, 'index.html'), '<p>page</p>');
  fs.writeFileSync(path.join(site, 'blixo.js'), 'var x = 1;');
  fs.writeFileSync(path.join(site, 'sub', 'index.html'), '<p>sub</p>');
  fs.writeFileSync(path.join(site, '.secret'), 'dotfile');
  fs.mkdirSync(path.join(site, '.git'));
  fs.writeFileSync(path.join(site, '.git', 'config'), 'dotfolder');
  // What lies beside the site (a build folder's own files) and links to it.
  fs.writeFileSync(path.join(tmp, 'CMakeCache.txt'), 'local paths');
  fs.symlinkSync(path.join(tmp, 'CMakeCache.txt'), path.join(site, 'cache.txt'));
  fs.symlinkSync(tmp, path.join(site, 'up'));
  fs.symlinkSync(path.join(site, 'blixo.js'), path.join(site, 'alias.js'));
  execFileSync('mkfifo', [path.join(site, 'fifo')]);
  ({ server } = await serve(site, 0));
  port = server.address().port;
});

after(() => {
  server.closeAllConnections();
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

describe('the page', () => {
  test('its files, with their types', async () => {
    for (const [target, type, body] of [
      ['/', 'text/html', '<p>page</p>'],
      ['/index.html', 'text/html', '<p>page</p>'],
      ['/blixo.js?x=1#y', 'text/javascript', 'var x = 1;'],
      ['/sub/', 'text/html', '<p>sub</p>'],
      ['/%62lixo.js', 'text/javascript', 'var x = 1;'],
      ['/alias.js', 'text/javascript', 'var x = 1;'],
    ]) {
      const r = await get(target);
      assert.equal(r.status, 200, target);
      assert.match(r.head, new RegExp(`Content-Type: ${type}`), target);
      assert.equal(r.body, body, target);
    }
  });

  test('HEAD gives the headers without the body', async () => {
    const r = await get('/index.html', 'HEAD');
    assert.equal(r.status, 200);
    assert.match(r.head, /Content-Length: 11/);
    assert.equal(r.body, '');
  });

  test('a folder without its slash is sent to it', async () => {
    const r = await get('/sub');
    assert.equal(r.status, 301);
    assert.match(r.head, /Location: \/sub\//);
  });
});

describe('refused, and the server stays up', () => {
  const cases = [
    // target, status: nothing outside, no dotfiles, no build files
    ['/%00', 400],
    ['/index.html%00.png', 400],
    ['/%E0%A4%A', 400],
    ['/%ff', 400],
    ['/%', 400],
    ['/..%2fCMakeCache.txt', 404],
    ['/../CMakeCache.txt', 404],
    ['/sub/../../CMakeCache.txt', 404],
    ['/%2e%2e/CMakeCache.txt', 404],
    ['/..%5cCMakeCache.txt', 400],
    ['/.secret', 404],
    ['/.git/config', 404],
    ['/sub/.', 404],
    ['//etc/passwd', 404],
    ['/cache.txt', 404],
    ['/up/CMakeCache.txt', 404],
    ['/fifo', 404],
    ['/missing.js', 404],
    [`/${'a'.repeat(3000)}`, 414],
    [`/${'a/'.repeat(500)}`, 404],
    ['*', 400],
    ['http://127.0.0.1/index.html', 400],
  ];
  for (const [target, status] of cases) {
    test(`GET ${target.length > 40 ? `${target.slice(0, 40)}...` : target} -> ${status}`, async () => {
      const r = await get(target);
      assert.equal(r.status, status);
      assert.doesNotMatch(r.body, /local paths|dotfile|dotfolder/);
    });
  }

  test('methods other than GET and HEAD', async () => {
    for (const m of ['POST', 'PUT', 'DELETE', 'OPTIONS', 'BREW']) {
      const r = await raw(`${m} /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc`);
      assert.ok(r.status === 405 || r.status === 400, `${m}: ${r.status}`);
    }
  });

  test('requests that are not HTTP', async () => {
    for (const text of ['\0\0\0\r\n\r\n', 'GET\r\n\r\n', `GET /${'x'.repeat(20000)} HTTP/1.1\r\nHost: x\r\n\r\n`,
      `GET / HTTP/1.1\r\nHost: x\r\nX: ${'y'.repeat(20000)}\r\n\r\n`, 'GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n']) {
      const r = await raw(text);
      assert.ok(r.status >= 400 && r.status < 500, `${JSON.stringify(text.slice(0, 30))}: ${r.status}`);
    }
  });

  test('a connection cut in the middle of a request', async () => {
    const socket = net.connect(port, '127.0.0.1');
    await new Promise((r) => socket.on('connect', r));
    socket.write('GET /index.html HTTP/1.1\r\nHo');
    socket.destroy();
  });

  // Runs last: every case above must have left the server as it was.
  test('still serves the page', async () => {
    assert.ok(server.listening);
    const r = await get('/');
    assert.equal(r.status, 200);
    assert.equal(r.body, '<p>page</p>');
  });
});
