// The host's merge of every machine's key events into the one shared stream.
// Plain logic, no sockets: the transport feeds it what arrives and sends on
// what it finalises.
//
// Each machine stamps its events with its program time plus the input delay
// and promises, by its horizon, that no event of its own will come stamped at
// or before it. Events at or before the lowest horizon of the playing
// machines are final: they go out in the order of their stamps (ties in the
// order they arrived), and every machine plays them at those program times.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "wire.h"

namespace net {

// A machine's horizon goes out on a grid of this much program time, at most
// once a step, so the final time (the lowest horizon) moves on once a step
// however many machines play; at once and exactly when the machine waits
// for the others.
constexpr backend::Millis kHorizonStep = 10;
// Ahead of the stream in a game nobody waits for a machine's horizon to show
// a picture, only to keep what is final within the run-ahead bound: it goes
// out on this coarser grid (20 a second instead of 100), and at once after a
// key of the machine's own, so that the others get that key soon.
constexpr backend::Millis kAheadStep = 50;
// The horizon to send now, after `promised` (nothing yet: nullopt), on a
// grid of `step`, or nullopt when there is nothing to say.
std::optional<backend::Millis> HorizonToSend(backend::Millis horizon, std::optional<backend::Millis> promised,
                                             bool waiting, backend::Millis step = kHorizonStep);

// How far past the stream's final time a machine may promise or stamp. A
// machine that plays says where it is at every step, never more than its
// input delay (at most kMaxDelay) and a step ahead of the stream; one whose
// script knows its next key far ahead caps its promise at this itself. A
// promise beyond it is no player's and is refused, and so nothing a machine
// sent can wait unplayed for longer.
constexpr backend::Millis kMaxAhead = 10'000;

// Round trips the host measures to each player before the start.
constexpr std::size_t kRoundTrips = 5;
// The input delay for a link with these round trips (ms, any order): room
// for the longest round trip and its jitter, a step of horizons, and a
// margin for the machines' own hiccups.
backend::Millis ChooseDelay(std::span<const long> round_trips);

// The input delay inside a game of a run with this delay outside one and
// this run-ahead: a machine that plays a game ahead of the stream shows its
// own keys at once, so they need no room for the round trip there and
// count from the next tick; in lockstep the delay is the same throughout.
constexpr backend::Millis kAheadGameDelay = 1;
constexpr backend::Millis GameDelay(backend::Millis delay, backend::Millis ahead) {
    return ahead != 0 ? kAheadGameDelay : delay;
}

// The stamp of a machine's next event: where the run stands for it plus the
// input delay of the moment (the one outside a game or the one inside), no
// farther past the stream's final time than kMaxAhead, and never inside
// what it has promised nor before its last stamp. Where the delay has just
// become shorter (a game starts) the stamps stay at the last promise until
// the run's time catches up; where it becomes longer they jump ahead.
constexpr backend::Millis NextStamp(backend::Millis stands, backend::Millis delay, backend::Millis final,
                                    backend::Millis promised, backend::Millis last) {
    return std::max(std::min(stands + delay, final + kMaxAhead), std::max(promised + 1, last));
}

// A key that comes soon after this machine's last keeps some distance from
// it in the stream where the stamp above would put both at one time or
// nearly (a tap in the first moments of a game, while the stamps stay at the
// last promise): a press and its release taken by one tick count for
// nothing. At most kKeptApart (two ticks at the game's own pace), not the
// whole gap: keys that come in a quick run would otherwise each keep the
// lateness of the first. `gap` is the program time between the two keys
// where the machine stands.
constexpr backend::Millis kKeptApart = 20;
constexpr backend::Millis KeepApart(backend::Millis stamp, backend::Millis gap, backend::Millis final,
                                    backend::Millis last) {
    if (gap <= 0) return stamp;
    return std::max(stamp, std::min(last + std::min(gap, kKeptApart), final + kMaxAhead));
}

// The one keyboard of a shared run: a key is held while any machine holds
// it. What a machine's key event makes of the shared keyboard: a press of a
// key held elsewhere, or by this machine already, only repeats; a release
// counts only once no other machine holds the key, and a release of a key
// this machine does not hold is nothing (nullopt). `own`, the keys this
// machine holds, follows the event. The host's merge plays every machine's
// keys by it.
std::optional<backend::Event> OneKeyboard(std::bitset<128>& own, bool held_elsewhere, backend::Event ev);

class Sequencer {
public:
    static constexpr int kHost = 0;
    // The finalised stream is kept for machines that join late, up to this.
    static constexpr std::size_t kMaxHistory = std::size_t{1} << 20;
    // A machine's digests ahead of the host's own, at most.
    static constexpr std::size_t kMaxEarlyDigests = 64;
    // Checks a room has not decided yet, at most (see digest()).
    static constexpr std::size_t kMaxOpenChecks = 256;

