#include "net_backend.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "keymap.h"
#include "lockstep.h"
#include "scancode.h"
#include "scene.h"
#include "record.h"
#include "system.h"

namespace net {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

const char* MachineName(Machine m) {
    switch (m) {
        case Machine::Host: return "host";
        case Machine::Native: return "native";
        case Machine::Browser: return "browser";
        case Machine::None: break;
    }
    return "nobody";
}

bool SameEvent(const backend::Event& a, const backend::Event& b) {
    return a.type == b.type && a.code == b.code && a.repeat == b.repeat && a.ch == b.ch && a.player == b.player &&
           a.role == b.role && a.down == b.down;
}

[[noreturn]] void Stop(int code, const std::string& message) {
    std::fprintf(stderr, "blixo: %s\n", message.c_str());
    Halt(code);
}

}  // namespace

NetBackend::NetBackend(backend::Backend& inner, Link& link, Config config)
    : inner_(inner), link_(link), config_(std::move(config)) {
    foresight_.seat(config_.seat);
}

NetBackend::~NetBackend() {
    // Where the run went ahead, how often it went back, always: what it
    // costs shows where it is played.
    if (run_ahead_ != 0 && !config_.watcher)
        std::fprintf(stderr,
                     "blixo: network: %d ticks played ahead of the stream; %d rollbacks, %d ticks played again, the "
                     "longest %zu ticks in %.0f us; %d ends of a game undone; %d keys of the others foreseen\n",
                     ahead_ticks_, rollbacks_, replayed_ticks_, longest_replay_, longest_replay_us_, undone_, foreseen_);
    if (!config_.stats) return;
    std::fprintf(stderr,
                 "blixo: network: input delay %llu ms, in a game %llu; %d stalls, %.0f ms in all, in %.1f s of program time; "
                 "the longest %.0f ms\n",
                 static_cast<unsigned long long>(delay_), static_cast<unsigned long long>(game_delay_), stalls_, stalled_ms_, static_cast<double>(now_) / 1000.0,
                 longest_stall_ms_);
}

bool NetBackend::Shown() const {
    // Ticks played again are not shown: their result is, at the next picture.
    if (play_ == Play::Replaying) return false;
    // A script's dumps are taken whatever the phase; a window shows nothing
    // of a run it is still catching up with.
    if (config_.virtual_clock) return true;
    return phase_ == Phase::WaitingToStart ? !config_.late : phase_ != Phase::CatchingUp;
}

void NetBackend::show(const backend::Screen& screen) {
    screen_ = screen;
    if (Shown()) inner_.show(screen);
}

void NetBackend::show_now(const backend::Screen& screen) {
    screen_ = screen;
    if (Shown()) inner_.show_now(screen);
}

void NetBackend::sound(int hz) {
    hz_ = hz;
    if (Shown()) inner_.sound(hz);
}

std::uint64_t NetBackend::Digest() const {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const std::uint8_t mode = screen_.graphics ? 1 : 0;
    h = Fnv(h, &mode, 1);
    if (screen_.pixels != nullptr) h = Fnv(h, screen_.pixels, backend::ScreenWidth * backend::ScreenHeight);
    if (screen_.text != nullptr) h = Fnv(h, screen_.text, backend::TextCols * backend::TextRows);
    const int cursor[2] = {screen_.cursor_col, screen_.cursor_row};
    h = Fnv(h, cursor, sizeof cursor);
    if (config_.state_digest) {
        const std::uint64_t state = config_.state_digest();
        h = Fnv(h, &state, sizeof state);
    }
    return h;
}

backend::Millis NetBackend::InputDelay() const {
    return CurrentScene() == Scene::Game ? game_delay_ : delay_;
}

backend::Millis NetBackend::Stands(backend::Millis end) const {
    end = std::min(end, kMaxTime);
    // A machine that plays along is never behind what is final by more than
    // its delay; one that has caught up (or was away) starts from there, not
    // from the last event it played: the run's time went on meanwhile.
    const backend::Millis delay = InputDelay();
    if (final_ >= kMaxTime || final_ + 1 <= delay) return end;
    return std::max(end, final_ + 1 - delay);
}

