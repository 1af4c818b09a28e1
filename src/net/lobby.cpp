/*
 * Decides who gets into a run, at which seat, and when it starts, without sockets or a clock of
 * its own: callers pass the time in. greet checks a Hello's code through Guesses and hands over to
 * seat, which only works out an answer; the caller must then call admit to make it count. Round
 * trips gathered for the players feed ready, which gives the input delay once the lobby may start.
 */
#include "lobby.h"

#include <algorithm>
#include <random>

#include "lockstep.h"

namespace net {

std::string CodeOf(std::string_view text) {
    std::string code(text);
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return code;
}

// I, O, 0 and 1 are left out. The 32 letters divide the range of a 32-bit random number evenly, so
// the remainder in RandomCode favours none.
constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

std::string RandomCode(int letters) {
    std::random_device rd;
    std::string code;
    for (int i = 0; i < letters; ++i) code += kLetters[rd() % kLetters.size()];
    return code;
}

bool WellFormedCode(std::string_view code, int letters) {
    return code.size() == static_cast<std::size_t>(letters) &&
           std::all_of(code.begin(), code.end(), [](char c) { return kLetters.find(c) != std::string_view::npos; });
}

std::string PlayTarget(std::string_view code) {
    std::string target(kPlayPath);
    if (code.empty()) return target;
    target += "?code=";
    constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : CodeOf(code)) {
        // char may be signed, and a negative value would index kHex out of range. A '-' (0x2D)
        // comes out as %2D.
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            target += c;
        } else {
            target += '%';
            target += kHex[u >> 4];
            target += kHex[u & 15];
        }
    }
    return target;
}

Lobby::Lobby(Rules rules) : rules_(std::move(rules)) { rules_.code = CodeOf(rules_.code); }

bool Lobby::SeatFree(std::uint8_t seat) const {
    if (seat == rules_.host_seat) return false;
    for (const auto& [id, m] : members_) {
        if (m.seat == seat) return false;
    }
    return true;
}

int Lobby::Watchers() const {
    int n = 0;
    // Seat 0 marks a watcher; the comparison adds 1 or 0.
    for (const auto& [id, m] : members_) n += m.seat == 0;
    return n;
}

std::optional<Refusal> Guesses::before(const std::string& key, Clock::time_point now) {
    // The pause is looked at first, so a paused address hears Paused even when the rate is used up
    // too. Nothing is charged here; only wrong() takes from checks_.
    if (const auto it = tries_.find(key); it != tries_.end() && now < it->second.paused_until) return Refusal::Paused;
    Refill(now);
    if (checks_ < 1) return Refusal::Busy;
    return std::nullopt;
}

void Guesses::Refill(Clock::time_point now) {
    // The first call only sets the starting time; counting from the clock's zero would be
    // meaningless.
    if (refilled_ == Clock::time_point{}) refilled_ = now;
    const double seconds = std::chrono::duration<double>(now - refilled_).count();
    if (seconds > 0) {
        // One check comes back every 125 ms, and an empty allowance is full again at 24 after 3 s.
        checks_ = std::min(kChecksBurst, checks_ + seconds * kChecksPerSecond);
        refilled_ = now;
    }
}

void Guesses::wrong(const std::string& key, Clock::time_point now) {
    checks_ -= 1;
    auto it = tries_.find(key);
    // Only a new address can need room. it is end() here, and erasing from a std::map leaves end()
    // valid, so the test below still holds.
    if (it == tries_.end() && tries_.size() >= kMaxAddresses) {
        // Room for it: first what is over (no pause, no try for a pause's
        // length), else the unpaused address that tried longest ago.
        std::erase_if(tries_, [now](const auto& e) { return now >= e.second.paused_until && now - e.second.last >= kPause; });
        if (tries_.size() >= kMaxAddresses) {
            auto oldest = tries_.end();
            for (auto e = tries_.begin(); e != tries_.end(); ++e) {
                if (now >= e->second.paused_until && (oldest == tries_.end() || e->second.last < oldest->second.last))
                    oldest = e;
            }
            // Every address paused: this one is bounded by the rate in all.
            if (oldest == tries_.end()) return;
            tries_.erase(oldest);
        }
    }
    if (it == tries_.end()) it = tries_.emplace(key, Tries{}).first;
    Tries& t = it->second;
    t.last = now;
    // The third wrong code starts the 30 s pause. The count restarts at 0, so the address has
    // three more tries afterwards.
    if (++t.wrong >= kWrongTries) {
        t.wrong = 0;
        t.paused_until = now + kPause;
    }
}

