// The room server's WebSocket frames: what a machine sends, however the
// reads cut it, comes out as its messages; anything else is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Next = net::FrameReader::Next;

// Every reader in Read gets this limit, and the tests sit on both sides of it: a message of 1024
// bytes passes, one of 1025 is TooBig.
constexpr std::size_t kMax = 1024;

// A frame as a client sends it: masked.
Bytes ClientFrame(std::uint8_t op, bool fin, const Bytes& payload, std::uint8_t bits = 0) {
    // The top bit marks the last frame of a message and the low four bits hold the opcode, so a
    // whole binary frame starts with 0x80 | 2 = 0x82. `bits` lets a test set a reserved bit
    // between them.
    Bytes out{static_cast<std::uint8_t>((fin ? 0x80 : 0) | bits | op)};
    const std::size_t n = payload.size();
    // Lengths up to 125 fit in the second byte itself. 126 there announces two more bytes, high
    // one first: 1024 becomes 0xFE, 0x04, 0x00. The 64-bit form is not built, so payloads must
    // stay below 65536.
    if (n < 126) {
        out.push_back(static_cast<std::uint8_t>(0x80 | n));
    } else {
        out.push_back(0x80 | 126);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    const std::uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
    out.insert(out.end(), key, key + 4);
    // The four key bytes repeat along the payload. None of them is zero, so a reader that forgot
    // to unmask would get every byte wrong.
    for (std::size_t i = 0; i < n; ++i) out.push_back(payload[i] ^ key[i & 3]);
    return out;
}

// Gives 1, 8, 15 and so on, wrapping at 256. As 7 is odd, any 256 bytes in a row all differ, so a
// byte lost or moved shows in the comparison.
Bytes Fill(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

struct Got {
    Next what;
    Bytes payload;
};

// Feeds `in` in pieces of `piece` bytes; everything next() gives until it
// wants more at the end, or fails.
std::vector<Got> Read(const Bytes& in, std::size_t piece) {
    net::FrameReader r(kMax);
    std::vector<Got> got;
    std::size_t pos = 0;
    for (;;) {
        // One piece can complete several frames, so next() is asked again until it says More, and
        // only then are further bytes fed.
        const Next n = r.next();
        if (n == Next::More) {
            if (pos == in.size()) return got;
            const std::size_t k = std::min(piece, in.size() - pos);
            // space() must come first, as it gives the room to write into; commit() then tells the
            // reader how many of those bytes are real.
            const auto space = r.space(k);
            std::copy(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + k),
                      space.begin());
            r.commit(k);
            pos += k;
            continue;
        }
        // The payload is copied out because the reader is local and gone once this returns.
        got.push_back({n, Bytes(r.payload().begin(), r.payload().end())});
        // A refusal ends the reading with input possibly left over, so it is always the last
        // entry.
        if (n == Next::Bad || n == Next::TooBig) return got;
    }
}

// The input is 1485 bytes, so pieces of 2048 hand it over at once, while pieces of one byte cut
// inside every header, length and key.
TEST(Frames, MessagesComeOutWholeHoweverTheReadsCutThem) {
    const Bytes a = {6, 1, 2, 3};
    const Bytes big = Fill(kMax);  // the longest, in the 16-bit length form
    const Bytes part1 = Fill(100), part2 = Fill(300);
    Bytes joined = part1;
    joined.insert(joined.end(), part2.begin(), part2.end());
    Bytes in;
    for (const Bytes& f : {ClientFrame(2, true, a), ClientFrame(10, true, {9}),  // a pong: nothing to do
                           ClientFrame(2, true, big), ClientFrame(2, false, part1),
                           ClientFrame(9, true, {'h', 'i'}),  // a ping between the parts
                           ClientFrame(0, true, part2), ClientFrame(2, true, {}), ClientFrame(8, true, {0x03, 0xE8})})
        in.insert(in.end(), f.begin(), f.end());
    // Eight frames give six results: the pong gives none and the two parts give one. The ping
    // comes before the joined message, since that is complete only with its second part.
    const std::vector<Got> want = {{Next::Message, a},       {Next::Message, big}, {Next::Ping, {'h', 'i'}},
                                   {Next::Message, joined}, {Next::Message, {}},  {Next::Close, {0x03, 0xE8}}};
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{13}, std::size_t{2048}}) {
        const std::vector<Got> got = Read(in, piece);
        ASSERT_EQ(got.size(), want.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].what, want[i].what) << "pieces of " << piece << ", #" << i;
            EXPECT_EQ(got[i].payload, want[i].payload) << "pieces of " << piece << ", #" << i;
        }
    }
}

