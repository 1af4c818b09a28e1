// A backend for a shared run: it wraps the machine's own backend (window or
// headless script) and plays the shared key stream in lockstep. The machine's
// own keys go out, stamped with its program time plus the input delay (one
// outside a game, another inside); the game takes only what comes back in
// the stream, at the stream's times, so every machine runs the same program
// and shows the same screens.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "backend.h"
#include "link.h"
#include "lockstep.h"

namespace net {

struct Config {
    bool host = false;
    bool watcher = false;
    // The inner backend's clock is virtual (headless): its waits take no
    // real time and its next input is known in advance.
    bool virtual_clock = false;
    // Virtual clock: the script time of the machine's next input, if any.
    std::function<std::optional<backend::Millis>()> next_due;
    // A digest of the game's own state, added to the screen's for the
    // regular comparison of the machines' runs.
    std::function<std::uint64_t()> state_digest;
    // A machine that comes late first catches up at full speed, without
    // picture or sound, at least to catch_up_to, then plays.
    bool late = false;
    backend::Millis catch_up_to = 0;
    // At the end, to stderr: the input delay and the waits for the others.
    bool stats = false;
    // The player this machine plays (0: a watcher); in a game its keyboard
    // plays that rider.
    std::uint8_t seat = 0;
    // Words for the window's title: the seat and the machines in the run.
    std::function<void(const std::string&)> caption;
    // The real time behind a wait for the stream's next event (a machine
    // whose clock is not virtual stamps its keys by it); unset: the steady
    // clock. A test's fake.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // A window someone looks at (not a script, not a page that says it
    // itself): the wait for the others and the run's end are shown in it.
    bool window = false;
};

// Program time between two comparisons of the machines' runs.
constexpr backend::Millis kDigestEvery = 500;

// Where this machine stands in the shared run.
enum class Phase : std::uint8_t {
    WaitingToStart,  // the host has not started the run: nothing is final yet
    CatchingUp,      // plays what is final at full speed, without picture or sound
    Live,            // plays along: its keys go out, its horizon holds the stream
    Leaving,         // has said its last word (the host's Quit comes back in the stream)
};

// How the game's ticks are played. Inside a game, if the run says so (its
// Start gives how far ahead, ms of program time), a machine that plays
// along takes its own keys at once and the others' as held as last known,
// and plays the ticks again when the stream says otherwise.
enum class Play : std::uint8_t {
    Lockstep,    // only what is final, at the stream's times
    Predicting,  // ahead of what is final
    Replaying,   // the ticks since the last right one again, without picture or sound
};

class NetBackend final : public backend::Backend {
public:
    NetBackend(backend::Backend& inner, Link& link, Config config);
    ~NetBackend() override;

    void show(const backend::Screen& screen) override;
    backend::Millis now() override { return now_; }
    void sleep_until(backend::Millis t) override;
    bool poll_event(backend::Event& ev) override;
    backend::Event wait_event() override;
    void sound(int hz) override;
    void show_now(const backend::Screen& screen) override;
    void run_ticks(const backend::TickLoop& loop) override;

