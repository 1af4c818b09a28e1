// Load for one room server (blixo --server) on the loopback: ROOMS rooms of
// three machines each, every machine saying what a playing one says at real
// time: the Make (its code drawn, the run ahead of the stream by the
// default run-ahead with an input delay of 1 ms, as `--join --new` makes
// it) or the Hello, a Pong to each Ping, its horizon on the grid of a game
// ahead of the stream (at once past a key of its own, and exactly where it
// waits for the stream), a key pressed and let go each second or so, and
// the digest of each 500 ms check once the stream is final there (the same
// value on the room's three machines). Program time runs with real time
// from the room's Start, never more than the run-ahead past the stream.
//
// Usage: blixo_room_load PORT ROOMS SECONDS THREADS SERVER_PID [REAL_ROOMS CODES_FILE]
// (RUN_AHEAD=MS in the environment: the rooms' run-ahead; 0, lockstep.)
// The first REAL_ROOMS rooms have one machine of this program and two
// seats for real blixo processes (their codes go to CODES_FILE, one a
// line, once made); this machine paces their run at real time.
// Once every room has started it measures for SECONDS and prints its
// figures as NAME=VALUE lines: the stall (real time since a room's start
// less the stream's final time, as its machines see it), bytes each way,
// and the server's processor time and memory (from /proc/SERVER_PID).
#include "peer.h"  // first: Asio before the rest

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lobby.h"
#include "lockstep.h"
#include "wire.h"

