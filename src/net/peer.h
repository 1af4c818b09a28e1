// One WebSocket connection's sending side, shared by the host and the
// joiner: messages in order, one write at a time; a close waits for what is
// queued. Internal to the transport (Boost.Beast).
#pragma once

#include <utility>  // before Asio: its coroutine support needs std::exchange

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "lockstep.h"
#include "wire.h"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using Socket = websocket::stream<beast::tcp_stream>;

constexpr std::size_t kMaxQueued = 65536;  // messages waiting for a slow machine
constexpr auto kRequestTime = std::chrono::seconds(5);  // to send a request or a Hello

inline auto Ec(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// A message encoded once for every machine of a run.
using Encoded = std::shared_ptr<const std::vector<std::uint8_t>>;

class Peer : public std::enable_shared_from_this<Peer> {
public:
    explicit Peer(Socket ws) : ws_(std::move(ws)) {}
    Socket& ws() { return ws_; }

    void send(const Message& m);
    void send(const Encoded& bytes);
    // After what is queued, a WebSocket close.
    void close();
    // At once: nothing more goes out.
    void kill();
    bool done() const { return state_ == State::Done; }

private:
    struct Out {
        std::vector<std::uint8_t> own;
        Encoded shared;  // instead, when set
    };
    bool Queue(Out out);
    void Kick();
    static asio::awaitable<void> Write(std::shared_ptr<Peer> self);

    enum class State : std::uint8_t {
        Open,     // messages go out
        Closing,  // what is queued goes out, then the close
        Broken,   // killed, or a write failed: nothing more goes out
        Done,     // closed or broken, and no write under way
    };

    Socket ws_;
    std::deque<Out> out_;
    State state_ = State::Open;
    bool writing_ = false;  // the writer runs
};

// Timeouts, the largest message, binary frames. `watched`: the caller pings
// and lets a silent machine go itself (a host's and a room server's ticks),
// so the WebSocket keeps no idle timer, which it would set again at every
// read.
void Setup(Socket& ws, beast::role_type role, bool watched = false);
// A steady clock in ms, for round trips.
std::uint64_t RealMs();
// Events in batches, the stream's final time in the last (a Final alone
// when there are none): a message less for each machine whenever new keys
// come. Each message is handed to `put`.
template <class Put>
void Batches(const std::vector<Stamped>& events, backend::Millis final, Put put) {
    Message m;
    m.type = Type::Events;
    for (std::size_t i = 0; i < events.size(); i += kMaxBatch) {
        const auto end = std::min(events.size(), i + kMaxBatch);
        m.events.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.begin() + static_cast<std::ptrdiff_t>(end));
        if (end == events.size()) {
            m.with_final = true;
            m.at = final;
        }
        put(m);
    }
    if (events.empty()) {
        Message f;
        f.type = Type::Final;
        f.at = final;
        put(f);
    }
}
// The same, to one machine (a Peer or a room server's Channel).
template <class To>
void SendEvents(To& to, const std::vector<Stamped>& events, backend::Millis final) {
    Batches(events, final, [&to](const Message& m) { to.send(m); });
}
// The same, encoded once for many machines.
std::vector<Encoded> EncodeEvents(const std::vector<Stamped>& events, backend::Millis final);
template <class To>
void SendEvents(To& to, const std::vector<Encoded>& messages) {
    for (const Encoded& m : messages) to.send(m);
}
// The keys of a run's machines forwarded ahead of the stream, in batches:
// those of every machine but `to`'s own.
template <class To>
void SendHints(To& peer, const std::vector<Sequencer::Forward>& keys, int to) {
    Message m;
    m.type = Type::Hint;
    for (const Sequencer::Forward& k : keys) {
        if (k.id == to) continue;
        m.hints.push_back(k.hint);
        if (m.hints.size() == kMaxBatch) {
            peer.send(m);
            m.hints.clear();
        }
    }
    if (!m.hints.empty()) peer.send(m);
}

}  // namespace net