backend::Millis NetBackend::Horizon(backend::Millis end) const {
    backend::Millis base = Stands(end);
    if (config_.virtual_clock && config_.next_due) {
        const auto due = config_.next_due();
        // A joiner's script that has ended gives no more keys, once it has
        // let go of what it held; the host's ends the run at its next wait
        // for a key.
        if (!due && !config_.host && script_let_go_) return kMaxTime;
        // A script's next key is taken no earlier than its own time.
        if (due && *due > base) base = *due;
    }
    const backend::Millis horizon = std::min(std::min(base, kMaxTime) + InputDelay() - 1, kMaxTime);
    // A wait for the stream's next event ends at this machine's own key at
    // the latest: promising past it would only leave the run's time behind
    // the promise when the wait ends there, and the next keys stamped late
    // (a game's first turns, after the key that starts it).
    if (waiting_for_key_ && own_stamp_ > final_) return std::max(std::min(horizon, own_stamp_), promised_);
    return horizon;
}

void NetBackend::Send(backend::Millis horizon, bool now) {
    if (phase_ != Phase::Live || config_.watcher) return;
    // The host takes no promise farther ahead of the stream: this one goes
    // on as the stream does.
    horizon = std::min(horizon, final_ + kMaxAhead);
    // Ahead of the stream the coarser grid, but at once past a key of its
    // own; so too in a wait for the stream, whose promise stops at that key.
    // Where the others' keys are forwarded, a wait for the stream needs no
    // finer grid either: the promise goes past another machine's key as
    // soon as it may, the key known before it is final.
    const bool ahead = play_ != Play::Lockstep;
    const bool forwarded = waiting_for_key_ && run_ahead_ != 0;
    bool exact = now || ((ahead || waiting_for_key_) && promised_ < own_stamp_);
    if (forwarded && !exact) {
        const auto other = foresight_.others_after(promised_);
        exact = other && *other <= horizon;
    }
    const auto send = HorizonToSend(horizon, have_promised_ ? std::optional(promised_) : std::nullopt, exact,
                                    ahead || forwarded ? kAheadStep : kHorizonStep);
    if (!send) return;
    link_.send_horizon(*send);
    promised_ = *send;
    have_promised_ = true;
}

void NetBackend::Pull() {
    link_.receive();
    link_.inbox().take(taken_);
    for (auto& e : taken_.events) {
        stream_.push_back(e);
        foresight_.stream(e);
        // The host's end is the stream's: nothing comes after it, so every
        // wait may run to its end and take it there.
        if (e.ev.type == backend::EventType::Quit) stream_ended_ = true;
    }
    taken_.events.clear();
    final_ = stream_ended_ ? kMaxTime : std::max(final_, taken_.final);
    // What is final comes in the stream: the foresight from there. The
    // others' keys forwarded that it already has count only for what their
    // seats hold.
    foresight_.finalise(final_);
    if (run_ahead_ != 0 && !config_.watcher) {
        for (const Hinted& h : taken_.hints) foreseen_ += foresight_.hint(h) ? 1 : 0;
    }
    taken_.hints.clear();
    if (!(taken_.roster == roster_)) {
        // A seat nobody plays, or one away, holds no key any more.
        for (std::uint8_t k = 1; k <= 3; ++k) {
            const Seat& seat = taken_.roster.seats[k - 1];
            if (k != config_.seat && (seat.machine == Machine::None || seat.away)) foresight_.vacate(k);
        }
        Tell(taken_.roster);
    }
    if (const bool game = CurrentScene() == Scene::Game; game != in_game_) {
        in_game_ = game;
        link_.in_game(game);
    }
    if (taken_.aways != aways_) {
        aways_ = taken_.aways;
        // Set away (hidden, or silent too long in a game): the run went on
        // without it; it catches up as a late machine does, then plays on.
        if (phase_ == Phase::Live && !config_.host) {
            phase_ = Phase::CatchingUp;
            // The host let go of its keys.
            mine_.reset();
            pads_.fill(false);
            foresight_.vacate(config_.seat);
            config_.catch_up_to = std::max(final_, taken_.away_at);
            born_ = SteadyClock::now();
            std::fputs("blixo: the others play on without this machine for a moment: catching up\n", stderr);
        }
    }
    if (phase_ == Phase::WaitingToStart && taken_.delay != 0) {
        delay_ = taken_.delay;
        game_delay_ = taken_.game_delay != 0 ? taken_.game_delay : taken_.delay;
        run_ahead_ = taken_.ahead;
        if (run_ahead_ != 0 && !config_.watcher)
            std::fprintf(stderr, "blixo: in a game this machine shows its own keys at once, ahead of the stream by at most %llu ms\n",
                         static_cast<unsigned long long>(run_ahead_));
        phase_ = config_.late ? Phase::CatchingUp : Phase::Live;
        if (waiting_shown_ && (screen_.pixels != nullptr || screen_.text != nullptr)) inner_.show(screen_);
    }
    if (taken_.end == End::Desync) {
        ForgetAhead();
        Stop(3, "this machine's run differs from the host's at program time " + std::to_string(taken_.end_at) +
                    " (desync): it stops here and keeps its recording; the others play on");
    }
}

