#include "net_link.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "lobby.h"

// The calls into net.js.
EM_ASYNC_JS(int, blixo_net_open, (const char* code), { return (await BlixoNet.open(UTF8ToString(code))) ? 1 : 0; });
EM_JS(void, blixo_net_send, (const std::uint8_t* bytes, int length), { BlixoNet.send(bytes, length); });
EM_JS(int, blixo_net_next, (std::uint8_t* out, int max), { return BlixoNet.next(out, max); });
EM_JS(double, blixo_net_arrived, (), { return BlixoNet.arrived(); });
EM_ASYNC_JS(void, blixo_net_wait, (int ms), { await BlixoNet.wait(ms); });
EM_JS(void, blixo_net_close, (), { BlixoNet.close(); });
// The page sends it by itself when it is hidden: the program has no thread then.
EM_JS(void, blixo_net_set_away, (const std::uint8_t* bytes, int length), { BlixoNet.setAway(bytes, length); });
EM_JS(void, blixo_net_say, (const char* text, int over), { BlixoPage.say(UTF8ToString(text), over !== 0); });

namespace web {

namespace {

using SteadyClock = std::chrono::steady_clock;

// As a native joiner: the host has this long to answer the Hello, and a host
// that says nothing for kSilence (it pings every second) is given up, as is a
// run whose stream stands still twice as long.
constexpr auto kAnswer = std::chrono::seconds(5);
constexpr auto kSilence = std::chrono::seconds(10);
constexpr auto kPingEvery = std::chrono::seconds(1);  // for the round trip the page shows

constexpr int kNone = -1;
constexpr int kClosed = -2;
constexpr int kBroken = -3;

}  // namespace

void PageLink::Say(const std::string& text, bool over) { blixo_net_say(text.c_str(), over ? 1 : 0); }

PageLink::Next PageLink::Read(net::Message& m) {
    static std::array<std::uint8_t, net::kMaxMessage> buffer;
    const int n = blixo_net_next(buffer.data(), static_cast<int>(buffer.size()));
    if (n == kNone) return Next::None;
    if (n == kClosed) return Next::Closed;
    if (n == kBroken || n < 0 || n > static_cast<int>(buffer.size())) return Next::Bad;
    heard_ = SteadyClock::now();
    arrived_ = blixo_net_arrived();
    return net::Decode(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), m) ? Next::Message
                                                                                                    : Next::Bad;
}

void PageLink::Send(const net::Message& m) {
    if (closed_) return;
    const std::vector<std::uint8_t> bytes = net::Encode(m);
    blixo_net_send(bytes.data(), static_cast<int>(bytes.size()));
}

void PageLink::Lose(const std::string& why) {
    if (!from_host_.ended()) {
        lost_ = why;
        inbox().finish(net::End::Lost, why);
    }
    blixo_net_close();
    closed_ = true;
}

bool PageLink::Join(const net::Message& given, bool server, net::Joined& joined, std::string& error) {
    server_ = server;
    net::Message hello = given;
    // A maker draws its room's code (a balancer routes by it, as by every
    // joiner's); one of 2^60 that is taken is drawn again.
    constexpr int kDraws = 4;
    for (int draw = 1;; ++draw) {
        if (hello.type == net::Type::Make) hello.code = net::RandomCode(net::kRoomCodeLetters);
        bool taken = false;
        if (Dial(hello, joined, error, taken)) return true;
        if (!taken || draw == kDraws) return false;
    }
}

