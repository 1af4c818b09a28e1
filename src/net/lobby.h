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

class Lobby {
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
        int peers = 0;               // players to wait for before the start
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
    struct Tries {
        int wrong = 0;
        Clock::time_point last{};
        Clock::time_point paused_until{};
    };

    bool SeatFree(std::uint8_t seat) const;
    // One more wrong code from `key`.
    void Wrong(const std::string& key, Clock::time_point now);
    void Refill(Clock::time_point now);
    int Watchers() const;

    Rules rules_;
    Phase phase_ = Phase::Gathering;
    std::map<int, Member> members_;
    std::map<std::string, Tries> tries_;
    double checks_ = kChecksBurst;  // wrong codes that may come now
    Clock::time_point refilled_{};
    int joined_ = 0;  // players in before the start
    Clock::time_point last_join_{};
};

}  // namespace net
