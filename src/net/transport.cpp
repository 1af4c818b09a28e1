#include <utility>  // before Asio: its coroutine support needs std::exchange

#include "transport.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "lockstep.h"

namespace net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Socket = websocket::stream<beast::tcp_stream>;

constexpr int kMaxConnections = 64;   // open TCP connections at the host
constexpr int kWrongTries = 3;        // wrong codes from an address before the pause
constexpr auto kPause = std::chrono::seconds(30);
constexpr auto kRequestTime = std::chrono::seconds(5);  // to send a request or a Hello
constexpr std::size_t kMaxQueued = 65536;  // messages waiting for a slow machine
constexpr std::uintmax_t kMaxFile = 64u << 20;
constexpr auto kPingEvery = milliseconds(1000);
constexpr const char* kPlayPath = "/play";

auto Ec(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// One WebSocket connection's sending side: messages in order, one write at
// a time; a close waits for what is queued.
class Peer : public std::enable_shared_from_this<Peer> {
public:
    explicit Peer(Socket ws) : ws_(std::move(ws)) {}
    Socket& ws() { return ws_; }

    void send(const Message& m) {
        if (closing_ || broken_) return;
        if (out_.size() >= kMaxQueued) {
            // A machine this far behind is not reading: let it go.
            broken_ = true;
            beast::get_lowest_layer(ws_).close();
            return;
        }
        out_.push_back(Encode(m));
        Kick();
    }
    void close() {
        if (closing_) return;
        closing_ = true;
        Kick();
    }
    void kill() {
        broken_ = true;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }
    bool done() const { return finished_; }

private:
    void Kick() {
        if (writing_) return;
        writing_ = true;
        asio::co_spawn(ws_.get_executor(), Write(shared_from_this()), asio::detached);
    }
    static asio::awaitable<void> Write(std::shared_ptr<Peer> self) {
        beast::error_code ec;
        while (!self->out_.empty() && !self->broken_) {
            std::vector<std::uint8_t> bytes = std::move(self->out_.front());
            self->out_.pop_front();
            co_await self->ws_.async_write(asio::buffer(bytes), Ec(ec));
            if (ec) {
                self->broken_ = true;
                break;
            }
        }
        if (self->closing_ && !self->broken_ && self->ws_.is_open()) {
            co_await self->ws_.async_close(websocket::close_code::normal, Ec(ec));
        }
        if (self->closing_ || self->broken_) self->finished_ = true;
        self->writing_ = false;
    }

    Socket ws_;
    std::deque<std::vector<std::uint8_t>> out_;
    bool writing_ = false;
    bool closing_ = false;
    bool broken_ = false;
    bool finished_ = false;
};

void Setup(Socket& ws, beast::role_type role) {
    websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(role);
    t.handshake_timeout = kRequestTime;
    t.idle_timeout = std::chrono::seconds(20);  // pinged at half of it
    t.keep_alive_pings = true;
    ws.set_option(t);
    ws.read_message_max(kMaxMessage);
    ws.binary(true);
    ws.auto_fragment(false);
}

std::uint64_t RealMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(SteadyClock::now().time_since_epoch()).count());
}

void SendEvents(Peer& peer, const std::vector<Stamped>& events, backend::Millis final) {
    for (std::size_t i = 0; i < events.size(); i += kMaxBatch) {
        Message m;
        m.type = Type::Events;
        const auto end = std::min(events.size(), i + kMaxBatch);
        m.events.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.begin() + static_cast<std::ptrdiff_t>(end));
        peer.send(m);
    }
    Message f;
    f.type = Type::Final;
    f.at = final;
    peer.send(f);
}

// --- Static files of the browser build ---------------------------------------

std::string_view MimeType(std::string_view path) {
    const auto dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot);
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".css") return "text/css";
    if (ext == ".png") return "image/png";
    if (ext == ".json") return "application/json";
    if (ext == ".ico") return "image/x-icon";
    return "application/octet-stream";
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The file under the site folder that a request's target names, or "" when
// it names none: no NUL, no "..", no backslash, nothing hidden.
std::string SitePath(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    if (target.empty() || target.front() != '/') return "";
    std::string path;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            if (i + 2 >= target.size() + 0 || Hex(target[i + 1]) < 0 || Hex(target[i + 2]) < 0) return "";
            c = static_cast<char>(Hex(target[i + 1]) * 16 + Hex(target[i + 2]));
            i += 2;
        }
        if (c == '\0' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return "";
        path += c;
    }
    if (path.back() == '/') path += "index.html";
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (part.empty() || part.front() == '.') return "";
        start = end + 1;
    }
    return path.substr(1);
}

