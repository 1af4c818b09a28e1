#include "lockstep.h"

#include <algorithm>

namespace net {

std::optional<backend::Millis> HorizonToSend(backend::Millis horizon, std::optional<backend::Millis> promised,
                                             bool waiting, backend::Millis step) {
    horizon = std::min(horizon, kMaxTime);
    if (!waiting && horizon != kMaxTime) horizon -= horizon % step;
    if (promised && horizon <= *promised) return std::nullopt;
    return horizon;
}

backend::Millis ChooseDelay(std::span<const long> round_trips) {
    constexpr long kMargin = 10;
    constexpr long kLeast = 20;
    // Deliberate: one slow machine does not choose everyone's delay. Past
    // this (a link of 40 ms and 0..30 ms jitter each way needs 160) that
    // machine's stalls hold the run now and then, instead of every key of
    // every player coming a long moment late; --net-delay sets more.
    constexpr long kMost = 200;
    std::vector<long> sorted(round_trips.begin(), round_trips.end());
    for (long& t : sorted) t = std::max(t, 0L);
    std::sort(sorted.begin(), sorted.end());
    long room = 0;
    if (!sorted.empty()) {
        // The longest but one: a single segment sent again is no measure of
        // the link (it costs a stall whatever the delay). And as much again
        // as they varied: a link's jitter shows in a few trips only in part.
        const long longest = sorted[sorted.size() >= 3 ? sorted.size() - 2 : sorted.size() - 1];
        room = longest + (longest - sorted.front());
    }
    return static_cast<backend::Millis>(std::clamp(room + static_cast<long>(kHorizonStep) + kMargin, kLeast, kMost));
}

std::optional<backend::Event> OneKeyboard(std::bitset<128>& own, bool held_elsewhere, backend::Event ev) {
    if (ev.type == backend::EventType::KeyDown) {
        ev.repeat = ev.repeat || held_elsewhere || own.test(ev.code);
        own.set(ev.code);
        return ev;
    }
    if (ev.type == backend::EventType::KeyUp) {
        if (!own.test(ev.code)) return std::nullopt;
        own.reset(ev.code);
        if (held_elsewhere) return std::nullopt;
    }
    return ev;
}

Sequencer::Sequencer(std::uint8_t host_seat, std::size_t max_history) : max_history_(max_history) {
    Machine host;
    host.seat = host_seat;
    host.counted = true;
    machines_.push_back(host);
}

Sequencer::Sequencer(Room, std::size_t max_history) : host_(-1), max_history_(max_history) {}

int Sequencer::present() const {
    int n = 0;
    for (const Machine& m : machines_) n += m.gone ? 0 : 1;
    return n;
}

int Sequencer::add(std::uint8_t seat) {
    Machine m;
    m.seat = seat;
    // A watcher never holds the stream back; a player that comes after the
    // start catches up first.
    m.counted = seat != 0 && !started_;
    m.declared = final_;
    m.own = final_;
    m.last = final_;
    machines_.push_back(m);
    return static_cast<int>(machines_.size() - 1);
}

void Sequencer::start() {
    started_ = true;
    Advance();
}

std::uint8_t Sequencer::seat_of(int id) const { return Known(id) ? machines_[id].seat : 0; }

bool Sequencer::playing(int id) const {
    return Known(id) && !machines_[id].gone && machines_[id].seat != 0;
}

bool Sequencer::holding(int id) const {
    return Known(id) && machines_[id].counted && !machines_[id].gone && !ended_ && machines_[id].declared <= final_;
}

bool Sequencer::input(int id, backend::Millis at, const backend::Event& ev) {
    if (!Known(id) || !ValidEvent(ev) || at > kMaxTime) return false;
    Machine& m = machines_[id];
    if (m.gone || ended_) return true;  // too late to matter
    if (m.away) {
        // Its keys went up when it was set away; its leave is all that counts.
        if (ev.type == backend::EventType::Quit) m.gone = true;
        return true;
    }
    // Stamped after a promise at most kMaxAhead away, by at most its delay.
    if (at > final_ + kMaxAhead + kMaxDelay) return false;
    if (at <= m.own && m.counted) return false;
    if (at < m.last) return false;
    m.last = at;
    if (m.seat == 0) return true;  // watchers look, they do not play
    // Deliberate: a machine that has just caught up may stamp inside what is
    // already final; its events come at the first time still open.
    at = std::max(at, final_ + 1);
    if (forwarding_ && ev.type != backend::EventType::Quit) {
        Hinted h{m.seat, {at, ev}};
        if (ev.type == backend::EventType::Pad) h.key.ev.player = m.seat;
        forwarded_.push_back({id, h});
    }
    if (ev.type == backend::EventType::Quit) {
        if (id == host_) {
            // The host's end is everybody's: the stream ends with it.
            Queue(id, at, Kind::Event, ev);
            ended_ = true;
            final_ = std::max(final_, at);
            Advance();
        } else {
            Queue(id, at, Kind::Leave, ev);
            m.counted = false;
            m.gone = true;
            m.early.clear();
            Advance();
            if (room()) DecideOpen(found_);
        }
        return true;
    }
    Queue(id, at, Kind::Event, ev);
    return true;
}

bool Sequencer::horizon(int id, backend::Millis upto) {
    if (!Known(id) || upto > kMaxTime) return false;
    Machine& m = machines_[id];
    // One away may not know it yet: what it says counts again once it is back.
    if (m.gone || m.away || ended_) return true;
    if (upto < m.own && m.counted) return false;
    if (upto > final_ + kMaxAhead) return false;
    m.own = std::max(m.own, upto);
    m.declared = std::max(m.declared, upto);
    if (m.counted) Advance();
    return true;
}

bool Sequencer::live(int id, backend::Millis upto) {
    if (!Known(id) || upto > kMaxTime) return false;
    Machine& m = machines_[id];
    if (m.gone || m.seat == 0) return true;
    if (upto > final_ + kMaxAhead) return false;
    m.away = false;
    // Deliberate: it counts from what is final now, even if it said less.
    m.declared = std::max({m.declared, upto, final_});
    m.own = std::max(m.own, upto);
    m.counted = true;
    return true;
}

bool Sequencer::set_away(int id) {
    if (!Known(id) || id == host_) return false;
    Machine& m = machines_[id];
    if (m.gone || m.away || m.seat == 0 || !m.counted || ended_) return false;
    m.away = true;
    m.counted = false;
    // What it sent and is not final yet goes too: its keys go up now.
    std::erase_if(pending_, [id](const Pending& p) { return p.id == id; });
    Queue(id, final_ + 1, Kind::Leave, backend::Event{});
    Advance();
    if (room()) DecideOpen(found_);
    return true;
}

bool Sequencer::away(int id) const { return Known(id) && machines_[id].away; }

void Sequencer::leave(int id) {
    if (!Known(id) || id == host_) return;
    Machine& m = machines_[id];
    if (m.gone) return;
    // Not at its promise: one far ahead would keep its keys held as long.
    const backend::Millis at = std::max(m.last, final_ + 1);
    m.gone = true;
    m.counted = false;
    m.early.clear();
    if (m.seat != 0 && !ended_) Queue(id, at, Kind::Leave, backend::Event{});
    Advance();
    if (room()) DecideOpen(found_);
}

void Sequencer::Queue(int id, backend::Millis at, Kind kind, const backend::Event& ev) {
    const Pending p{at, seq_++, id, kind, ev};
    const auto pos = std::upper_bound(pending_.begin(), pending_.end(), p, [](const Pending& a, const Pending& b) {
        return a.at != b.at ? a.at < b.at : a.seq < b.seq;
    });
    pending_.insert(pos, p);
}

void Sequencer::Advance() {
    if (!started_) return;
    if (!ended_) {
        backend::Millis low = kMaxTime;
        bool any = false;
        for (const Machine& m : machines_) {
            if (m.counted && !m.gone) {
                low = std::min(low, m.declared);
                any = true;
            }
        }
        // A room with nobody playing along stands still.
        if (any) final_ = std::max(final_, low);
    }
    std::size_t n = 0;
    while (n < pending_.size() && pending_[n].at <= final_) Apply(pending_[n++]);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    if (ended_) pending_.clear();
}

bool Sequencer::HeldElsewhere(int id, std::uint8_t code) const {
    for (std::size_t i = 0; i < machines_.size(); ++i) {
        if (static_cast<int>(i) != id && machines_[i].held.test(code)) return true;
    }
    return false;
}

void Sequencer::Emit(backend::Millis at, const backend::Event& ev) {
    const Stamped s{at, ev};
    new_.push_back(s);
    if (history_cut_) return;
    if (history_.size() >= max_history_) {
        history_cut_ = true;
        history_ = {};
    } else {
        history_.push_back(s);
    }
}

// Every key the machine holds goes up, unless another machine holds it too.
void Sequencer::LetGo(int id, backend::Millis at) {
    Machine& m = machines_[id];
    for (std::uint8_t c = 1; c < 128; ++c) {
        if (!m.held.test(c)) continue;
        if (const auto up = OneKeyboard(m.held, HeldElsewhere(id, c), backend::key_up(c))) Emit(at, *up);
    }
    for (std::uint8_t role = 1; role <= 6; ++role) {
        if (!m.pad[role]) continue;
        m.pad[role] = false;
        Emit(at, backend::pad_event(m.seat, role, false));
    }
}

void Sequencer::Apply(const Pending& p) {
    Machine& m = machines_[p.id];
    if (p.kind == Kind::Leave) {
        LetGo(p.id, p.at);
        return;
    }
    backend::Event ev = p.ev;
    switch (ev.type) {
        case backend::EventType::KeyDown:
        case backend::EventType::KeyUp:
            if (const auto played = OneKeyboard(m.held, HeldElsewhere(p.id, ev.code), ev)) Emit(p.at, *played);
            break;
        case backend::EventType::FocusLost:
            LetGo(p.id, p.at);
            break;
        case backend::EventType::Pad:
            // A controller plays the seat of its machine.
            ev.player = m.seat;
            m.pad[ev.role] = ev.down;
            Emit(p.at, ev);
            break;
        case backend::EventType::Quit:
            Emit(p.at, ev);
            break;
    }
}

std::vector<Sequencer::OutOfStep> Sequencer::digest(int id, std::uint32_t index, backend::Millis at,
                                                     std::uint64_t value) {
    if (room()) return RoomDigest(id, index, at, value);
    std::vector<OutOfStep> out;
    if (!Known(id) || machines_[id].gone) return out;
    const std::pair sample{at, value};
    auto differs = [&](int who, backend::Millis when) {
        out.push_back({who, when});
        leave(who);
    };
    if (id == host_) {
        host_digests_[index] = sample;
        // Enough to compare a machine that catches up from far behind.
        if (host_digests_.size() > 65536) host_digests_.erase(host_digests_.begin());
        for (std::size_t i = 1; i < machines_.size(); ++i) {
            auto& early = machines_[i].early;
            const auto found = early.find(index);
            std::optional<backend::Millis> when;
            if (found != early.end() && found->second != sample) when = std::min(found->second.first, at);
            // Checks the host never made (a longer wait of its own) go too.
            early.erase(early.begin(), early.upper_bound(index));
            if (when) differs(static_cast<int>(i), *when);
        }
        return out;
    }
    const auto found = host_digests_.find(index);
    if (found != host_digests_.end()) {
        if (found->second != sample) differs(id, std::min(at, found->second.first));
        return out;
    }
    if (!host_digests_.empty() && index < host_digests_.begin()->first) return out;  // too old to tell
    // Kept for the host's own check, as far as a machine can be ahead of it.
    auto& early = machines_[id].early;
    if (at <= final_ + kMaxAhead && early.size() < kMaxEarlyDigests) early[index] = sample;
    return out;
}

bool Sequencer::Votes(int id) const {
    const Machine& m = machines_[id];
    return m.seat != 0 && m.counted && !m.gone && !m.away;
}

void Sequencer::Decide(std::uint32_t index, std::vector<OutOfStep>& out) {
    const auto entry = open_checks_.find(index);
    if (entry == open_checks_.end()) return;
    const std::map<int, Sample> said = entry->second;
    int voters = 0;
    int voted = 0;
    int reference = -1;  // the earliest voter that said its digest
    std::map<Sample, int> votes;
    for (std::size_t i = 0; i < machines_.size(); ++i) {
        const int id = static_cast<int>(i);
        if (!Votes(id)) continue;
        ++voters;
        const auto found = said.find(id);
        if (found == said.end()) continue;
        ++voted;
        ++votes[found->second];
        if (reference < 0) reference = id;
    }
    Sample agreed{};
    int most = 0;
    for (const auto& [sample, n] : votes) {
        if (n > most) {
            most = n;
            agreed = sample;
        }
    }
    const bool majority = 2 * most > voters;
    if (!majority && voted < voters) return;
    open_checks_.erase(entry);
    // Nobody who votes said anything (they went meanwhile): forgotten.
    if (voted == 0) return;
    if (!majority) agreed = said.at(reference);
    agreed_[index] = agreed;
    if (agreed_.size() > 65536) agreed_.erase(agreed_.begin());
    for (const auto& [id, sample] : said) {
        if (sample == agreed || machines_[id].gone) continue;
        out.push_back({id, std::min(sample.first, agreed.first)});
        leave(id);
    }
}

void Sequencer::DecideOpen(std::vector<OutOfStep>& out) {
    // A check may wait for a machine no more: the rest decide it.
    std::vector<std::uint32_t> open;
    for (const auto& [index, said] : open_checks_) open.push_back(index);
    for (std::uint32_t index : open) Decide(index, out);
}

std::vector<Sequencer::OutOfStep> Sequencer::RoomDigest(int id, std::uint32_t index, backend::Millis at,
                                                         std::uint64_t value) {
    std::vector<OutOfStep> out;
    if (!Known(id) || machines_[id].gone) return out;
    const Sample sample{at, value};
    if (const auto found = agreed_.find(index); found != agreed_.end()) {
        if (found->second != sample) {
            out.push_back({id, std::min(at, found->second.first)});
            leave(id);
        }
        return out;
    }
    if (!agreed_.empty() && index < agreed_.begin()->first) return out;  // too old to tell
    if (at > final_ + kMaxAhead + kMaxDelay) return out;              // no player's
    auto& said = open_checks_[index];
    if (said.count(id) != 0) return out;  // its first word on a check counts
    said[id] = sample;
    if (open_checks_.size() > kMaxOpenChecks) open_checks_.erase(open_checks_.begin());
    Decide(index, out);
    // Those it found went, and their leaves may have decided more.
    for (const OutOfStep& o : take_out_of_step()) out.push_back(o);
    return out;
}

void Foresight::own(backend::Millis at, const backend::Event& ev) {
    if (me_ < 1 || me_ > 3) return;
    Insert({at, seq_++, me_, ev});
}

void Foresight::Insert(const Pending& p) {
    pending_.insert(std::upper_bound(pending_.begin(), pending_.end(), p,
                                     [](const Pending& a, const Pending& b) {
                                         return a.at != b.at ? a.at < b.at : a.seq < b.seq;
                                     }),
                    p);
    dirty_ = true;
}

bool Foresight::hint(const Hinted& h) {
    const std::uint8_t s = h.seat;
    const backend::Millis at = h.key.at;
    if (s < 1 || s > 3 || s == me_ || !ValidEvent(h.key.ev) || h.key.ev.type == backend::EventType::Quit) return false;
    if (at < last_[s] || at > final_ + kMaxAhead + kMaxDelay) return false;
    backend::Event ev = h.key.ev;
    if (ev.type == backend::EventType::Pad) ev.player = s;
    if (at <= final_) {
        // Final already: the stream that made it so came with its hint or
        // before it (the host's own merge, a horizon past it at once). What
        // a seat holds follows that seat's keys alone, so it still counts
        // there; without it a release would be lost, and that seat's next
        // press of the key foreseen as a repeat, until the stream says
        // otherwise.
        last_[s] = at;
        Apply(held_[s], pads_[s], s, ev, held_, nullptr, at);
        dirty_ = true;
        return false;
    }
    if (count_[s] >= kMaxPending) return false;
    last_[s] = at;
    ++count_[s];
    Insert({at, seq_++, s, ev});
    return true;
}

void Foresight::stream(const Stamped& s) {
    const backend::Event& ev = s.ev;
    if (ev.type != backend::EventType::KeyDown && ev.type != backend::EventType::KeyUp) return;
    // This machine's own keys come back as they went, at their stamps.
    bool mine = false;
    for (Pending& p : pending_) {
        if (p.at > s.at) break;
        if (p.at == s.at && p.seat == me_ && !p.in_stream && p.ev.type == ev.type && p.ev.code == ev.code) {
            p.in_stream = true;
            mine = true;
            break;
        }
    }
    // A release in the stream: nobody holds the key any more. Another
    // machine's release of a key this one holds too never shows; the
    // prediction holds it on until this machine's own release.
    if (ev.type == backend::EventType::KeyUp) others_.reset(ev.code & 127);
    else if (!mine) others_.set(ev.code & 127);
    dirty_ = true;
}

void Foresight::Apply(std::bitset<128>& held, std::array<bool, 7>& pads, std::uint8_t seat, const backend::Event& ev,
                      const std::array<std::bitset<128>, 4>& all, std::vector<Stamped>* out,
                      backend::Millis at) const {
    // Held by another machine: by its keys as known here and, for this
    // machine's own, by what the stream last told of the others.
    auto elsewhere = [&](std::uint8_t code) {
        if (seat == me_ && others_.test(code)) return true;
        for (std::uint8_t k = 1; k <= 3; ++k) {
            if (k != seat && all[k].test(code)) return true;
        }
        return false;
    };
    auto put = [&](const backend::Event& e) {
        if (out != nullptr) out->push_back({at, e});
    };
    switch (ev.type) {
        case backend::EventType::KeyDown:
        case backend::EventType::KeyUp:
            if (const auto e = OneKeyboard(held, elsewhere(ev.code & 127), ev)) put(*e);
            break;
        case backend::EventType::FocusLost:
            for (std::uint8_t c = 1; c < 128; ++c) {
                if (!held.test(c)) continue;
                if (const auto up = OneKeyboard(held, elsewhere(c), backend::key_up(c))) put(*up);
            }
            for (std::uint8_t role = 1; role <= 6; ++role) {
                if (std::exchange(pads[role], false)) put(backend::pad_event(seat, role, false));
            }
            break;
        case backend::EventType::Pad: {
            backend::Event e = ev;
            e.player = seat;
            pads[ev.role % pads.size()] = ev.down;
            put(e);
            break;
        }
        case backend::EventType::Quit: break;
    }
}

void Foresight::finalise(backend::Millis final) {
    if (final <= final_) return;
    final_ = final;
    std::size_t n = 0;
    for (; n < pending_.size() && pending_[n].at <= final; ++n) {
        const Pending& p = pending_[n];
        Apply(held_[p.seat], pads_[p.seat], p.seat, p.ev, held_, nullptr, p.at);
        if (p.seat != me_ && count_[p.seat] > 0) --count_[p.seat];
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    dirty_ = true;
}

void Foresight::vacate(std::uint8_t seat) {
    if (seat < 1 || seat > 3) return;
    held_[seat].reset();
    pads_[seat].fill(false);
    last_[seat] = 0;
    count_[seat] = 0;
    std::erase_if(pending_, [seat](const Pending& p) { return p.seat == seat; });
    dirty_ = true;
}

std::optional<backend::Millis> Foresight::others_after(backend::Millis t) const {
    for (const Pending& p : pending_) {
        if (p.seat != me_ && p.at > t) return p.at;
    }
    return std::nullopt;
}

const std::vector<Stamped>& Foresight::ahead() {
    if (!dirty_) return ahead_;
    dirty_ = false;
    ahead_.clear();
    auto held = held_;
    auto pads = pads_;
    for (const Pending& p : pending_) Apply(held[p.seat], pads[p.seat], p.seat, p.ev, held, &ahead_, p.at);
    return ahead_;
}

}  // namespace net
