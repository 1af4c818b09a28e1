// The page side of the browser backend, linked in front of the program: the
// canvas, the keyboard, the speaker and the line between two runs. The program
// calls in through BlixoPage; nothing here knows the game's rules.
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
  // Deliberate: reload, full screen and the developer tools stay with the browser.
  const BROWSER_KEEPS = new Set(['F5', 'F11', 'F12']);

  const KEY_DOWN = 0, KEY_UP = 1, FOCUS_LOST = 2;
  const VOLUME = 0.15;
  const RAMP = 0.004;  // seconds: no clicks when the tone starts or stops

  const queue = [];    // packed events for the program
  let wake = null;     // resolves the program's wait for input
  let canvas = null;
  let context = null;
  let image = null;
  let audio = null;
  let oscillator = null;
  let gain = null;
  let tone = 0;        // what the program asked for last, in Hz

  function push(packed) {
    queue.push(packed);
    if (wake) {
      const w = wake;
      wake = null;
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
    if (down) startAudio();
    const code = KEYS[event.code];
    if (code === undefined) return;
    if (!BROWSER_KEEPS.has(event.code)) event.preventDefault();
    const ch = down ? charOf(event.key) : 0;
    const repeat = down && event.repeat ? 1 : 0;
    push((down ? KEY_DOWN : KEY_UP) | (code << 2) | (repeat << 9) | (ch << 10));
  }

  function focusLost() { push(FOCUS_LOST); }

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
    if (audio.state === 'suspended' && !document.hidden) audio.resume();
  }

  function setTone(hz) {
    tone = hz;
    if (!audio) return;
    const t = audio.currentTime;
    const g = gain.gain;
    g.cancelScheduledValues(t);
    g.setValueAtTime(g.value, t);
    if (hz > 0) {
      oscillator.frequency.setValueAtTime(hz, t);
      g.linearRampToValueAtTime(VOLUME, t + RAMP);
    } else {
      g.linearRampToValueAtTime(0, t + RAMP);
    }
  }

  function attach() {
    if (canvas) return;
    canvas = document.getElementById('screen');
    context = canvas.getContext('2d', { alpha: false });
    canvas.addEventListener('keydown', (e) => onKey(e, true));
    canvas.addEventListener('keyup', (e) => onKey(e, false));
    canvas.addEventListener('blur', focusLost);
    window.addEventListener('blur', focusLost);
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        focusLost();
        if (audio) audio.suspend();
      } else if (audio) {
        audio.resume();
      }
    });
    // The page has nothing else to type into: the keyboard goes to the game.
    document.addEventListener('mousedown', (e) => { e.preventDefault(); canvas.focus(); });
    canvas.focus();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', attach);
  } else {
    attach();
  }

  return {
    present(ptr, width, height) {
      attach();
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        image = null;
      }
      if (!image) image = context.createImageData(width, height);
      image.data.set(HEAPU8.subarray(ptr, ptr + width * height * 4));
      context.putImageData(image, 0, 0);
    },
    nextEvent() { return queue.length ? queue.shift() : -1; },
    input() {
      if (queue.length) return Promise.resolve();
      return new Promise((resolve) => { wake = resolve; });
    },
    sound(hz) { setTone(hz); },
    gameOver(shown) {
      document.getElementById('status').hidden = !shown;
    },
  };
})();

Module['onAbort'] = function (what) {
  const status = document.getElementById('status');
  status.textContent = 'The game stopped: ' + what;
  status.hidden = false;
};
