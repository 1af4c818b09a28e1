#include "lobby.h"

#include <algorithm>

#include "lockstep.h"

namespace net {

std::string CodeOf(std::string_view text) {
    std::string code(text);
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return code;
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
    for (const auto& [id, m] : members_) n += m.seat == 0;
    return n;
}

Lobby::Answer Lobby::greet(const std::string& address, const Message& hello, Clock::time_point now,
                           bool history_complete) {
    Answer a;
    auto refuse = [&a](Refusal why) {
        a.refusal = why;
        return a;
    };
    if (hello.version != kVersion) return refuse(Refusal::Version);
    if (tries_.size() > 4096) tries_.clear();
    Tries& t = tries_[address];
    if (now < t.paused_until) return refuse(Refusal::Paused);
    if (!SameCode(CodeOf(hello.code), rules_.code)) {
        if (++t.wrong >= kWrongTries) {
            t.wrong = 0;
            t.paused_until = now + kPause;
        }
        return refuse(Refusal::WrongCode);
    }
    t.wrong = 0;
    if (phase_ == Phase::Ended || phase_ == Phase::Closing) return refuse(Refusal::Full);
    if (hello.role == Role::Play) {
        if (hello.seat != 0) {
            if (!SeatFree(hello.seat)) return refuse(Refusal::SeatTaken);
            a.seat = hello.seat;
        } else {
            for (std::uint8_t k = 1; k <= 3 && a.seat == 0; ++k) {
                if (SeatFree(k)) a.seat = k;
            }
            if (a.seat == 0) return refuse(Refusal::Full);
        }
    } else if (Watchers() >= kMaxWatchers) {
        return refuse(Refusal::Full);
    }
    a.late = phase_ == Phase::Running;
    if (a.late && !history_complete) return refuse(Refusal::TooLong);
    return a;
}

void Lobby::admit(int id, const Answer& answer, Clock::time_point now) {
    members_[id].seat = answer.seat;
    if (!answer.late && answer.seat != 0) {
        ++joined_;
        last_join_ = now;
    }
}

void Lobby::leave(int id) {
    const auto it = members_.find(id);
    if (it == members_.end()) return;
    if (it->second.seat != 0 && phase_ == Phase::Gathering) --joined_;
    members_.erase(it);
}

bool Lobby::measuring(int id) const {
    const auto it = members_.find(id);
    return phase_ == Phase::Gathering && it != members_.end() && it->second.round_trips.size() < kRoundTrips;
}

bool Lobby::round_trip(int id, long ms) {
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
        chosen = std::max(chosen, ChooseDelay(m.round_trips));
    }
    if (!measured && now - last_join_ <= kStartWait) return std::nullopt;
    return rules_.delay != 0 ? rules_.delay : chosen;
}

}  // namespace net
