// The host's rules for the machines that come, apart from the sockets: who
// gets in and at which seat, the pause after wrong codes, and when the run
// starts. The transport tells it what happened and does what it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace net {

constexpr int kMaxWatchers = 8;
// The input delay when the host starts alone and cannot measure anyone.
constexpr backend::Millis kDefaultDelay = 60;

// A join code as the host prints and compares it: letters in capitals.
std::string CodeOf(std::string_view text);

// 8 of 32 letters: 40 bits. At the lobby's 8 wrong codes a second in all,
// trying them takes over 4,000 years, and a day of guessing finds the code
// with a chance of about 1 in 1.6 million.
constexpr int kCodeLetters = 8;
// A room server's codes are longer: every code guessed there is tried
// against all its rooms at once. 12 letters, 60 bits: at the same 8 wrong
// codes a second, a day of guessing against 2048 rooms finds one of them
// with a chance of about 1 in 800 million.
constexpr int kRoomCodeLetters = 12;
// A new random code, of letters that do not look alike.
std::string RandomCode(int letters = kCodeLetters);
// Whether `code` (in capitals) is one RandomCode could have drawn.
bool WellFormedCode(std::string_view code, int letters);
// The path of the game's WebSocket, at a host and a room server.
constexpr std::string_view kPlayPath = "/play";
// The WebSocket's request target for a run of `code`: /play?code=CODE, the
// code in capitals, so that a balancer in front of several room servers
// sends every machine of a room (and the Make of its maker, who draws the
// code) to the same one. Anything but letters and digits is escaped.
std::string PlayTarget(std::string_view code);

// The wrong codes that come: a pause for an address after a few, and a rate
// in all. A host's lobby keeps one; a room server one for all its rooms.
class Guesses {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kWrongTries = 3;  // wrong codes from an address before the pause
    static constexpr auto kPause = std::chrono::seconds(30);
    // Wrong codes from all addresses together: this many a second on
    // average, after a first burst; beyond it every Hello is told to wait
    // unchecked (Busy). This rate is what the length of a random code answers.
    static constexpr double kChecksPerSecond = 8;
    static constexpr double kChecksBurst = 24;
    // Addresses whose wrong tries are remembered. A paused one is never
    // forgotten before its pause is over; at the rate above far fewer than
    // this are paused at once.
    static constexpr std::size_t kMaxAddresses = 4096;

    // Paused or Busy before the code is looked at, else nullopt.
    std::optional<Refusal> before(const std::string& key, Clock::time_point now);
    // One more wrong code from `key`.
    void wrong(const std::string& key, Clock::time_point now);
    // A right one: its wrong tries are forgotten.
    void right(const std::string& key) { tries_.erase(key); }

private:
    struct Tries {
        int wrong = 0;
        Clock::time_point last{};
        Clock::time_point paused_until{};
    };
    void Refill(Clock::time_point now);

    std::map<std::string, Tries> tries_;
    double checks_ = kChecksBurst;  // wrong codes that may come now
    Clock::time_point refilled_{};
};

class Lobby {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kWrongTries = Guesses::kWrongTries;
    static constexpr auto kPause = Guesses::kPause;
    static constexpr double kChecksPerSecond = Guesses::kChecksPerSecond;
    static constexpr double kChecksBurst = Guesses::kChecksBurst;
    static constexpr std::size_t kMaxAddresses = Guesses::kMaxAddresses;
    // The run starts this long after the last player came, measured or not.
    static constexpr auto kStartWait = std::chrono::milliseconds(1000);

    enum class Phase : std::uint8_t {
        Gathering,  // waiting for the players the host asked for
        Running,    // started; a machine that comes now catches up
        Ended,      // the run's stream is closed: nobody new gets in
        Closing,    // the host is shutting down: not even a connection
    };

    struct Rules {
        std::string code;
        std::uint8_t host_seat = 1;
        int peers = 0;               // players to wait for before the start (a room's: all of them)
        backend::Millis delay = 0;   // 0: chosen from the round trips
    };

    // A Hello's answer: a refusal, or in at `seat` (0: a watcher).
    struct Answer {
        std::optional<Refusal> refusal;
        std::uint8_t seat = 0;
        bool late = false;  // the run has started: the machine catches up first
    };

    // The code is taken in any letter case.
    explicit Lobby(Rules rules);
    const Rules& rules() const { return rules_; }
    Phase phase() const { return phase_; }

    // What to answer a Hello from the address `key` (AddressKey: an IPv6
    // machine counts by its /64); `history_complete`: the run's stream so
    // far can still be sent again.
    Answer greet(const std::string& key, const Message& hello, Clock::time_point now, bool history_complete);
    // The same for a Hello whose code is known to be this run's (a room's,
    // found by the server): seats, watchers and the phase only.
    Answer seat(const Message& hello, bool history_complete) const;
    // The machine that greet let in has this id.
    void admit(int id, const Answer& answer, Clock::time_point now);
    void leave(int id);

    // A round trip to a player before the start; true if another is wanted.
    bool round_trip(int id, long ms);
    bool measuring(int id) const;

    // The input delay to start with, once the players are in and measured
    // (or have had long enough); nullopt while the lobby still gathers.
    std::optional<backend::Millis> ready(Clock::time_point now) const;
    void start() { phase_ = Phase::Running; }
    void end() {
        if (phase_ != Phase::Closing) phase_ = Phase::Ended;
    }
    void close() { phase_ = Phase::Closing; }

private:
    struct Member {
        std::uint8_t seat = 0;
        std::vector<long> round_trips;  // before the start
    };
    bool SeatFree(std::uint8_t seat) const;
    int Watchers() const;

    Rules rules_;
    Phase phase_ = Phase::Gathering;
    std::map<int, Member> members_;
    Guesses guesses_;
    int joined_ = 0;  // players in before the start
    Clock::time_point last_join_{};
};

}  // namespace net