namespace {

using namespace net;
using std::chrono::milliseconds;

struct Room {
    std::string code;
    std::atomic<bool> made{false};
    std::atomic<bool> gone{false};
};

struct Totals {
    std::atomic<std::uint64_t> bytes_in{0};   // server to machines: payload and frame headers
    std::atomic<std::uint64_t> bytes_out{0};  // machines to server
    std::atomic<std::uint64_t> messages_in{0};
    std::atomic<std::uint64_t> messages_out{0};
    std::array<std::atomic<std::uint64_t>, 32> by_type{};  // server to machines, while measuring
    std::atomic<int> started{0};   // machines whose room's run started
    std::atomic<int> refused{0};
    std::atomic<int> lost{0};
    std::atomic<bool> measuring{false};
    std::atomic<bool> over{false};
    std::mutex lags_mutex;
    std::vector<std::int64_t> lag_max;  // a room's worst stall while measuring, ms
    std::vector<std::int64_t> samples;  // every machine's stall, each 100 ms while measuring
};

Totals totals;
std::uint16_t port = 0;
backend::Millis ahead = kDefaultRunAhead;  // the rooms' run-ahead (0: lockstep)

std::size_t Frame(std::size_t payload, bool masked) {
    return payload + (payload < 126 ? 2 : 4) + (masked ? 4 : 0);
}

asio::awaitable<void> Sleep(milliseconds ms) {
    asio::steady_timer t(co_await asio::this_coro::executor, ms);
    beast::error_code ec;
    co_await t.async_wait(Ec(ec));
}

std::int64_t Ms(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration_cast<milliseconds>(b - a).count();
}

struct Player {
    std::shared_ptr<Room> room;
    int room_index = 0;
    int seat = 0;  // 0: the maker
    bool pacer = false;  // a real room's one machine of ours: waits for two more
    std::shared_ptr<Peer> peer;
    bool started = false;
    SteadyClock::time_point t0{};
    backend::Millis delay = 0;
    backend::Millis ahead = 0;
    backend::Millis final = 0;
    bool have_final = false;
    std::int64_t worst = 0;
};

void Send(Player& m, const Message& msg) {
    const auto bytes = Encode(msg);
    totals.bytes_out += Frame(bytes.size(), true);
    ++totals.messages_out;
    m.peer->send(msg);
}

// The machine's own side: horizons, keys and digests as the run goes on.
asio::awaitable<void> Play(std::shared_ptr<Player> m) {
    std::optional<backend::Millis> promised;
    backend::Millis own_stamp = 0;  // its last key's
    backend::Millis next_key = 1000 + 250 * m->seat + (m->room_index % 7) * 97;
    bool key_down = false;
    std::uint32_t next_check = 1;
    SteadyClock::time_point sampled = SteadyClock::now();
    while (!totals.over && !m->peer->done()) {
        co_await Sleep(milliseconds(10));
        if (!m->started) continue;
        const auto now = SteadyClock::now();
        const backend::Millis real = static_cast<backend::Millis>(Ms(m->t0, now));
        // Program time runs with real time, never past what the stream lets it.
        const backend::Millis at = m->have_final ? std::min(real, m->final + std::max<backend::Millis>(m->ahead, 1)) : 0;
        if (at >= next_key) {
            Message in;
            in.type = Type::Input;
            in.at = std::max({at + m->delay, promised ? *promised + 1 : 0, own_stamp});
            own_stamp = in.at;
            const auto key = static_cast<std::uint8_t>(0x1E + m->seat);
            in.ev = key_down ? backend::key_up(key) : backend::key_down(key, 0);
            Send(*m, in);
            next_key += key_down ? 900 : 100;
            key_down = !key_down;
        }
        // On the grid of steps, at once past a key of its own, and exactly
        // where the machine waits for the stream, as a playing machine says it.
        const bool waiting = m->have_final && at == m->final + std::max<backend::Millis>(m->ahead, 1);
        const bool exact = waiting || (m->ahead > 0 && promised && *promised < own_stamp);
        if (const auto horizon = HorizonToSend(std::min(at + m->delay - 1, m->final + kMaxAhead), promised, exact,
                                               m->ahead > 0 ? kAheadStep : kHorizonStep)) {
            Message h;
            h.type = Type::Horizon;
            h.at = *horizon;
            Send(*m, h);
            promised = *horizon;
        }
        // A pacer of real machines has no run to digest: the two real ones decide each check.
        while (!m->pacer && m->have_final && m->final >= backend::Millis{next_check} * 500) {
            Message d;
            d.type = Type::Hash;
            d.index = next_check;
            d.at = backend::Millis{next_check} * 500;
            d.digest = 0x9E3779B97F4A7C15ULL * (static_cast<std::uint64_t>(m->room_index) * 100003 + next_check);
            Send(*m, d);
            ++next_check;
        }
        if (totals.measuring && now - sampled >= milliseconds(100)) {
            sampled = now;
            const std::int64_t lag = real - static_cast<std::int64_t>(m->have_final ? m->final : 0);
            m->worst = std::max(m->worst, lag);
            std::lock_guard lock(totals.lags_mutex);
            totals.samples.push_back(lag);
        }
    }
}

asio::awaitable<void> Run(std::shared_ptr<Player> m) {
    auto executor = co_await asio::this_coro::executor;
    beast::error_code ec;
    // Each room from an address of its own on the loopback, as each room's
    // players come from their own homes.
    const auto source = asio::ip::make_address_v4(0x7F000000u | (10u << 16) |
                                                  static_cast<unsigned>(m->room_index / 250 << 8) |
                                                  static_cast<unsigned>(m->room_index % 250 + 1));
    if (m->seat > 0) {
        while (!m->room->made && !m->room->gone) co_await Sleep(milliseconds(5));
        if (m->room->gone) co_return;
    }
    tcp::socket socket(executor);
    socket.open(tcp::v4(), ec);
    socket.bind(tcp::endpoint(source, 0), ec);
    co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), Ec(ec));
    if (ec) {
        ++totals.lost;
        m->room->gone = true;
        co_return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    Socket ws(beast::tcp_stream(std::move(socket)));
    Setup(ws, beast::role_type::client);
    co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), PlayTarget(m->room->code), Ec(ec));
    if (ec) {
        ++totals.lost;
        m->room->gone = true;
        co_return;
    }
    m->peer = std::make_shared<Peer>(std::move(ws));
    Message hello;
    hello.type = m->seat == 0 ? Type::Make : Type::Hello;
    hello.code = m->room->code;
    hello.role = Role::Play;
    if (m->seat == 0) {
        hello.seed = static_cast<std::uint64_t>(m->room_index) + 1;
        hello.peers = 2;
        hello.ahead = ahead;
        hello.delay = ahead > 0 ? 1 : 0;
    }
    Send(*m, hello);
    asio::co_spawn(executor, Play(m), asio::detached);
    beast::flat_buffer buffer;
    Socket& sock = m->peer->ws();
    while (!totals.over) {
        buffer.clear();
        co_await sock.async_read(buffer, Ec(ec));
        if (ec) break;
        totals.bytes_in += Frame(buffer.size(), false);
        ++totals.messages_in;
        Message in;
        const auto data = buffer.cdata();
        if (!Decode(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size()), in))
            break;
        if (totals.measuring) ++totals.by_type[static_cast<std::size_t>(in.type) & 31];
        switch (in.type) {
            case Type::Room: m->room->made = true; break;
            case Type::Refuse:
                ++totals.refused;
                m->room->gone = true;
                break;
            case Type::Ping: {
                Message pong;
                pong.type = Type::Pong;
                pong.at = in.at;
                Send(*m, pong);
                break;
            }
            case Type::Start:
                if (!m->started) {
                    m->started = true;
                    m->t0 = SteadyClock::now();
                    m->delay = in.delay;
                    m->ahead = in.ahead;
                    // The stream is final to its start: a run ahead of it
                    // goes on from there (with an input delay of 1 ms its
                    // first horizon, 0, moves nothing).
                    m->have_final = true;
                    ++totals.started;
                }
                break;
            case Type::Events:
                if (!in.with_final) break;
                [[fallthrough]];
            case Type::Final:
                m->final = in.at;
                m->have_final = true;
                break;
            default: break;
        }
    }
    if (!totals.over) ++totals.lost;
    m->peer->close();
}

