// A machine's WebSocket on the room server, past its upgrade: the frames
// (frames.h) on the bare TCP socket. Everything queued for the machine in a
// turn of the network loop goes out in one write, and its reader takes all
// that has come in one read; no timer is set for each message (the
// server's tick lets a silent machine go). Internal to the transport.
//
// Past the upgrade the socket is the channel's own, not Asio's: one epoll
// of the server's (the Poller) watches every machine, and a turn of the
// network loop takes all that are ready from it at once. Through Asio each
// read awaited costs a system call more (a read tried at once that finds
// nothing, or the wait set again), for every message.
//
// The writes of a turn wait in the server's Outbox: one handler at the end
// of the turn writes every machine that has something, after the server's
// own work of that turn (its rooms' news) is queued too.
#pragma once

#include "peer.h"  // first: Asio before the rest

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "frames.h"
#include "wire.h"

namespace net {

// Bytes queued for a machine that does not read, at most: a late joiner's
// whole history is far less.
constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;

class Channel;

// The machines with frames queued in this turn of the network loop.
class Outbox {
public:
    explicit Outbox(asio::io_context& io) : io_(io) {}
    // Run at the end of every turn that queued something, before the
    // writes: what it queues goes in them.
    void first(std::function<void()> work) { first_ = std::move(work); }
    // The end of this turn is awaited (for `first` alone, or a channel).
    void soon();
    asio::io_context& io() { return io_; }

private:
    friend class Channel;
    void add(std::shared_ptr<Channel> channel);
    void Run();

    asio::io_context& io_;
    std::function<void()> first_;
    std::vector<std::shared_ptr<Channel>> kicked_;
    std::vector<std::shared_ptr<Channel>> writing_;  // kept for its capacity
    bool posted_ = false;
};

// The machines' sockets, edge-triggered: a channel hears when bytes came
// (or the connection ended) and when it may write again after a full
// socket, once each time.
class Poller {
public:
    explicit Poller(asio::io_context& io);
    ~Poller();
    bool add(int fd, Channel* channel);
    void remove(int fd);

private:
    void Arm();
    void Poll();

    asio::posix::stream_descriptor epoll_;
    bool ok_ = false;
};

class Channel : public std::enable_shared_from_this<Channel> {
public:
    // Takes the socket from Asio. Not watched until watch().
    Channel(tcp::socket socket, Outbox& outbox);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // `readable` is called whenever bytes may have come or the connection
    // ended (never from inside the channel's own calls); false: the
    // socket is lost already.
    bool watch(Poller& poller, std::function<void()> readable);
    // No more calls of `readable`, and the poller lets the socket go.
    void unwatch();
    // What has come, at most into.size() bytes: at once, never waiting
    // (would_block when nothing has). A read short of into.size() took all.
    std::size_t read(std::span<std::uint8_t> into, beast::error_code& ec);

    void send(const Message& m);
    // A message encoded once for many machines.
    void send(std::span<const std::uint8_t> bytes) { Queue(Opcode::Binary, bytes); }
    // The answer to the machine's ping.
    void pong(std::span<const std::uint8_t> payload);
    // After what is queued, a close frame; the machine has a while to answer.
    void close();
    // At once: nothing more goes out, and the reader hears the end.
    void kill();
    // Messages go out (no close, no kill yet).
    bool open() const { return state_ == State::Open; }
    bool done() const { return state_ == State::Done; }
    // The socket is still there (the closer has not closed it).
    bool is_open() const { return fd_ >= 0; }
    // Messages queued so far.
    std::uint64_t queued() const { return queued_; }

private:
    friend class Outbox;
    friend class Poller;
    void Queue(Opcode op, std::span<const std::uint8_t> payload);
    void Kick();
    void Write();
    void Send();
    void Wrote(bool failed);
    void Readable() {
        if (readable_) readable_();
    }
    void Writable() {
        if (busy_) Send();
    }
    // The reader hears of it in a turn of its own.
    void TellReader();
    void CloseSocket();

    enum class State : std::uint8_t {
        Open,     // messages go out
        Closing,  // what is queued goes out, then the close frame
        Done,     // closed, killed or a write failed: nothing more goes out
    };

    int fd_ = -1;
    Outbox& outbox_;
    Poller* poller_ = nullptr;
    std::function<void()> readable_;
    asio::steady_timer closer_;  // a machine that does not answer the close
    std::vector<std::uint8_t> out_;      // frames queued
    std::vector<std::uint8_t> writing_;  // frames being written
    std::size_t sent_ = 0;               // of writing_
    std::vector<std::uint8_t> scratch_;  // a message being encoded
    State state_ = State::Open;
    bool busy_ = false;    // a write is under way
    bool posted_ = false;  // in the outbox: a write waits for the end of this turn
    bool last_ = false;    // the write under way ends with the close frame
    std::uint64_t queued_ = 0;
};

}  // namespace net