    // The host is machine kHost, playing seat host_seat.
    explicit Sequencer(std::uint8_t host_seat, std::size_t max_history = kMaxHistory);
    // A room: no host machine, every machine is one add() made. Nobody's
    // Quit ends the stream; it goes on while any machine plays along.
    struct Room {};
    explicit Sequencer(Room, std::size_t max_history = kMaxHistory);
    bool room() const { return host_ < 0; }

    // A new machine: seat 1..3, or 0 for a watcher. It counts for the
    // horizon from the start if the run has not started, else from live().
    int add(std::uint8_t seat);
    // Nothing is final before the start.
    void start();
    bool started() const { return started_; }

    // False when the machine broke the rules (time going back, an event
    // stamped inside its own promise, a time more than kMaxAhead past the
    // final one): the caller drops it.
    bool input(int id, backend::Millis at, const backend::Event& ev);
    bool horizon(int id, backend::Millis upto);
    // A late machine has caught up and plays from now on.
    bool live(int id, backend::Millis upto);
    // Gone without a word (or its Quit): its keys go up at the first time
    // still open, after what it sent, whatever it promised; the run goes on.
    void leave(int id);
    // Away (a hidden page, a player silent in a game): its keys go up at
    // the first time still open and nobody waits for it; it plays on after
    // it caught up and said live(). False if it was not playing along.
    bool set_away(int id);
    bool away(int id) const;

    // A machine whose run differs from the host's, and where.
    struct OutOfStep {
        int id;
        backend::Millis at;
    };
    // A digest of the run at a regular program time. The host's run is the
    // reference: a machine whose digest for the same check differs from the
    // host's is out of step, and it alone goes (as by leave). The result
    // names the machines this digest found so; the host's own can find
    // several that were ahead of it. A digest of a machine that has gone
    // counts for nothing.
    //
    // A room has no host run. The players that play along vote: a check is
    // decided as soon as most of them agree on it, or once all of them have
    // said theirs; then the value most said wins, and where no value has
    // most (two machines, or three that all differ) the earliest of them
    // still playing along is the reference. Every machine whose digest for
    // a decided check differs goes, whenever it says it (one catching up,
    // a watcher). Watchers and machines away do not vote. Of more than
    // kMaxOpenChecks undecided checks the oldest is forgotten, undecided:
    // a machine that says digests nobody else does cannot make them count.
    std::vector<OutOfStep> digest(int id, std::uint32_t index, backend::Millis at, std::uint64_t digest);

    // The events finalised since the last call, in the stream's order.
    std::vector<Stamped> take_new() { return std::exchange(new_, {}); }
    // A run played ahead: every playing machine's key events, as they come
    // and before they are final, are kept for the others (Hint).
    void forward(bool on) { forwarding_ = on; }
    struct Forward {
        int id;  // whose
        Hinted hint;
    };
    // Those that came since the last call, in order.
    std::vector<Forward> take_forwarded() { return std::exchange(forwarded_, {}); }
    // The whole stream so far, for a machine that joins late; incomplete
    // once it grew past the history it keeps.
    const std::vector<Stamped>& history() const { return history_; }
    bool history_complete() const { return !history_cut_; }
    // Every event stamped at or before final() has been finalised.
    backend::Millis final() const { return final_; }
    // The host has ended the run: the stream closes with its Quit.
    bool ended() const { return ended_; }
    // A room: machines found out of step when others went (their checks
    // are decided by the ones that remain), since the last call.
    std::vector<OutOfStep> take_out_of_step() { return std::exchange(found_, {}); }
    // Something for take_new(), take_out_of_step() or take_forwarded().
    bool news() const { return !new_.empty() || !found_.empty() || !forwarded_.empty(); }
    // Machines that have not gone.
    int present() const;
    std::uint8_t seat_of(int id) const;
    bool playing(int id) const;
    // The stream waits for this machine's horizon now.
    bool holding(int id) const;

private:
    struct Machine {
        std::uint8_t seat = 0;
        bool counted = false;  // its horizon holds the stream back
        bool gone = false;
        bool away = false;
        backend::Millis declared = 0;  // its horizon, as the stream counts it
        backend::Millis own = 0;       // its horizon, as it said it
        backend::Millis last = 0;      // its last stamp
        std::bitset<128> held;
        std::array<bool, 7> pad{};  // controller roles held
        // Its digests for checks the host has not made yet.
        std::map<std::uint32_t, std::pair<backend::Millis, std::uint64_t>> early;
    };
    enum class Kind : std::uint8_t { Event, Leave };
    struct Pending {
        backend::Millis at;
        std::uint64_t seq;
        int id;
        Kind kind;
        backend::Event ev;
    };

