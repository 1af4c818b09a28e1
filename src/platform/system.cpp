/*
 * Draws random numbers from one generator state in the platform's parts, keeps the run's
 * parameters, converts text and numbers, and ends the program by throwing. Randomize fills the
 * state, marks the block as used up so that the next RandomBits makes a new one, and then calls
 * RecordStart. Random takes its bits from RandomBits, so both advance the same sequence.
 */
#include "system.h"

#include <chrono>
#include <random>

#include "parts.h"
#include "record.h"

namespace {

RandomPart& generator = parts.random;
// The run's options, not its state.
std::uint64_t seed_used = 0;
bool fixed_seed = false;
std::uint64_t fixed_value = 0;
std::vector<std::string> params;
std::string pilot_option;

}  // namespace

void SetFixedSeed(std::uint64_t seed) {
    fixed_seed = true;
    fixed_value = seed;
}

void Randomize() {
    if (fixed_seed) {
        seed_used = fixed_value;
    } else {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        // The time of day to the microsecond.
        seed_used = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 86'400'000'000LL);
    }
    // Seeded as the standard library seeds its mt19937 from a seed sequence.
    std::seed_seq seq{static_cast<std::uint32_t>(seed_used), static_cast<std::uint32_t>(seed_used >> 32)};
    seq.generate(generator.words.begin(), generator.words.end());
    // The recurrence uses only the top bit of words[0]. With that bit clear and every other word
    // 0, it would yield zeros for good, so such a state gets the top bit set.
    bool zero = (generator.words[0] & 0x80000000u) == 0;
    for (std::size_t k = 1; zero && k < generator.words.size(); ++k) zero = generator.words[k] == 0;
    if (zero) generator.words[0] = 0x80000000u;
    generator.next = static_cast<std::uint32_t>(generator.words.size());
    RecordStart();
}

std::uint64_t CurrentSeed() { return seed_used; }

std::uint32_t RandomBits() {
    auto& x = generator.words;
    constexpr std::size_t n = 624, m = 397;
    if (generator.next >= n) {
        // Remakes the block in place. From k = 227 on, k + m wraps round to words already renewed
        // in this pass, which the recurrence needs, so the order must stay ascending.
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t y = (x[k] & 0x80000000u) | (x[(k + 1) % n] & 0x7fffffffu);
            x[k] = x[(k + m) % n] ^ (y >> 1) ^ ((y & 1u) != 0 ? 0x9908b0dfu : 0u);
        }
        generator.next = 0;
    }
    std::uint32_t y = x[generator.next++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

double Random() {
    // 32 random bits over 2^32: never 1.0.
    return static_cast<double>(RandomBits()) / 4294967296.0;
}

void SetParams(std::vector<std::string> p) { params = std::move(p); }
void SetPilotOption(std::string text) { pilot_option = std::move(text); }
const std::string& PilotOption() { return pilot_option; }
int ParamCount() { return static_cast<int>(params.size()); }
std::string ParamStr(int i) {
    if (i < 1 || i > ParamCount()) return "";
    return params[static_cast<std::size_t>(i - 1)];
}

void Val(std::string_view s, std::int32_t& value, std::int16_t& code) {
    value = 0;
    std::size_t i = 0;
    auto fail = [&](std::size_t pos) {
        value = 0;
        // Positions past 32767 are reported as 32767, the most that code can hold.
        code = static_cast<std::int16_t>(pos + 1 > 32767 ? 32767 : pos + 1);
    };
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    }
    // Blanks, a sign or '$' with no digit after them fail one past the end: "-" gives code 2.
    if (i >= s.size()) return fail(i);
    std::uint64_t magnitude = 0;
    // Hex gives a 32-bit pattern; decimal must fit the signed range.
    const std::uint64_t limit = hex ? 0xFFFFFFFFULL : (negative ? 0x80000000ULL : 0x7FFFFFFFULL);
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return fail(i);
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so magnitude is within 32 bits before the next multiplication
        // and cannot overflow its 64. "2147483648" fails at its last digit with code 10, while
        // "-2147483648" passes.
        if (magnitude > limit) return fail(i);
    }
    // Negates in unsigned arithmetic and keeps the low 32 bits: "-1" and "$FFFFFFFF" both become
    // -1.
    const auto bits = static_cast<std::uint32_t>(negative ? (~magnitude + 1) : magnitude);
    value = static_cast<std::int32_t>(bits);
    code = 0;
}

std::string Str(long n) { return std::to_string(n); }

char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void Halt(int code) {
    // Stopped short (out of step, the host gone, a fault): the recording goes
    // on to this moment, so that it replays as far.
    if (code != 0) RecordStop();
    throw ProgramEnd{code};
}
