#include "padkeys.h"

#include <array>
#include <cstdint>
#include <utility>

#include "heldkeys.h"

namespace {

RoleKeyFn role_keys = nullptr;
// The key each player's controller role holds down now (0: none), so its
// release lets go of that key even if the key set changed meanwhile.
std::array<std::array<std::uint8_t, 7>, 4> pad_held{};

}  // namespace

void SetRoleKeys(RoleKeyFn keys) { role_keys = keys; }

// Presses as the keyboard would, but types nothing: only a controller's
// Start button types (as Enter).
void TakePad(const backend::Event& ev) {
    if (ev.player < 1 || ev.player > 3 || ev.role < 1 || ev.role > 6) return;
    std::uint8_t& key = pad_held[ev.player][ev.role];
    if (!ev.down) {
        if (key != 0) ReleaseKey(std::exchange(key, std::uint8_t{0}));
        return;
    }
    const int code = role_keys != nullptr ? role_keys(ev.player, ev.role) : 0;
    if (code < 1 || code > 127) return;
    if (key != 0 && key != code) ReleaseKey(key);
    const bool repeat = key == code;
    key = static_cast<std::uint8_t>(code);
    PressKey(key, repeat, 0);
}

void ForgetPads() {
    for (auto& roles : pad_held) roles.fill(0);
}
