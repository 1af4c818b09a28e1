// The room server: serves the page and any number of rooms, one run each,
// on one network thread for all of them (and the door's thread for
// connections and pages). Every machine of a room is a joiner; the room's
// merge is a Sequencer without a host machine, its rules of who gets in a
// Lobby without a host seat.
#include "channel.h"  // first: Asio before the rest

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ask.h"
#include "door.h"
#include "front.h"
#include "lobby.h"
#include "lockstep.h"
#include "transport.h"

namespace net {

namespace {

using std::chrono::milliseconds;

constexpr auto kPingEvery = milliseconds(1000);
// As the host's: a player the stream waits for that says nothing this long
// is set away, and one so too often is let go and kept out a while.
constexpr auto kSilentHolding = milliseconds(1000);
constexpr int kTooOften = 3;
constexpr auto kTooOftenWithin = std::chrono::seconds(60);
constexpr auto kKeptOut = std::chrono::seconds(30);
// WebSockets at the door that have not said Hello or Make: many rooms fill
// at once on a server.
constexpr Door::Limits kHelloDoor{256, 8};
constexpr std::size_t kMakerAddresses = 4096;
// Bytes a machine's socket is read by at a time: many messages.
constexpr std::size_t kReadSize = 2048;

struct Room;

struct Session : std::enable_shared_from_this<Session> {
    explicit Session(asio::io_context& io) : throttle(io), done(io, SteadyClock::time_point::max()) {}
    std::shared_ptr<Channel> peer;
    std::string address;
    Door::Ticket ticket = 0;  // at the door until in a room
    std::shared_ptr<Room> room;
    int id = -1;  // in the room's sequencer, once in
    std::uint8_t seat = 0;
    SteadyClock::time_point heard = SteadyClock::now();   // any message: the connection lives
    SteadyClock::time_point played = SteadyClock::now();  // one of its run's: the game goes on
    std::uint64_t ping_sent = 0;
    std::uint64_t queued_then = 0;  // the peer's messages queued at the last ping's turn
    Machine machine = Machine::Native;
    std::string why;     // why it was let go, if it was
    bool told = false;   // its leave has been printed
    double tokens = kMessagesBurst;  // messages it may send now
    SteadyClock::time_point filled = SteadyClock::now();
    // Reading (Drain): what came, in frames.
    FrameReader reader{kMaxMessage};
    bool more = true;       // the socket may hold more than was read
    bool held = false;      // reader's message waits for the machine's share
    bool finished = false;  // it reads no more: it goes
    asio::steady_timer throttle;  // its share, again
    asio::steady_timer done;      // woken once it is finished
};

struct Room {
    Room(std::string c, const Message& make)
        : code(std::move(c)),
          seq(Sequencer::Room{}, kRoomHistory),
          // The players to wait for are all of them, the maker too.
          lobby(Lobby::Rules{code, 0, std::max(make.peers + (make.role == Role::Play ? 1 : 0), 1), make.delay}),
          seed(make.seed),
          ahead(make.ahead),
          params(make.params),
          pilot(make.pilot) {
        seq.forward(ahead != 0);
    }
    std::string code;
    Sequencer seq;
    Lobby lobby;
    std::uint64_t seed;
    backend::Millis ahead;  // run-ahead in a game, as the maker chose
    std::vector<std::string> params;
    std::string pilot;
    backend::Millis delay = 0;
    backend::Millis sent_final = 0;
    Roster roster;
    std::map<Session*, std::shared_ptr<Session>> sessions;
    SteadyClock::time_point moved = SteadyClock::now();  // a machine came, or the run went on
    bool ended = false;
    bool dirty = false;  // its run moved on since its last Flush
    // Who is in it may have changed since its last Flush: a machine came or
    // went, or said something other than where it is.
    bool cast = true;
};

class ServerImpl final : public Server {
public:
    explicit ServerImpl(const ServerOptions& o)
        : options_(o),
          front_(Front::Options{o.port, o.site, o.tls_cert, o.tls_key, o.trusted, true},
                 Front::On(io_, [this](Socket ws, http::request<http::empty_body> req, std::string address) {
                     return Play(std::move(ws), std::move(req), std::move(address));
                 })) {
        outbox_.first([this] { FlushRooms(); });
    }
    ~ServerImpl() override {
        front_.Stop();
        io_.stop();
        if (thread_.joinable()) thread_.join();
        // A room and its machines hold each other: one still in a room when
        // the server stops (close() waits only so long) would keep both.
        for (auto& [p, s] : sessions_) s->room.reset();
        for (auto& [code, room] : rooms_) room->sessions.clear();
    }

