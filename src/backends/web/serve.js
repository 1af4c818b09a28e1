#!/usr/bin/env node
// A small static server for the page's folder (build-web/site), on the
// loopback only.
//   node serve.js DIR [PORT]     (PORT 0: any free port)
// Also used by the browser test (require('.../serve.js').serve).
//
// It serves regular files inside DIR and nothing else: no dotfiles, no
// folder listings, nothing a symlink points at outside DIR, GET and HEAD only.
// No request, however malformed, may end it.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.txt': 'text/plain; charset=utf-8',
};
const MAX_URL = 2048;

function answer(res, status, headers = {}, body = '') {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  const text = body || `${status} ${http.STATUS_CODES[status] || ''}\n`;
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(res.req.method === 'HEAD' ? undefined : text);
}

// The path of the request as the segments of a file below the root, or a
// status code to refuse it with.
function segmentsOf(url) {
  if (typeof url !== 'string' || url.length > MAX_URL) return 414;
  if (!url.startsWith('/')) return 400;
  let name;
  try {
    name = decodeURIComponent(url.split(/[?#]/, 1)[0]);
  } catch {
    return 400;
  }
  // NUL ends a path for the system; a backslash is a separator on some.
  if (/[\0\\]/.test(name)) return 400;
  const parts = name.split('/').slice(1);
  if (parts.length === 0 || parts[parts.length - 1] === '') parts[parts.length - 1] = 'index.html';
  // Deliberate: every segment that starts with a dot is refused, which takes
  // "..", "." and every dotfile at once.
  if (parts.some((p) => p === '' || p.startsWith('.'))) return 404;
  return parts;
}

function serve(root, port = 0, host = '127.0.0.1') {
  // The root itself may be a symlink: what counts is where it leads.
  const base = fs.realpathSync(path.resolve(root));
  const inside = (p) => p.startsWith(base + path.sep);

  async function handle(req, res) {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      answer(res, 405, { Allow: 'GET, HEAD' });
      return;
    }
    const parts = segmentsOf(req.url);
    if (typeof parts === 'number') {
      answer(res, parts);
      return;
    }
    let file;
    let stat;
    try {
      file = await fs.promises.realpath(path.join(base, ...parts));
      if (!inside(file)) throw new Error('outside');
      stat = await fs.promises.stat(file);
    } catch {
      answer(res, 404);
      return;
    }
    if (stat.isDirectory()) {
      // A folder's page is its index.html; relative links need the slash.
      const where = req.url.split(/[?#]/, 1)[0];
      answer(res, 301, { Location: `${where}/` });
      return;
    }
    if (!stat.isFile()) {
      answer(res, 404);
      return;
    }
    const headers = {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': stat.size,
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    };
    if (req.method === 'HEAD') {
      res.writeHead(200, headers).end();
      return;
    }
    const stream = fs.createReadStream(file);
    stream.on('error', () => answer(res, 500));
    stream.once('open', () => res.writeHead(200, headers));
    stream.pipe(res);
  }

  const server = http.createServer({ maxHeaderSize: 8192 }, (req, res) => {
    handle(req, res).catch(() => answer(res, 500));
  });
  // Requests that are not even HTTP: answer if the socket still can, then drop it.
  server.on('clientError', (err, socket) => {
    if (socket.writable && !socket.destroyed) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });
  server.headersTimeout = 10000;
  server.requestTimeout = 30000;
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.removeListener('error', reject);
      server.on('error', (err) => console.error(`serve.js: ${err.message}`));
      const { port: actual } = server.address();
      resolve({ server, url: `http://${host}:${actual}/` });
    });
  });
}

module.exports = { serve, segmentsOf };

if (require.main === module) {
  const dir = process.argv[2] || '.';
  const port = Number(process.argv[3] || 8000);
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    console.error(`serve.js: no index.html in ${dir} (run make web first)`);
    process.exit(2);
  }
  serve(dir, port).then(({ url }) => {
    console.log(`BLIXO is served at ${url} (Ctrl+C stops)`);
  }, (err) => {
    console.error(`serve.js: ${err.message}`);
    process.exit(1);
  });
}
