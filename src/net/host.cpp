// The host: listens for the machines that join and the browsers that ask
// for the page, lets machines in by the lobby's rules and runs the merge of
// everyone's keys (the Sequencer) on its network thread.
#include "peer.h"  // first: Asio before the rest

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ask.h"
#include "door.h"
#include "lobby.h"
#include "lockstep.h"
#include "front.h"
#include "transport.h"

namespace net {

namespace {

using std::chrono::milliseconds;

constexpr auto kPingEvery = milliseconds(1000);
// A player that the stream waits for in a game and says nothing this long is
// set away: its keys go up and the others play on; it catches up when it
// speaks again. Five times the longest stall measured through a link that
// holds segments back as lost ones are (206 ms, bench/RESULTS.md): room for a
// retransmission that backs off twice (200 + 400 ms), far below the time a
// machine silent outside a game is let go after (--net-timeout).
constexpr auto kSilentInGame = milliseconds(1000);
// A machine set away or let go for its silence this often in this time is
// kept out of the run for a while.
constexpr int kTooOften = 3;
constexpr auto kTooOftenWithin = std::chrono::seconds(60);
constexpr auto kKeptOut = std::chrono::seconds(30);
// WebSockets at the door that have not said Hello.
constexpr Door::Limits kHelloDoor{16, 4};

class HostImpl final : public Host {
public:
    HostImpl(const HostOptions& o)
        : options_(o),
          front_(Front::Options{o.port, o.site, o.tls_cert, o.tls_key, o.trusted},
                 // The machines of the run live on the run's thread.
                 Front::On(io_, [this](Socket ws, http::request<http::empty_body> req, std::string address) {
                     return Play(std::move(ws), std::move(req), std::move(address));
                 })),
          code_(o.code.empty() ? RandomCode() : CodeOf(o.code)),
          seq_(o.seat),
          lobby_(Lobby::Rules{code_, o.seat, o.peers, o.delay}) {
        seq_.forward(o.ahead != 0);
    }
    ~HostImpl() override { Stop(); }

