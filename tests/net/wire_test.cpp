// The wire format: what is sent is read back the same, and anything else is
// refused whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wire.h"

namespace {

using net::Message;
using net::Type;
using Bytes = std::vector<std::uint8_t>;

backend::Event Pad(std::uint8_t player, std::uint8_t role, bool down) { return backend::pad_event(player, role, down); }

// Compares field by field, so a field added to the event must be added here too, or a round trip
// that loses it would still pass.
bool SameEvent(const backend::Event& a, const backend::Event& b) {
    return a.type == b.type && a.code == b.code && a.ch == b.ch && a.repeat == b.repeat && a.player == b.player &&
           a.role == b.role && a.down == b.down;
}

// Encodes, checks the size limit, decodes into a fresh message and compares only the type; the
// payload is left to the caller. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value, so after a failed decode the caller still gets whatever is in back.
Message RoundTrip(const Message& m) {
    const Bytes bytes = net::Encode(m);
    EXPECT_LE(bytes.size(), net::kMaxMessage);
    Message back;
    EXPECT_TRUE(net::Decode(bytes, back)) << "type " << static_cast<int>(m.type);
    EXPECT_EQ(back.type, m.type);
    return back;
}

TEST(Wire, EveryMessageReadsBackAsSent) {
    Message hello;
    hello.type = Type::Hello;
    // A code of exactly the greatest length must still pass; one character more is refused in the
    // tests below.
    hello.code = std::string(net::kMaxCode, 'z');
    hello.role = net::Role::Watch;
    hello.seat = 3;
    const Message h = RoundTrip(hello);
    EXPECT_EQ(h.code, hello.code);
    EXPECT_EQ(h.role, net::Role::Watch);
    EXPECT_EQ(h.seat, 3);
    EXPECT_EQ(h.version, net::kVersion);

    Message welcome;
    welcome.type = Type::Welcome;
    welcome.seat = 2;
    // Eight different bytes with the top bit set, so a swapped byte order, a cut to 32 bits or a
    // sign slip would change the value.
    welcome.seed = 0xFEDCBA9876543210ULL;
    welcome.late = true;
    welcome.at = 123456789;
    // A short text, one at the length limit and an empty one at the end, which must come back as a
    // third entry and not be dropped.
    welcome.params = {"25", std::string(net::kMaxParam, 'p'), ""};
    const Message w = RoundTrip(welcome);
    EXPECT_EQ(w.seat, 2);
    EXPECT_EQ(w.seed, welcome.seed);
    EXPECT_TRUE(w.late);
    EXPECT_EQ(w.at, welcome.at);
    EXPECT_EQ(w.params, welcome.params);
    EXPECT_EQ(w.pilot, "");
    // The pilot levels travel only when set: a welcome without them is
    // byte for byte what it was before them.
    Message levels = welcome;
    levels.pilot = "3,classic";
    const auto plain = net::Encode(welcome);
    const auto with = net::Encode(levels);
    // This has to be an ASSERT: std::equal below reads plain.size() bytes from the longer buffer
    // and would run past its end if that were the shorter one.
    ASSERT_GT(with.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), with.begin()));
    EXPECT_EQ(RoundTrip(levels).pilot, "3,classic");
    // Encode writes out a text over the limit as it is, and Decode is the side that refuses it.
    // The other refusals built from a Message rely on the same split.
    levels.pilot = std::string(net::kMaxPilot + 1, '3');
    Message out;
    EXPECT_FALSE(net::Decode(net::Encode(levels), out)) << "a pilot text too long";

    Message refuse;
    refuse.type = Type::Refuse;
    refuse.refusal = net::Refusal::Paused;
    EXPECT_EQ(RoundTrip(refuse).refusal, net::Refusal::Paused);
    refuse.refusal = net::Refusal::NoRooms;
    EXPECT_EQ(RoundTrip(refuse).refusal, net::Refusal::NoRooms);
    refuse.refusal = net::Refusal::CodeTaken;
    EXPECT_EQ(RoundTrip(refuse).refusal, net::Refusal::CodeTaken);

    // A room asked for, with the run's parameters a host's Welcome carries.
    Message make;
    make.type = Type::Make;
    make.seat = 2;
    make.seed = 0x0123456789ABCDEFULL;
    make.delay = 0;
    make.peers = 2;
    make.params = {"-$19", std::string(net::kMaxParam, 'q')};
    make.pilot = "2";
    const Message mk = RoundTrip(make);
    // The role was never set above, so this also pins Play as the role a new Message starts with.
    EXPECT_EQ(mk.role, net::Role::Play);
    EXPECT_EQ(mk.seat, 2);
    EXPECT_EQ(mk.seed, make.seed);
    EXPECT_EQ(mk.delay, 0u);
    EXPECT_EQ(mk.peers, 2);
    EXPECT_EQ(mk.params, make.params);
    EXPECT_EQ(mk.pilot, "2");
    EXPECT_EQ(mk.code, "");
    // The code the maker drew comes last, and only when drawn: a Make
    // without one is byte for byte what it always was.
    Message drawn = make;
    drawn.code = "Q7WZ4KMDH2TR";
    const auto bare = net::Encode(make);
    const auto coded = net::Encode(drawn);
    ASSERT_GT(coded.size(), bare.size());
    EXPECT_TRUE(std::equal(bare.begin(), bare.end(), coded.begin()));
    EXPECT_EQ(RoundTrip(drawn).code, "Q7WZ4KMDH2TR");
    EXPECT_EQ(RoundTrip(drawn).pilot, "2");
    drawn.code = std::string(net::kMaxCode + 1, 'Q');
    EXPECT_FALSE(net::Decode(net::Encode(drawn), out)) << "a drawn code too long";
    // The bare bytes already end with the pilot text, so one more 0 reads as a drawn code of
    // length 0. It is refused because leaving the code out is the one way to say there is none.
    auto empty_code = bare;
    empty_code.push_back(0);
    EXPECT_FALSE(net::Decode(empty_code, out)) << "an empty drawn code";
    make.peers = 3;
    EXPECT_FALSE(net::Decode(net::Encode(make), out)) << "three players to wait for besides the maker";
    // Puts the count of peers back in range, so that the next refusal comes from the watcher's
    // seat alone. The seat is cleared in the same way before the delay is tried.
    make.peers = 0;
    make.role = net::Role::Watch;
    EXPECT_FALSE(net::Decode(net::Encode(make), out)) << "a watcher with a seat";
    make.seat = 0;
    make.delay = net::kMaxDelay + 1;
    EXPECT_FALSE(net::Decode(net::Encode(make), out)) << "a delay too long";
    Message room;
    room.type = Type::Room;
    room.code = "ABCDEFGH";
    EXPECT_EQ(RoundTrip(room).code, "ABCDEFGH");
    room.code = "";
    EXPECT_FALSE(net::Decode(net::Encode(room), out)) << "a room without a code";

    Message start;
    start.type = Type::Start;
    start.delay = net::kMaxDelay;
    start.ahead = 250;
    start.game_delay = 1;
    EXPECT_EQ(RoundTrip(start).delay, net::kMaxDelay);
    EXPECT_EQ(RoundTrip(start).ahead, 250u);
    EXPECT_EQ(RoundTrip(start).game_delay, 1u);
    // The values just outside the range on both sides: 1 was accepted above and 0 is not, and one
    // past kMaxDelay is too much.
    for (const backend::Millis bad : {backend::Millis{0}, net::kMaxDelay + 1}) {
        start.game_delay = bad;
        EXPECT_FALSE(net::Decode(net::Encode(start), out)) << "a game's input delay of " << bad;
    }

    // Values at the edges of their ranges: a character above 127, which a signed char would make
    // negative, key code 127, pad role 6 and pad players 0 and 3. Key code 128, pad role 7 and pad
    // player 4 are among the refused cases further down.
    for (const backend::Event& ev :
         {backend::key_down(0x48, 0, true), backend::key_down(0x1E, '\xE9'), backend::key_up(127), Pad(0, 6, true),
          Pad(3, 1, false), backend::focus_lost(), backend::quit_event()}) {
        Message input;
        input.type = Type::Input;
        input.at = net::kMaxTime;
        input.ev = ev;
        const Message i = RoundTrip(input);
        EXPECT_EQ(i.at, net::kMaxTime);
        EXPECT_TRUE(SameEvent(i.ev, ev));
    }

    Message events;
    events.type = Type::Events;
    for (std::size_t k = 0; k < net::kMaxBatch; ++k) {
        // Equal times, small steps and a big jump.
        const backend::Millis at = k < 10 ? 5 : k < 40 ? 5 + k : 1'000'000'000 + k;
        events.events.push_back({at, backend::key_down(0x39, ' ')});
    }
    const Message e = RoundTrip(events);
    // Stops here if the counts differ, since the loop indexes both lists by the same k.
    ASSERT_EQ(e.events.size(), events.events.size());
    for (std::size_t k = 0; k < e.events.size(); ++k) {
        EXPECT_EQ(e.events[k].at, events.events[k].at);
        EXPECT_TRUE(SameEvent(e.events[k].ev, events.events[k].ev));
    }
    EXPECT_FALSE(e.with_final);
    // With the final time after them: the same events, and the time.
    events.with_final = true;
    // The message's own time is used only together with with_final; each event in the batch
    // carries its own time.
    events.at = net::kMaxTime;
    const Message ef = RoundTrip(events);
    ASSERT_EQ(ef.events.size(), events.events.size());
    EXPECT_EQ(ef.events.back().at, events.events.back().at);
    EXPECT_TRUE(ef.with_final);
    EXPECT_EQ(ef.at, net::kMaxTime);

    Message hash;
    hash.type = Type::Hash;
    // All bits set in the index and the digest, so a field written too narrow would come back
    // smaller.
    hash.index = UINT32_MAX;
    hash.at = 77;
    hash.digest = ~0ULL;
    const Message d = RoundTrip(hash);
    EXPECT_EQ(d.index, UINT32_MAX);
    EXPECT_EQ(d.at, 77u);
    EXPECT_EQ(d.digest, ~0ULL);

    Message roster;
    roster.type = Type::Roster;
    roster.roster.seats = {net::Seat{net::Machine::Host, false}, net::Seat{net::Machine::Browser, true},
                           net::Seat{net::Machine::None, false}};
    roster.roster.watchers = net::kMaxRosterWatchers;
    EXPECT_EQ(RoundTrip(roster).roster, roster.roster);

    // 300 needs two bytes in the time format, which holds seven bits per byte with the low ones
    // first: 300 is 2 * 128 + 44, so 0xAC then 0x02. A time read from a single byte would fail
    // here.
    for (Type t : {Type::Horizon, Type::Final, Type::Desync, Type::Live, Type::Ping, Type::Pong, Type::Away}) {
        Message m;
        m.type = t;
        m.at = 300;
        EXPECT_EQ(RoundTrip(m).at, 300u);
    }
}

