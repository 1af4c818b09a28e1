// The page's side of network play, linked in front of the program: the
// browser's own WebSocket to the host or room server that served the page. What arrives waits
// here until the program takes it (the program has the thread only between
// its waits); the program reads and checks every message itself.
var BlixoNet = (function () {
  'use strict';

  const MAX_WAITING = 65536;          // messages not yet taken: a host flooding us is let go
  const MAX_UNSENT = 4 * 1024 * 1024;  // bytes the browser has not sent yet: a host not reading
  const NONE = -1, CLOSED = -2, BROKEN = -3;

  let socket = null;
  const waiting = [];  // { bytes: Uint8Array, at: when it came (performance.now()) }
  let takenAt = 0;     // when the message taken last came
  let closed = false;
  let broken = false;
  let wake = null;
  let awayMessage = null;  // the program's Away, sent when the page is hidden

  function nudge() {
    if (wake) {
      const w = wake;
      wake = null;
      w();
    }
  }

  function drop() {
    broken = true;
    waiting.length = 0;
    if (socket) socket.close();
    nudge();
  }

  return {
    // Connects to the page's own host or room server; resolves true once
    // open. The code of the room joined (or drawn for a room made) rides in
    // the address, for a balancer that sends each room's machines to one
    // server. A maker whose code was taken opens again, afresh.
    open(code) {
      return new Promise((resolve) => {
        const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
        const query = code ? `?code=${encodeURIComponent(code)}` : '';
        waiting.length = 0;
        closed = false;
        broken = false;
        let s;
        try {
          s = socket = new WebSocket(`${scheme}${location.host}/play${query}`);
        } catch (e) {
          closed = true;
          resolve(false);
          return;
        }
        socket.binaryType = 'arraybuffer';
        socket.onopen = () => {
          BlixoPage.sharedRun();
          resolve(true);
        };
        socket.onmessage = (e) => {
          if (broken || s !== socket) return;
          // The game's messages are binary; anything else breaks the rules.
          if (!(e.data instanceof ArrayBuffer) || waiting.length >= MAX_WAITING) {
            drop();
            return;
          }
          waiting.push({ bytes: new Uint8Array(e.data), at: performance.now() });
          nudge();
        };
        socket.onclose = () => {
          if (s !== socket) return;
          closed = true;
          resolve(false);
          nudge();
        };
      });
    },
    send(ptr, length) {
      if (!socket || socket.readyState !== WebSocket.OPEN || broken) return;
      if (socket.bufferedAmount > MAX_UNSENT) {
        drop();
        return;
      }
      socket.send(HEAPU8.slice(ptr, ptr + length));
    },
    // The next message's length, copied to ptr when it fits in max (a longer
    // one is taken all the same, for the program to refuse); NONE when
    // nothing has come, CLOSED once the connection is over, BROKEN when the
    // host broke the rules here.
    next(ptr, max) {
      if (broken) return BROKEN;
      if (!waiting.length) return closed ? CLOSED : NONE;
      const m = waiting.shift();
      takenAt = m.at;
      if (m.bytes.length <= max) HEAPU8.set(m.bytes, ptr);
      return m.bytes.length;
    },
    // When the message next() gave last came: the program takes messages
    // only at its waits, later than they come.
    arrived() { return takenAt; },
    // Resolves when a message comes, the connection ends or ms have passed.
    wait(ms) {
      if (waiting.length || closed || broken) return Promise.resolve();
      return new Promise((resolve) => {
        const timer = setTimeout(() => { wake = null; resolve(); }, ms);
        wake = () => { clearTimeout(timer); resolve(); };
      });
    },
    close() {
      if (socket && socket.readyState <= WebSocket.OPEN) socket.close(1000);
    },
    setAway(ptr, length) { awayMessage = HEAPU8.slice(ptr, ptr + length); },
    // The page is hidden: the others play on without it, at once; the
    // program catches up when it is shown.
    away() {
      if (awayMessage && socket && socket.readyState === WebSocket.OPEN && !broken) socket.send(awayMessage);
    },
  };
})();
