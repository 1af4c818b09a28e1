/*
 * Checks the host's first answer, then turns its later messages into calls on the Inbox. Welcomed
 * settles whether this machine is in; Take handles what follows. Events wait in pending_ until a
 * final time covers them, arriving with the events or in a message of its own, and then go on
 * together through TakeFinal. Ping and the Pong case of Take share ping_sent_ to measure the round
 * trip.
 */
#include "from_host.h"

#include <algorithm>
#include <utility>

namespace net {

std::string Welcomed(const Message& m, bool watch, Joined& joined) {
    // A differing version outranks the refusal sent with it.
    if (m.type == Type::Refuse) return RefusalText(m.version != kVersion ? Refusal::Version : m.refusal);
    if (m.type != Type::Welcome) return "the host answered with something unexpected";
    if (m.version != kVersion) return RefusalText(Refusal::Version);
    // Seat 0 means watching, so a player given 0 or a watcher given a seat is turned down;
    // `joined` is still untouched here.
    if ((m.seat == 0) != watch) return "the host gave no seat";
    joined.seat = m.seat;
    joined.seed = m.seed;
    joined.params = m.params;
    joined.pilot = m.pilot;
    joined.late = m.late;
    joined.catch_up_to = m.at;
    return "";
}

namespace {

backend::Millis Now() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The mask keeps the result below kMaxTime.
    return static_cast<backend::Millis>(ms.count()) & (kMaxTime - 1);
}

}  // namespace

bool FromHost::TakeFinal(backend::Millis at, Inbox& inbox) {
    // pending_ is in time order, so its last entry decides: with one at 720, a final of 700 is
    // refused. Repeating the same final is allowed and still renews progress_.
    if (at < final_ || (!pending_.empty() && pending_.back().at > at)) return false;
    final_ = at;
    progress_ = std::chrono::steady_clock::now();
    inbox.add(std::exchange(pending_, {}), final_);
    return true;
}

Message FromHost::Ping() {
    Message m;
    m.type = Type::Ping;
    // At least 1, since 0 stands for no ping sent.
    m.at = ping_sent_ = std::max<backend::Millis>(Now(), 1);
    return m;
}

bool FromHost::Take(const Message& m, Inbox& inbox, std::optional<Message>& reply) {
    reply.reset();
    switch (m.type) {
        case Type::Start:
            inbox.start(m.delay, m.game_delay, m.ahead);
            return true;
        case Type::Events:
            // With 500 final, an event at 500 is refused, while two at 501 both pass. Before the
            // first final, time 0 is allowed too.
            for (const auto& e : m.events) {
                // Times never go back, and what was final stays so.
                if (e.at < last_ || (progress_ && e.at <= final_)) return false;
                last_ = e.at;
                if (e.ev.type == backend::EventType::Quit) ended_ = true;
                pending_.push_back(e);
            }
            // Counted before this message's own final can empty the queue.
            if (pending_.size() > 1'000'000) return false;
            return !m.with_final || TakeFinal(m.at, inbox);
        case Type::Final:
            return TakeFinal(m.at, inbox);
        case Type::Hint:
            // Only a prediction: the foresight checks each against the run.
            inbox.hint(m.hints);
            return true;
        case Type::Desync:
            inbox.finish(End::Desync, "desync", m.at);
            return true;
        case Type::Ping: {
            Message pong;
            pong.type = Type::Pong;
            pong.at = m.at;
            reply = pong;
            return true;
        }
        case Type::Pong:
            // A Pong that echoes an earlier Ping than the latest is ignored, not an error.
            if (m.at == ping_sent_ && ping_sent_ != 0) round_trip_ = static_cast<long>(Now() - ping_sent_);
            return true;
        case Type::Roster:
            inbox.roster(m.roster);
            return true;
        case Type::Away:
            inbox.away(m.at);
            return true;
        case Type::Refuse:
            // A room server ends a room that stood still too long so.
            inbox.finish(End::Lost, RefusalText(m.refusal));
            return true;
        default:
            return false;
    }
}

}  // namespace net
