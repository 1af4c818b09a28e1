// WebSocket frames (RFC 6455) as a room server reads and writes them once
// the upgrade is done: plain code, no sockets. A server holding many rooms
// reads what has come in one go and takes every frame out of it, and
// writes all it has for a machine at once, instead of a system call and a
// timer for each message. Binary messages only, no extensions; frames from
// a machine must be masked, the server's are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace net {

class FrameReader {
public:
    enum class Next : std::uint8_t {
        More,     // nothing whole yet: read more
        Message,  // a whole binary message: payload()
        Ping,     // answer with a pong of payload()
        Close,    // the machine closes; payload() is its code and reason
        Bad,      // not this game's WebSocket: text, bad framing, no mask
        TooBig,   // a message longer than the most, refused before it is read
    };

    explicit FrameReader(std::size_t max_message) : max_(max_message) {}
    // Room for `n` more bytes to read into; then commit() the bytes read.
    std::span<std::uint8_t> space(std::size_t n);
    void commit(std::size_t n) { end_ += n; }
    // The next message or control frame in what has come. After Bad or
    // TooBig nothing more is read.
    Next next();
    // The message, ping or close of the last next(): valid until the next
    // call of next() or space().
    std::span<const std::uint8_t> payload() const { return payload_; }

private:
    std::size_t max_;
    std::vector<std::uint8_t> in_;
    std::size_t begin_ = 0;  // first byte not taken
    std::size_t end_ = 0;    // past the last byte read
    std::vector<std::uint8_t> parts_;  // a message in several frames, so far
    bool in_message_ = false;
    bool parts_done_ = false;  // parts_ was the last message
    bool failed_ = false;
    std::span<const std::uint8_t> payload_;
};

enum class Opcode : std::uint8_t { Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// One whole unmasked frame, appended to `out`.
void PutFrame(std::vector<std::uint8_t>& out, Opcode op, std::span<const std::uint8_t> payload);

}  // namespace net
