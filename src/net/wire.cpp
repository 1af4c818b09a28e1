/*
 * Turns messages into bytes and back. EncodeTo writes a type byte and then that type's fields
 * through Writer, and Decode reads them in the same order through Reader, so the two switches must
 * change together. The encoder checks no limits: a message past them is written all the same, and
 * it is Decode that refuses it. Events go through PutEvent and GetEvent, whose last step is
 * ValidEvent. The comparison of join codes and the texts for refusals stand apart from this path.
 */
#include "wire.h"

namespace net {

namespace {

// Follows the type byte in Hello and Make, so a message without it is refused before its version
// is read.
constexpr std::uint8_t kMagic[4] = {'B', 'L', 'X', 'O'};

// Appends to a buffer it only refers to, so the buffer must outlive it.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    // Lowest byte first, whatever the machine's own byte order.
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // LEB128: small times take few bytes.
    void var(std::uint64_t v) {
        // Seven bits a byte, lowest first, the top bit set on all but the last: 300 becomes 0xAC
        // 0x02. The cast drops what lies above the eighth bit.
        while (v >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void str(std::string_view s) {
        // The length has a single byte, so a string must be at most 255 long; a longer one would
        // have its length cut but all its characters written.
        u8(static_cast<std::uint8_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
private:
    std::vector<std::uint8_t>& out_;
};

// Reads forward through bytes it does not own. A read that returns false may already have moved
// the position or changed its output, so the caller must give the message up. The position never
// passes the end, which keeps the subtractions of `pos_` from the size from wrapping.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    bool u8(std::uint8_t& v) {
        if (pos_ >= b_.size()) return false;
        v = b_[pos_++];
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (b_.size() - pos_ < 8) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{b_[pos_++]} << (8 * i);
        return true;
    }
    // At most kMaxTime, in its shortest form only: one message, one encoding.
    bool time(backend::Millis& v) {
        v = 0;
        // Shifts 0 to 42 allow seven bytes, 49 bits in all; a seventh byte that still asks for
        // another is refused.
        for (int shift = 0; shift <= 42; shift += 7) {
            std::uint8_t byte = 0;
            if (!u8(byte)) return false;
            v |= std::uint64_t{byte & 0x7Fu} << shift;
            // A zero last byte adds nothing: 0x85 0x00 would be 5 again, which 0x05 already says.
            // Only a lone zero byte may end in zero, for the value 0.
            if ((byte & 0x80) == 0) return (byte != 0 || shift == 0) && v <= kMaxTime;
        }
        return false;
    }
    bool str(std::string& s, std::size_t max) {
        std::uint8_t n = 0;
        // The length is held against both the field's own limit and the bytes left before anything
        // is copied, so `s` is unchanged on failure.
        if (!u8(n) || n > max || b_.size() - pos_ < n) return false;
        s.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool flag(bool& f) {
        std::uint8_t v = 0;
        // Values other than 0 and 1 are refused, so a flag too has just one encoding.
        if (!u8(v) || v > 1) return false;
        f = v == 1;
        return true;
    }
    bool done() const { return pos_ == b_.size(); }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

// The type decides which fields follow. A KeyUp sends only its code, which loses nothing of a
// valid one, as ValidEvent wants its `ch` and `repeat` unset.
void PutEvent(Writer& w, const backend::Event& ev) {
    w.u8(static_cast<std::uint8_t>(ev.type));
    switch (ev.type) {
        case backend::EventType::KeyDown:
            w.u8(ev.code);
            w.u8(static_cast<std::uint8_t>(ev.ch));
            w.u8(ev.repeat ? 1 : 0);
            break;
        case backend::EventType::KeyUp:
            w.u8(ev.code);
            break;
        case backend::EventType::Pad:
            w.u8(ev.player);
            w.u8(ev.role);
            w.u8(ev.down ? 1 : 0);
            break;
        case backend::EventType::FocusLost:
        case backend::EventType::Quit:
            break;
    }
}

bool GetEvent(Reader& r, backend::Event& ev) {
    std::uint8_t type = 0;
    // The cast below relies on this bound. It takes Pad as the highest type, so a type numbered
    // after it would be refused until the bound moves.
    if (!r.u8(type) || type > static_cast<std::uint8_t>(backend::EventType::Pad)) return false;
    // Clears what the caller's event held before: a `ch` left from a KeyDown would make ValidEvent
    // refuse a KeyUp, which does not carry that field.
    ev = backend::Event{};
    ev.type = static_cast<backend::EventType>(type);
    std::uint8_t ch = 0;
    switch (ev.type) {
        case backend::EventType::KeyDown:
            if (!r.u8(ev.code) || !r.u8(ch) || !r.flag(ev.repeat)) return false;
            ev.ch = static_cast<char>(ch);
            break;
        case backend::EventType::KeyUp:
            if (!r.u8(ev.code)) return false;
            break;
        case backend::EventType::Pad:
            if (!r.u8(ev.player) || !r.u8(ev.role) || !r.flag(ev.down)) return false;
            break;
        case backend::EventType::FocusLost:
        case backend::EventType::Quit:
            break;
    }
    return ValidEvent(ev);
}

}  // namespace

// Checks the fields that matter to the type; for Pad, FocusLost and Quit the key fields are not
// looked at. A Pad may name player 0 here, though Decode is stricter for a Hint.
bool ValidEvent(const backend::Event& ev) {
    switch (ev.type) {
        case backend::EventType::KeyDown:
            return ev.code >= 1 && ev.code <= 127;
        case backend::EventType::KeyUp:
            return ev.code >= 1 && ev.code <= 127 && !ev.repeat && ev.ch == 0;
        case backend::EventType::Pad:
            return ev.player <= 3 && ev.role >= 1 && ev.role <= 6;
        case backend::EventType::FocusLost:
        case backend::EventType::Quit:
            return true;
    }
    // Reached only by a value that is none of the listed types.
    return false;
}

std::vector<std::uint8_t> Encode(const Message& m) {
    std::vector<std::uint8_t> out;
    EncodeTo(m, out);
    return out;
}

// Appends without clearing `out`, and marks no end of the message. Decode wants exactly one
// message in its span, so whoever puts several in one buffer must keep their bounds.
void EncodeTo(const Message& m, std::vector<std::uint8_t>& out) {
    Writer w(out);
    w.u8(static_cast<std::uint8_t>(m.type));
    switch (m.type) {
        case Type::Hello:
            for (std::uint8_t b : kMagic) w.u8(b);
            w.u8(m.version);
            w.u8(static_cast<std::uint8_t>(m.role));
            w.u8(m.seat);
            w.str(m.code);
            break;
        case Type::Welcome:
            w.u8(m.version);
            w.u8(m.seat);
            w.u8(m.late ? 1 : 0);
            w.u64(m.seed);
            w.var(m.at);
            w.u8(static_cast<std::uint8_t>(m.params.size()));
            for (const auto& p : m.params) w.str(p);
            // Only when set, so that a run without levels says what it always said.
            if (!m.pilot.empty()) w.str(m.pilot);
            break;
        case Type::Make:
            for (std::uint8_t b : kMagic) w.u8(b);
            w.u8(m.version);
            w.u8(static_cast<std::uint8_t>(m.role));
            w.u8(m.seat);
            w.u64(m.seed);
            w.var(m.delay);
            w.var(m.ahead);
            w.u8(m.peers);
            w.u8(static_cast<std::uint8_t>(m.params.size()));
            for (const auto& p : m.params) w.str(p);
            // Written even when empty, unlike in Welcome, because the code may follow. Only the
            // last field can be left out, as Decode knows it by whether bytes remain.
            w.str(m.pilot);
            // Only when set, so that a Make without one says what it always said.
            if (!m.code.empty()) w.str(m.code);
            break;
        case Type::Room:
            w.str(m.code);
            break;
        case Type::Refuse:
            w.u8(m.version);
            w.u8(static_cast<std::uint8_t>(m.refusal));
            break;
        case Type::Input:
            w.var(m.at);
            PutEvent(w, m.ev);
            break;
        case Type::Events: {
            w.u8(static_cast<std::uint8_t>(m.events.size()));
            backend::Millis last = 0;
            for (const auto& e : m.events) {
                // Times go as steps from the event before: 1000, 1010, 1010 are sent as 1000, 10,
                // 0. The events must be in time order, since a step back would turn into a huge
                // number.
                w.var(e.at - last);
                last = e.at;
                PutEvent(w, e.ev);
            }
            // A time in full, not a step. No flag announces it: Decode takes bytes left after the
            // last event for it.
            if (m.with_final) w.var(m.at);
            break;
        }
        case Type::Hint:
            w.u8(static_cast<std::uint8_t>(m.hints.size()));
            for (const auto& h : m.hints) {
                w.u8(h.seat);
                // A time in full, unlike in Events, so the hints may come in any order.
                w.var(h.key.at);
                PutEvent(w, h.key.ev);
            }
            break;
        case Type::Hash:
            w.var(m.index);
            w.var(m.at);
            w.u64(m.digest);
            break;
        case Type::Start:
            w.var(m.delay);
            w.var(m.ahead);
            w.var(m.game_delay);
            break;
        case Type::Roster:
            for (const Seat& seat : m.roster.seats) {
                // One byte a seat: the machine in the low two bits, away in 0x10. Machine 2, away,
                // is 0x12.
                w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(seat.machine) | (seat.away ? 0x10 : 0)));
            }
            w.u8(m.roster.watchers);
            break;
        case Type::Horizon:
        case Type::Away:
        case Type::Final:
        case Type::Desync:
        case Type::Live:
        case Type::Ping:
        case Type::Pong:
            w.var(m.at);
            break;
    }
}

// Builds the message in a local and moves it to `out` only at the end, so a refused message leaves
// `out` as it was.
bool Decode(std::span<const std::uint8_t> bytes, Message& out) {
    if (bytes.size() > kMaxMessage) return false;
    Reader r(bytes);
    std::uint8_t type = 0;
    // Hint is taken as the highest type; one numbered after it needs this bound moved.
    if (!r.u8(type) || type < 1 || type > static_cast<std::uint8_t>(Type::Hint)) return false;
    Message m;
    m.type = static_cast<Type>(type);
    std::uint8_t v = 0;
    bool other_version = false;
    switch (m.type) {
        case Type::Hello:
            for (std::uint8_t b : kMagic) {
                if (!r.u8(v) || v != b) return false;
            }
            // The version comes before anything that may change with it, so
            // a machine of another version is told so, not just dropped.
            if (!r.u8(m.version)) return false;
            other_version = m.version != kVersion;
            // Leaves the switch with the rest unread, and Decode still returns true. The caller
            // must compare the version before using any other field, as those hold only their
            // defaults.
            if (other_version) break;
            if (!r.u8(v) || (v != 1 && v != 2)) return false;
            m.role = static_cast<Role>(v);
            if (!r.u8(m.seat) || m.seat > 3 || !r.str(m.code, kMaxCode)) return false;
            break;
        case Type::Welcome: {
            if (!r.u8(m.version)) return false;
            other_version = m.version != kVersion;
            if (other_version) break;
            if (!r.u8(m.seat) || m.seat > 3 || !r.flag(m.late) || !r.u64(m.seed) || !r.time(m.at)) return false;
            std::uint8_t n = 0;
            if (!r.u8(n) || n > kMaxParams) return false;
            m.params.resize(n);
            for (auto& p : m.params) {
                if (!r.str(p, kMaxParam)) return false;
            }
            // Bytes left here can only be the pilot levels. An empty string is refused, as the
            // encoder leaves it out instead.
            if (!r.done() && (!r.str(m.pilot, kMaxPilot) || m.pilot.empty())) return false;
            break;
        }
        case Type::Make: {
            for (std::uint8_t b : kMagic) {
                if (!r.u8(v) || v != b) return false;
            }
            if (!r.u8(m.version)) return false;
            other_version = m.version != kVersion;
            if (other_version) break;
            if (!r.u8(v) || (v != 1 && v != 2)) return false;
            m.role = static_cast<Role>(v);
            // The reads run left to right and must keep the order of EncodeTo. A watcher may not
            // ask for a seat, and `delay` and `ahead` may both be 0 here.
            if (!r.u8(m.seat) || m.seat > 3 || (m.role == Role::Watch && m.seat != 0) || !r.u64(m.seed) ||
                !r.time(m.delay) || m.delay > kMaxDelay || !r.time(m.ahead) || m.ahead > kMaxRunAhead ||
                !r.u8(m.peers) || m.peers > 2)
                return false;
            std::uint8_t n = 0;
            if (!r.u8(n) || n > kMaxParams) return false;
            m.params.resize(n);
            for (auto& p : m.params) {
                if (!r.str(p, kMaxParam)) return false;
            }
            if (!r.str(m.pilot, kMaxPilot)) return false;
            if (!r.done() && (!r.str(m.code, kMaxCode) || m.code.empty())) return false;
            break;
        }
        case Type::Room:
            if (!r.str(m.code, kMaxCode) || m.code.empty()) return false;
            break;
        case Type::Refuse:
            // The version is read but not compared, so a machine of another version still learns
            // why it was refused. CodeTaken is taken as the last refusal.
            if (!r.u8(m.version) || !r.u8(v) || v < 1 || v > static_cast<std::uint8_t>(Refusal::CodeTaken)) return false;
            m.refusal = static_cast<Refusal>(v);
            break;
        case Type::Input:
            if (!r.time(m.at) || !GetEvent(r, m.ev)) return false;
            break;
        case Type::Events: {
            std::uint8_t n = 0;
            // An empty batch is refused, though EncodeTo would write one.
            if (!r.u8(n) || n < 1 || n > kMaxBatch) return false;
            m.events.resize(n);
            backend::Millis last = 0;
            for (auto& e : m.events) {
                backend::Millis step = 0;
                if (!r.time(step) || !GetEvent(r, e.ev)) return false;
                // Undoes the steps: 1000, 10, 0 give 1000, 1010, 1010. The reader limits each step
                // alone, so the sum needs its own check against kMaxTime.
                e.at = last + step;
                if (e.at > kMaxTime) return false;
                last = e.at;
            }
            // What is left must be the final time; `with_final` tells the caller that `at` holds
            // it.
            if (!r.done()) {
                if (!r.time(m.at)) return false;
                m.with_final = true;
            }
            break;
        }
        case Type::Hint: {
            std::uint8_t n = 0;
            if (!r.u8(n) || n < 1 || n > kMaxBatch) return false;
            m.hints.resize(n);
            for (auto& h : m.hints) {
                // Seats run from 1 here, while Hello, Welcome and Make also take 0.
                if (!r.u8(h.seat) || h.seat < 1 || h.seat > 3 || !r.time(h.key.at) || !GetEvent(r, h.key.ev)) return false;
                // Nobody's end is forwarded; a controller plays its machine's seat.
                if (h.key.ev.type == backend::EventType::Quit) return false;
                // This also rules out player 0, which ValidEvent alone would let through.
                if (h.key.ev.type == backend::EventType::Pad && h.key.ev.player != h.seat) return false;
            }
            break;
        }
        case Type::Hash: {
            backend::Millis index = 0;
            // Read in the wide type and held against the 32-bit limit first, so the cast below
            // loses nothing.
            if (!r.time(index) || index > UINT32_MAX || !r.time(m.at) || !r.u64(m.digest)) return false;
            m.index = static_cast<std::uint32_t>(index);
            break;
        }
        case Type::Start:
            // Both delays must be at least 1, unlike the delay in Make; only `ahead` may be 0.
            if (!r.time(m.delay) || m.delay < 1 || m.delay > kMaxDelay || !r.time(m.ahead) || m.ahead > kMaxRunAhead ||
                !r.time(m.game_delay) || m.game_delay < 1 || m.game_delay > kMaxDelay)
                return false;
            break;
        case Type::Roster:
            for (Seat& seat : m.roster.seats) {
                // Bits other than the three in use are refused: 0x14 fails, as 0x04 means nothing.
                // The low bits must also name a known machine before the cast.
                if (!r.u8(v) || (v & ~0x13u) != 0 || (v & 0x03u) > static_cast<std::uint8_t>(Machine::Browser)) return false;
                seat.machine = static_cast<Machine>(v & 0x03u);
                seat.away = (v & 0x10u) != 0;
                // A seat without a machine cannot be away.
                if (seat.away && seat.machine == Machine::None) return false;
            }
            if (!r.u8(m.roster.watchers) || m.roster.watchers > kMaxRosterWatchers) return false;
            break;
        case Type::Horizon:
        case Type::Away:
        case Type::Final:
        case Type::Desync:
        case Type::Live:
        case Type::Ping:
        case Type::Pong:
            if (!r.time(m.at)) return false;
            break;
    }
    // Of another version only the version is read: the rest may differ.
    if (!other_version && !r.done()) return false;
    out = std::move(m);
    return true;
}

// Two empty codes count as the same; two equal codes longer than kMaxCode do not.
bool SameCode(std::string_view a, std::string_view b) {
    // Over the longest length allowed, whatever the lengths given.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    // Runs kMaxCode turns with no early way out, so the number of turns does not show where the
    // codes first differ.
    for (std::size_t i = 0; i < kMaxCode; ++i) {
        // Past its end a code counts as zeros. A code and the same code with a zero byte added
        // would agree here, and only the size test above tells them apart.
        const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        // Gathers differing bits, so one mismatch keeps `diff` nonzero whatever follows.
        diff |= x ^ y;
    }
    return diff == 0 && a.size() <= kMaxCode && b.size() <= kMaxCode;
}

// Returns string literals, which the caller must not free. The switch has no default, so a value
// outside the list falls through to the plain "refused" at the end.
const char* RefusalText(Refusal r) {
    switch (r) {
        case Refusal::WrongCode: return "the join code is wrong";
        case Refusal::Version: return "the host runs another version of the game";
        case Refusal::Full: return "the run has no room for another machine";
        case Refusal::Paused: return "too many wrong codes from this address; try again in 30 seconds";
        case Refusal::SeatTaken: return "that seat is taken";
        case Refusal::TooLong: return "the run is too long to catch up with";
        case Refusal::KeptOut: return "this machine stopped answering too often; try again in 30 seconds";
        case Refusal::Busy: return "the host is turning away a flood of wrong codes; try again in a few seconds";
        case Refusal::ServerFull: return "the server is full: it holds as many runs as it may; try again later";
        case Refusal::Ended: return "the run of that room has ended";
        case Refusal::TooManyRooms: return "this address made too many rooms lately; try again in a minute";
        case Refusal::NoRooms: return "this is a host, not a room server: join its run with its code";
        case Refusal::CodeTaken: return "the room code drawn is taken: make the room again";
    }
    return "refused";
}

}  // namespace net