Lobby::Answer Lobby::greet(const std::string& key, const Message& hello, Clock::time_point now,
                           bool history_complete) {
    Answer a;
    // Checked before the code, so an old program costs its address no try.
    if (hello.version != kVersion) {
        a.refusal = Refusal::Version;
        return a;
    }
    // Before the comparison: while paused, even the right code is refused, so the answer tells
    // nothing about it.
    if (const auto why = guesses_.before(key, now)) {
        a.refusal = *why;
        return a;
    }
    if (!SameCode(CodeOf(hello.code), rules_.code)) {
        guesses_.wrong(key, now);
        a.refusal = Refusal::WrongCode;
        return a;
    }
    guesses_.right(key);
    return seat(hello, history_complete);
}

Lobby::Answer Lobby::seat(const Message& hello, bool history_complete) const {
    Answer a;
    auto refuse = [&a](Refusal why) {
        a.refusal = why;
        return a;
    };
    // Checked again because a caller may come here without greet.
    if (hello.version != kVersion) return refuse(Refusal::Version);
    if (phase_ == Phase::Ended || phase_ == Phase::Closing) return refuse(Refusal::Full);
    if (hello.role == Role::Play) {
        if (hello.seat != 0) {
            if (!SeatFree(hello.seat)) return refuse(Refusal::SeatTaken);
            a.seat = hello.seat;
        } else {
            // Takes the lowest free seat of 1 to 3: with the host at 1 and a player at 2, it gives
            // 3.
            for (std::uint8_t k = 1; k <= 3 && a.seat == 0; ++k) {
                if (SeatFree(k)) a.seat = k;
            }
            if (a.seat == 0) return refuse(Refusal::Full);
        }
    } else if (Watchers() >= kMaxWatchers) {
        return refuse(Refusal::Full);
    }
    a.late = phase_ == Phase::Running;
    // A seat may already be filled in here, so callers must look at refusal before seat.
    if (a.late && !history_complete) return refuse(Refusal::TooLong);
    return a;
}

void Lobby::admit(int id, const Answer& answer, Clock::time_point now) {
    members_[id].seat = answer.seat;
    // Watchers and late machines do not count towards the start.
    if (!answer.late && answer.seat != 0) {
        ++joined_;
        last_join_ = now;
    }
}

void Lobby::leave(int id) {
    const auto it = members_.find(id);
    if (it == members_.end()) return;
    // Makes ready wait for a replacement; once running, the count no longer matters.
    if (it->second.seat != 0 && phase_ == Phase::Gathering) --joined_;
    members_.erase(it);
}

bool Lobby::measuring(int id) const {
    const auto it = members_.find(id);
    return phase_ == Phase::Gathering && it != members_.end() && it->second.round_trips.size() < kRoundTrips;
}

bool Lobby::round_trip(int id, long ms) {
    // Also turns away unknown ids, so the lookup below cannot create a member.
    if (!measuring(id)) return false;
    auto& trips = members_[id].round_trips;
    trips.push_back(ms);
    return trips.size() < kRoundTrips;
}

std::optional<backend::Millis> Lobby::ready(Clock::time_point now) const {
    if (phase_ != Phase::Gathering || joined_ < rules_.peers) return std::nullopt;
    backend::Millis chosen = ChooseDelay({});
    bool measured = true;
    for (const auto& [id, m] : members_) {
        if (m.seat == 0) continue;
        measured = measured && m.round_trips.size() >= kRoundTrips;
        // The largest delay wins, so the slowest player sets it for all.
        chosen = std::max(chosen, ChooseDelay(m.round_trips));
    }
    // Fully measured players start at once; otherwise the lobby waits until more than 1000 ms have
    // passed since the last one joined. A fixed delay in the rules replaces the measured one but
    // does not shorten this wait.
    if (!measured && now - last_join_ <= kStartWait) return std::nullopt;
    return rules_.delay != 0 ? rules_.delay : chosen;
}

}  // namespace net
