// The network's message reader and the host's merge, fed anything: each
// piece of the input is a message from one of three machines. What reads
// must write back to the same bytes, and the stream the host makes from it
// must be one every machine can play: known events, times that never go
// back, a final time that never goes back. The keys the merge forwards
// ahead of the stream read back as sent, and what a machine foresees from
// forwarded keys, its own and the final times is in order, and no end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lockstep.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    net::Sequencer seq(1);
    seq.forward(true);
    const int machines[3] = {net::Sequencer::kHost, seq.add(2), seq.add(0)};
    net::Foresight foresight;
    foresight.seat(2);
    backend::Millis last_at = 0;
    backend::Millis last_final = 0;
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        // A piece: who sends it, how long it is, then its bytes.
        const int who = machines[data[pos] % 3];
        if (data[pos] == 0xFF) seq.start();
        const std::size_t len = data[pos + 1];
        pos += 2;
        const std::span<const std::uint8_t> bytes(data + pos, std::min(len, size - pos));
        pos += bytes.size();
        net::Message m;
        if (!net::Decode(bytes, m)) continue;
        if (m.version == net::kVersion) {
            const std::vector<std::uint8_t> again = net::Encode(m);
            if (again.size() != bytes.size() || !std::equal(again.begin(), again.end(), bytes.begin())) __builtin_trap();
        }
        switch (m.type) {
            case net::Type::Input:
                seq.input(who, m.at, m.ev);
                if (who == machines[1]) foresight.own(m.at, m.ev);
                break;
            case net::Type::Hint:
                for (const net::Hinted& h : m.hints) foresight.hint(h);
                break;
            case net::Type::Final: foresight.finalise(m.at); break;
            case net::Type::Horizon: seq.horizon(who, m.at); break;
            case net::Type::Live: seq.live(who, m.at); break;
            case net::Type::Hash: seq.digest(who, m.index, m.at, m.digest); break;
            case net::Type::Desync: seq.leave(who); break;
            default: break;
        }
        for (const net::Stamped& s : seq.take_new()) {
            if (s.at < last_at || s.at > seq.final() || !net::ValidEvent(s.ev)) __builtin_trap();
            if (s.ev.type == backend::EventType::Pad && (s.ev.player < 1 || s.ev.player > 3)) __builtin_trap();
            last_at = s.at;
        }
        if (seq.final() < last_final) __builtin_trap();
        last_final = seq.final();
        for (const auto& f : seq.take_forwarded()) {
            net::Message hint;
            hint.type = net::Type::Hint;
            hint.hints = {f.hint};
            net::Message back;
            if (!net::Decode(net::Encode(hint), back) || back.hints.size() != 1 || back.hints[0].seat != f.hint.seat ||
                back.hints[0].key.at != f.hint.key.at)
                __builtin_trap();
        }
        backend::Millis ahead_at = 0;
        for (const net::Stamped& s : foresight.ahead()) {
            if (s.at < ahead_at || !net::ValidEvent(s.ev) || s.ev.type == backend::EventType::Quit) __builtin_trap();
            ahead_at = s.at;
        }
    }
    return 0;
}