    bool Listen(std::string& error) {
        if (!front_.Listen(error)) return false;
        asio::co_spawn(io_, Tick(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
        return true;
    }

    std::uint16_t port() const override { return front_.port(); }

    void close() override {
        front_.close();
        if (!thread_.joinable()) return;
        Ask<bool>(io_, [this] {
            closing_ = true;
            // A room's machines hear that their room is gone, not just a
            // connection lost: behind a balancer the others' rooms play on.
            for (auto& [p, s] : sessions_) {
                if (s->room && !s->room->ended) Refuse(*s, Refusal::Ended);
                else s->peer->close();
            }
            return true;
        }, milliseconds(1000));
        const auto until = SteadyClock::now() + milliseconds(1000);
        while (SteadyClock::now() < until &&
               !Ask<bool>(io_, [this] { return AllClosed(); }, milliseconds(1000)).value_or(true)) {
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

private:
    static std::string Who(const Session& s) {
        return (s.seat == 0 ? std::string("a watcher") : "player " + std::to_string(s.seat)) + " (" +
               (s.machine == Machine::Browser ? "browser" : "native") + ", " + s.address + ")";
    }
    static void Say(const Room& room, const std::string& what) {
        std::fprintf(stderr, "blixo: room %s: %s\n", room.code.c_str(), what.c_str());
    }

    bool AllClosed() const {
        for (const auto& [p, s] : sessions_) {
            if (!s->peer->done()) return false;
        }
        return true;
    }

    void Refuse(Session& s, Refusal why) {
        Message m;
        m.type = Type::Refuse;
        m.refusal = why;
        s.peer->send(m);
        s.peer->close();
    }

    void LetGo(Session& s, std::string why) {
        if (!s.why.empty()) return;
        s.why = std::move(why);
        s.peer->kill();
        if (s.room) s.room->cast = true;
    }

    bool KeptOut(const std::string& address, SteadyClock::time_point now) {
        const auto out = kept_out_.find(address);
        if (out == kept_out_.end()) return false;
        if (now < out->second) return true;
        kept_out_.erase(out);
        return false;
    }

    bool TooOften(const std::string& address, SteadyClock::time_point now) {
        auto& times = silences_[address];
        std::erase_if(times, [now](auto t) { return now - t > kTooOftenWithin; });
        times.push_back(now);
        if (silences_.size() > 4096) silences_.clear();
        if (static_cast<int>(times.size()) < kTooOften) return false;
        silences_.erase(address);
        if (kept_out_.size() > 4096) kept_out_.clear();
        kept_out_[address] = now + kKeptOut;
        return true;
    }

    // Ended codes are told apart from wrong ones for a while.
    bool Ended(const std::string& code, SteadyClock::time_point now) {
        while (!ended_order_.empty() && now - ended_order_.front().second > kEndedFor) {
            ended_.erase(ended_order_.front().first);
            ended_order_.pop_front();
        }
        return ended_.count(code) != 0;
    }

    void EndRoom(const std::shared_ptr<Room>& room, const std::string& why, std::optional<Refusal> told) {
        if (room->ended) return;
        room->ended = true;
        room->lobby.close();
        Say(*room, "ends: " + why);
        rooms_.erase(room->code);
        if (ended_order_.size() >= kEndedCodes) {
            ended_.erase(ended_order_.front().first);
            ended_order_.pop_front();
        }
        ended_.insert(room->code);
        ended_order_.emplace_back(room->code, SteadyClock::now());
        for (auto& [p, s] : room->sessions) {
            if (told) Refuse(*s, *told);
            else s->peer->close();
        }
    }

    // Who is in the room, to its machines whenever it changes.
    void SendRoster(Room& room) {
        Roster r;
        for (const auto& [p, s] : room.sessions) {
            if (s->id < 0 || !s->why.empty()) continue;
            if (s->seat == 0) {
                if (r.watchers < kMaxRosterWatchers) ++r.watchers;
            } else if (room.seq.playing(s->id)) {
                r.seats[static_cast<std::size_t>(s->seat - 1)] = Seat{s->machine, room.seq.away(s->id)};
            }
        }
        if (r == room.roster) return;
        room.roster = r;
        Message m;
        m.type = Type::Roster;
        m.roster = r;
        for (auto& [p, s] : room.sessions) {
            if (s->id >= 0) s->peer->send(m);
        }
    }

    // Each playing machine's keys as they came go to the room's other
    // playing machines at once: they show them before they are final.
    void Forward(Room& room) {
        const std::vector<Sequencer::Forward> keys = room.seq.take_forwarded();
        if (keys.empty()) return;
        for (auto& [p, s] : room.sessions) {
            if (s->id >= 0 && s->seat != 0 && room.seq.playing(s->id) && !room.seq.away(s->id))
                SendHints(*s->peer, keys, s->id);
        }
    }

    // Everything newly final goes to every machine of the room.
    void Flush(Room& room) {
        room.dirty = false;
        Forward(room);
        for (const auto& o : room.seq.take_out_of_step()) OutOfStep(room, o);
        if (room.cast) {
            room.cast = false;
            SendRoster(room);
        }
        std::vector<Stamped> events = room.seq.take_new();
        const backend::Millis final = room.seq.final();
        if (events.empty() && final == room.sent_final) return;
        if (final != room.sent_final) room.moved = SteadyClock::now();
        room.sent_final = final;
        // Each message encoded once for all the room's machines.
        Batches(events, final, [&](const Message& m) {
            encoded_.clear();
            EncodeTo(m, encoded_);
            for (auto& [p, s] : room.sessions) {
                if (s->id >= 0) s->peer->send(std::span<const std::uint8_t>(encoded_));
            }
        });
    }

    // A room's messages of this turn of the network loop are flushed once,
    // after the reads ready now: one Final for the horizons of all three
    // machines that came together, not one each.
    void FlushSoon(const std::shared_ptr<Room>& room) {
        if (room->dirty) return;
        room->dirty = true;
        dirty_.push_back(room);
        outbox_.soon();
    }
    // At the end of the turn, before its writes.
    void FlushRooms() {
        std::vector<std::shared_ptr<Room>> rooms;
        rooms.swap(dirty_);
        for (const auto& r : rooms) {
            if (r->dirty && !r->ended) Flush(*r);
        }
        // Kept for its capacity: no allocation in the next turn.
        rooms.clear();
        if (dirty_.empty()) dirty_.swap(rooms);
    }

    // A machine whose run differs from what the room agreed is told, and it
    // alone stops.
    void OutOfStep(Room& room, const Sequencer::OutOfStep& o) {
        room.cast = true;
        for (auto& [p, s] : room.sessions) {
            if (s->id != o.id || !s->why.empty()) continue;
            Message m;
            m.type = Type::Desync;
            m.at = o.at;
            s->peer->send(m);
            s->peer->close();
            s->why = "its run is out of step with the room's at program time " + std::to_string(o.at) +
                     " (desync); it stops, the others play on";
        }
    }

    void StartRun(Room& room, backend::Millis delay) {
        room.delay = std::clamp<backend::Millis>(delay, 1, kMaxDelay);
        room.lobby.start();
        room.seq.start();
        Message m;
        m.type = Type::Start;
        m.delay = room.delay;
        m.ahead = room.ahead;
        m.game_delay = GameDelay(room.delay, room.ahead);
        for (auto& [p, s] : room.sessions) {
            if (s->id >= 0) s->peer->send(m);
        }
        Say(room, "the run starts (input delay " + std::to_string(room.delay) + " ms, in a game " +
                      std::to_string(GameDelay(room.delay, room.ahead)) + ")");
        Flush(room);
    }

    void SetAway(Session& s, const char* why) {
        Room& room = *s.room;
        if (!room.seq.set_away(s.id)) return;
        Message m;
        m.type = Type::Away;
        m.at = room.seq.final();
        s.peer->send(m);
        Say(room, Who(s) + " is away (" + why + "): the others play on without it");
    }

    void Ping(Session& s) {
        Message m;
        m.type = Type::Ping;
        m.at = RealMs() & (kMaxTime - 1);
        s.ping_sent = m.at;
        s.peer->send(m);
    }

    // In: the Welcome with the room's parameters, and the stream so far to
    // one that comes late.
    void Admit(Session& s, const std::shared_ptr<Room>& room, const Lobby::Answer& answer) {
        const auto now = SteadyClock::now();
        s.room = room;
        s.id = room->seq.add(answer.seat);
        s.seat = answer.seat;
        hello_door_.leave(s.ticket);
        greeting_.erase(s.ticket);
        room->lobby.admit(s.id, answer, now);
        room->sessions[&s] = sessions_[&s];
        room->moved = now;
        room->cast = true;
        Message w;
        w.type = Type::Welcome;
        w.seat = answer.seat;
        w.seed = room->seed;
        w.params = room->params;
        w.pilot = room->pilot;
        w.late = answer.late;
        w.at = room->seq.final();
        s.peer->send(w);
        Ping(s);
        Say(*room, Who(s) + " joined" + (answer.late ? "; it catches up" : ""));
        if (answer.late) {
            Message st;
            st.type = Type::Start;
            st.delay = room->delay;
            st.ahead = room->ahead;
            st.game_delay = GameDelay(room->delay, room->ahead);
            s.peer->send(st);
            SendEvents(*s.peer, room->seq.history(), room->seq.final());
        }
        Message r;
        r.type = Type::Roster;
        r.roster = room->roster;
        s.peer->send(r);
    }

    void Greet(Session& s, const Message& hello) {
        const auto now = SteadyClock::now();
        if (KeptOut(s.address, now)) return Refuse(s, Refusal::KeptOut);
        if (hello.version != kVersion) return Refuse(s, Refusal::Version);
        const std::string key = AddressKey(s.address);
        if (const auto why = guesses_.before(key, now)) return Refuse(s, *why);
        const std::string code = CodeOf(hello.code);
        const auto found = rooms_.find(code);
        if (found == rooms_.end()) {
            if (Ended(code, now)) return Refuse(s, Refusal::Ended);
            guesses_.wrong(key, now);
            return Refuse(s, Refusal::WrongCode);
        }
        guesses_.right(key);
        const std::shared_ptr<Room> room = found->second;
        // What is final already goes to the others first: the newcomer gets
        // it in its history, not a second time.
        if (room->dirty) Flush(*room);
        const Lobby::Answer answer = room->lobby.seat(hello, room->seq.history_complete());
        if (answer.refusal) return Refuse(s, *answer.refusal);
        Admit(s, room, answer);
        Flush(*room);
    }

    void Make(Session& s, const Message& make) {
        const auto now = SteadyClock::now();
        if (KeptOut(s.address, now)) return Refuse(s, Refusal::KeptOut);
        if (make.version != kVersion) return Refuse(s, Refusal::Version);
        if (rooms_.size() >= options_.max_rooms) return Refuse(s, Refusal::ServerFull);
        const std::string key = AddressKey(s.address);
        if (!makers_.take(key, now)) return Refuse(s, Refusal::TooManyRooms);
        std::string code = CodeOf(make.code);
        if (!code.empty()) {
            // The maker drew it (a balancer in front routes by it).
            if (!WellFormedCode(code, kRoomCodeLetters)) return Refuse(s, Refusal::WrongCode);
            if (const auto why = guesses_.before(key, now)) return Refuse(s, *why);
            if (rooms_.count(code) != 0 || Ended(code, now)) {
                // It tells that a room has the code: a guess, and a wrong one.
                guesses_.wrong(key, now);
                return Refuse(s, Refusal::CodeTaken);
            }
        } else {
            do code = RandomCode(kRoomCodeLetters);
            while (rooms_.count(code) != 0 || Ended(code, now));
        }
        auto room = std::make_shared<Room>(code, make);
        rooms_[code] = room;
        Message m;
        m.type = Type::Room;
        m.code = code;
        s.peer->send(m);
        Say(*room, "made by " + s.address + (make.peers > 0 ? "; it waits for " + std::to_string(make.peers) +
                                                                   " more player" + (make.peers > 1 ? "s" : "")
                                                             : ""));
        Message hello = make;
        hello.code = code;
        Admit(s, room, room->lobby.seat(hello, true));
        Flush(*room);
    }

    // A message of the machine's share, if it has one left now.
    static bool Take(Session& s) {
        const auto now = SteadyClock::now();
        const double seconds = std::chrono::duration<double>(now - s.filled).count();
        s.tokens = std::min(kMessagesBurst, s.tokens + seconds * kMessagesPerSecond);
        s.filled = now;
        if (s.tokens < 1) return false;
        s.tokens -= 1;
        return true;
    }

    // False: the machine broke the rules and goes.
    bool Handle(Session& s, const Message& m) {
        s.heard = SteadyClock::now();
        if (!s.room) {
            if (m.type == Type::Hello) Greet(s, m);
            else if (m.type == Type::Make) Make(s, m);
            else return false;
            return true;
        }
        const std::shared_ptr<Room> shared = s.room;
        Room& room = *shared;
        if (room.ended) return true;
        // A Pong comes from the network's thread even when the game's stands still.
        if (m.type != Type::Ping && m.type != Type::Pong) s.played = s.heard;
        if (m.type != Type::Ping && m.type != Type::Pong && m.type != Type::Horizon) room.cast = true;
        switch (m.type) {
            case Type::Input:
                if (!room.seq.input(s.id, m.at, m.ev)) return false;
                if (m.ev.type == backend::EventType::Quit && !s.told) {
                    s.told = true;
                    Say(room, Who(s) + " left");
                }
                break;
            case Type::Horizon:
                if (!room.seq.horizon(s.id, m.at)) return false;
                break;
            case Type::Live: {
                const bool was_away = room.seq.away(s.id);
                if (!room.seq.live(s.id, m.at)) return false;
                if (was_away) Say(room, Who(s) + " is back");
                break;
            }
            case Type::Away:
                // Its Away after the stream it was sent so far, as ever.
                if (room.dirty) Flush(room);
                SetAway(s, "its page is hidden");
                break;
            case Type::Hash:
                for (const auto& o : room.seq.digest(s.id, m.index, m.at, m.digest)) OutOfStep(room, o);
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
                if (room.lobby.round_trip(s.id, static_cast<long>((RealMs() & (kMaxTime - 1)) - m.at))) Ping(s);
                break;
            default:
                return false;
        }
        // Most horizons move nothing: two of a room's three each step.
        if (room.cast || room.seq.news() || room.seq.final() != room.sent_final) FlushSoon(shared);
        return true;
    }

    // The machine's messages, all that have come, until it goes or breaks
    // the rules; called whenever the poller says bytes came. A read that
    // came short took all there was: what comes after it wakes the poller
    // again (edge-triggered), so no read is tried only to find nothing.
    void Drain(Session& s) {
        if (s.finished) return;
        if (s.held) {
            // Its share, again, after the wait: then the message it waited with.
            if (s.peer->open() && !Take(s)) return Wait(s);
            s.held = false;
            if (!Deliver(s)) return Finish(s);
        }
        beast::error_code ec;
        for (;;) {
            switch (s.reader.next()) {
                case FrameReader::Next::More: {
                    if (!s.more) return;
                    const std::span<std::uint8_t> into = s.reader.space(kReadSize);
                    const std::size_t n = s.peer->read(into, ec);
                    if (ec == asio::error::would_block) {
                        s.more = false;
                        return;
                    }
                    if (ec) return Finish(s);
                    s.reader.commit(n);
                    s.more = n == into.size();
                    break;
                }
                case FrameReader::Next::Ping:
                    s.peer->pong(s.reader.payload());
                    break;
                case FrameReader::Next::Close:
                    s.peer->close();
                    return Finish(s);
                case FrameReader::Next::TooBig:
                    LetGo(s, "it sent a message too long for the game");
                    return Finish(s);
                case FrameReader::Next::Bad:
                    LetGo(s, "it broke the rules of the game's messages");
                    return Finish(s);
                case FrameReader::Next::Message:
                    // Once told to go, what it still says counts for nothing.
                    if (!s.peer->open()) break;
                    // Reads wait once the machine has sent its share.
                    if (!Take(s)) {
                        s.held = true;
                        return Wait(s);
                    }
                    if (!Deliver(s)) return Finish(s);
                    break;
            }
        }
    }

    // The reader's message: false when the machine broke the rules and goes.
    bool Deliver(Session& s) {
        if (!s.peer->open()) return true;
        Message m;
        if (Decode(s.reader.payload(), m) && Handle(s, m)) return true;
        LetGo(s, "it broke the rules of the game's messages");
        return false;
    }

    void Wait(Session& s) {
        s.throttle.expires_after(milliseconds(10));
        s.throttle.async_wait([this, weak = s.weak_from_this()](const beast::error_code& e) {
            if (e) return;
            if (auto held = weak.lock()) Drain(*held);
        });
    }

    void Finish(Session& s) {
        s.finished = true;
        s.throttle.cancel();
        s.done.cancel();
    }

    asio::awaitable<void> Play(Socket ws, http::request<http::empty_body> req, std::string address) {
        if (closing_) co_return;
        Setup(ws, beast::role_type::server, true);
        const Machine machine = req[http::field::origin].empty() ? Machine::Native : Machine::Browser;
        beast::error_code ec;
        // The upgrade is Beast's; the frames after it are the Channel's.
        co_await ws.async_accept(req, Ec(ec));
        if (ec || closing_) co_return;
        auto session = std::make_shared<Session>(io_);
        const auto ticket = hello_door_.arrive(AddressKey(address), [this](Door::Ticket t) {
            if (const auto it = greeting_.find(t); it != greeting_.end()) {
                if (auto s = it->second.lock()) s->peer->kill();
                greeting_.erase(it);
            }
        });
        if (!ticket) co_return;
        session->machine = machine;
        session->peer = std::make_shared<Channel>(ws.next_layer().release_socket(), outbox_);
        session->address = std::move(address);
        session->ticket = *ticket;
        greeting_[*ticket] = session;
        sessions_[session.get()] = session;
        asio::steady_timer hello(io_, kDoorTime);
        hello.async_wait([weak = std::weak_ptr<Session>(session)](beast::error_code e) {
            if (e) return;
            if (auto s = weak.lock(); s && s->id < 0) s->peer->kill();
        });
        // The session outlives its watch: unwatched before it goes.
        const bool watched = session->peer->watch(poller_, [this, s = session.get()] {
            s->more = true;
            Drain(*s);
        });
        if (watched) {
            Drain(*session);
            if (!session->finished) co_await session->done.async_wait(Ec(ec));
        }
        hello.cancel();
        hello_door_.leave(session->ticket);
        greeting_.erase(session->ticket);
        if (const std::shared_ptr<Room> room = session->room) {
            if (!room->ended) {
                if (!session->why.empty()) Say(*room, Who(*session) + " is let go: " + session->why);
                else if (!session->told && !closing_) Say(*room, Who(*session) + " left");
            }
            session->why = "gone";
            room->seq.leave(session->id);
            room->lobby.leave(session->id);
            room->sessions.erase(session.get());
            room->cast = true;
            if (!room->ended) {
                Flush(*room);
                // Deliberate: watchers alone keep a room too (a player may
                // come back); its idle time ends it if none does.
                if (room->sessions.empty()) EndRoom(room, "its last machine left", std::nullopt);
            }
        }
        while (!session->peer->done() && session->peer->is_open()) {
            asio::steady_timer wait(io_, milliseconds(20));
            co_await wait.async_wait(Ec(ec));
            session->peer->close();
        }
        session->peer->unwatch();
        session->room.reset();
        sessions_.erase(session.get());
    }

    // Pings, silent machines, starts, and rooms that stand still.
    asio::awaitable<void> Tick() {
        std::uint64_t n = 0;
        for (;;) {
            asio::steady_timer t(io_, milliseconds(100));
            beast::error_code ec;
            co_await t.async_wait(Ec(ec));
            if (ec) co_return;
            ++n;
            const auto now = SteadyClock::now();
            const bool ping = n % (kPingEvery / milliseconds(100)) == 0;
            std::vector<std::shared_ptr<Room>> idle;
            for (auto& [code, room] : rooms_) {
                // An Away goes after the stream sent so far.
                if (room->dirty) Flush(*room);
                for (auto& [p, s] : room->sessions) {
                    if (s->id < 0 || !s->why.empty()) continue;
                    // Only a machine that said nothing, or heard nothing, since
                    // the last ping's turn: one that plays says where it is
                    // many times a second and hears its room's final time as
                    // often, which keeps both sides alive.
                    if (ping) {
                        if (s->peer->queued() == s->queued_then || now - s->heard > kPingEvery) Ping(*s);
                        s->queued_then = s->peer->queued();
                    }
                    const bool holding = room->seq.started() && room->seq.holding(s->id);
                    const auto silent = now - (holding ? std::min(s->heard, s->played) : s->heard);
                    if (silent > milliseconds(options_.timeout_ms)) {
                        LetGo(*s, "it stopped answering");
                    } else if (holding && silent > kSilentHolding) {
                        if (TooOften(s->address, now))
                            LetGo(*s, "it stopped answering too often; kept out for " +
                                          std::to_string(kKeptOut.count()) + " s");
                        else
                            SetAway(*s, "it stopped answering");
                    }
                }
                if (const auto delay = room->lobby.ready(now)) StartRun(*room, *delay);
                // Machines set away or let go above, among others.
                room->cast = true;
                Flush(*room);
                if (now - room->moved > std::chrono::seconds(options_.room_idle_s)) idle.push_back(room);
            }
            for (const auto& room : idle) {
                EndRoom(room, "its run stood still for " + std::to_string(options_.room_idle_s) + " s",
                        Refusal::Ended);
            }
        }
    }

    ServerOptions options_;
    asio::io_context io_{1};  // every room: the machines and their messages (one thread runs it)
    Poller poller_{io_};   // the machines' sockets: what came
    Outbox outbox_{io_};   // the machines to write at the end of this turn
    Front front_;          // the door: connections and page files
    std::thread thread_;
    bool closing_ = false;
    std::map<std::string, std::shared_ptr<Room>> rooms_;
    std::vector<std::shared_ptr<Room>> dirty_;  // to Flush at the end of this turn
    std::vector<std::uint8_t> encoded_;         // a message for a room's machines
    std::map<Session*, std::shared_ptr<Session>> sessions_;
    Door hello_door_{kHelloDoor};
    std::map<Door::Ticket, std::weak_ptr<Session>> greeting_;
    Guesses guesses_;
    Rate makers_{kRoomsPerMinute / 60.0, kRoomsBurst, kMakerAddresses};
    std::set<std::string> ended_;
    std::deque<std::pair<std::string, SteadyClock::time_point>> ended_order_;
    std::map<std::string, std::vector<SteadyClock::time_point>> silences_;
    std::map<std::string, SteadyClock::time_point> kept_out_;
};

}  // namespace

std::unique_ptr<Server> Server::Open(const ServerOptions& options, std::string& error) {
    auto server = std::make_unique<ServerImpl>(options);
    if (!server->Listen(error)) return nullptr;
    return server;
}

}  // namespace net