bool PageLink::Dial(const net::Message& hello, net::Joined& joined, std::string& error, bool& taken) {
    closed_ = false;
    const std::string whom = Whom();
    const bool make = hello.type == net::Type::Make;
    // In capitals, as native machines name it, for the balancer.
    if (blixo_net_open(net::CodeOf(hello.code).c_str()) == 0) {
        error = "cannot connect to " + whom + " that served this page";
        return false;
    }
    Send(hello);
    const bool watch = hello.role == net::Role::Watch;
    // A room made comes with its code before the Welcome.
    bool room_told = !make;
    const auto until = SteadyClock::now() + kAnswer;
    for (;;) {
        net::Message m;
        switch (Read(m)) {
            case Next::Message:
                if (!room_told && m.type == net::Type::Room) {
                    joined.code = m.code;
                    room_told = true;
                    continue;
                }
                if (!room_told && m.type != net::Type::Refuse) {
                    error = "this is no room server";
                    break;
                }
                taken = !room_told && m.refusal == net::Refusal::CodeTaken;
                error = net::Welcomed(m, watch, joined);
                if (error.empty()) {
                    if (!make) joined.code = hello.code;
                    net::Message away;
                    away.type = net::Type::Away;
                    const std::vector<std::uint8_t> bytes = net::Encode(away);
                    blixo_net_set_away(bytes.data(), static_cast<int>(bytes.size()));
                    return true;
                }
                break;
            case Next::None: {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
                if (left.count() > 0) {
                    blixo_net_wait(static_cast<int>(left.count()));
                    continue;
                }
                error = "no answer from " + whom;
                break;
            }
            case Next::Closed: error = whom + " closed the connection"; break;
            case Next::Bad: error = whom + " sent something that is not this game's"; break;
        }
        blixo_net_close();
        closed_ = true;
        return false;
    }
}

void PageLink::send_input(backend::Millis at, const backend::Event& ev) {
    net::Message m;
    m.type = net::Type::Input;
    m.at = at;
    m.ev = ev;
    Send(m);
}

void PageLink::send_horizon(backend::Millis upto) {
    net::Message m;
    m.type = net::Type::Horizon;
    m.at = upto;
    Send(m);
}

void PageLink::send_live(backend::Millis upto) {
    net::Message m;
    m.type = net::Type::Live;
    m.at = upto;
    Send(m);
}

void PageLink::send_digest(std::uint32_t index, backend::Millis at, std::uint64_t digest) {
    net::Message m;
    m.type = net::Type::Hash;
    m.index = index;
    m.at = at;
    m.digest = digest;
    Send(m);
}

void PageLink::close() {
    // The browser sends what was queued before it closes.
    blixo_net_close();
    closed_ = true;
}

void PageLink::receive() {
    while (!closed_) {
        net::Message m;
        switch (Read(m)) {
            case Next::Message: {
                // A room that stood still is ended so; its words are the page's last.
                if (m.type == net::Type::Refuse) {
                    refused_ = true;
                    return Lose(net::RefusalText(m.refusal));
                }
                // Timed from when it came, not from when the program got to
                // it (after a long sleep of the title, say).
                if (m.type == net::Type::Pong && ping_at_ != 0 && m.at == ping_at_) {
                    round_trip_ = std::max(0L, std::lround(arrived_ - pinged_ms_));
                    ping_at_ = 0;
                }
                std::optional<net::Message> reply;
                if (!from_host_.Take(m, inbox(), reply)) return Lose(Whom() + " broke the rules of the game's messages");
                if (reply) Send(*reply);
                continue;
            }
            case Next::None: {
                const auto now = SteadyClock::now();
                if (now - pinged_ > kPingEvery) {
                    pinged_ = now;
                    const net::Message ping = from_host_.Ping();
                    ping_at_ = ping.at;
                    pinged_ms_ = emscripten_get_now();
                    Send(ping);
                }
                const auto progress = from_host_.progress();
                if (now - heard_ > kSilence) return Lose(Whom() + " stopped answering");
                if (progress && now - *progress > 2 * kSilence) return Lose("the run has stood still for too long");
                return;
            }
            case Next::Closed: return Lose("lost the connection to " + Whom());
            case Next::Bad: return Lose(Whom() + " sent something that is not this game's");
        }
    }
}

void PageLink::wait(std::chrono::milliseconds most) {
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(most.count(), 0));
    if (closed_)
        emscripten_sleep(static_cast<unsigned>(ms));
    else
        blixo_net_wait(ms);
    receive();
}

}  // namespace web
