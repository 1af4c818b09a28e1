// What machines say to each other in a shared run: one WebSocket binary
// message is one of these. Small, versioned, every field bounded; Decode
// takes any bytes and either gives a well-formed message or refuses them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backend.h"

namespace net {

constexpr std::uint8_t kVersion = 4;
// No message is longer; the transport refuses longer frames unread.
constexpr std::size_t kMaxMessage = 1024;
constexpr std::size_t kMaxCode = 32;      // join code, bytes
constexpr std::size_t kMaxParams = 16;    // the game's parameters
constexpr std::size_t kMaxParam = 64;     // bytes each
constexpr std::size_t kMaxPilot = 32;     // the pilot levels' text, bytes
constexpr std::size_t kMaxBatch = 48;     // events in one Events message
// Program times beyond this (about 35 years) are refused, so sums of times
// and delays never overflow.
constexpr backend::Millis kMaxDelay = 1000;  // input delay, ms
constexpr backend::Millis kMaxTime = backend::Millis{1} << 40;
// How far a machine may play a game ahead of what is final, ms: at most,
// and unless the host (or a room's maker) chooses otherwise. The default
// covers a round trip of 260 ms (100 ms each way and 30 of jitter) and a
// step of horizons; past the bound a machine waits, and its own keys with it.
constexpr backend::Millis kMaxRunAhead = 1000;
constexpr backend::Millis kDefaultRunAhead = 350;

enum class Type : std::uint8_t {
    Hello = 1,    // joiner: version, code, play or watch, seat wished
    Welcome = 2,  // host: seat, seed, parameters, how far the run is
    Refuse = 3,   // host: why not, then it closes
    Input = 4,    // joiner: one key event, stamped
    Horizon = 5,  // joiner: no more events of mine stamped at or before `at`
    Events = 6,   // host: the shared stream, in order; with the stream's final
                  // time after them when it moved on too (one message, not
                  // an Events and a Final)
    Final = 7,    // host: every event stamped at or before `at` has been sent
    Hash = 8,     // both: digest of the run at a regular program time
    Desync = 9,   // host: the digests differ at `at`; the run stops
    Live = 10,    // joiner: caught up at `at`, from now on a playing machine
    Ping = 11,    // both: keep-alive and round trip; answered by Pong
    Pong = 12,
    Start = 13,   // host: the run starts (or has started) with this input delay,
                  // how far a machine may play ahead of the stream in a game,
                  // and the input delay inside a game
    Roster = 14,  // host: who plays each seat, and how many watch
    Away = 15,    // joiner: this machine goes away (a hidden tab); host: you were
                  // set away at `at`, catch up and say Live to play on
    // A room server (blixo --server) holds any number of runs, one a room,
    // and plays in none: every machine of a room is a joiner. A machine
    // makes a room with Make instead of a Hello, on the same WebSocket
    // (path /play); the server answers with Room, the new room's code, and
    // then as to a Hello: Welcome (its seat, and the seed, parameters and
    // pilot it gave), Roster, Start once the room's run starts, and the
    // stream. Others join with a Hello carrying that code, and are welcomed
    // with the first machine's parameters. A refusal comes as Refuse
    // (ServerFull, TooManyRooms for Make; WrongCode, Ended, Full... for a
    // Hello); a host answers a Make with NoRooms. The maker draws the code
    // itself and puts it in the WebSocket's URL too (/play?code=CODE, as
    // every joiner does), so that a balancer routing by code sends the
    // Make and the room's joiners to the same server; a code of a room
    // there is refused (CodeTaken, counted as a wrong guess) and the maker
    // draws again. A Make without a code gets one the server draws.
    Make = 16,    // joiner: as Hello (version, play or watch, seat), then
                  // seed, delay (0: chosen), run-ahead, peers (players
                  // besides it to wait for, 0..2), parameters, pilot, and
                  // the code it drew for the room (sent only when not
                  // empty: the server draws one)
    Room = 17,    // server: the room made for the Make: its code
    // Host or room server: other playing machines' key events as they came,
    // before they are final, each with its seat and stamp, so that a machine
    // that plays ahead shows them at once. Not the run: only Events are.
    Hint = 18,
};

enum class Refusal : std::uint8_t {
    WrongCode = 1,
    Version = 2,
    Full = 3,      // no seat, or too many watchers
    Paused = 4,    // too many wrong codes from this address lately
    SeatTaken = 5,
    TooLong = 6,   // the run's stream is too long to send again
    KeptOut = 7,   // this address stopped answering too often lately
    Busy = 8,      // too many wrong codes from everywhere lately: none is checked now
    ServerFull = 9,    // the server holds as many rooms as it may
    Ended = 10,        // the room of that code has ended
    TooManyRooms = 11, // this address made too many rooms lately
    NoRooms = 12,      // a Make to a host, which has its one run
    CodeTaken = 13,    // a Make's code is a room's, or was lately: draw another
};

enum class Role : std::uint8_t { Play = 1, Watch = 2 };

// What plays a seat, as the roster tells it.
enum class Machine : std::uint8_t { None = 0, Host = 1, Native = 2, Browser = 3 };
struct Seat {
    Machine machine = Machine::None;
    bool away = false;  // its keys are up and nobody waits for it
    bool operator==(const Seat&) const = default;
};
constexpr std::uint8_t kMaxRosterWatchers = 64;
struct Roster {
    std::array<Seat, 3> seats{};  // players 1..3
    std::uint8_t watchers = 0;
    bool operator==(const Roster&) const = default;
};

// An event of the shared stream: a backend event at a program time.
struct Stamped {
    backend::Millis at = 0;
    backend::Event ev;
};

// Another machine's key event as the host's merge received it, not final.
struct Hinted {
    std::uint8_t seat = 0;  // 1..3
    Stamped key;            // a key, a lost focus or a controller's (of that seat); never a Quit
};

struct Message {
    Type type = Type::Ping;
    // Hello / Welcome
    std::uint8_t version = kVersion;
    std::string code;
    Role role = Role::Play;
    std::uint8_t seat = 0;  // 0: any (Hello), watcher (Welcome); else 1..3
    std::uint8_t peers = 0;  // Make: players to wait for besides the maker
    std::uint64_t seed = 0;
    std::vector<std::string> params;
    std::string pilot;  // Welcome, Make: how the players named BLIXO steer; sent only when not empty
    bool late = false;  // Welcome: the run has started; catch up first
    backend::Millis delay = 0;  // Start: input delay in ms, 1..1000; Make: 0 too (chosen)
    // Start: the input delay inside a game, 1..1000 ms (outside one: delay).
    backend::Millis game_delay = 0;
    // Start, Make: how far a machine may play a game ahead of what is final
    // (its own keys at once, the others' predicted), ms; 0: lockstep.
    backend::Millis ahead = 0;
    Refusal refusal = Refusal::WrongCode;
    // Welcome (the stream's final time when the machine came), Input,
    // Horizon, Final, Hash, Desync, Live, Ping, Pong
    backend::Millis at = 0;
    backend::Event ev;             // Input
    std::vector<Stamped> events;   // Events: 1..kMaxBatch, times never back
    bool with_final = false;       // Events: `at` is the final time after them, as a Final says
    std::vector<Hinted> hints;     // Hint: 1..kMaxBatch
    std::uint32_t index = 0;       // Hash: which regular check
    std::uint64_t digest = 0;      // Hash
    Roster roster;                 // Roster
};

// Whether a backend event may travel: known type, codes 1..127, roles 1..6.
bool ValidEvent(const backend::Event& ev);

std::vector<std::uint8_t> Encode(const Message& m);
// The same, appended to `out` (a buffer kept for many messages).
void EncodeTo(const Message& m, std::vector<std::uint8_t>& out);
// False for anything but exactly one well-formed message.
bool Decode(std::span<const std::uint8_t> bytes, Message& out);

// Equal without telling how much of it was: every byte is looked at.
bool SameCode(std::string_view a, std::string_view b);

const char* RefusalText(Refusal r);

}  // namespace net
