/*
 * Turns controller buttons and stick positions into key events for up to three players. button()
 * and stick() keep the raw state in the Pad, then update() compares what that state asks for with
 * held and emits the differences. Start goes round this and emits its event directly. connected()
 * and disconnected() hand out player numbers through assign(), and input from a pad with player 0
 * is dropped, not stored.
 */
#include "pads.h"

#include <algorithm>
#include <cstdlib>

#include "scancode.h"

namespace host {

namespace {

backend::Event EnterEvent(bool down) { return down ? backend::key_down(KeyEnter, '\r') : backend::key_up(KeyEnter); }

}  // namespace

int Pads::StickRole(int current, int x, int y) {
    const int ax = std::abs(x);
    const int ay = std::abs(y);
    const int reach = std::max(ax, ay);
    // A centred stick must pass kEngage, while one already showing a direction keeps it down to
    // kRelease, so a stick resting near one limit does not flicker.
    if (reach < (current == 0 ? kEngage : kRelease)) return 0;
    const int horizontal = x > 0 ? 2 : 4;
    const int vertical = y > 0 ? 3 : 1;
    // Deliberate: only one direction at a time, the larger axis's.
    int role = ax >= ay ? horizontal : vertical;
    if (current != 0 && role != current) {
        const bool on_x = current == 2 || current == 4;
        // own is how far the stick still leans the current way, negative once it has crossed over.
        // With current 2, x 10000 and y 12000, the lead of 2000 is under the margin and Right
        // stays; at y 13400 the lead is 3400 and Down takes over.
        const int own = on_x ? (current == 2 ? x : -x) : (current == 3 ? y : -y);
        const int other = on_x ? ay : ax;
        if (own >= kRelease && other - own < kSwitchMargin) role = current;
    }
    return role;
}

Pads::Pad* Pads::find(int id) {
    for (Pad& p : pads_)
        if (p.id == id) return &p;
    return nullptr;
}

int Pads::player_of(int id) const {
    for (const Pad& p : pads_)
        if (p.id == id) return p.player;
    return 0;
}

// Pads without a player get the lowest free number, in connection order, and numbers already given
// stay. If the pad of player 1 goes while a fourth waits, the fourth becomes player 1.
void Pads::assign() {
    for (Pad& p : pads_) {
        if (p.player != 0) continue;
        for (int player = 1; player <= 3; ++player) {
            const bool taken = std::any_of(pads_.begin(), pads_.end(), [&](const Pad& o) { return o.player == player; });
            if (!taken) {
                p.player = player;
                break;
            }
        }
    }
}

void Pads::connected(int id) {
    if (find(id) != nullptr) return;
    Pad p;
    p.id = id;
    pads_.push_back(p);
    assign();
}

void Pads::disconnected(int id) {
    Pad* p = find(id);
    if (p == nullptr) return;
    // What it held lets go, as if every button came up.
    std::fill(std::begin(p->dpad), std::end(p->dpad), false);
    p->stick = 0;
    p->speed = p->power = false;
    // Must come before the erase: the releases need the pad's player number, and p no longer
    // points at this pad afterwards.
    update(*p);
    pads_.erase(pads_.begin() + (p - pads_.data()));
    assign();
}

void Pads::button(int id, Button b, bool down) {
    Pad* p = find(id);
    if (p == nullptr || p->player == 0) return;
    switch (b) {
        case Button::Up: p->dpad[1] = down; break;
        case Button::Right: p->dpad[2] = down; break;
        case Button::Down: p->dpad[3] = down; break;
        case Button::Left: p->dpad[4] = down; break;
        case Button::A: p->speed = down; break;
        case Button::B: p->power = down; break;
        case Button::Start: emit_(EnterEvent(down)); return;
        case Button::Other: return;
    }
    update(*p);
}

void Pads::stick(int id, int x, int y) {
    Pad* p = find(id);
    if (p == nullptr || p->player == 0) return;
    p->stick = StickRole(p->stick, x, y);
    update(*p);
}

void Pads::update(Pad& pad) {
    if (pad.player == 0) return;
    // Releases first: a stick swung to another direction never holds two.
    for (bool down : {false, true}) {
        for (int role = 1; role <= 6; ++role) {
            // D-pad and stick share a role, so a direction held on both is pressed once and
            // released when the second lets go.
            const bool now = role <= 4 ? (pad.dpad[role] || pad.stick == role) : role == 5 ? pad.speed : pad.power;
            if (now != down || now == pad.held[role]) continue;
            pad.held[role] = now;
            emit_(backend::pad_event(pad.player, role, now));
        }
    }
}

// Emits nothing itself. held is cleared along with the inputs, or the next update() would send
// releases for keys that already count as let go.
void Pads::forget_held() {
    for (Pad& p : pads_) {
        std::fill(std::begin(p.dpad), std::end(p.dpad), false);
        std::fill(std::begin(p.held), std::end(p.held), false);
        p.stick = 0;
        p.speed = p.power = false;
    }
}

}  // namespace host