namespace {

// --- The host -----------------------------------------------------------------

class HostImpl final : public Host {
public:
    HostImpl(const HostOptions& o) : options_(o), acceptor_(io_), seq_(o.seat) {}
    ~HostImpl() override { Stop(); }

    bool Listen(std::string& error) {
        beast::error_code ec;
        const tcp::endpoint at(asio::ip::address_v4::any(), options_.port);
        acceptor_.open(at.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = "cannot listen on port " + std::to_string(options_.port) + ": " + ec.message();
            return false;
        }
        port_ = acceptor_.local_endpoint().port();
        code_ = options_.code.empty() ? RandomCode() : options_.code;
        if (options_.peers == 0) StartRun(options_.delay != 0 ? options_.delay : kDefaultDelay);
        asio::co_spawn(io_, Accept(), asio::detached);
        asio::co_spawn(io_, Tick(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }

    std::uint16_t port() const override { return port_; }
    const std::string& code() const override { return code_; }

    void send_input(backend::Millis at, const backend::Event& ev) override {
        asio::post(io_, [this, at, ev] {
            seq_.input(Sequencer::kHost, at, ev);
            Flush();
        });
    }
    void send_horizon(backend::Millis upto) override {
        asio::post(io_, [this, upto] {
            seq_.horizon(Sequencer::kHost, upto);
            Flush();
        });
    }
    void send_live(backend::Millis) override {}
    void send_digest(std::uint32_t index, backend::Millis at, std::uint64_t digest) override {
        asio::post(io_, [=, this] {
            if (!seq_.digest(Sequencer::kHost, index, at, digest)) Desync();
        });
    }
    void close() override {
        std::promise<void> done;
        auto finished = done.get_future();
        asio::post(io_, [this, &done] {
            closing_ = true;
            for (auto& [s, session] : sessions_) session->peer->close();
            done.set_value();
        });
        if (thread_.joinable()) finished.wait_for(milliseconds(1000));
        // What is queued gets a moment to go out.
        const auto until = SteadyClock::now() + milliseconds(1000);
        while (SteadyClock::now() < until && !AllClosed()) std::this_thread::sleep_for(milliseconds(5));
    }

private:
    struct Session {
        std::shared_ptr<Peer> peer;
        std::string address;
        int id = -1;  // in the sequencer, once let in
        std::uint8_t seat = 0;
        bool watcher = false;
        SteadyClock::time_point heard = SteadyClock::now();
        std::uint64_t ping_sent = 0;
        std::vector<long> round_trips;  // before the start
    };
    struct Tries {
        int wrong = 0;
        SteadyClock::time_point paused_until{};
    };

    static std::string RandomCode() {
        // No letters that look alike.
        constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        std::random_device rd;
        std::string code;
        for (int i = 0; i < 6; ++i) code += kLetters[rd() % kLetters.size()];
        return code;
    }

    bool AllClosed() {
        std::promise<bool> p;
        auto f = p.get_future();
        asio::post(io_, [this, &p] {
            bool all = true;
            for (auto& [s, session] : sessions_) all = all && session->peer->done();
            p.set_value(all);
        });
        if (f.wait_for(milliseconds(200)) != std::future_status::ready) return true;
        return f.get();
    }

    void Stop() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    void StartRun(backend::Millis delay) {
        delay_ = std::clamp<backend::Millis>(delay, 1, kMaxDelay);
        seq_.start();
        inbox().start(delay_);
        Message m;
        m.type = Type::Start;
        m.delay = delay_;
        for (auto& [s, session] : sessions_) {
            if (session->id >= 0) session->peer->send(m);
        }
        Flush();
    }

    // Everything newly final goes to every machine that is in.
    void Flush() {
        std::vector<Stamped> events = seq_.take_new();
        const backend::Millis final = seq_.final();
        if (events.empty() && final == sent_final_) return;
        sent_final_ = final;
        for (auto& [s, session] : sessions_) {
            if (session->id >= 0) SendEvents(*session->peer, events, final);
        }
        inbox().add(std::move(events), final);
        if (seq_.ended()) {
            for (auto& [s, session] : sessions_) session->peer->close();
        }
    }

    void Desync() {
        Message m;
        m.type = Type::Desync;
        m.at = seq_.desync_at();
        for (auto& [s, session] : sessions_) {
            if (session->id >= 0) {
                session->peer->send(m);
                session->peer->close();
            }
        }
        inbox().finish(End::Desync, "desync", m.at);
    }

    bool SeatFree(std::uint8_t seat) const {
        if (seat == options_.seat) return false;
        for (const auto& [s, session] : sessions_) {
            if (session->id >= 0 && session->seat == seat && seq_.playing(session->id)) return false;
        }
        return true;
    }

    int Watchers() const {
        int n = 0;
        for (const auto& [s, session] : sessions_) n += session->id >= 0 && session->watcher;
        return n;
    }

    void Refuse(Session& s, Refusal why) {
        Message m;
        m.type = Type::Refuse;
        m.refusal = why;
        s.peer->send(m);
        s.peer->close();
    }

    // A Hello: in, or refused with the reason.
    void Greet(Session& s, const Message& hello) {
        if (hello.version != kVersion) return Refuse(s, Refusal::Version);
        const auto now = SteadyClock::now();
        if (tries_.size() > 4096) tries_.clear();
        Tries& t = tries_[s.address];
        if (now < t.paused_until) return Refuse(s, Refusal::Paused);
        if (!SameCode(hello.code, code_)) {
            if (++t.wrong >= kWrongTries) {
                t.wrong = 0;
                t.paused_until = now + kPause;
            }
            return Refuse(s, Refusal::WrongCode);
        }
        t.wrong = 0;
        if (closing_ || seq_.ended()) return Refuse(s, Refusal::Full);
        std::uint8_t seat = 0;
        if (hello.role == Role::Play) {
            if (hello.seat != 0) {
                if (!SeatFree(hello.seat)) return Refuse(s, Refusal::SeatTaken);
                seat = hello.seat;
            } else {
                for (std::uint8_t k = 1; k <= 3 && seat == 0; ++k) {
                    if (SeatFree(k)) seat = k;
                }
                if (seat == 0) return Refuse(s, Refusal::Full);
            }
        } else if (Watchers() >= kMaxWatchers) {
            return Refuse(s, Refusal::Full);
        }
        const bool late = seq_.started();
        if (late && !seq_.history_complete()) return Refuse(s, Refusal::TooLong);
        s.id = seq_.add(seat);
        s.seat = seat;
        s.watcher = seat == 0;
        Message w;
        w.type = Type::Welcome;
        w.seat = seat;
        w.seed = options_.seed;
        w.params = options_.params;
        w.late = late;
        w.at = seq_.final();
        s.peer->send(w);
        Ping(s);
        if (late) {
            Message st;
            st.type = Type::Start;
            st.delay = delay_;
            s.peer->send(st);
            SendEvents(*s.peer, seq_.history(), seq_.final());
        } else if (!s.watcher) {
            ++joined_;
            last_join_ = now;
        }
    }

    void Ping(Session& s) {
        Message m;
        m.type = Type::Ping;
        m.at = RealMs() & (kMaxTime - 1);
        s.ping_sent = m.at;
        s.peer->send(m);
    }

    // False: the machine broke the rules and goes.
    bool Handle(Session& s, const Message& m) {
        if (s.id < 0) {
            if (m.type != Type::Hello) return false;
            Greet(s, m);
            return true;
        }
        switch (m.type) {
            case Type::Input:
                s.heard = SteadyClock::now();
                if (!seq_.input(s.id, m.at, m.ev)) return false;
                break;
            case Type::Horizon:
                s.heard = SteadyClock::now();
                if (!seq_.horizon(s.id, m.at)) return false;
                break;
            case Type::Live:
                s.heard = SteadyClock::now();
                if (!seq_.live(s.id, m.at)) return false;
                break;
            case Type::Hash:
                s.heard = SteadyClock::now();
                if (!seq_.digest(s.id, m.index, m.at, m.digest)) Desync();
                break;
            case Type::Ping: {
                Message pong;
                pong.type = Type::Pong;
                pong.at = m.at;
                s.peer->send(pong);
                break;
            }
            case Type::Pong:
                if (m.at != s.ping_sent || seq_.started() || s.round_trips.size() >= kRoundTrips) break;
                s.round_trips.push_back(static_cast<long>((RealMs() & (kMaxTime - 1)) - m.at));
                // A few round trips, one after the other.
                if (s.round_trips.size() < kRoundTrips) Ping(s);
                break;
            default:
                return false;
        }
        Flush();
        return true;
    }

    asio::awaitable<void> Accept() {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket = co_await acceptor_.async_accept(Ec(ec));
            if (ec) {
                if (ec == asio::error::operation_aborted) co_return;
                continue;
            }
            if (connections_ >= kMaxConnections || closing_) {
                socket.close(ec);
                continue;
            }
            asio::co_spawn(io_, Connection(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> Connection(tcp::socket socket) {
        ++connections_;
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        const auto remote = socket.remote_endpoint(ec);
        const std::string address = ec ? "?" : remote.address().to_string();
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        // Several requests on one connection, each bounded in size and time.
        for (int n = 0; n < 100; ++n) {
            http::request_parser<http::empty_body> parser;
            parser.header_limit(8192);
            parser.body_limit(0);
            stream.expires_after(kRequestTime);
            co_await http::async_read(stream, buffer, parser, Ec(ec));
            if (ec) break;
            http::request<http::empty_body> req = parser.release();
            if (websocket::is_upgrade(req) && req.target() == kPlayPath) {
                stream.expires_never();
                co_await Play(Socket(std::move(stream)), std::move(req), address);
                break;
            }
            const bool keep = co_await Serve(stream, req);
            if (!keep) break;
        }
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        --connections_;
    }

    asio::awaitable<bool> Serve(beast::tcp_stream& stream, const http::request<http::empty_body>& req) {
        beast::error_code ec;
        auto reply = [&](http::status status, std::string_view text) -> asio::awaitable<void> {
            http::response<http::string_body> res{status, req.version()};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.keep_alive(req.keep_alive());
            res.body() = std::string(text) + "\n";
            res.prepare_payload();
            co_await http::async_write(stream, res, Ec(ec));
        };
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            co_await reply(http::status::method_not_allowed, "Only GET here.");
            co_return false;
        }
        const std::string path = SitePath(std::string_view(req.target().data(), req.target().size()));
        if (path.empty()) {
            co_await reply(http::status::bad_request, "No such page.");
            co_return false;
        }
        std::error_code fec;
        const std::filesystem::path file = std::filesystem::path(options_.site) / path;
        if (options_.site.empty() || !std::filesystem::is_regular_file(file, fec) ||
            std::filesystem::file_size(file, fec) > kMaxFile) {
            co_await reply(http::status::not_found,
                           options_.site.empty() ? "This host serves no browser page (build it with make web)."
                                                 : "No such page.");
            co_return req.keep_alive() && !ec;
        }
        std::ifstream in(file, std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, std::string(MimeType(path)));
        res.set(http::field::cache_control, "no-cache");
        res.keep_alive(req.keep_alive());
        if (req.method() == http::verb::get) res.body() = std::move(body).str();
        res.prepare_payload();
        if (req.method() == http::verb::head) res.content_length(std::filesystem::file_size(file, fec));
        co_await http::async_write(stream, res, Ec(ec));
        co_return req.keep_alive() && !ec;
    }

    asio::awaitable<void> Play(Socket ws, http::request<http::empty_body> req, std::string address) {
        Setup(ws, beast::role_type::server);
        beast::error_code ec;
        co_await ws.async_accept(req, Ec(ec));
        if (ec) co_return;
        auto session = std::make_shared<Session>();
        session->peer = std::make_shared<Peer>(std::move(ws));
        session->address = std::move(address);
        sessions_[session.get()] = session;
        // A machine that says nothing in time is let go.
        asio::steady_timer hello(io_, kRequestTime);
        hello.async_wait([weak = std::weak_ptr<Session>(session)](beast::error_code e) {
            if (e) return;
            if (auto s = weak.lock(); s && s->id < 0) s->peer->kill();
        });
        Socket& sock = session->peer->ws();
        beast::flat_buffer buffer;
        for (;;) {
            buffer.clear();
            co_await sock.async_read(buffer, Ec(ec));
            if (ec) break;
            Message m;
            const auto data = buffer.cdata();
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
            if (!sock.got_binary() || !Decode(bytes, m) || !Handle(*session, m)) {
                session->peer->kill();
                break;
            }
        }
        hello.cancel();
        if (session->id >= 0) {
            seq_.leave(session->id);
            if (!session->watcher && !seq_.started()) --joined_;
            Flush();
        }
        // Its writes may still be on their way out.
        while (!session->peer->done() && sock.is_open()) {
            asio::steady_timer wait(io_, milliseconds(20));
            co_await wait.async_wait(Ec(ec));
            session->peer->close();
        }
        sessions_.erase(session.get());
    }

    // Keep-alive pings, silent machines, and the start once enough have come.
    asio::awaitable<void> Tick() {
        std::uint64_t n = 0;
        for (;;) {
            asio::steady_timer t(io_, milliseconds(100));
            beast::error_code ec;
            co_await t.async_wait(Ec(ec));
            if (ec) co_return;
            ++n;
            const auto now = SteadyClock::now();
            for (auto& [s, session] : sessions_) {
                if (session->id < 0) continue;
                if (n % (kPingEvery / milliseconds(100)) == 0) Ping(*session);
                if (seq_.started() && seq_.holding(session->id) &&
                    now - session->heard > milliseconds(options_.timeout_ms)) {
                    std::fprintf(stderr, "blixo: seat %d stopped answering and is let go\n", session->seat);
                    session->peer->kill();
                }
            }
            if (!seq_.started() && joined_ >= options_.peers) {
                backend::Millis chosen = ChooseDelay({});
                bool measured = true;
                for (auto& [s, session] : sessions_) {
                    if (session->id < 0 || session->watcher) continue;
                    measured = measured && session->round_trips.size() >= kRoundTrips;
                    chosen = std::max(chosen, ChooseDelay(session->round_trips));
                }
                if (measured || now - last_join_ > milliseconds(1000)) {
                    StartRun(options_.delay != 0 ? options_.delay : chosen);
                    std::fprintf(stderr, "blixo: the run starts (input delay %llu ms)\n",
                                 static_cast<unsigned long long>(delay_));
                }
            }
        }
    }

    HostOptions options_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::string code_;
    Sequencer seq_;
    std::map<Session*, std::shared_ptr<Session>> sessions_;
    std::map<std::string, Tries> tries_;
    int connections_ = 0;
    int joined_ = 0;
    SteadyClock::time_point last_join_{};
    backend::Millis delay_ = 0;
    backend::Millis sent_final_ = 0;
    bool closing_ = false;
};

// --- The joiner ------------------------------------------------------------------

class JoinerImpl final : public Joiner {
public:
    explicit JoinerImpl(const JoinOptions& o) : options_(o) {}
    ~JoinerImpl() override {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    bool Open(Joined& joined, std::string& error) {
        std::promise<std::string> result;
        auto answer = result.get_future();
        asio::co_spawn(io_, Dial(joined, result), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        if (answer.wait_for(milliseconds(options_.timeout_ms + 2000)) != std::future_status::ready) {
            error = "no answer from " + options_.address;
            return false;
        }
        error = answer.get();
        return error.empty();
    }

    void send_input(backend::Millis at, const backend::Event& ev) override {
        Message m;
        m.type = Type::Input;
        m.at = at;
        m.ev = ev;
        Post(m);
    }
    void send_horizon(backend::Millis upto) override {
        Message m;
        m.type = Type::Horizon;
        m.at = upto;
        Post(m);
    }
    void send_live(backend::Millis upto) override {
        Message m;
        m.type = Type::Live;
        m.at = upto;
        Post(m);
    }
    void send_digest(std::uint32_t index, backend::Millis at, std::uint64_t digest) override {
        Message m;
        m.type = Type::Hash;
        m.index = index;
        m.at = at;
        m.digest = digest;
        Post(m);
    }
    void close() override {
        asio::post(io_, [this] {
            leaving_ = true;
            if (peer_) peer_->close();
        });
        const auto until = SteadyClock::now() + milliseconds(1000);
        while (SteadyClock::now() < until && !closed_.load()) std::this_thread::sleep_for(milliseconds(5));
    }

private:
    void Post(const Message& m) {
        asio::post(io_, [this, m] {
            if (peer_) peer_->send(m);
        });
    }

    void Lost(const std::string& why) {
        if (!from_host_.ended()) inbox().finish(End::Lost, why);
    }

    asio::awaitable<void> Dial(Joined& joined, std::promise<std::string>& result) {
        beast::error_code ec;
        const std::string where = options_.address + ":" + std::to_string(options_.port);
        tcp::resolver resolver(io_);
        const auto found = co_await resolver.async_resolve(options_.address, std::to_string(options_.port), Ec(ec));
        if (ec) {
            result.set_value("cannot find " + options_.address + ": " + ec.message());
            co_return;
        }
        beast::tcp_stream stream(io_);
        stream.expires_after(milliseconds(options_.timeout_ms));
        co_await stream.async_connect(found, Ec(ec));
        if (ec) {
            result.set_value("cannot connect to " + where + ": " + ec.message());
            co_return;
        }
        stream.socket().set_option(tcp::no_delay(true), ec);
        stream.expires_never();
        Socket ws(std::move(stream));
        Setup(ws, beast::role_type::client);
        co_await ws.async_handshake(options_.address, kPlayPath, Ec(ec));
        if (ec) {
            result.set_value("no game at " + where + ": " + ec.message());
            co_return;
        }
        peer_ = std::make_shared<Peer>(std::move(ws));
        Message hello;
        hello.type = Type::Hello;
        hello.code = options_.code.substr(0, kMaxCode);
        hello.role = options_.watch ? Role::Watch : Role::Play;
        hello.seat = options_.seat;
        peer_->send(hello);
        Socket& sock = peer_->ws();
        beast::flat_buffer buffer;
        bool welcomed = false;
        asio::steady_timer answer(io_, kRequestTime);
        answer.async_wait([this, &welcomed](beast::error_code e) {
            if (!e && !welcomed && peer_) peer_->kill();
        });
        asio::co_spawn(io_, Watch(), asio::detached);
        heard_ = SteadyClock::now();
        for (;;) {
            buffer.clear();
            co_await sock.async_read(buffer, Ec(ec));
            if (ec) break;
            heard_ = SteadyClock::now();
            Message m;
            const auto data = buffer.cdata();
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
            if (!sock.got_binary() || !Decode(bytes, m)) {
                ec = {};
                Lost("the host sent something that is not this game's");
                break;
            }
            if (!welcomed) {
                std::string refused = Welcomed(m, options_.watch, joined);
                if (!refused.empty()) {
                    result.set_value(std::move(refused));
                    co_return;
                }
                welcomed = true;
                answer.cancel();
                result.set_value("");
                continue;
            }
            std::optional<Message> reply;
            if (!from_host_.Take(m, inbox(), reply)) {
                Lost("the host broke the rules of the game's messages");
                peer_->kill();
                break;
            }
            if (reply) peer_->send(*reply);
        }
        if (!welcomed) {
            result.set_value(leaving_ ? "left" : "the host closed the connection");
            co_return;
        }
        Lost(leaving_ ? "left" : "lost the connection to the host");
        closed_ = true;
    }

    // A host that says nothing, or a run that stands still, is given up.
    asio::awaitable<void> Watch() {
        for (;;) {
            asio::steady_timer t(io_, milliseconds(200));
            beast::error_code ec;
            co_await t.async_wait(Ec(ec));
            if (ec || closed_) co_return;
            const auto now = SteadyClock::now();
            if (now - heard_ > milliseconds(options_.timeout_ms)) {
                Lost("the host stopped answering");
                if (peer_) peer_->kill();
                co_return;
            }
            const auto progress = from_host_.progress();
            if (progress && now - *progress > 2 * milliseconds(options_.timeout_ms)) {
                Lost("the run has stood still for too long");
                if (peer_) peer_->kill();
                co_return;
            }
        }
    }

    JoinOptions options_;
    asio::io_context io_;
    std::thread thread_;
    std::shared_ptr<Peer> peer_;
    FromHost from_host_;
    bool leaving_ = false;
    std::atomic<bool> closed_{false};
    SteadyClock::time_point heard_{};
};

}  // namespace

std::unique_ptr<Host> Host::Open(const HostOptions& options, std::string& error) {
    auto host = std::make_unique<HostImpl>(options);
    if (!host->Listen(error)) return nullptr;
    return host;
}

std::unique_ptr<Joiner> Joiner::Connect(const JoinOptions& options, Joined& joined, std::string& error) {
    auto joiner = std::make_unique<JoinerImpl>(options);
    if (!joiner->Open(joined, error)) return nullptr;
    return joiner;
}

bool ParseAddress(std::string_view text, std::string& host, std::uint16_t& port) {
    std::string_view h = text;
    std::string_view p;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        h = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            p = rest.substr(1);
            if (p.empty()) return false;
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.find(':') != colon) {
            p = {};  // a bare IPv6 address
        } else {
            h = text.substr(0, colon);
            p = text.substr(colon + 1);
            if (p.empty()) return false;
        }
    }
    if (h.empty() || h.size() > 253) return false;
    port = kDefaultPort;
    if (!p.empty()) {
        unsigned value = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 65535) return false;
        }
        if (value == 0) return false;
        port = static_cast<std::uint16_t>(value);
    }
    host = std::string(h);
    return true;
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> v4;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            const auto ip = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
            if (!ip.is_loopback()) v4.push_back(ip.to_string());
        }
        freeifaddrs(list);
    }
    if (v4.empty()) v4.push_back("127.0.0.1");
    return v4;
}

}  // namespace net