    // The digest of the screen as shown last plus the game's state.
    std::uint64_t Digest() const;
    // The waits of this machine for the stream in the run so far.
    int stalls() const { return stalls_; }
    // Inside games: the times it went back and played ticks again, and the
    // ends of a game it predicted that the stream undid.
    int rollbacks() const { return rollbacks_; }
    int undone() const { return undone_; }
    Phase phase() const { return phase_; }
    Play play() const { return play_; }
    // This machine left the run by its own Esc (or its window closed).
    bool left() const { return Gone(); }
    const Roster& roster() const { return roster_; }

private:
    // The input delay for this machine's keys now: the game's inside one.
    backend::Millis InputDelay() const;
    // Where the run stands for this machine's own keys when its wait ends at
    // `end`: no earlier than the first time still open, less the delay.
    backend::Millis Stands(backend::Millis end) const;
    // What the machine can promise when its current wait ends at `end`:
    // none of its own events will be stamped at or before it.
    backend::Millis Horizon(backend::Millis end) const;
    // This machine has left the run: the game gets its Quit now.
    bool Gone() const { return phase_ == Phase::Leaving && (!config_.host || ended_unstarted_); }
    // Picture and sound reach the window (a machine catching up shows none).
    bool Shown() const;
    void Send(backend::Millis horizon, bool now);
    void Pull();
    // Waits for the stream until done() says so; keeps the window alive and
    // takes the machine's own keys meanwhile.
    // end() is when the wait would end now; stalled: the machine cannot go
    // on, so its horizon goes out at once.
    template <typename DoneFn, typename EndFn>
    void Await(DoneFn done, EndFn end, bool stalled);
    void TakeLocal(backend::Millis wait_end);
    void Local(const backend::Event& ev, backend::Millis wait_end);
    // A key of this machine as it goes into the shared stream.
    backend::Event Translate(backend::Event ev);
    std::uint8_t OwnKey(std::uint8_t code) const;
    void Tell(const Roster& now);
    // A still text screen of this machine's own, over the game's picture.
    void ShowText(const std::string& line, const std::string& under);
    // The run's end for this machine, in its window: a second, or a key.
    void Farewell(const std::string& why);
    bool Due(backend::Event& ev);
    void CheckDigest();
    void GoLive(backend::Millis wait_end);
    void KeepAlive(bool in_wait);
    // Rollback inside a game.
    struct Tick {
        backend::Millis start = 0;
        std::vector<std::uint8_t> before;  // the run as it stood at start
        std::size_t took = 0, looks = 0;  // took_ and looks_ then
    };
    // A look at the input ahead of the stream that found nothing: its time,
    // and how much the ticks had taken.
    struct Look {
        backend::Millis at = 0;
        std::size_t took = 0;
    };
    // This machine's event as the host's merge will make it, ahead of it;
    // and the keys and controller roles it holds, as the merge counts them.
    void Predict(backend::Millis stamp, const backend::Event& ev);
    void BeginTick(const backend::TickLoop& loop);
    // Compares what the ticks played with what is final now, plays them
    // again from the last right one if they differ, and keeps what is final.
    void Settle(const backend::TickLoop& loop);
    // The ticks since the last right one took what the stream and the
    // foresight say now, and no look of theirs missed an event.
    bool Agrees();
    // The k-th event of the input ahead of the stream: the stream's, then
    // those foreseen; nullptr past them.
    const Stamped* Foreseen(std::size_t k);
    void Replay(const backend::TickLoop& loop);
    void DigestAt(const backend::TickLoop& loop, std::size_t boundary);
    void ForgetAhead();
    void BackToLockstep(const backend::TickLoop& loop);

    backend::Backend& inner_;
    Link& link_;
    Config config_;
    backend::Millis now_ = 0;
    // The input delays, as the run's Start says: outside a game (title,
    // menu, names, winners: lockstep, room for the round trip) and inside
    // one (played ahead of the stream: short).
    backend::Millis delay_ = 0;  // 0 until the run starts
    backend::Millis game_delay_ = 0;
    std::deque<Stamped> stream_;
    backend::Millis final_ = 0;
    bool stream_ended_ = false;
    Inbox::Taken taken_;
    Phase phase_ = Phase::WaitingToStart;
    bool have_promised_ = false;
    backend::Millis promised_ = 0;  // the last horizon sent
    backend::Millis own_stamp_ = 0;  // the stamp of its last key sent
    backend::Millis own_stands_ = 0;  // where the run stood for it then
    bool waiting_for_key_ = false;    // in a real-time wait for the stream's next event
    bool ended_unstarted_ = false;  // the host left before the run started
    bool script_let_go_ = false;    // a joiner's ended script has let go of its keys
    // The key each local key went into the stream as while it is down.
    std::array<std::uint8_t, 128> translated_{};
    Roster roster_;
    bool in_game_ = false;  // as the host was last told
    std::array<char, backend::TextCols * backend::TextRows> text_{};
    bool waiting_shown_ = false;  // the wait for --peers is on the screen
    std::uint32_t aways_ = 0;  // times the host set this machine away
    backend::Millis next_digest_ = 0;
    backend::Screen screen_{};
    int hz_ = 0;
    std::chrono::steady_clock::time_point born_ = std::chrono::steady_clock::now();
    // Waits of a machine that plays along in which the stream came late.
    int stalls_ = 0;
    double stalled_ms_ = 0;
    double longest_stall_ms_ = 0;
    // Ahead of the stream inside a game.
    backend::Millis run_ahead_ = 0;  // as the run's Start says; 0: lockstep
    Play play_ = Play::Lockstep;
    // The events not final yet as the merge will make them: this
    // machine's own and the others' that the host forwarded.
    Foresight foresight_;
    std::bitset<128> mine_;          // keys it holds, as the merge counts them
    std::array<bool, 7> pads_{};     // controller roles it holds, as the merge counts them
    // What the ticks since the last right one took, in order.
    std::vector<Stamped> took_;
    const backend::TickLoop* loop_ = nullptr;  // the game's ticks, while ahead in them
    std::deque<Tick> ticks_;         // the ticks since the last right one
    std::vector<Look> looks_;        // ... and their looks that found nothing
    int ahead_ticks_ = 0;  // ticks played past what was final
    int rollbacks_ = 0;
    int replayed_ticks_ = 0;
    std::size_t longest_replay_ = 0;
    double longest_replay_us_ = 0;
    int undone_ = 0;  // games that ended on a predicted tick and went on
    int foreseen_ = 0;  // the others' keys forwarded ahead of the stream and taken
};

}  // namespace net
