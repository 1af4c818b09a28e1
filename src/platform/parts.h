// Every piece of the platform's state, as one value: the adapter's memory,
// the drawing state, the speaker, the event pump, the held keys, the controllers, the
// BIOS's keyboard and the random numbers. Reset, save, load and the digest
// of a run take the value whole, so none of them can miss a part.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "keyboard.h"
#include "video.h"

// What drawing goes by; a fresh one is what an opened graphics screen has.
struct Drawing {
    std::int32_t color = 3;
    std::int32_t cur_x = 0;
    std::int32_t cur_y = 0;
    std::int32_t text_font = 2;  // SmallFont
    std::int32_t text_size = 1;
};

struct GraphPart {
    Drawing draw;
    std::int32_t last_error = 0;  // grOk
};

// The speaker's tone, 0 silent: silence asked of a silent speaker is no
// change for the backends (nor a line in a sound log).
struct SpeakerPart {
    std::int32_t hz = 0;
};

// A look for a character stopped at the key that brought one; what else was
// due then (its own release, say) waits for the program's next wait.
struct PumpPart {
    bool held_back = false;
};

// The keys held down as far as the keyboard has told us: 1 while held.
using HeldPart = std::array<std::uint8_t, 128>;

// The key each player's controller role holds down now (0: none), so its
// release lets go of that key even if the key set changed meanwhile.
using PadsPart = std::array<std::array<std::uint8_t, 7>, 4>;

// What the BIOS keeps of the keyboard; a fresh one is its state at start-up.
struct BiosPart {
    struct Entry {
        char ch;
        std::uint8_t scan;
    };
    std::int32_t head = 0;
    std::int32_t count = 0;
    std::int32_t pending_scan = -1;  // second half of a two-part code
    // A ring of 15 entries, like the BIOS's 16-word buffer with one kept free.
    std::array<Entry, BiosBufferSize> buffer{};
    bool ctrl_down = false;
    bool alt_down = false;
};

// The random numbers: a 32-bit Mersenne twister, word for word the standard
// library's mt19937, kept here as plain words so it saves and digests alike
// on every machine. A fresh one is mt19937's with its default seed.
struct RandomPart {
    static constexpr std::array<std::uint32_t, 624> Seeded(std::uint32_t seed) {
        std::array<std::uint32_t, 624> x{};
        x[0] = seed;
        for (std::uint32_t i = 1; i < x.size(); ++i) x[i] = 1812433253u * (x[i - 1] ^ (x[i - 1] >> 30)) + i;
        return x;
    }
    std::array<std::uint32_t, 624> words = Seeded(5489u);
    std::uint32_t next = 624;
};

// Ordered by alignment, with fixed-width members only: the digest hashes
// the bytes, so there is no padding and the layout is the same on every
// machine that plays the run (a desktop and a browser alike).
struct PlatformParts {
    RandomPart random;
    GraphPart graph;
    BiosPart bios;
    SpeakerPart speaker;
    HeldPart held{};
    PadsPart pads{};
    PumpPart pump;
    Video video;
};
static_assert(std::is_trivially_copyable_v<PlatformParts>);
static_assert(std::has_unique_object_representations_v<PlatformParts>, "no padding: the digest hashes every byte");

extern PlatformParts parts;