// Deliberate: in a game a machine's keyboard plays its own rider. A key of
// another machine's player counts as the same role of this machine's, so
// that everyone steers with the keys they know; keys of players no other
// machine plays pass as they are (two at the host's keyboard).
std::uint8_t NetBackend::OwnKey(std::uint8_t code) const {
    const int own = config_.seat;
    if (CurrentScene() != Scene::Game || own < 1 || own > 3) return code;
    int role = 0;
    for (int k = 1; k <= 3; ++k) {
        for (int r = 1; r <= 6; ++r) {
            if (RoleKey(k, r) != code) continue;
            if (k == own || roster_.seats[static_cast<std::size_t>(k - 1)].machine == Machine::None) return code;
            if (role == 0) role = r;
        }
    }
    const int to = role != 0 ? RoleKey(own, role) : 0;
    return to != 0 ? static_cast<std::uint8_t>(to) : code;
}

backend::Event NetBackend::Translate(backend::Event ev) {
    if (ev.type == backend::EventType::FocusLost) translated_.fill(0);
    if (ev.type != backend::EventType::KeyDown && ev.type != backend::EventType::KeyUp) return ev;
    // The press decides; its repeats and its release follow it, wherever
    // the run has gone meanwhile.
    std::uint8_t& to = translated_[ev.code & 127];
    if (ev.type == backend::EventType::KeyUp) {
        if (to != 0) ev.code = std::exchange(to, std::uint8_t{0});
        return ev;
    }
    if (to == 0) to = OwnKey(ev.code);
    if (to != ev.code) {
        ev.code = to;
        ev.ch = UsLayoutChar(to, false);
    }
    return ev;
}

// Who is in the run: a line for each change (the host's own come from its
// network, with the reasons), and the window's title.
void NetBackend::Tell(const Roster& now) {
    const Roster was = std::exchange(roster_, now);
    if (!config_.host) {
        for (std::size_t k = 0; k < 3; ++k) {
            const Seat &a = was.seats[k], &b = now.seats[k];
            const int player = static_cast<int>(k) + 1;
            if (player == config_.seat) continue;
            if (a.machine != b.machine) {
                if (b.machine == Machine::None)
                    std::fprintf(stderr, "blixo: player %d (%s) left the run\n", player, MachineName(a.machine));
                else
                    std::fprintf(stderr, "blixo: player %d (%s) is in the run\n", player, MachineName(b.machine));
            } else if (a.away != b.away && b.machine != Machine::None) {
                std::fprintf(stderr, "blixo: player %d (%s) %s\n", player, MachineName(b.machine),
                             b.away ? "is away: nobody waits for it" : "is back");
            }
        }
        if (now.watchers != was.watchers) std::fprintf(stderr, "blixo: %d watching\n", now.watchers);
    }
    std::string words = config_.seat == 0 ? "watching" : "player " + std::to_string(config_.seat);
    std::string who;
    for (std::size_t k = 0; k < 3; ++k) {
        const Seat& seat = now.seats[k];
        if (seat.machine == Machine::None) continue;
        if (!who.empty()) who += ", ";
        who += std::to_string(k + 1) + " " + MachineName(seat.machine) + (seat.away ? " (away)" : "");
    }
    if (now.watchers > 0) who += (who.empty() ? "" : ", ") + std::to_string(now.watchers) + " watching";
    if (phase_ == Phase::WaitingToStart && waiting_shown_) {
        ShowText("BLIXO: waiting for the other players to join the run", "In the run: " + who);
    }
    if (config_.caption) config_.caption(words + (who.empty() ? "" : " of " + who));
}

