// The page side of the browser backend, linked in front of the program: the
// canvas and its size, the keyboard and game controllers, the speaker, the
// page's own controls and the help around the picture. The program calls in
// through BlixoPage; nothing here knows the game's rules (the keys shown
// beside the picture are read from the game).
var BlixoPage = (function () {
  'use strict';

  // KeyboardEvent.code -> PC set-1 scan code, by the key's place on the keyboard.
  const KEYS = {
    Escape: 0x01,
    Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06,
    Digit6: 0x07, Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B,
    Minus: 0x0C, Equal: 0x0D, Backspace: 0x0E, Tab: 0x0F,
    KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14,
    KeyY: 0x15, KeyU: 0x16, KeyI: 0x17, KeyO: 0x18, KeyP: 0x19,
    BracketLeft: 0x1A, BracketRight: 0x1B, Enter: 0x1C, NumpadEnter: 0x1C,
    ControlLeft: 0x1D, ControlRight: 0x1D,
    KeyA: 0x1E, KeyS: 0x1F, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22,
    KeyH: 0x23, KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26,
    Semicolon: 0x27, Quote: 0x28, Backquote: 0x29, ShiftLeft: 0x2A, Backslash: 0x2B,
    KeyZ: 0x2C, KeyX: 0x2D, KeyC: 0x2E, KeyV: 0x2F, KeyB: 0x30, KeyN: 0x31, KeyM: 0x32,
    Comma: 0x33, Period: 0x34, Slash: 0x35, NumpadDivide: 0x35,
    ShiftRight: 0x36, NumpadMultiply: 0x37, AltLeft: 0x38, AltRight: 0x38,
    Space: 0x39, CapsLock: 0x3A,
    F1: 0x3B, F2: 0x3C, F3: 0x3D, F4: 0x3E, F5: 0x3F,
    F6: 0x40, F7: 0x41, F8: 0x42, F9: 0x43, F10: 0x44,
    NumLock: 0x45, ScrollLock: 0x46,
    Home: 0x47, Numpad7: 0x47, ArrowUp: 0x48, Numpad8: 0x48, PageUp: 0x49, Numpad9: 0x49,
    NumpadSubtract: 0x4A,
    ArrowLeft: 0x4B, Numpad4: 0x4B, Numpad5: 0x4C, ArrowRight: 0x4D, Numpad6: 0x4D,
    NumpadAdd: 0x4E,
    End: 0x4F, Numpad1: 0x4F, ArrowDown: 0x50, Numpad2: 0x50, PageDown: 0x51, Numpad3: 0x51,
    Insert: 0x52, Numpad0: 0x52, Delete: 0x53, NumpadDecimal: 0x53,
    // The extra key left of Z on the keyboards of most countries.
    IntlBackslash: 0x56,
    F11: 0x57, F12: 0x58,
  };
  // Deliberate: reload and the developer tools stay with the browser; F11 is
  // the page's full screen.
  const BROWSER_KEEPS = new Set(['F5', 'F12']);
  const LOCKED = Object.keys(KEYS).filter((k) => k !== 'Escape' && !BROWSER_KEEPS.has(k));

  // A key's name on the page, by scan code (the keypad's keys share codes
  // with the arrows and the block above them, as on the machine the game was made for).
  const NAMES = {
    0x01: 'Esc', 0x0C: '-', 0x0D: '=', 0x0E: 'Backspace', 0x0F: 'Tab', 0x1A: '[', 0x1B: ']',
    0x1C: 'Enter', 0x1D: 'Ctrl', 0x27: ';', 0x28: "'", 0x29: '`', 0x2A: 'Left Shift', 0x2B: '\\',
    0x33: ',', 0x34: '.', 0x35: '/', 0x36: 'Right Shift', 0x37: 'keypad *', 0x38: 'Alt', 0x39: 'Space',
    0x3A: 'Caps Lock', 0x45: 'Num Lock', 0x46: 'Scroll Lock', 0x47: 'Home', 0x48: 'Up', 0x49: 'Page Up',
    0x4A: 'keypad -', 0x4B: 'Left', 0x4C: 'keypad 5', 0x4D: 'Right', 0x4E: 'keypad +', 0x4F: 'End',
    0x50: 'Down', 0x51: 'Page Down', 0x52: 'Insert', 0x53: 'Delete', 0x56: '\\ (left of Z)', 0x57: 'F11', 0x58: 'F12',
  };
  // (No destructuring in this file: the build's JavaScript minifier loses it.)
  for (const code of Object.keys(KEYS)) {
    const sc = KEYS[code];
    if (NAMES[sc]) continue;
    if (/^Key.$/.test(code)) NAMES[sc] = code.slice(3);
    else if (/^Digit.$/.test(code)) NAMES[sc] = code.slice(5);
    else if (/^F\d+$/.test(code)) NAMES[sc] = code;
  }
  const keyName = (sc) => NAMES[sc] || `key ${sc}`;

  // What page.js hands the program, four numbers an event (see web_backend.cpp).
  const KEY_DOWN = 0, KEY_UP = 1, FOCUS_LOST = 2, PAD_ADDED = 3, PAD_REMOVED = 4, PAD_BUTTON = 5, PAD_STICK = 6;
  const LEAVE = 7;  // the run is left for a recording
  const MOST_RECORDING = 64 << 20;  // bytes: as long as a script may be
  const FULL_GAIN = 0.375;  // at volume 100; 40, the default, gives 0.15
  const RAMP = 0.004;       // seconds: no clicks when the tone starts or stops
  const QUIET_MS = 400;     // silence this long suspends the audio
  // Deliberate: a tone started and stopped in one moment of the program (the
  // key redefinition's, around "O.K.") sounds as long as drawing took on the
  // machine the game was made for. Every tone is held this long, so the
  // menu's 10 ms tones are heard for 15 ms.
  const SHORTEST = 0.015;   // seconds

  const queue = [];    // events for the program
  let wake = null;     // resolves the program's wait for input
  let canvas = null;
  let context = null;
  let picture = null;  // where the program keeps the picture (RGBA) and its size
  let image = null;    // an ImageData over it
  let dirty = null;    // the part of the canvas still to be drawn: [x0, y0, x1, y1]
  let frameAsked = false;
  let frameWaiter = null;  // resolves the program's wait for the next display frame
  let frameFallback = 0;
  const INFO_EVERY = 30;   // display frames between two looks at the keys beside the picture
  let framesSinceInfo = 0;
  let infoStale = true;  // a new picture: what the game shows beside it may have changed
  // What the page did, for the benchmark: display frames the program woke
  // at, its other wake-ups, and updates of the canvas.
  const counts = { frames: 0, wakes: 0, draws: 0 };
  let audio = null;
  let oscillator = null;
  let gain = null;
  let tone = 0;        // what the program asked for last, in Hz
  let toneStart = -1;  // when the tone that sounds began (audio time)
  let quietTimer = 0;
  let running = true;  // a run is going: leaving the page loses it
  let lastInfo = '';
  let recording = null;  // a recording chosen to be watched: { name, bytes }
  let onlineAsked = false;  // "Play online" was pressed: the run going is left for a room's
  let inRoom = false;       // the shared run is a room's on a room server
  let sharing = false;      // a shared run began (or is being joined)
  let roomsProbe = null;    // resolves whether a room server served the page

  const store = {
    get(k, d) {
      try { const v = window.localStorage.getItem(`blixo.${k}`); return v === null ? d : v; } catch { return d; }
    },
    set(k, v) {
      try { window.localStorage.setItem(`blixo.${k}`, String(v)); } catch { /* not kept: private mode */ }
    },
  };
  const clampVolume = (v) => (Number.isFinite(v) ? Math.min(100, Math.max(0, Math.round(v))) : 40);
  let volume = clampVolume(Number(store.get('volume', 40)));
  let muted = store.get('muted', '0') === '1';
  let pixelPerfect = store.get('pixelPerfect', '0') === '1';

  function push(type, a = 0, b = 0, c = 0) {
    queue.push([type, a, b, c]);
    if (wake) {
      const w = wake;
      wake = null;
      ++counts.wakes;
      w();
    }
  }

  // The character of a key: one printable character, or the four control
  // characters the program knows; anything else gives none.
  function charOf(key) {
    if (key.length === 1) {
      const c = key.charCodeAt(0);
      return c >= 32 && c <= 126 ? c : 0;
    }
    switch (key) {
      case 'Enter': return 13;
      case 'Escape': return 27;
      case 'Backspace': return 8;
      case 'Tab': return 9;
      default: return 0;
    }
  }

  function onKey(event, down) {
    if (event.code === 'F11') {
      event.preventDefault();
      if (down && !event.repeat) toggleFullscreen();
      return;
    }
    const code = KEYS[event.code];
    if (code === undefined) return;
    if (BROWSER_KEEPS.has(event.code)) return;
    // The room's link, chosen with the mouse, keeps its keys (Ctrl+C).
    if (event.target && event.target.id === 'room-link') return;
    event.preventDefault();
    if (down) startAudio();
    if (down) push(KEY_DOWN, code, event.repeat ? 1 : 0, charOf(event.key));
    else push(KEY_UP, code);
  }

  function focusLost() {
    push(FOCUS_LOST);
    pads.forget();
  }

  // --- Sound: one square wave, its gain the tone's on and off; the audio
  // is suspended after a moment of silence, and resumed by the next tone.

  function targetGain() { return muted ? 0 : (FULL_GAIN * volume) / 100; }

  function startAudio() {
    if (!audio) {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;  // no sound here: play silently
      audio = new Context();
      gain = audio.createGain();
      gain.gain.value = 0;
      gain.connect(audio.destination);
      oscillator = audio.createOscillator();
      oscillator.type = 'square';
      oscillator.connect(gain);
      oscillator.start();
      setTone(tone);
    }
    wakeAudio();
  }

  function wakeAudio() {
    if (audio && audio.state === 'suspended' && !document.hidden && tone > 0 && !muted) audio.resume();
  }

  function quiet() {
    quietTimer = 0;
    if (audio && audio.state === 'running' && (tone === 0 || muted)) audio.suspend();
  }

  function setTone(hz) {
    const started = hz > 0 && hz !== tone;
    tone = hz;
    if (!audio) return;
    const t = audio.currentTime;
    if (started) toneStart = t;
    const g = gain.gain;
    g.cancelScheduledValues(t);
    g.setValueAtTime(g.value, t);
    if (hz > 0) {
      oscillator.frequency.setValueAtTime(hz, t);
      g.linearRampToValueAtTime(targetGain(), t + RAMP);
      if (quietTimer) { clearTimeout(quietTimer); quietTimer = 0; }
      wakeAudio();
    } else if (toneStart + SHORTEST > t) {
      const end = toneStart + SHORTEST;
      g.linearRampToValueAtTime(targetGain(), Math.max(t, Math.min(end, toneStart + RAMP)));
      g.setValueAtTime(targetGain(), end);
      g.linearRampToValueAtTime(0, end + RAMP);
    } else {
      g.linearRampToValueAtTime(0, t + RAMP);
    }
    if ((hz === 0 || muted) && !quietTimer) quietTimer = setTimeout(quiet, QUIET_MS);
  }

  // --- Game controllers: the Gamepad API read at every frame while one is
  // there; the rules (which player, stick, buttons) are the program's.
  const pads = (function () {
    // Standard mapping: A 0, B 1, Start 9, d-pad 12 up, 13 down, 14 left, 15 right.
    const BUTTONS = [[12, 0], [15, 1], [13, 2], [14, 3], [0, 4], [1, 5], [9, 6]];
    const known = new Map();  // index -> { buttons, x, y }
    let polling = false;

    function poll() {
      const list = navigator.getGamepads ? navigator.getGamepads() : [];
      const seen = new Set();
      for (const gp of list) {
        if (!gp || !gp.connected) continue;
        const id = gp.index + 1;
        seen.add(id);
        let st = known.get(id);
        if (!st) {
          st = { buttons: [], x: 0, y: 0 };
          known.set(id, st);
          push(PAD_ADDED, id);
        }
        if (document.hidden) continue;
        for (const pair of BUTTONS) {
          const i = pair[0];
          const b = pair[1];
          const down = !!(gp.buttons[i] && gp.buttons[i].pressed);
          if (down !== !!st.buttons[b]) {
            st.buttons[b] = down;
            if (down) startAudio();
            push(PAD_BUTTON, id, b, down ? 1 : 0);
          }
        }
        const x = Math.round(Math.max(-1, Math.min(1, gp.axes[0] || 0)) * 32767);
        const y = Math.round(Math.max(-1, Math.min(1, gp.axes[1] || 0)) * 32767);
        if (x !== st.x || y !== st.y) {
          st.x = x;
          st.y = y;
          push(PAD_STICK, id, x, y);
        }
      }
      for (const id of [...known.keys()]) {
        if (!seen.has(id)) {
          known.delete(id);
          push(PAD_REMOVED, id);
        }
      }
      polling = known.size > 0;
      if (polling) requestAnimationFrame(poll);
    }

    function start() { if (!polling) { polling = true; requestAnimationFrame(poll); } }

    // Deliberate: while the ticks run and no controller is known, the page
    // does not listen for controllers, since the browser keeps polling the
    // devices for as long as a page listens (a per cent of a core). One
    // connected during a game (or the title) is found at the next wait for
    // a key (a menu).
    const REST_AFTER = 2000;  // ms of running ticks
    let listening = false;
    let restAt = -1;          // when to stop listening, from the first frame after a wait for a key
    // A shared run's waits for a key are the network's: the page cannot tell
    // them, and listens all along.
    let always = false;

    return {
      shared() { always = true; this.listen(); },
      // The program waits for a key.
      listen() {
        restAt = -1;
        if (listening) return;
        listening = true;
        window.addEventListener('gamepadconnected', start);
        start();
      },
      // A sleep of the program: its ticks run.
      running() {
        if (!listening || known.size > 0 || always) return;
        const now = performance.now();
        if (restAt < 0) restAt = now + REST_AFTER;
        if (now < restAt) return;
        listening = false;
        window.removeEventListener('gamepadconnected', start);
      },
      // What was held counts as let go; it comes again with the next change.
      forget() { for (const st of known.values()) { st.buttons = []; st.x = 0; st.y = 0; } },
    };
  })();

  // --- The canvas: its picture at the program's own resolution, shown as
  // large as the stage allows at a whole number of device pixels, on device
  // pixels, so that every pixel of the game is sharp (no blended edges).

  // The smallest number of device pixels that is a whole number of the
  // layout's sixty-fourths of a CSS pixel: sizes and places made of it fall on
  // device pixels exactly (3 at a ratio of 1.5, 5 at 1.25, 1 at 1 and 2).
  function deviceStep(dpr) {
    for (let p = 1; p <= 64; ++p) {
      const u = (p / dpr) * 64;
      if (Math.abs(u - Math.round(u)) < 1e-6) return p;
    }
    return 1;
  }

  function fit() {
    if (!canvas) return;
    const stage = canvas.parentElement;
    const dpr = window.devicePixelRatio || 1;
    const step = deviceStep(dpr);
    const box = stage.getBoundingClientRect();
    const availW = Math.floor(box.width * dpr);
    const availH = Math.floor(box.height * dpr);
    if (availW < 1 || availH < 1) return;
    const gcd = (a, b) => (b ? gcd(b, a % b) : a);
    let w;
    let h;
    if (pixelPerfect) {
      // Square pixels, each a whole number of device pixels.
      const kStep = step / gcd(gcd(320, 200), step);
      const most = Math.floor(Math.min(availW / 320, availH / 200));
      const k = most >= kStep ? most - (most % kStep) : Math.max(1, most);
      w = 320 * k;
      h = 200 * k;
    } else {
      // The 4:3 picture of the monitors of the game's time.
      const unit = 4 * step;
      w = Math.max(unit, Math.floor(Math.min(availW, (availH * 4) / 3) / unit) * unit);
      h = (w * 3) / 4;
    }
    const originX = (box.left + window.scrollX) * dpr;
    const originY = (box.top + window.scrollY) * dpr;
    const snap = (v) => Math.round(v / step) * step;
    const left = snap(originX + (availW - w) / 2);
    const top = snap(originY + (availH - h) / 2);
    canvas.style.width = `${w / dpr}px`;
    canvas.style.height = `${h / dpr}px`;
    canvas.style.left = `${(left - originX) / dpr}px`;
    canvas.style.top = `${(top - originY) / dpr}px`;
  }

  let dprQuery = null;
  function watchPixelRatio() {
    if (dprQuery) dprQuery.removeEventListener('change', onRatio);
    dprQuery = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    dprQuery.addEventListener('change', onRatio);
  }
  function onRatio() { watchPixelRatio(); fit(); }

  // The canvas gets what changed at once: called as the program hands the
  // thread back, it is painted with the frame being made.
  function flush() {
    if (!dirty || !picture) return;
    const d = dirty;
    dirty = null;
    ++counts.draws;
    // The picture stays in the program's memory (no copy); a view of it,
    // made again when the memory grew (the old one is gone then).
    if (!image || image.data.buffer !== HEAPU8.buffer) {
      const p = picture;
      image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, p.ptr, p.width * p.height * 4), p.width, p.height);
    }
    context.putImageData(image, 0, 0, d[0], d[1], d[2] - d[0], d[3] - d[1]);
  }

  function askFrame() {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(onFrame);
  }

  // A display frame: what is left to draw, then the program, when it waits
  // for the frame, runs the ticks that are due (and draws them as it waits again).
  function onFrame() {
    frameAsked = false;
    flush();
    // While the ticks run by the frames the keys stay as they are: now and
    // then is enough. (A shared run's menus wait for the network, not in input().)
    if (!frameWaiter || infoStale || ++framesSinceInfo >= INFO_EVERY) {
      framesSinceInfo = 0;
      infoStale = false;
      showInfo();
    }
    if (frameWaiter) {
      const w = frameWaiter;
      frameWaiter = null;
      clearTimeout(frameFallback);
      ++counts.frames;
      w();
    }
  }

  // --- Full screen: the picture and its status line; the keyboard locked
  // where the browser can, so that Esc, Ctrl+W and the rest reach the game.

  function toggleFullscreen() {
    const play = document.getElementById('play');
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
      return;
    }
    if (!play.requestFullscreen) return;
    play.requestFullscreen({ navigationUI: 'hide' }).then(() => {
      // Every key the game uses but Esc, which leaves full screen at once
      // as browsers do (a locked Esc would have to be held).
      if (navigator.keyboard && navigator.keyboard.lock) return navigator.keyboard.lock(LOCKED).catch(() => {});
      return undefined;
    }).catch(() => {});
    canvas.focus();
  }

  function onFullscreenChange() {
    if (!document.fullscreenElement && navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
    fit();
  }

  // --- The help beside the picture: each player's keys as the game has them now.

  function showInfo() {
    const read = Module._blixo_page_info;
    if (typeof read !== 'function') return;
    const p = read();
    const players = HEAPU8[p];
    const keys = [0, 1, 2].map((k) => Array.from(HEAPU8.subarray(p + 1 + k * 6, p + 7 + k * 6)));
    const names = [0, 1, 2].map((k) => UTF8ToString(p + 19 + k * 11, 10));
    const shared = HEAPU8[p + 52] !== 0;
    const seat = HEAPU8[p + 53];
    const seats = Array.from(HEAPU8.subarray(p + 54, p + 57));
    const watchers = HEAPU8[p + 57];
    const trip = HEAPU8[p + 58] | (HEAPU8[p + 59] << 8);
    const sig = JSON.stringify([players, keys, names, shared, seat, seats, watchers, trip]);
    if (sig === lastInfo) return;
    lastInfo = sig;
    for (let k = 0; k < 3; ++k) {
      const resting = k === 2 && players < 3;
      const mine = shared && seat === k + 1;
      const head = document.getElementById(`name${k + 1}`);
      head.textContent = names[k] + (mine ? ' (you)' : '');
      head.classList.toggle('resting', resting);
      head.classList.toggle('mine', mine);
      head.title = resting ? 'Plays when the menu sets 3 players (P)' : '';
      for (let r = 0; r < 6; ++r) {
        const cell = document.getElementById(`key${k + 1}-${r + 1}`);
        cell.textContent = keyName(keys[k][r]);
        cell.dataset.code = String(keys[k][r]);
        cell.classList.toggle('resting', resting);
        cell.classList.toggle('mine', mine);
      }
    }
    showRun(shared, seat, seats, watchers, trip, names);
  }

  // --- Rooms: a room server's pages carry a header that says so (a
  // host's and a web site's do not); only then does the page offer "Play
  // online". The page asks for itself again, its head only.
  function roomServer() {
    if (roomsProbe) return roomsProbe;
    roomsProbe = (async () => {
      if (location.protocol !== 'http:' && location.protocol !== 'https:') return false;
      const stop = typeof AbortController === 'function' ? new AbortController() : null;
      const timer = setTimeout(() => { if (stop) stop.abort(); }, 3000);
      try {
        const r = await fetch(location.pathname, { method: 'HEAD', cache: 'no-store', signal: stop ? stop.signal : undefined });
        return r.ok && r.headers.get('X-Blixo-Rooms') === 'yes';
      } catch {
        return false;
      } finally {
        clearTimeout(timer);
      }
    })();
    return roomsProbe;
  }

  function offerOnline() {
    const button = document.getElementById('online');
    if (!button) return;
    button.addEventListener('click', () => {
      if (onlineAsked || sharing) return;
      onlineAsked = true;
      button.disabled = true;
      setStatus('Making a room...');
      // The run going (or the recording watched) is left as a closed window.
      push(LEAVE);
      canvas.focus();
    });
    // A page that joins a run by its address plays that one.
    const joining = new URLSearchParams(location.search).has('code');
    roomServer().then((yes) => {
      button.hidden = !yes || joining || sharing;
      document.getElementById('online-help').hidden = !yes;
    });
  }

  // A shared run is over (or was never let in): the program has ended, and
  // the tab would stay on its last words. This page again, without the
  // run's code, plays a run of its own and offers "Play online" again; the
  // seed and pilot it was opened with stay.
  function offerAgain() {
    const after = document.getElementById('after');
    const button = document.getElementById('again');
    if (!after || !button || !after.hidden) return;
    const query = new URLSearchParams(location.search);
    query.delete('code');
    query.delete('seat');
    query.delete('watch');
    const rest = query.toString();
    button.addEventListener('click', () => {
      location.href = `${location.pathname}${rest ? `?${rest}` : ''}`;
    });
    after.hidden = false;
    button.focus();
  }

  // The link to the run this tab is in, to give to friends.
  function showRoom(code, made, server) {
    const url = `${location.origin}${location.pathname}?code=${encodeURIComponent(code)}`;
    inRoom = server;
    document.getElementById('online').hidden = true;
    document.getElementById('room-link').value = url;
    document.getElementById('room').hidden = false;
    // The address bar has the room's link too: loaded again, the tab joins
    // the room instead of making another.
    if (made) history.replaceState(null, '', url);
    lastInfo = '';
  }

  async function copyLink() {
    const input = document.getElementById('room-link');
    const button = document.getElementById('copy-link');
    let copied = false;
    try {
      if (navigator.clipboard && window.isSecureContext) {
        await navigator.clipboard.writeText(input.value);
        copied = true;
      }
    } catch { /* refused: the older way below */ }
    if (!copied) {
      input.focus();
      input.select();
      try { copied = document.execCommand('copy'); } catch { copied = false; }
    }
    // Else the link stands selected, for the keyboard's copy.
    button.textContent = copied ? 'Copied' : 'Press Ctrl+C';
    setTimeout(() => { button.textContent = 'Copy'; }, 2000);
    if (copied) canvas.focus();
  }

  // Who is in a shared run, and the round trip to its host.
  function showRun(shared, seat, seats, watchers, trip, names) {
    const run = document.getElementById('run');
    const yours = document.getElementById('yours');
    if (!run || !yours) return;
    run.hidden = !shared;
    yours.hidden = !shared || seat === 0;
    if (!shared) return;
    const what = ['', 'host', 'native', 'browser'];
    const who = [];
    for (let k = 0; k < 3; ++k) {
      const m = seats[k] & 3;
      if (!m) continue;
      who.push(`${k + 1} ${what[m]}${seat === k + 1 ? ' (you)' : ''}${seats[k] & 16 ? ' (away)' : ''}`);
    }
    if (watchers) who.push(`${watchers} watching`);
    run.textContent = `In the ${inRoom ? 'room' : 'run'}: ${who.join(', ') || 'nobody yet'}` +
      (trip === 0xFFFF ? '' : `; round trip ${trip} ms`) + (seat === 0 ? '. You watch.' : '.');
    yours.textContent = `You play ${names[seat - 1]} (player ${seat}): in a game any set of keys above steers ` +
      'your rider; in the menus the keys are everyone\'s.';
  }

  function setStatus(text) {
    const status = document.getElementById('status');
    status.textContent = text;
    status.hidden = !text;
  }

  function screenshot() {
    if (!canvas) return;
    const stamp = new Date().toISOString().replace(/[-:]/g, '').replace(/\..*$/, '').replace('T', '-');
    canvas.toBlob((blob) => {
      if (!blob) return;
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = `blixo-${stamp}.png`;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    }, 'image/png');
  }

  function controls() {
    const vol = document.getElementById('volume');
    const mute = document.getElementById('mute');
    const perfect = document.getElementById('pixel-perfect');
    vol.value = String(volume);
    mute.checked = muted;
    perfect.checked = pixelPerfect;
    const sound = () => {
      volume = clampVolume(Number(vol.value));
      muted = mute.checked;
      store.set('volume', volume);
      store.set('muted', muted ? 1 : 0);
      setTone(tone);
    };
    vol.addEventListener('input', sound);
    mute.addEventListener('change', sound);
    perfect.addEventListener('change', () => {
      pixelPerfect = perfect.checked;
      store.set('pixelPerfect', pixelPerfect ? 1 : 0);
      fit();
    });
    document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
    const chooser = document.getElementById('replay-file');
    document.getElementById('replay').addEventListener('click', () => chooser.click());
    chooser.addEventListener('change', () => {
      if (chooser.files.length) watch(chooser.files[0]);
      chooser.value = '';
      canvas.focus();
    });
    const carriesFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
    window.addEventListener('dragover', (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    });
    window.addEventListener('drop', (e) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer.files.length) watch(e.dataTransfer.files[0]);
      canvas.focus();
    });
    document.getElementById('screenshot').addEventListener('click', screenshot);
    document.getElementById('copy-link').addEventListener('click', copyLink);
    // Keys held for the game are let go when the link takes the keyboard.
    document.getElementById('room-link').addEventListener('focus', focusLost);
    offerOnline();
    // The keyboard stays with the game after a control was used.
    for (const el of [vol, mute, perfect]) el.addEventListener('change', () => canvas.focus());
    const leave = document.getElementById('leave-full-screen');
    if (leave) {
      leave.textContent = 'Esc or F11 leaves full screen at once (in full screen Esc is the browser\'s).';
    }
  }

  // A recording to watch: the run going is left (as a closed window), and
  // the program plays the recording next.
  function watch(file) {
    if (file.size > MOST_RECORDING) {
      setStatus(`${file.name} is too long for a recording`);
      return;
    }
    file.arrayBuffer().then((data) => {
      recording = { name: file.name, bytes: new Uint8Array(data) };
      running = false;
      push(LEAVE);
    }, () => setStatus(`${file.name} cannot be read`));
  }

  function touchOnly() {
    const m = (q) => window.matchMedia && window.matchMedia(q).matches;
    return navigator.maxTouchPoints > 0 && !m('(any-pointer: fine)') && !m('(any-hover: hover)');
  }

  function attach() {
    if (canvas) return;
    canvas = document.getElementById('screen');
    context = canvas.getContext('2d', { alpha: false });
    // Keys go to the game wherever the focus is on the page.
    window.addEventListener('keydown', (e) => onKey(e, true), true);
    window.addEventListener('keyup', (e) => onKey(e, false), true);
    window.addEventListener('blur', focusLost);
    document.addEventListener('visibilitychange', onVisibility);
    document.addEventListener('fullscreenchange', onFullscreenChange);
    window.addEventListener('beforeunload', (e) => {
      if (!running) return;
      e.preventDefault();
      e.returnValue = '';
    });
    pads.listen();
    // Buttons and boxes take the mouse, never the keyboard.
    document.addEventListener('mousedown', (e) => {
      if (e.target instanceof HTMLInputElement || e.target instanceof HTMLButtonElement) return;
      e.preventDefault();
      canvas.focus();
    });
    new ResizeObserver(fit).observe(canvas.parentElement);
    watchPixelRatio();
    controls();
    if (touchOnly()) document.getElementById('touch-only').hidden = false;
    fit();
    canvas.focus();
  }

  // --- A hidden tab: the program's clock stands still (page time less the
  // time hidden), its keys are let go and the sound is off until it is shown.
  let hiddenSince = document.hidden ? performance.now() : -1;
  let hiddenTotal = 0;
  let shownWaiters = [];

  function onVisibility() {
    if (document.hidden) {
      if (hiddenSince < 0) hiddenSince = performance.now();
      focusLost();
      if (typeof BlixoNet !== 'undefined') BlixoNet.away();
      if (audio && audio.state === 'running') audio.suspend();
    } else {
      if (hiddenSince >= 0) hiddenTotal += performance.now() - hiddenSince;
      hiddenSince = -1;
      const w = shownWaiters;
      shownWaiters = [];
      for (const r of w) r();
      wakeAudio();
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', attach);
  } else {
    attach();
  }

  return {
    // The picture at width x height, of which the rectangle x, y, w, h changed.
    present(ptr, width, height, x, y, w, h) {
      attach();
      if (!picture || canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        x = 0; y = 0; w = width; h = height;
      }
      if (!picture || picture.ptr !== ptr || picture.width !== width || picture.height !== height) {
        picture = { ptr, width, height };
        image = null;
      }
      if (w <= 0 || h <= 0) return;
      infoStale = true;
      dirty = dirty
        ? [Math.min(dirty[0], x), Math.min(dirty[1], y), Math.max(dirty[2], x + w), Math.max(dirty[3], y + h)]
        : [x, y, x + w, y + h];
      // Drawn when the program waits next, or else with the next frame.
      askFrame();
    },
    // Resolves at the next display frame (the program's sleeps, ticks run from
    // there), the picture so far drawn first. Should the browser hold its
    // frames back while the tab is shown, a timer ends the wait all the same.
    frame(most) {
      flush();
      askFrame();
      pads.running();
      return new Promise((resolve) => {
        frameWaiter = resolve;
        frameFallback = setTimeout(() => {
          if (frameWaiter !== resolve) return;
          frameWaiter = null;
          ++counts.wakes;
          resolve();
        }, most);
      });
    },
    // Resolves after ms, the picture so far drawn first (long sleeps).
    sleep(ms) {
      flush();
      pads.running();
      return new Promise((resolve) => setTimeout(() => { ++counts.wakes; resolve(); }, ms));
    },
    nextEvent(out) {
      if (!queue.length) return 0;
      const e = queue.shift();
      for (let i = 0; i < 4; ++i) HEAP32[(out >> 2) + i] = e[i];
      return 1;
    },
    input() {
      flush();
      // The program waits for a key: the menus and the key and name editors,
      // which change what the page says beside the picture (read at the frame).
      askFrame();
      pads.listen();
      if (queue.length) return Promise.resolve();
      return new Promise((resolve) => { wake = resolve; });
    },
    counts() { return Object.assign({}, counts); },
    hidden() { return document.hidden; },
    hiddenMs() { return hiddenTotal + (hiddenSince >= 0 ? performance.now() - hiddenSince : 0); },
    shown() {
      if (!document.hidden) return Promise.resolve();
      return new Promise((resolve) => shownWaiters.push(resolve));
    },
    sound(hz) { setTone(hz); },
    // The recording chosen, once: its length (-1: none), then its bytes at ptr.
    recordingSize() { return recording ? recording.bytes.length : -1; },
    takeRecording(ptr) {
      HEAPU8.set(recording.bytes, ptr);
      const name = recording.name;
      recording = null;
      return name;
    },
    // How the replay stands ("replay (paused)"), or what became of it.
    replayState(words) {
      running = false;
      const keys = ' - Space pauses, + and - change the speed, Esc leaves';
      setStatus(words === 'replay ended' ? 'Replay ended - Esc leaves' : `${words[0].toUpperCase()}${words.slice(1)}${keys}`);
    },
    reload() {
      running = false;
      location.reload();
    },
    gameOver(shown) {
      running = !shown;
      setStatus(shown ? 'Game over - press any key to play again' : '');
    },
    stopped(what) {
      running = false;
      setStatus(`The game stopped: ${what}`);
    },
    // A run shared through the network begins.
    sharedRun() {
      sharing = true;
      // A leave meant for the run left behind must not end this one.
      for (let i = queue.length - 1; i >= 0; --i) if (queue[i][0] === LEAVE) queue.splice(i, 1);
      document.getElementById('online').hidden = true;
      pads.shared();
    },
    roomServer,
    onlineAsked() { return onlineAsked; },
    // The run joined, or the room made, has this code.
    room(code, made, server) { showRoom(code, made, server); },
    // A line from the program (network play); over: the run is over.
    say(text, over) {
      if (over) {
        running = false;
        offerAgain();
      }
      setStatus(text);
    },
  };
})();

Module['onAbort'] = function (what) { BlixoPage.stopped(what); };
