#include "padkeys.h"

#include <array>
#include <cstdint>
#include <utility>

#include "heldkeys.h"
#include "parts.h"

namespace {

PadsPart& pad_held = parts.pads;

}  // namespace

// Presses as the keyboard would, but types nothing: only a controller's
// Start button types (as Enter).
void TakePad(const backend::Event& ev) {
    if (ev.player < 1 || ev.player > 3 || ev.role < 1 || ev.role > 6) return;
    std::uint8_t& key = pad_held[ev.player][ev.role];
    if (!ev.down) {
        if (key != 0) ReleaseKey(std::exchange(key, std::uint8_t{0}));
        return;
    }
    const int code = RoleKey(ev.player, ev.role);
    if (code == 0) return;
    if (key != 0 && key != code) ReleaseKey(key);
    const bool repeat = key == code;
    key = static_cast<std::uint8_t>(code);
    PressKey(key, repeat, 0);
}

void ForgetPads() { pad_held = PadsPart{}; }