void NetBackend::ShowText(const std::string& line, const std::string& under) {
    text_.fill(' ');
    auto put = [this](int row, const std::string& words) {
        const std::size_t n = std::min<std::size_t>(words.size(), backend::TextCols);
        const std::size_t col = (backend::TextCols - n) / 2;
        std::copy_n(words.begin(), n, text_.begin() + static_cast<std::ptrdiff_t>(row * backend::TextCols + col));
    };
    put(11, line);
    put(13, under);
    backend::Screen screen;
    screen.text = text_.data();
    screen.cursor_row = backend::TextRows;
    inner_.show(screen);
    inner_.stand_still(true);
}

void NetBackend::Farewell(const std::string& why) {
    if (!config_.window) return;
    ShowText(why, "");
    const auto until = SteadyClock::now() + std::chrono::seconds(1);
    backend::Event ev;
    while (SteadyClock::now() < until) {
        inner_.stand_still(true);
        while (inner_.poll_event(ev)) {
            if (ev.type == backend::EventType::Quit || (ev.type == backend::EventType::KeyDown && !ev.repeat)) return;
        }
        link_.wait(std::chrono::milliseconds(20));
    }
}

void NetBackend::Local(const backend::Event& key, backend::Millis wait_end) {
    backend::Event ev = key;
    const bool esc = (ev.type == backend::EventType::KeyDown || ev.type == backend::EventType::KeyUp) &&
                     ev.code == KeyEsc;
    if (esc && !config_.host) {
        // Deliberate: a joiner's Esc is its own, never a key of the shared
        // run: one player cannot end it for everyone. At the winner screen
        // it leaves the run, as a closed window does.
        if (ev.type != backend::EventType::KeyDown || ev.repeat || CurrentScene() != Scene::Winners ||
            phase_ == Phase::Leaving)
            return;
        std::fputs("blixo: you left the run\n", stderr);
        ev = backend::quit_event();
    }
    // Never farther ahead of the stream than the host takes: a wait that has
    // stood long for the others stamps at that edge. Never before its last
    // key either: a wait for a key stamps by the time that has passed, and
    // the next wait starts again from the stream's event, which may be
    // earlier when the input delay is shorter than the round trip. Nor
    // inside what it promised with the longer delay before a game began.
    const backend::Millis stands = Stands(wait_end);
    backend::Millis stamp = NextStamp(stands, InputDelay(), final_, promised_, own_stamp_);
    if (ev.type != backend::EventType::Quit && !ev.repeat) stamp = KeepApart(stamp, stands - own_stands_, final_, own_stamp_);
    // Past every promise (a joiner whose script has ended): it only leaves.
    const bool sendable = stamp <= kMaxTime;
    if (ev.type == backend::EventType::Quit) {
        if (phase_ == Phase::Leaving) return;
        ForgetAhead();
        const Phase was = std::exchange(phase_, Phase::Leaving);
        if (config_.host) {
            // The host's end is everyone's, at the same program time: it
            // comes back in the stream.
            if (was == Phase::WaitingToStart) {
                // Nobody plays yet: it ends here, as a closed window, and
                // its recording with it.
                std::fputs("blixo: the run ends before it started\n", stderr);
                ended_unstarted_ = true;
                return;
            }
            link_.send_input(stamp, ev);
            return;
        }
        if (!config_.watcher && was == Phase::Live && sendable) link_.send_input(stamp, ev);
        link_.close();
        return;
    }
    if (phase_ != Phase::Live || config_.watcher || !sendable) return;
    ev = Translate(ev);
    link_.send_input(stamp, ev);
    own_stamp_ = stamp;
    own_stands_ = stands;
    Predict(stamp, ev);
}

