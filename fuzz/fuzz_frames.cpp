// The room server's WebSocket frame reader, fed anything in pieces of any
// length: it never reads past what came, never gives a message longer than
// the most, and once it refuses it gives nothing more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kMax = 1024;
    net::FrameReader reader(kMax);
    std::size_t pos = 0;
    bool refused = false;
    while (pos < size) {
        // A piece: its length, then its bytes.
        const std::size_t len = std::min<std::size_t>(data[pos] + 1u, size - pos - 1);
        ++pos;
        const auto space = reader.space(len);
        if (len > 0) std::memcpy(space.data(), data + pos, len);
        reader.commit(len);
        pos += len;
        for (;;) {
            const auto next = reader.next();
            if (refused && next != net::FrameReader::Next::Bad) __builtin_trap();
            if (next == net::FrameReader::Next::More) break;
            if (next == net::FrameReader::Next::Bad || next == net::FrameReader::Next::TooBig) {
                refused = true;
                break;
            }
            if (next == net::FrameReader::Next::Message && reader.payload().size() > kMax) __builtin_trap();
            if (next != net::FrameReader::Next::Message && reader.payload().size() > 125) __builtin_trap();
        }
    }
    return 0;
}
