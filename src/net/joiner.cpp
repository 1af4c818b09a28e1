// The joiner: connects to a host, says Hello and reads the shared stream
// into the inbox on its network thread.
#include "peer.h"  // first: Asio before the rest

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "tls.h"
#include "transport.h"

namespace net {

namespace {

using std::chrono::milliseconds;

// Runs one connection to a host on one network thread. Open queues the Dial coroutine, starts the
// thread and blocks until Dial reports success or a reason through a promise. After that Dial
// keeps reading messages into the inbox, while Watch, on the same thread, gives up on a silent or
// stalled host. The send methods and close come from the game's thread and only post work to io_,
// so peer_, from_host_, leaving_ and heard_ need no lock. Connect wraps it all and draws another
// room code when one is taken.
class JoinerImpl final : public Joiner {
public:
    explicit JoinerImpl(const JoinOptions& o) : options_(o) {}
    ~JoinerImpl() override {
        // stop() makes run() return even with reads and timers pending. The join must come before
        // the members go, since the thread uses them; thread_ is not joinable if Open never ran.
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // `taken`: a room server refused the code drawn for a Make.
    bool Open(Joined& joined, std::string& error, bool& taken) {
        auto dial = std::make_shared<Dialled>();
        auto answer = dial->result.get_future();
        // Queued before the thread starts: run() returns at once when it finds no work.
        asio::co_spawn(io_, Dial(dial), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        // Two seconds beyond the dial's own connect limit, so a connect that times out can still
        // report its own reason: with timeout_ms 5000 this waits 7000. The name lookup has no
        // limit in Dial, so this wait is what bounds it.
        if (answer.wait_for(milliseconds(options_.timeout_ms + 2000)) != std::future_status::ready) {
            error = "no answer from " + options_.address;
            return false;
        }
        // get() returns only after set_value, so taken and joined, written before it on the
        // network thread, can be read here without a lock.
        error = answer.get();
        taken = dial->taken;
        if (error.empty()) joined = dial->joined;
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
        // Posted like the messages, so it queues behind those sent before it. leaving_ is set
        // first, so that Dial, when its read ends, reports "left" and not a lost connection.
        asio::post(io_, [this] {
            leaving_ = true;
            if (peer_) peer_->close();
        });
        // Gives the network thread up to a second to finish; Dial sets closed_ when its reading is
        // over.
        const auto until = SteadyClock::now() + milliseconds(1000);
        while (SteadyClock::now() < until && !closed_.load()) std::this_thread::sleep_for(milliseconds(5));
    }

private:
    // What the dial finds out, shared with the thread that waits for it: a
    // wait that gives up leaves nothing for the dial to write into.
    struct Dialled {
        std::promise<std::string> result;  // "" once let in, else why not
        Joined joined;                     // set before the result
        bool taken = false;                // set before the result
    };

    void Post(const Message& m) {
        // The message is copied into the handler, as the caller's own is gone by the time it runs.
        asio::post(io_, [this, m] {
            if (peer_) peer_->send(m);
        });
    }

    void Lost(const std::string& why) {
        // Nothing is reported once the stream has ended by itself. Several callers may report one
        // failure: Watch gives its reason and kills the peer, then Dial's read fails and reports
        // again, but finish keeps the first.
        if (!from_host_.ended()) inbox().finish(End::Lost, why);
    }

    asio::awaitable<void> Dial(std::shared_ptr<Dialled> dial) {
        // Each way out before the Welcome sets the result once, and the Welcome sets it to "". A
        // second set_value would throw, so later failures go to the inbox instead.
        std::promise<std::string>& result = dial->result;
        beast::error_code ec;
        // An IPv6 address has colons of its own, so ::1 with port 7000 becomes [::1]:7000.
        const std::string where = (options_.address.find(':') != std::string::npos ? "[" + options_.address + "]"
                                                                                   : options_.address) +
                                  ":" + std::to_string(options_.port);
        tcp::resolver resolver(io_);
        const auto found = co_await resolver.async_resolve(options_.address, std::to_string(options_.port), Ec(ec));
        if (ec) {
            result.set_value("cannot find " + options_.address + ": " + ec.message());
            co_return;
        }
        beast::tcp_stream stream(io_);
        // Both branches leave a connected TCP socket in stream, so the WebSocket code below is the
        // same with and without TLS.
        if (options_.tls) {
            std::string error;
            tcp::socket plain = co_await DialTls(io_, found, options_.address, options_.trust,
                                                 milliseconds(options_.timeout_ms), error);
            if (!error.empty()) {
                result.set_value(std::move(error));
                co_return;
            }
            stream.socket() = std::move(plain);
        } else {
            stream.expires_after(milliseconds(options_.timeout_ms));
            co_await stream.async_connect(found, Ec(ec));
            if (ec) {
                result.set_value("cannot connect to " + where + ": " + ec.message());
                co_return;
            }
            // Small messages leave at once instead of being gathered. A failure here is ignored;
            // passing ec keeps it from throwing.
            stream.socket().set_option(tcp::no_delay(true), ec);
        }
        // The connect deadline would otherwise stay armed and cut off later reads.
        stream.expires_never();
        Socket ws(std::move(stream));
        Setup(ws, beast::role_type::client);
        // The Host header: an IPv6 address in brackets, and the port.
        const bool v6 = options_.address.find(':') != std::string::npos;
        const std::string host_header =
            (v6 ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(options_.port);
        co_await ws.async_handshake(host_header, PlayTarget(options_.code.substr(0, kMaxCode)), Ec(ec));
        if (ec) {
            result.set_value("no game at " + where + ": " + ec.message());
            co_return;
        }
        peer_ = std::make_shared<Peer>(std::move(ws));
        Message hello;
        hello.type = options_.make ? Type::Make : Type::Hello;
        hello.code = options_.code.substr(0, kMaxCode);
        hello.role = options_.watch ? Role::Watch : Role::Play;
        hello.seat = options_.seat;
        if (options_.make) {
            hello.seed = options_.seed;
            hello.params = options_.params;
            hello.pilot = options_.pilot;
            // Clamped before the narrowing cast: 5 becomes 2, and -1 becomes 0 rather than 255.
            hello.peers = static_cast<std::uint8_t>(std::clamp(options_.peers, 0, 2));
            hello.delay = std::min(options_.delay, kMaxDelay);
            hello.ahead = std::min(options_.ahead, kMaxRunAhead);
        }
        peer_->send(hello);
        // A room made comes with its code before the Welcome.
        bool room_told = !options_.make;
        Socket& sock = peer_->ws();
        beast::flat_buffer buffer;
        bool welcomed = false;
        // Bounds the wait for the Welcome, which Watch's silence check alone would not do for a
        // host that keeps talking.
        asio::steady_timer answer(io_, kRequestTime);
        // A cancelled wait comes with an error, and e is tested first, so it never reads welcomed,
        // which lives in the coroutine's frame.
        answer.async_wait([this, &welcomed](beast::error_code e) {
            if (!e && !welcomed && peer_) peer_->kill();
        });
        asio::co_spawn(io_, Watch(), asio::detached);
        // Watch sleeps 200 ms before its first look, so this is in time. Left at its zero value,
        // heard_ would look like a very long silence.
        heard_ = SteadyClock::now();
        for (;;) {
            // async_read appends, so the last message must go first.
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
            if (!room_told) {
                if (m.type == Type::Room) {
                    dial->joined.code = m.code;
                    room_told = true;
                    continue;
                }
                // A Refuse goes on to Welcomed for its text; anything else but a Room here means
                // the other end does not make rooms.
                if (m.type != Type::Refuse) {
                    result.set_value("no room server at " + where);
                    co_return;
                }
                dial->taken = m.refusal == Refusal::CodeTaken;
            }
            if (!welcomed) {
                std::string refused = Welcomed(m, options_.watch, dial->joined);
                if (!refused.empty()) {
                    result.set_value(std::move(refused));
                    co_return;
                }
                welcomed = true;
                answer.cancel();
                // Lets Open return. The game's thread may read dial->joined from now on, so
                // nothing below writes to it.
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
        // The reason goes in before closed_ is set, so it is in the inbox when close() sees the
        // flag.
        Lost(leaving_ ? "left" : "lost the connection to the host");
        closed_ = true;
    }

    // A host that says nothing, or a run that stands still, is given up.
    asio::awaitable<void> Watch() {
        for (;;) {
            asio::steady_timer t(io_, milliseconds(200));
            beast::error_code ec;
            co_await t.async_wait(Ec(ec));
            // Dial is done; without this return the timer would keep run() going.
            if (ec || closed_) co_return;
            const auto now = SteadyClock::now();
            // With timeout_ms 5000, silence is noticed after 5 s, give or take one 200 ms round.
            if (now - heard_ > milliseconds(options_.timeout_ms)) {
                Lost("the host stopped answering");
                if (peer_) peer_->kill();
                co_return;
            }
            const auto progress = from_host_.progress();
            // A host can keep talking while the run gets nowhere, so progress has its own, doubled
            // limit: 10 s for a timeout_ms of 5000. No progress time yet means no check.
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
    // Null until the WebSocket handshake is done; touched on the network thread only.
    std::shared_ptr<Peer> peer_;
    FromHost from_host_;
    bool leaving_ = false;
    // Atomic because close() polls it from the caller's thread; leaving_ stays on the network
    // thread.
    std::atomic<bool> closed_{false};
    SteadyClock::time_point heard_{};
};

}  // namespace

std::unique_ptr<Joiner> Joiner::Connect(const JoinOptions& options, Joined& joined, std::string& error) {
    // A maker draws its room's code (a balancer routes by it); one of 2^60
    // that is taken is drawn again.
    constexpr int kDraws = 4;
    JoinOptions o = options;
    for (int draw = 1;; ++draw) {
        if (o.make) o.code = RandomCode(kRoomCodeLetters);
        // A fresh joiner for each draw; a refused one stops and joins its thread at the end of the
        // round.
        auto joiner = std::make_unique<JoinerImpl>(o);
        bool taken = false;
        if (joiner->Open(joined, error, taken)) return joiner;
        // taken is only ever set for a Make, so a plain join tries once. The fourth taken code
        // ends it, with the last refusal in error.
        if (!taken || draw == kDraws) return nullptr;
    }
}

}  // namespace net