void NetBackend::TakeLocal(backend::Millis wait_end) {
    backend::Event ev;
    while (inner_.poll_event(ev)) {
        Local(ev, wait_end);
        // A closed window goes on answering Quit: once is enough.
        if (ev.type == backend::EventType::Quit) break;
    }
    // A joiner's script that has ended holds no key any more, as a window
    // that lost the keyboard, before it promises on to the end.
    if (!script_let_go_ && !config_.host && !config_.watcher && phase_ == Phase::Live &&
        config_.virtual_clock && config_.next_due && !config_.next_due()) {
        script_let_go_ = true;
        if (mine_.any() || std::find(pads_.begin(), pads_.end(), true) != pads_.end())
            Local(backend::focus_lost(), wait_end);
    }
}

void NetBackend::KeepAlive(bool in_wait) {
    // The window's events, without its clock moving on. Deliberate: the time
    // waited for the others is not caught up afterwards. A machine ahead of
    // the others falls back by its waits until the stream comes in time;
    // catching up would run it into the next wait again, and again.
    if (!config_.virtual_clock && phase_ != Phase::CatchingUp) inner_.stand_still(in_wait);
}

void NetBackend::GoLive(backend::Millis wait_end) {
    phase_ = Phase::Live;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - born_).count();
    std::fprintf(stderr, "blixo: caught up with the run at %.1f s of program time in %lld ms\n",
                 static_cast<double>(now_) / 1000.0, static_cast<long long>(took));
    if (!config_.virtual_clock) {
        inner_.show(screen_);
        inner_.sound(hz_);
    }
    // What the keyboard did meanwhile does not count.
    backend::Event ev;
    while (inner_.poll_event(ev)) {
        if (ev.type != backend::EventType::Quit) continue;
        Local(ev, wait_end);
        break;
    }
    if (config_.watcher || phase_ != Phase::Live) return;
    // Back from away: never below what it promised before.
    const backend::Millis horizon =
        std::max(std::min(Horizon(wait_end), final_ + kMaxAhead), have_promised_ ? promised_ : 0);
    link_.send_live(horizon);
    promised_ = horizon;
    have_promised_ = true;
}

template <typename DoneFn, typename EndFn>
void NetBackend::Await(DoneFn done, EndFn end, bool stalled) {
    // A real-time machine that plays along counts the waits the stream made
    // once the run is on.
    const bool counted = stalled && !config_.virtual_clock && phase_ == Phase::Live;
    const auto began = SteadyClock::now();
    bool waited = false;
    for (;;) {
        Pull();
        if (done() || Gone()) break;
        // Caught up: everything final, at least up to where the run stood at
        // the join, has been played (the wait may end past it).
        if (phase_ == Phase::CatchingUp && final_ >= config_.catch_up_to && stream_.empty()) {
            GoLive(end());
            continue;
        }
        if (taken_.end == End::Lost) {
            ForgetAhead();
            Farewell("the host is gone");
            Stop(1, taken_.why);
        }
        if (phase_ == Phase::WaitingToStart && config_.window && !config_.late && !waiting_shown_) {
            // Deliberate: a still picture of the network's own, not the
            // game's, which has not begun; it goes when the run starts.
            waiting_shown_ = true;
            ShowText("BLIXO: waiting for the other players to join the run", "");
        }
        Send(Horizon(end()), stalled);
        KeepAlive(!stalled);
        TakeLocal(end());
        if (Gone()) break;
        Pull();
        if (done()) break;
        waited = true;
        const bool fast = config_.virtual_clock || phase_ == Phase::CatchingUp;
        link_.wait(std::chrono::milliseconds(fast ? 50 : 4));
    }
    if (!waited) return;
    // Up to the end of the wait.
    KeepAlive(!stalled);
    if (!counted) return;
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - began).count();
    ++stalls_;
    stalled_ms_ += ms;
    longest_stall_ms_ = std::max(longest_stall_ms_, ms);
}