TEST(Frames, AnythingElseIsRefused) {
    Bytes unmasked = ClientFrame(2, true, {1, 2});
    // Clears the mask bit, then drops the four key bytes behind the two header bytes, so the frame
    // is well formed except for being unmasked.
    unmasked[1] &= 0x7F;
    unmasked.erase(unmasked.begin() + 2, unmasked.begin() + 6);
    // The 64-bit length reads 0x0401, one above kMax. With no key or payload behind it, a reader
    // that waited for them would run out of input and give no result at all.
    Bytes too_long_header = {0x82, 0x80 | 127, 0, 0, 0, 0, 0, 0, 0x04, 0x01};  // 1025 bytes, not sent yet
    const Bytes part = ClientFrame(2, false, Fill(600));
    Bytes parts_too_long = part;
    // 600 + 425 = 1025: each part fits alone, so only a limit on the sum can refuse them.
    const Bytes rest = ClientFrame(0, true, Fill(kMax - 600 + 1));
    parts_too_long.insert(parts_too_long.end(), rest.begin(), rest.end());
    Bytes inside = part;
    // Opcode 2 starts a new message while the first still waits for its continuation, which would
    // carry opcode 0.
    const Bytes again = ClientFrame(2, true, {1});
    inside.insert(inside.end(), again.begin(), again.end());
    const struct {
        const char* what;
        Bytes in;
        Next want;
    } cases[] = {
        {"text", ClientFrame(1, true, {'a'}), Next::Bad},
        {"no mask", unmasked, Next::Bad},
        {"a reserved bit (an extension)", ClientFrame(2, true, {1}, 0x40), Next::Bad},
        {"an unknown opcode", ClientFrame(3, true, {1}), Next::Bad},
        {"a control frame in parts", ClientFrame(9, false, {1}), Next::Bad},
        {"a control frame too long", ClientFrame(9, true, Fill(126)), Next::Bad},
        {"a continuation of nothing", ClientFrame(0, true, {1}), Next::Bad},
        {"a message inside a message", inside, Next::Bad},
        {"one frame too long, refused unread", too_long_header, Next::TooBig},
        {"parts too long together", parts_too_long, Next::TooBig},
    };
    for (const auto& c : cases) {
        const std::vector<Got> got = Read(c.in, 7);
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(got.back().what, c.want) << c.what;
        // Whatever came out before the refusal may only be whole messages.
        for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].what, Next::Message) << c.what;
    }
}

// The sizes stand on both sides of each change of form: 125 and 126, 65535 and 65536. A second
// byte without 0x80 is what shows the frame as unmasked.
TEST(Frames, TheServersFramesAreUnmaskedInTheShortestLengthForm) {
    const struct {
        std::size_t n;
        Bytes header;
    } cases[] = {
        {0, {0x82, 0}},
        {125, {0x82, 125}},
        {126, {0x82, 126, 0, 126}},
        {65535, {0x82, 126, 0xFF, 0xFF}},
        {65536, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes out = {0xAA};  // appended after what is there
        const Bytes payload = Fill(c.n);
        net::PutFrame(out, net::Opcode::Binary, payload);
        // Checked first and fatally, because the slices below would reach outside a shorter
        // buffer. For 126 bytes it is 1 + 4 + 126 = 131, which leaves no room for a mask key.
        ASSERT_EQ(out.size(), 1 + c.header.size() + c.n) << c.n;
        EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 1 + static_cast<std::ptrdiff_t>(c.header.size())), c.header)
            << c.n;
        EXPECT_EQ(Bytes(out.end() - static_cast<std::ptrdiff_t>(c.n), out.end()), payload) << c.n;
    }
}

}  // namespace
