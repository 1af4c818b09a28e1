#include "channel.h"

namespace net {

void Channel::send(const Message& m) {
    if (state_ != State::Open) return;
    scratch_.clear();
    EncodeTo(m, scratch_);
    Queue(Opcode::Binary, scratch_);
}

void Channel::send(const Encoded& bytes) { Queue(Opcode::Binary, *bytes); }

void Channel::pong(std::span<const std::uint8_t> payload) { Queue(Opcode::Pong, payload); }

void Channel::Queue(Opcode op, std::span<const std::uint8_t> payload) {
    if (state_ != State::Open) return;
    if (out_.size() + payload.size() > kMaxQueuedBytes) {
        // A machine this far behind is not reading: let it go.
        kill();
        return;
    }
    PutFrame(out_, op, payload);
    ++queued_;
    Kick();
}

void Channel::close() {
    if (state_ != State::Open) return;
    // Normal closure.
    const std::uint8_t code[2] = {0x03, 0xE8};
    PutFrame(out_, Opcode::Close, code);
    state_ = State::Closing;
    Kick();
}

void Channel::kill() {
    if (state_ != State::Done) state_ = busy_ ? State::Broken : State::Done;
    beast::error_code ec;
    socket_.close(ec);
}

// The write waits for the end of the turn, so that all that is queued in it
// goes together.
void Channel::Kick() {
    if (busy_ || posted_) return;
    posted_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        self->posted_ = false;
        self->Write();
    });
}

void Channel::Write() {
    if (busy_ || out_.empty() || (state_ != State::Open && state_ != State::Closing)) return;
    busy_ = true;
    last_ = state_ == State::Closing;
    writing_.swap(out_);
    out_.clear();
    // At once, as far as the socket takes it (all, unless the machine is
    // behind in reading): no completion to wait for.
    beast::error_code ec = asio::error::would_block;
    std::size_t n = 0;
    if (at_once_) n = socket_.write_some(asio::buffer(writing_), ec);
    if (ec != asio::error::would_block && (ec || n == writing_.size())) return Wrote(ec);
    const std::size_t sent = ec ? 0 : n;
    asio::async_write(socket_, asio::buffer(writing_.data() + sent, writing_.size() - sent),
                      [self = shared_from_this()](const beast::error_code& e, std::size_t) { self->Wrote(e); });
}

void Channel::Wrote(const beast::error_code& ec) {
    busy_ = false;
    writing_.clear();
    if (ec || state_ == State::Broken) {
        state_ = State::Done;
        return;
    }
    if (last_) {
        state_ = State::Done;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        closer_.expires_after(kRequestTime);
        closer_.async_wait([weak = weak_from_this()](const beast::error_code& e) {
            if (e) return;
            if (auto self = weak.lock()) {
                beast::error_code closed;
                self->socket_.close(closed);
            }
        });
        return;
    }
    Write();
}

}  // namespace net