bool NetBackend::Due(backend::Event& ev) {
    if (Gone()) {
        // Deliberate: a machine that leaves in a game leaves from its last
        // tick that is final, so its recording ends with the run it shares.
        if (play_ == Play::Predicting && loop_ != nullptr && !ticks_.empty()) {
            loop_->load(ticks_.front().before);
            now_ = ticks_.front().start;
        }
        ev = backend::quit_event();
        return true;
    }
    if (play_ != Play::Lockstep) {
        // Ahead of the stream the input is the stream's final events and
        // then those foreseen (this machine's own, and the others' that the
        // host forwarded): the ticks take it in that order.
        const std::size_t k = took_.size();
        const Stamped* next = Foreseen(k);
        // The host's end is played in lockstep, from the last tick that is
        // final (run_ticks).
        if (next == nullptr || next->at > now_ || next->ev.type == backend::EventType::Quit) {
            looks_.push_back({now_, k});
            return false;
        }
        took_.push_back(*next);
        ev = next->ev;
    } else {
        if (stream_.empty() || stream_.front().at > now_) return false;
        ev = stream_.front().ev;
        stream_.pop_front();
    }
    const bool pressed =
        (ev.type == backend::EventType::KeyDown && !ev.repeat) || (ev.type == backend::EventType::Pad && ev.down);
    if (pressed && play_ != Play::Replaying) inner_.key_handed();
    if (ev.type == backend::EventType::Quit && !config_.host) {
        std::fputs("blixo: the host ended the run\n", stderr);
        Farewell("the host ended the run");
    }
    return true;
}

bool NetBackend::poll_event(backend::Event& ev) {
    // Ahead of the stream, what a tick takes is what had come when its wait
    // ended: a key that comes between the looks of one tick would be taken
    // by a later look than in the run (a tap's release a tick late), with
    // the same stamps. It waits for the next tick, and a correction.
    if (play_ == Play::Lockstep) Pull();
    return Due(ev);
}

void NetBackend::CheckDigest() {
    if (now_ < next_digest_) return;
    const auto index = static_cast<std::uint32_t>(now_ / kDigestEvery);
    link_.send_digest(index, now_, Digest());
    next_digest_ = (backend::Millis{index} + 1) * kDigestEvery;
}

void NetBackend::sleep_until(backend::Millis t) {
    if (play_ == Play::Replaying) {
        now_ = std::max(now_, t);
        return;
    }
    // A tick played ahead is not final: its digest comes when it is.
    if (play_ == Play::Lockstep) CheckDigest();
    if (t <= now_) return;
    const bool virt = config_.virtual_clock;
    if (play_ == Play::Predicting) {
        Send(Horizon(t), false);
        if (!virt) inner_.sleep_until(inner_.now() + (t - now_));
        // No farther ahead of what is final than the bound.
        Await([&] { return final_ >= kMaxTime || final_ + run_ahead_ >= t; }, [t] { return t; }, true);
        if (virt) inner_.sleep_until(t);
        now_ = t;
        TakeLocal(t);
        return;
    }
    if (phase_ != Phase::CatchingUp) {
        Send(Horizon(t), false);
        if (!virt) inner_.sleep_until(inner_.now() + (t - now_));
    }
    Await([&] { return final_ >= t; }, [t] { return t; }, true);
    if (virt) inner_.sleep_until(t);
    now_ = t;
    TakeLocal(t);
}

backend::Event NetBackend::wait_event() {
    CheckDigest();
    backend::Event ev;
    const bool virt = config_.virtual_clock;
    const auto clock = [this] { return config_.clock ? config_.clock() : SteadyClock::now(); };
    const auto start = clock();
    const backend::Millis from = now_;
    for (;;) {
        Pull();
        if (Due(ev)) return ev;
        const bool catching = phase_ == Phase::CatchingUp;
        if (!stream_.empty() && (!virt || catching)) {
            // Every machine takes it at its own time.
            if (virt) inner_.sleep_until(stream_.front().at);
            now_ = stream_.front().at;
            continue;
        }
        if (!virt) {
            // The wait's end is the next event of the stream; meanwhile the
            // machine's own keys are stamped by the time that has passed.
            auto tentative = [&] {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock() - start).count();
                return from + static_cast<backend::Millis>(std::max<long long>(ms, 1));
            };
            waiting_for_key_ = true;
            Send(Horizon(tentative()), false);
            Await([&] { return !stream_.empty(); }, tentative, false);
            waiting_for_key_ = false;
            continue;
        }
        const auto due = config_.next_due ? config_.next_due() : std::nullopt;
        if (!due && !catching && config_.host) {
            // The script ran out while the program waits: as a closed window.
            Local(backend::quit_event(), now_);
        }
        backend::Millis e = due ? std::max(now_, *due) : kMaxTime;
        if (!stream_.empty()) e = std::min(e, stream_.front().at);
        if (e == kMaxTime || catching) {
            // Once caught up, the script's own next key counts again.
            Await([&] { return !stream_.empty() || (catching && phase_ != Phase::CatchingUp); }, [&] { return now_; },
                  true);
            continue;
        }
        Send(Horizon(e), false);
        Await([&] { return final_ >= e || (!stream_.empty() && stream_.front().at < e); }, [e] { return e; }, true);
        if (Gone() || (!stream_.empty() && stream_.front().at < e)) continue;
        inner_.sleep_until(e);
        now_ = e;
        TakeLocal(e);
    }
}

