/*
 * Sends a connection's messages one at a time: sending and closing only change the queue or the
 * state, then start a single writer coroutine that drains the queue, does the closing handshake
 * and marks the peer done. No locks guard this state, so calls must not run concurrently with the
 * writer.
 */
#include "peer.h"

#include <algorithm>

namespace net {

bool Peer::Queue(Out out) {
    if (state_ != State::Open) return false;
    if (out_.size() >= kMaxQueued) {
        // A machine this far behind is not reading: let it go.
        state_ = State::Broken;
        beast::get_lowest_layer(ws_).close();
        return false;
    }
    out_.push_back(std::move(out));
    Kick();
    return true;
}

void Peer::send(const Message& m) {
    // Skips the encoding when Queue would drop the message anyway.
    if (state_ != State::Open) return;
    Queue(Out{Encode(m), nullptr});
}

void Peer::send(const Encoded& bytes) { Queue(Out{{}, bytes}); }

void Peer::close() {
    if (state_ == State::Open) state_ = State::Closing;
    // A broken one becomes done once no write is under way.
    if (state_ == State::Closing || state_ == State::Broken) Kick();
}

void Peer::kill() {
    // Starts no writer: if none is running, the peer stays Broken until close() starts one, which
    // skips the queue and marks it Done.
    if (state_ != State::Done) state_ = State::Broken;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
}

void Peer::Kick() {
    if (writing_) return;
    // Set before the coroutine runs, so a second Kick cannot start an overlapping write, which
    // Beast forbids.
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), Write(shared_from_this()), asio::detached);
}

asio::awaitable<void> Peer::Write(std::shared_ptr<Peer> self) {
    beast::error_code ec;
    while (!self->out_.empty() && self->state_ != State::Broken) {
        // Moved out because the buffer must outlive the write, while new messages may join the
        // queue.
        const Out out = std::move(self->out_.front());
        self->out_.pop_front();
        co_await self->ws_.async_write(asio::buffer(out.shared ? *out.shared : out.own), Ec(ec));
        if (ec) {
            self->state_ = State::Broken;
            break;
        }
    }
    if (self->state_ == State::Closing && self->ws_.is_open()) {
        co_await self->ws_.async_close(websocket::close_code::normal, Ec(ec));
    }
    // No suspension follows the last checks, so nothing can be queued unseen before writing_
    // clears.
    if (self->state_ == State::Closing || self->state_ == State::Broken) self->state_ = State::Done;
    self->writing_ = false;
}

void Setup(Socket& ws, beast::role_type role, bool watched) {
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(role);
    t.handshake_timeout = kRequestTime;
    if (watched) {
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
    } else {
        t.idle_timeout = std::chrono::seconds(20);  // pinged at half of it
        t.keep_alive_pings = true;
    }
    ws.set_option(t);
    ws.read_message_max(kMaxMessage);
    ws.binary(true);
    ws.auto_fragment(false);
}

std::uint64_t RealMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count());
}

std::vector<Encoded> EncodeEvents(const std::vector<Stamped>& events, backend::Millis final) {
    std::vector<Encoded> out;
    // Never returns an empty list: without events it holds one Final.
    Batches(events, final, [&out](const Message& m) { out.push_back(std::make_shared<const std::vector<std::uint8_t>>(Encode(m))); });
    return out;
}

}  // namespace net