TEST(Wire, AHelloOfAnotherVersionIsReadForItsVersionAlone) {
    // What follows the version may be anything in another version.
    const Bytes other = {1, 'B', 'L', 'X', 'O', net::kVersion + 1, 9, 9, 9, 9, 9};
    Message m;
    ASSERT_TRUE(net::Decode(other, m));
    EXPECT_EQ(m.type, Type::Hello);
    EXPECT_EQ(m.version, net::kVersion + 1);
}

TEST(Wire, AnythingElseIsRefused) {
    // A valid hello from which several cases are made by one change each, so that each is refused
    // for that change. Its layout is type at 0, magic at 1 to 4, version at 5, role at 6, seat at
    // 7, code length at 8, then the code.
    const Bytes hello = net::Encode([] {
        Message m;
        m.type = Type::Hello;
        m.code = "abc";
        return m;
    }());
    // Takes the bytes by value, so the shared hello stays valid for the next case.
    auto with = [](Bytes b, std::size_t at, std::uint8_t v) {
        b[at] = v;
        return b;
    };
    Bytes trailing = hello;
    trailing.push_back(0);
    // The length byte says 33 and 33 characters do follow, so the code is refused for its length
    // and not for being cut short.
    Bytes long_code = {1, 'B', 'L', 'X', 'O', net::kVersion, 1, 0, 33};
    long_code.resize(long_code.size() + 33, 'a');
    Bytes too_long = {static_cast<std::uint8_t>(Type::Ping)};
    too_long.resize(net::kMaxMessage + 1, 0);
    Bytes many = {static_cast<std::uint8_t>(Type::Events), static_cast<std::uint8_t>(net::kMaxBatch + 1)};
    // Runs to kMaxBatch inclusive, which gives kMaxBatch + 1 events and matches the count byte
    // before them. Each event is a time step of 0 and the kind byte 2.
    for (std::size_t k = 0; k <= net::kMaxBatch; ++k) many.insert(many.end(), {0, 2});  // FocusLost

    // Numbers hold seven bits per byte, low bits first, with the top bit meaning that more
    // follows. So 0xE9 0x07 is 105 + 7 * 128 = 1001, the delay that is too long, and the time past
    // the limit is 2^42 + 1. The long forms 0x80 0x00 and 0x85 0x00 spell 0 and 5 in two bytes
    // where one is enough; refusing them keeps a single spelling for each value.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"nothing", {}},
        {"type 0", {0}},
        {"unknown type", {16, 0}},
        {"type 255", {255}},
        {"hello cut short", Bytes(hello.begin(), hello.end() - 1)},
        {"hello, bad magic", with(hello, 1, 'b')},
        {"hello, bad role", with(hello, 6, 3)},
        {"hello, seat 4", with(hello, 7, 4)},
        {"hello, trailing byte", trailing},
        {"hello, code too long", long_code},
        {"longer than any message", too_long},
        {"time in a long form", {static_cast<std::uint8_t>(Type::Final), 0x80, 0x00}},
        {"time past the limit", {static_cast<std::uint8_t>(Type::Final), 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"time without its end", {static_cast<std::uint8_t>(Type::Horizon), 0x80}},
        {"key code 0", {static_cast<std::uint8_t>(Type::Input), 1, 0, 0, 'a', 0}},
        {"key code 128", {static_cast<std::uint8_t>(Type::Input), 1, 1, 128}},
        {"flag 2", {static_cast<std::uint8_t>(Type::Input), 1, 0, 30, 'a', 2}},
        {"unknown event", {static_cast<std::uint8_t>(Type::Input), 1, 5}},
        {"pad role 0", {static_cast<std::uint8_t>(Type::Input), 1, 4, 1, 0, 1}},
        {"pad role 7", {static_cast<std::uint8_t>(Type::Input), 1, 4, 1, 7, 1}},
        {"pad player 4", {static_cast<std::uint8_t>(Type::Input), 1, 4, 4, 1, 1}},
        {"no events", {static_cast<std::uint8_t>(Type::Events), 0}},
        {"too many events", many},
        {"events cut short", {static_cast<std::uint8_t>(Type::Events), 2, 0, 2}},
        {"events, a final time in a long form", {static_cast<std::uint8_t>(Type::Events), 1, 0, 2, 0x85, 0x00}},
        {"events, a byte past the final time", {static_cast<std::uint8_t>(Type::Events), 1, 0, 2, 5, 0}},
        {"start without delay", {static_cast<std::uint8_t>(Type::Start), 0}},
        {"start, delay too long", {static_cast<std::uint8_t>(Type::Start), 0xE9, 0x07}},
        {"start without a game's delay", {static_cast<std::uint8_t>(Type::Start), 40, 0}},
        {"start, a game's delay 0", {static_cast<std::uint8_t>(Type::Start), 40, 0, 0}},
        {"start, a game's delay too long", {static_cast<std::uint8_t>(Type::Start), 40, 0, 0xE9, 0x07}},
        {"roster, unknown machine", {static_cast<std::uint8_t>(Type::Roster), 4, 0, 0, 0}},
        {"roster, an empty seat away", {static_cast<std::uint8_t>(Type::Roster), 1, 0x10, 0, 0}},
        {"roster, other bits", {static_cast<std::uint8_t>(Type::Roster), 0x41, 0, 0, 0}},
        {"roster, too many watchers", {static_cast<std::uint8_t>(Type::Roster), 1, 0, 0, net::kMaxRosterWatchers + 1}},
        {"roster cut short", {static_cast<std::uint8_t>(Type::Roster), 1, 0, 0}},
        {"unknown refusal", {static_cast<std::uint8_t>(Type::Refuse), net::kVersion, 14}},
        {"welcome, late flag 2", {static_cast<std::uint8_t>(Type::Welcome), net::kVersion, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Message m;
        // The text is the only thing that tells which case failed, as they all share this line.
        EXPECT_FALSE(net::Decode(c.bytes, m)) << c.what;
    }
}

TEST(Wire, CodesCompareWholly) {
    EXPECT_TRUE(net::SameCode("K3XQ7P", "K3XQ7P"));
    EXPECT_TRUE(net::SameCode("", ""));
    EXPECT_FALSE(net::SameCode("K3XQ7P", "K3XQ7Q"));
    EXPECT_FALSE(net::SameCode("K3XQ7P", "K3XQ7"));
    EXPECT_FALSE(net::SameCode("K3XQ7", "K3XQ7P"));
    EXPECT_FALSE(net::SameCode("k3xq7p", "K3XQ7P"));
    // The length is given as 3 so that the zero byte belongs to the string. A comparison that
    // stopped at the first zero byte would call the two equal.
    EXPECT_FALSE(net::SameCode(std::string("ab\0", 3), "ab"));
    const std::string longer(net::kMaxCode + 1, 'a');
    // A code over the limit matches nothing, not even itself, so equal contents are not enough for
    // a match.
    EXPECT_FALSE(net::SameCode(longer, longer));
}

}  // namespace
