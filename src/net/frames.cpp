/*
 * Takes WebSocket frames out of a byte buffer and builds outgoing ones. Bytes enter through
 * space() and commit(); next() is then called until it returns More, since one read may hold
 * several frames. Unmasking happens inside the buffer, so a payload is a view into it, or into
 * parts_ for a message split over frames. A framing error or an oversized message sets failed_,
 * which is never cleared.
 */
#include "frames.h"

#include <algorithm>
#include <cstring>

namespace net {

namespace {

constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kReserved = 0x70;
constexpr std::uint8_t kMask = 0x80;
constexpr std::uint8_t kContinuation = 0x0;
constexpr std::size_t kMaxControl = 125;

}  // namespace

std::span<std::uint8_t> FrameReader::space(std::size_t n) {
    // What was taken goes: the buffer stays about a frame and a read long.
    if (begin_ > 0) {
        std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // The buffer never shrinks, so end_, not in_.size(), tells how many of its bytes are real.
    if (in_.size() < end_ + n) in_.resize(end_ + n);
    return {in_.data() + end_, n};
}

FrameReader::Next FrameReader::next() {
    payload_ = {};
    if (parts_done_) {
        parts_.clear();
        parts_done_ = false;
    }
    while (!failed_) {
        const std::size_t have = end_ - begin_;
        const std::uint8_t* p = in_.data() + begin_;
        // On More begin_ stays put, so the header is parsed afresh once more bytes have come.
        if (have < 2) return Next::More;
        const std::uint8_t op = p[0] & 0x0F;
        const bool fin = (p[0] & kFin) != 0;
        const bool control = (op & 0x8) != 0;
        if ((p[0] & kReserved) != 0 || (p[1] & kMask) == 0 ||
            (op != kContinuation && op != static_cast<std::uint8_t>(Opcode::Binary) &&
             op != static_cast<std::uint8_t>(Opcode::Close) && op != static_cast<std::uint8_t>(Opcode::Ping) &&
             op != static_cast<std::uint8_t>(Opcode::Pong))) {
            failed_ = true;
            return Next::Bad;
        }
        std::size_t header = 2;
        std::uint64_t length = p[1] & 0x7F;
        if (length == 126) {
            header = 4;
            if (have < header) return Next::More;
            length = (std::uint64_t{p[2]} << 8) | p[3];
        } else if (length == 127) {
            header = 10;
            if (have < header) return Next::More;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | p[i];
        }
        if (control && (!fin || length > kMaxControl)) {
            failed_ = true;
            return Next::Bad;
        }
        // A new message inside one, or a continuation of none.
        if (!control && (op == kContinuation) != in_message_) {
            failed_ = true;
            return Next::Bad;
        }
        // Subtracting avoids a sum that a 64-bit length could overflow, and min() keeps the
        // difference from wrapping. With max_ 100 and 70 bytes in parts_, a frame of 30 passes and
        // one of 31 is TooBig.
        if (!control && length > max_ - std::min(max_, parts_.size())) {
            failed_ = true;
            return Next::TooBig;
        }
        header += 4;  // the mask
        if (have < header + length) return Next::More;
        std::uint8_t* data = in_.data() + begin_ + header;
        const std::uint8_t* key = data - 4;
        // A second XOR would mask the bytes again: this waits until the frame is whole, and begin_
        // then moves past it in the same call.
        for (std::size_t i = 0; i < length; ++i) data[i] ^= key[i & 3];
        const std::span<const std::uint8_t> body(data, static_cast<std::size_t>(length));
        begin_ += header + static_cast<std::size_t>(length);
        // Control frames may come between the parts of a message, so parts_ and in_message_ stay
        // untouched here.
        if (control) {
            if (op == static_cast<std::uint8_t>(Opcode::Pong)) continue;
            payload_ = body;
            return op == static_cast<std::uint8_t>(Opcode::Ping) ? Next::Ping : Next::Close;
        }
        if (fin && !in_message_) {
            payload_ = body;
            return Next::Message;
        }
        parts_.insert(parts_.end(), body.begin(), body.end());
        in_message_ = !fin;
        if (fin) {
            // Kept until the next call, which clears it.
            payload_ = parts_;
            parts_done_ = true;
            return Next::Message;
        }
    }
    // Calls after a failure end here: TooBig is reported once, then Bad.
    return Next::Bad;
}

void PutFrame(std::vector<std::uint8_t>& out, Opcode op, std::span<const std::uint8_t> payload) {
    out.push_back(static_cast<std::uint8_t>(kFin | static_cast<std::uint8_t>(op)));
    const std::size_t n = payload.size();
    // The shortest length form is used: 125 fits in one byte, 300 goes as 126, 0x01, 0x2C, and
    // 65536 as 127 and eight bytes.
    if (n < 126) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(127);
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i)));
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace net