    void Queue(int id, backend::Millis at, Kind kind, const backend::Event& ev);
    void Advance();
    void Apply(const Pending& p);
    void Emit(backend::Millis at, const backend::Event& ev);
    void LetGo(int id, backend::Millis at);
    bool HeldElsewhere(int id, std::uint8_t code) const;
    bool Known(int id) const { return id >= 0 && static_cast<std::size_t>(id) < machines_.size(); }

    std::vector<Machine> machines_;
    std::vector<Pending> pending_;  // by (at, seq)
    std::uint64_t seq_ = 0;
    std::vector<Stamped> new_;
    bool forwarding_ = false;
    std::vector<Forward> forwarded_;
    std::vector<Stamped> history_;
    bool history_cut_ = false;
    backend::Millis final_ = 0;
    bool started_ = false;
    bool ended_ = false;
    std::map<std::uint32_t, std::pair<backend::Millis, std::uint64_t>> host_digests_;

    // A room's checks.
    using Sample = std::pair<backend::Millis, std::uint64_t>;
    bool Votes(int id) const;
    // Decides `index` if it can, and lets go whoever differs.
    void Decide(std::uint32_t index, std::vector<OutOfStep>& out);
    std::vector<OutOfStep> RoomDigest(int id, std::uint32_t index, backend::Millis at, std::uint64_t value);
    void DecideOpen(std::vector<OutOfStep>& out);
    int host_ = kHost;  // -1: a room
    std::size_t max_history_ = kMaxHistory;
    std::map<std::uint32_t, std::map<int, Sample>> open_checks_;  // undecided, by index then machine
    std::map<std::uint32_t, Sample> agreed_;                     // decided
    std::vector<OutOfStep> found_;  // out of step after a leave decided checks
};

// What the host's merge will make of the key events not final yet, as far
// as this machine knows them: its own as it sent them, and the other
// machines' that the host forwarded (Hint) as they came. Each machine's
// events go through OneKeyboard at their stamps, from the keys it held at
// the final time; past a machine's last known event its keys stay as they
// are (held as last known). Only a prediction: what is final comes in the
// stream, and a forwarded key that is wrong, late or made up costs no more
// than a replay.
class Foresight {
public:
    // Events of one machine not final yet, at most: a player's keys over the
    // farthest a run may be ahead come to a few dozen.
    static constexpr std::size_t kMaxPending = 256;

    // This machine's seat (1..3).
    void seat(std::uint8_t seat) { me_ = seat; }
    // This machine's own event, as it went to the host.
    void own(backend::Millis at, const backend::Event& ev);
    // Another machine's, forwarded; false if it foresees nothing: its seat
    // is this machine's, it is stamped before that seat's last one, too far
    // ahead, or the seat has too many; or it is final already (stamped at
    // or before the final time), when it counts only for what its seat
    // holds.
    bool hint(const Hinted& h);
    // An event of the stream (before finalise() moves past it): a press that
    // is not this machine's is held elsewhere until a release in the stream.
    void stream(const Stamped& s);
    // Everything at or before `final` is final: it leaves the foresight, and
    // what each machine holds moves on with it.
    void finalise(backend::Millis final);
    // A seat nobody plays or one away: the merge let go of its keys.
    void vacate(std::uint8_t seat);
    // The events after the final time as the merge will make them, in order.
    const std::vector<Stamped>& ahead();
    // The earliest stamp of another machine's key known here past `t`.
    std::optional<backend::Millis> others_after(backend::Millis t) const;

private:
    struct Pending {
        backend::Millis at;
        std::uint64_t seq;
        std::uint8_t seat;
        backend::Event ev;
        bool in_stream = false;  // own: its event has come in the stream
    };
    // Into pending_, by (at, seq).
    void Insert(const Pending& p);
    void Apply(std::bitset<128>& held, std::array<bool, 7>& pads, std::uint8_t seat, const backend::Event& ev,
               const std::array<std::bitset<128>, 4>& all, std::vector<Stamped>* out, backend::Millis at) const;

    std::uint8_t me_ = 0;
    backend::Millis final_ = 0;
    std::vector<Pending> pending_;  // by (at, seq)
    std::uint64_t seq_ = 0;
    // By seat, at the final time, as the merge counts them.
    std::array<std::bitset<128>, 4> held_{};
    std::array<std::array<bool, 7>, 4> pads_{};
    std::array<backend::Millis, 4> last_{};
    std::array<std::size_t, 4> count_{};
    std::bitset<128> others_;  // keys another machine holds, as the stream last told
    std::vector<Stamped> ahead_;
    bool dirty_ = false;
};

}  // namespace net