// utime + stime (clock ticks), and the resident set (kB).
std::pair<double, long> ServerUse(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double cpu = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15) cpu += std::stod(field);
    }
    std::ifstream status("/proc/" + pid + "/status");
    long rss = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    }
    return {cpu / static_cast<double>(sysconf(_SC_CLK_TCK)), rss};
}

std::int64_t Percentile(std::vector<std::int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s PORT ROOMS SECONDS THREADS SERVER_PID [REAL_ROOMS CODES_FILE]\n", argv[0]);
        return 2;
    }
    port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    const int rooms = std::stoi(argv[2]);
    const int seconds = std::stoi(argv[3]);
    const int threads = std::max(1, std::stoi(argv[4]));
    const std::string server_pid = argv[5];
    const int real_rooms = argc > 6 ? std::stoi(argv[6]) : 0;
    const std::string codes_file = argc > 7 ? argv[7] : "";
    // RUN_AHEAD=0: rooms in lockstep, each horizon on the 10 ms grid.
    if (const char* env = std::getenv("RUN_AHEAD")) ahead = std::min<backend::Millis>(std::strtoull(env, nullptr, 10), kMaxRunAhead);

    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (int t = 0; t < threads; ++t) ios.push_back(std::make_unique<asio::io_context>());
    std::vector<std::shared_ptr<Room>> all;
    std::vector<std::shared_ptr<Player>> machines;
    for (int r = 0; r < rooms; ++r) {
        auto room = std::make_shared<Room>();
        room->code = RandomCode(kRoomCodeLetters);
        all.push_back(room);
        const int ours = r < real_rooms ? 1 : 3;
        for (int s = 0; s < ours; ++s) {
            auto m = std::make_shared<Player>();
            m->room = room;
            m->room_index = r;
            m->seat = s;
            m->pacer = ours == 1;
            machines.push_back(m);
        }
    }
    const auto began = SteadyClock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto& io = *ios[static_cast<std::size_t>(t)];
            auto guard = asio::make_work_guard(io);
            // Rooms come at about 100 a second in all, as the server's door
            // lets that many WebSockets wait for their Hello at once.
            asio::co_spawn(io, [&, t]() -> asio::awaitable<void> {
                for (std::size_t i = static_cast<std::size_t>(t); i < machines.size(); i += static_cast<std::size_t>(threads)) {
                    asio::co_spawn(io, Run(machines[i]), asio::detached);
                    if (machines[i]->seat == 0) co_await Sleep(milliseconds(10 * threads));
                }
            }, asio::detached);
            if (const char* e = std::getenv("LOAD_POLL_MS"); e && std::atoi(e) > 0) {
                while (!io.stopped()) {
                    io.poll();
                    std::this_thread::sleep_for(milliseconds(std::atoi(e)));
                }
            } else {
                io.run();
            }
        });
    }
    // The real rooms' codes, once made, for their real machines.
    if (!codes_file.empty()) {
        for (int r = 0; r < real_rooms; ++r) {
            while (!all[static_cast<std::size_t>(r)]->made && !all[static_cast<std::size_t>(r)]->gone)
                std::this_thread::sleep_for(milliseconds(5));
        }
        std::ofstream out(codes_file + ".part");
        for (int r = 0; r < real_rooms; ++r) out << all[static_cast<std::size_t>(r)]->code << "\n";
        out.close();
        std::rename((codes_file + ".part").c_str(), codes_file.c_str());
    }
    const int want = 3 * rooms - 2 * real_rooms;
    while (totals.started < want && SteadyClock::now() - began < std::chrono::seconds(120) && totals.lost == 0 &&
           totals.refused == 0)
        std::this_thread::sleep_for(milliseconds(20));
    const double setup = std::chrono::duration<double>(SteadyClock::now() - began).count();
    if (totals.started < want) {
        std::printf("error=only %d of %d machines started (%d refused, %d lost) in %.0f s\n", totals.started.load(), want,
                    totals.refused.load(), totals.lost.load(), setup);
        totals.over = true;
        for (auto& io : ios) io->stop();
        for (auto& w : workers) w.join();
        return 1;
    }
    // A second to settle, then the measurement.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [cpu0, rss0] = ServerUse(server_pid);
    const std::uint64_t in0 = totals.bytes_in, out0 = totals.bytes_out;
    const std::uint64_t min0 = totals.messages_in, mout0 = totals.messages_out;
    const auto t0 = SteadyClock::now();
    totals.measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    totals.measuring = false;
    const double span = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const auto [cpu1, rss1] = ServerUse(server_pid);
    const std::uint64_t in1 = totals.bytes_in, out1 = totals.bytes_out;
    const std::uint64_t min1 = totals.messages_in, mout1 = totals.messages_out;
    const int lost = totals.lost, refused = totals.refused;
    std::vector<std::int64_t> worst_by_room(static_cast<std::size_t>(rooms), 0);
    for (const auto& m : machines) {
        auto& w = worst_by_room[static_cast<std::size_t>(m->room_index)];
        w = std::max(w, m->worst);
    }
    totals.over = true;
    for (auto& io : ios) io->stop();
    for (auto& w : workers) w.join();
    std::printf("rooms=%d\nmachines_here=%zu\nsetup_s=%.1f\nmeasured_s=%.1f\n", rooms, machines.size(), setup, span);
    std::printf("server_cpu_percent=%.1f\nserver_rss_kb=%ld\nserver_rss_start_kb=%ld\n",
                100.0 * (cpu1 - cpu0) / span, rss1, rss0);
    std::printf("bytes_from_server_per_s=%.0f\nbytes_to_server_per_s=%.0f\n", static_cast<double>(in1 - in0) / span,
                static_cast<double>(out1 - out0) / span);
    std::printf("messages_from_server_per_s=%.0f\nmessages_to_server_per_s=%.0f\n",
                static_cast<double>(min1 - min0) / span, static_cast<double>(mout1 - mout0) / span);
    std::printf("messages_from_server_by_type=");
    for (std::size_t t = 0; t < totals.by_type.size(); ++t) {
        if (totals.by_type[t]) std::printf("%zu:%.0f ", t, static_cast<double>(totals.by_type[t]) / span);
    }
    std::printf("\n");
    std::printf("stall_samples=%zu\nstall_p50_ms=%lld\nstall_p99_ms=%lld\nstall_max_ms=%lld\n", totals.samples.size(),
                static_cast<long long>(Percentile(totals.samples, 0.5)),
                static_cast<long long>(Percentile(totals.samples, 0.99)),
                static_cast<long long>(Percentile(totals.samples, 1.0)));
    std::printf("worst_room_stall_ms=%lld\nrooms_over_100ms=%lld\nlost=%d\nrefused=%d\n",
                static_cast<long long>(Percentile(worst_by_room, 1.0)),
                static_cast<long long>(std::count_if(worst_by_room.begin(), worst_by_room.end(),
                                                     [](std::int64_t w) { return w > 100; })),
                lost, refused);
    return 0;
}