    bool Listen(std::string& error) {
        if (!front_.Listen(error)) return false;
        if (options_.peers == 0) StartRun(options_.delay != 0 ? options_.delay : kDefaultDelay);
        asio::co_spawn(io_, Tick(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }

    std::uint16_t port() const override { return front_.port(); }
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
    void in_game(bool on) override {
        asio::post(io_, [this, on] { in_game_ = on; });
    }
    void send_digest(std::uint32_t index, backend::Millis at, std::uint64_t digest) override {
        asio::post(io_, [=, this] {
            for (const auto& o : seq_.digest(Sequencer::kHost, index, at, digest)) OutOfStep(o);
            Flush();
        });
    }
    void close() override {
        front_.close();
        Ask<bool>([this] {
            lobby_.close();
            for (auto& [s, session] : sessions_) session->peer->close();
            return true;
        });
        // What is queued gets a moment to go out.
        const auto until = SteadyClock::now() + milliseconds(1000);
        while (SteadyClock::now() < until && !Ask<bool>([this] { return AllClosed(); }).value_or(true)) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

private:
    struct Session {
        std::shared_ptr<Peer> peer;
        std::string address;
        Door::Ticket ticket = 0;  // at the door until let in
        int id = -1;  // in the sequencer, once let in
        std::uint8_t seat = 0;
        SteadyClock::time_point heard = SteadyClock::now();
        std::uint64_t ping_sent = 0;
        Machine machine = Machine::Native;
        std::string why;  // why it was let go, if it was
        bool told = false;  // its leave has been printed
    };

    std::string Who(const Session& s) const {
        return (s.seat == 0 ? std::string("a watcher") : "player " + std::to_string(s.seat)) + " (" +
               (s.machine == Machine::Browser ? "browser" : "native") + ", " + s.address + ")";
    }

    // Who is in the run, to every machine whenever it changes.
    void SendRoster() {
        Roster r;
        r.seats[static_cast<std::size_t>(options_.seat - 1)].machine = Machine::Host;
        for (const auto& [p, s] : sessions_) {
            if (s->id < 0 || !s->why.empty()) continue;
            if (s->seat == 0) {
                if (r.watchers < kMaxRosterWatchers) ++r.watchers;
            } else if (seq_.playing(s->id)) {
                r.seats[static_cast<std::size_t>(s->seat - 1)] = Seat{s->machine, seq_.away(s->id)};
            }
        }
        if (r == roster_) return;
        roster_ = r;
        Message m;
        m.type = Type::Roster;
        m.roster = r;
        for (auto& [p, s] : sessions_) {
            if (s->id >= 0) s->peer->send(m);
        }
        inbox().roster(r);
    }

    // Away: its keys go up, nobody waits for it; it is told, catches up and
    // plays on. One that is so too often is let go and kept out a while.
    void SetAway(Session& s, const char* why) {
        if (!seq_.set_away(s.id)) return;
        Message m;
        m.type = Type::Away;
        m.at = seq_.final();
        s.peer->send(m);
        std::fprintf(stderr, "blixo: %s is away (%s): the others play on without it\n", Who(s).c_str(), why);
    }

    bool TooOften(const std::string& address, SteadyClock::time_point now) {
        auto& times = silences_[address];
        std::erase_if(times, [now](auto t) { return now - t > kTooOftenWithin; });
        times.push_back(now);
        if (static_cast<int>(times.size()) < kTooOften) return false;
        times.clear();
        if (kept_out_.size() > 4096) kept_out_.clear();
        kept_out_[address] = now + kKeptOut;
        return true;
    }

    void LetGo(Session& s, std::string why) {
        if (!s.why.empty()) return;
        s.why = std::move(why);
        s.peer->kill();
    }

    // On the network thread.
    bool AllClosed() const {
        for (const auto& [s, session] : sessions_) {
            if (!session->peer->done()) return false;
        }
        return true;
    }

    // The job's answer from the run's thread, if it runs.
    template <class T, class Job>
    std::optional<T> Ask(Job job) {
        if (!thread_.joinable()) return std::nullopt;
        return net::Ask<T>(io_, std::move(job), milliseconds(1000));
    }

    void Stop() {
        front_.Stop();
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    void StartRun(backend::Millis delay) {
        delay_ = std::clamp<backend::Millis>(delay, 1, kMaxDelay);
        lobby_.start();
        seq_.start();
        inbox().start(delay_, GameDelay(delay_, options_.ahead), options_.ahead);
        Message m;
        m.type = Type::Start;
        m.delay = delay_;
        m.ahead = options_.ahead;
        m.game_delay = GameDelay(delay_, options_.ahead);
        for (auto& [s, session] : sessions_) {
            if (session->id >= 0) session->peer->send(m);
        }
        Flush();
    }

    // Each playing machine's keys as they came go to the other playing
    // machines at once, and to the host's own foresight: they show them
    // before they are final.
    void Forward() {
        const std::vector<Sequencer::Forward> keys = seq_.take_forwarded();
        if (keys.empty()) return;
        std::vector<Hinted> own;
        for (const auto& k : keys) {
            if (k.id != Sequencer::kHost) own.push_back(k.hint);
        }
        if (!own.empty()) inbox().hint(own);
        for (auto& [p, s] : sessions_) {
            if (s->id >= 0 && s->seat != 0 && seq_.playing(s->id) && !seq_.away(s->id)) SendHints(*s->peer, keys, s->id);
        }
    }

    // Everything newly final goes to every machine that is in.
    void Flush() {
        Forward();
        SendRoster();
        std::vector<Stamped> events = seq_.take_new();
        const backend::Millis final = seq_.final();
        if (events.empty() && final == sent_final_) return;
        sent_final_ = final;
        const std::vector<Encoded> messages = EncodeEvents(events, final);
        for (auto& [s, session] : sessions_) {
            if (session->id >= 0) SendEvents(*session->peer, messages);
        }
        inbox().add(std::move(events), final);
        if (seq_.ended()) {
            lobby_.end();
            for (auto& [s, session] : sessions_) session->peer->close();
        }
    }

    // The host's run is the reference: a machine whose run differs is told,
    // and it alone stops; the others play on. It says so as it goes.
    void OutOfStep(const Sequencer::OutOfStep& o) {
        for (auto& [s, session] : sessions_) {
            if (session->id != o.id || !session->why.empty()) continue;
            Message m;
            m.type = Type::Desync;
            m.at = o.at;
            session->peer->send(m);
            session->peer->close();
            session->why = "its run is out of step with this one at program time " + std::to_string(o.at) +
                           " (desync); it stops, the others play on";
        }
        SendRoster();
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
        const auto now = SteadyClock::now();
        if (const auto out = kept_out_.find(s.address); out != kept_out_.end()) {
            if (now < out->second) return Refuse(s, Refusal::KeptOut);
            kept_out_.erase(out);
        }
        const Lobby::Answer answer = lobby_.greet(AddressKey(s.address), hello, now, seq_.history_complete());
        if (answer.refusal) return Refuse(s, *answer.refusal);
        s.id = seq_.add(answer.seat);
        s.seat = answer.seat;
        hello_door_.leave(s.ticket);
        greeting_.erase(s.ticket);
        lobby_.admit(s.id, answer, now);
        Message w;
        w.type = Type::Welcome;
        w.seat = answer.seat;
        w.seed = options_.seed;
        w.params = options_.params;
        w.pilot = options_.pilot;
        w.late = answer.late;
        w.at = seq_.final();
        s.peer->send(w);
        Ping(s);
        std::fprintf(stderr, "blixo: %s joined the run%s\n", Who(s).c_str(), answer.late ? "; it catches up" : "");
        if (answer.late) {
            Message st;
            st.type = Type::Start;
            st.delay = delay_;
            st.ahead = options_.ahead;
            st.game_delay = GameDelay(delay_, options_.ahead);
            s.peer->send(st);
            SendEvents(*s.peer, seq_.history(), seq_.final());
        }
        Message r;
        r.type = Type::Roster;
        r.roster = roster_;
        s.peer->send(r);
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
            if (m.type == Type::Make) {
                Refuse(s, Refusal::NoRooms);
                return true;
            }
            if (m.type != Type::Hello) return false;
            Greet(s, m);
            return true;
        }
        switch (m.type) {
            case Type::Input:
                s.heard = SteadyClock::now();
                if (!seq_.input(s.id, m.at, m.ev)) return false;
                if (m.ev.type == backend::EventType::Quit && !s.told && !seq_.ended()) {
                    s.told = true;
                    std::fprintf(stderr, "blixo: %s left the run\n", Who(s).c_str());
                }
                break;
            case Type::Horizon:
                s.heard = SteadyClock::now();
                if (!seq_.horizon(s.id, m.at)) return false;
                break;
            case Type::Live: {
                s.heard = SteadyClock::now();
                const bool was_away = seq_.away(s.id);
                if (!seq_.live(s.id, m.at)) return false;
                if (was_away) std::fprintf(stderr, "blixo: %s is back\n", Who(s).c_str());
                break;
            }
            case Type::Away:
                s.heard = SteadyClock::now();
                SetAway(s, "its page is hidden");
                break;
            case Type::Hash:
                s.heard = SteadyClock::now();
                for (const auto& o : seq_.digest(s.id, m.index, m.at, m.digest)) OutOfStep(o);
                break;
            case Type::Ping: {
                Message pong;
                pong.type = Type::Pong;
                pong.at = m.at;
                s.peer->send(pong);
                break;
            }
            case Type::Pong:
                if (m.at != s.ping_sent) break;
                // A few round trips, one after the other.
                if (lobby_.round_trip(s.id, static_cast<long>((RealMs() & (kMaxTime - 1)) - m.at))) Ping(s);
                break;
            default:
                return false;
        }
        Flush();
        return true;
    }

    asio::awaitable<void> Play(Socket ws, http::request<http::empty_body> req, std::string address) {
        auto session = std::make_shared<Session>();
        const auto ticket = hello_door_.arrive(AddressKey(address), [this](Door::Ticket t) {
            if (const auto it = greeting_.find(t); it != greeting_.end()) {
                if (auto s = it->second.lock()) s->peer->kill();
                greeting_.erase(it);
            }
        });
        if (!ticket) co_return;
        Setup(ws, beast::role_type::server);
        // Browsers say where their page came from; the game's own joiner does not.
        session->machine = req[http::field::origin].empty() ? Machine::Native : Machine::Browser;
        session->peer = std::make_shared<Peer>(std::move(ws));
        session->address = std::move(address);
        session->ticket = *ticket;
        greeting_[*ticket] = session;
        sessions_[session.get()] = session;
        // A machine that says nothing in time is let go.
        asio::steady_timer hello(io_, kDoorTime);
        hello.async_wait([weak = std::weak_ptr<Session>(session)](beast::error_code e) {
            if (e) return;
            if (auto s = weak.lock(); s && s->id < 0) s->peer->kill();
        });
        Socket& sock = session->peer->ws();
        beast::error_code ec;
        co_await sock.async_accept(req, Ec(ec));
        beast::flat_buffer buffer;
        while (!ec) {
            buffer.clear();
            co_await sock.async_read(buffer, Ec(ec));
            if (ec) break;
            Message m;
            const auto data = buffer.cdata();
            const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
            if (!sock.got_binary() || !Decode(bytes, m) || !Handle(*session, m)) {
                LetGo(*session, "it broke the rules of the game's messages");
                break;
            }
        }
        hello.cancel();
        hello_door_.leave(session->ticket);
        greeting_.erase(session->ticket);
        if (session->id >= 0) {
            if (!session->why.empty())
                std::fprintf(stderr, "blixo: %s is let go: %s\n", Who(*session).c_str(), session->why.c_str());
            else if (!session->told && !seq_.ended() && lobby_.phase() != Lobby::Phase::Closing)
                std::fprintf(stderr, "blixo: %s left the run\n", Who(*session).c_str());
            session->why = "gone";
            seq_.leave(session->id);
            lobby_.leave(session->id);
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
                if (!seq_.started() || !seq_.holding(session->id)) continue;
                const auto silent = now - session->heard;
                if (silent > milliseconds(options_.timeout_ms) || (in_game_ && silent > kSilentInGame)) {
                    if (TooOften(session->address, now)) {
                        LetGo(*session, "it stopped answering too often; kept out for " +
                                            std::to_string(kKeptOut.count()) + " s");
                    } else if (in_game_ && silent <= milliseconds(options_.timeout_ms)) {
                        SetAway(*session, "it stopped answering in a game");
                    } else {
                        LetGo(*session, "it stopped answering");
                    }
                }
            }
            if (const auto delay = lobby_.ready(now)) {
                StartRun(*delay);
                std::fprintf(stderr, "blixo: the run starts (input delay %llu ms, in a game %llu)\n",
                             static_cast<unsigned long long>(delay_),
                             static_cast<unsigned long long>(GameDelay(delay_, options_.ahead)));
            }
        }
    }

    HostOptions options_;
    asio::io_context io_;  // the run: the machines and their messages
    Front front_;          // the door: connections and page files
    std::thread thread_;
    std::string code_;
    Sequencer seq_;
    Lobby lobby_;
    std::map<Session*, std::shared_ptr<Session>> sessions_;
    // On the run's thread: WebSockets that have not said Hello.
    Door hello_door_{kHelloDoor};
    std::map<Door::Ticket, std::weak_ptr<Session>> greeting_;
    backend::Millis delay_ = 0;
    backend::Millis sent_final_ = 0;
    bool in_game_ = false;
    Roster roster_;
    std::map<std::string, std::vector<SteadyClock::time_point>> silences_;
    std::map<std::string, SteadyClock::time_point> kept_out_;
};

}  // namespace

std::unique_ptr<Host> Host::Open(const HostOptions& options, std::string& error) {
    auto host = std::make_unique<HostImpl>(options);
    if (!host->Listen(error)) return nullptr;
    return host;
}

}  // namespace net
