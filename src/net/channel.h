// A machine's WebSocket on the room server, past its upgrade: the frames
// (frames.h) on the bare TCP socket. Everything queued for the machine in a
// turn of the network loop goes out in one write, and its reader takes all
// that has come in one read; no timer is set for each message (the
// server's tick lets a silent machine go). Internal to the transport.
#pragma once

#include "peer.h"  // first: Asio before the rest

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "frames.h"
#include "wire.h"

namespace net {

// Bytes queued for a machine that does not read, at most: a late joiner's
// whole history is far less.
constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;

class Channel : public std::enable_shared_from_this<Channel> {
public:
    explicit Channel(tcp::socket socket) : socket_(std::move(socket)), closer_(socket_.get_executor()) {
        beast::error_code ec;
        socket_.non_blocking(true, ec);  // a write at once never waits (see Write)
        at_once_ = !ec;
    }
    tcp::socket& socket() { return socket_; }

    void send(const Message& m);
    void send(const Encoded& bytes);
    // The answer to the machine's ping.
    void pong(std::span<const std::uint8_t> payload);
    // After what is queued, a close frame; the machine has a while to answer.
    void close();
    // At once: nothing more goes out.
    void kill();
    // Messages go out (no close, no kill yet).
    bool open() const { return state_ == State::Open; }
    bool done() const { return state_ == State::Done; }
    // Messages queued so far.
    std::uint64_t queued() const { return queued_; }

private:
    void Queue(Opcode op, std::span<const std::uint8_t> payload);
    void Kick();
    void Write();
    void Wrote(const beast::error_code& ec);

    enum class State : std::uint8_t {
        Open,     // messages go out
        Closing,  // what is queued goes out, then the close frame
        Broken,   // killed, or a write failed: nothing more goes out
        Done,     // closed or broken, and no write under way
    };

    tcp::socket socket_;
    asio::steady_timer closer_;  // a machine that does not answer the close
    std::vector<std::uint8_t> out_;      // frames queued
    std::vector<std::uint8_t> writing_;  // frames being written
    std::vector<std::uint8_t> scratch_;  // a message being encoded
    State state_ = State::Open;
    bool busy_ = false;    // a write is under way
    bool posted_ = false;  // a write waits for the end of this turn
    bool last_ = false;    // the write under way ends with the close frame
    bool at_once_ = false; // the socket does not block: writes begin at once
    std::uint64_t queued_ = 0;
};

}  // namespace net