void NetBackend::ForgetAhead() {
    // The run ends here for this machine: its recording ends with what was
    // final, not with what it played ahead.
    if (play_ != Play::Lockstep && !ticks_.empty()) RecordForget(ticks_.front().start);
}

void NetBackend::Predict(backend::Millis stamp, const backend::Event& ev) {
    // Played at once in a game: the foresight makes of it what the host's
    // merge will. Here only what this machine holds, for its script's end.
    if (run_ahead_ != 0) foresight_.own(stamp, ev);
    switch (ev.type) {
        case backend::EventType::KeyDown:
        case backend::EventType::KeyUp:
            OneKeyboard(mine_, false, ev);
            break;
        case backend::EventType::FocusLost:
            mine_.reset();
            pads_.fill(false);
            break;
        case backend::EventType::Pad:
            pads_[ev.role % pads_.size()] = ev.down;
            break;
        case backend::EventType::Quit: break;
    }
}

void NetBackend::BeginTick(const backend::TickLoop& loop) {
    Tick t;
    t.start = now_;
    loop.save(t.before);
    t.took = took_.size();
    t.looks = looks_.size();
    ticks_.push_back(std::move(t));
}

void NetBackend::DigestAt(const backend::TickLoop& loop, std::size_t boundary) {
    const backend::Millis at = boundary < ticks_.size() ? ticks_[boundary].start : now_;
    if (at < next_digest_) return;
    const backend::Millis was = now_;
    std::vector<std::uint8_t> live;
    if (boundary < ticks_.size()) {
        loop.save(live);
        loop.load(ticks_[boundary].before);
    }
    now_ = at;
    CheckDigest();
    now_ = was;
    if (boundary < ticks_.size()) loop.load(live);
}

void NetBackend::Replay(const backend::TickLoop& loop) {
    const auto began = SteadyClock::now();
    ++rollbacks_;
    const std::size_t count = ticks_.size();
    loop.load(ticks_.front().before);
    now_ = ticks_.front().start;
    took_.clear();
    looks_.clear();
    RecordForget(now_);
    ticks_.clear();
    play_ = Play::Replaying;
    for (std::size_t k = 0; k < count; ++k) {
        BeginTick(loop);
        loop.tick();
        ++replayed_ticks_;
        // The game ends here after all: the ticks played after it were not.
        if (!loop.going_on()) break;
    }
    play_ = Play::Predicting;
    if (ticks_.size() >= longest_replay_) {
        longest_replay_ = ticks_.size();
        longest_replay_us_ = std::chrono::duration<double, std::micro>(SteadyClock::now() - began).count();
    }
}

const Stamped* NetBackend::Foreseen(std::size_t k) {
    if (k < stream_.size()) return &stream_[k];
    const std::vector<Stamped>& ahead = foresight_.ahead();
    return k - stream_.size() < ahead.size() ? &ahead[k - stream_.size()] : nullptr;
}

bool NetBackend::Agrees() {
    // What the ticks took against what they have to take now: exactly the
    // stream's events (this machine's own as the host's merge made them),
    // then those foreseen, in that order; and no look that found nothing
    // could have had the next of them. Which look takes a key is the
    // game's own affair, as in lockstep: a look for a character stops at
    // the key that brought one.
    for (std::size_t i = 0; i < took_.size(); ++i) {
        const Stamped* s = Foreseen(i);
        if (s == nullptr || s->at != took_[i].at || !SameEvent(s->ev, took_[i].ev)) return false;
    }
    for (const Look& l : looks_) {
        const Stamped* s = Foreseen(l.took);
        if (s != nullptr && s->at <= l.at && s->ev.type != backend::EventType::Quit) return false;
    }
    return true;
}

void NetBackend::Settle(const backend::TickLoop& loop) {
    Pull();
    // The host's end is played in lockstep (BackToLockstep).
    if (stream_ended_) return;
    if (ticks_.empty()) return;
    // The stream said otherwise, or another machine's key came that the
    // ticks played did not have: from the last right one again, at once.
    if (!Agrees()) Replay(loop);
    if (ticks_.empty()) return;
    // The last boundary of a tick whose keys are all final: boundary i is
    // the start of ticks_[i], or now for i == size.
    std::size_t right = 0;
    for (std::size_t i = ticks_.size(); i > 0; --i) {
        const backend::Millis at = i < ticks_.size() ? ticks_[i].start : now_;
        if (at <= final_) {
            right = i;
            break;
        }
    }
    if (right == 0) return;
    const bool inside = right < ticks_.size();
    const backend::Millis upto = inside ? ticks_[right].start : now_;
    const std::size_t took = inside ? ticks_[right].took : took_.size();
    const std::size_t looked = inside ? ticks_[right].looks : looks_.size();
    for (std::size_t b = 0; b <= right; ++b) DigestAt(loop, b);
    RecordKeep(upto);
    // What is final is kept: the boundary at `upto` is the last right one.
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(took));
    took_.erase(took_.begin(), took_.begin() + static_cast<std::ptrdiff_t>(took));
    looks_.erase(looks_.begin(), looks_.begin() + static_cast<std::ptrdiff_t>(looked));
    for (Look& l : looks_) l.took -= took;
    ticks_.erase(ticks_.begin(), ticks_.begin() + static_cast<std::ptrdiff_t>(right));
    for (Tick& t : ticks_) {
        t.took -= took;
        t.looks -= looked;
    }
}

void NetBackend::BackToLockstep(const backend::TickLoop& loop) {
    // The host ended the run (all of it is final), this machine was set
    // away, or the host leaves: the game goes on in lockstep from the last
    // tick that was right.
    const bool back = !ticks_.empty();
    if (back) {
        loop.load(ticks_.front().before);
        now_ = ticks_.front().start;
        RecordForget(now_);
    }
    ticks_.clear();
    took_.clear();
    looks_.clear();
    play_ = Play::Lockstep;
    RecordHold(false);
    // The tick played from the state loaded is played again.
    if (back) loop.tick();
    while (loop.going_on()) loop.tick();
}

void NetBackend::run_ticks(const backend::TickLoop& loop) {
    if (run_ahead_ == 0 || config_.watcher || phase_ != Phase::Live) return Backend::run_ticks(loop);
    play_ = Play::Predicting;
    RecordHold(true);
    ticks_.clear();
    took_.clear();
    looks_.clear();
    struct Done {
        NetBackend& b;
        ~Done() {
            b.loop_ = nullptr;
            b.play_ = Play::Lockstep;
            RecordHold(false);
        }
    } done{*this};
    loop_ = &loop;
    auto ahead = [this] { return !stream_ended_ && phase_ == Phase::Live; };
    for (;;) {
        BeginTick(loop);
        loop.tick();
        if (now_ > final_) ++ahead_ticks_;
        Settle(loop);
        if (!ahead()) return BackToLockstep(loop);
        if (loop.going_on()) continue;
        // A game ends only on a tick that is final; a correction that
        // undoes the crash lets it go on.
        while (!ticks_.empty()) {
            Await([&] { return final_ >= now_; }, [&] { return now_; }, true);
            Settle(loop);
            if (!ahead()) return BackToLockstep(loop);
        }
        if (!loop.going_on()) break;
        ++undone_;
    }
    // On in lockstep: every tick is final and what they took is gone from
    // the stream.
}

}  // namespace net
