// Between the game's thread and the network's: what the run needs to send,
// and the inbox where the shared stream arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "wire.h"

namespace net {

// How a shared run ends for this machine, other than by its stream.
enum class End : std::uint8_t { None, Lost, Desync };

class Inbox {
public:
    // Network side.
    void start(backend::Millis delay, backend::Millis game_delay, backend::Millis ahead);
    void add(std::vector<Stamped> events, backend::Millis final);
    // Other machines' keys ahead of the stream (for prediction only).
    void hint(const std::vector<Hinted>& hints);
    void finish(End end, std::string why, backend::Millis at = 0);
    void roster(const Roster& r);
    // The host set this machine away at `at`: it catches up from there.
    void away(backend::Millis at);
    void wake();

    // Game side: what has come, moved out; false if nothing new.
    struct Taken {
        std::vector<Stamped> events;
        std::vector<Hinted> hints;
        backend::Millis final = 0;
        backend::Millis delay = 0;  // 0 before the start
        backend::Millis game_delay = 0;  // the input delay inside a game
        backend::Millis ahead = 0;  // how far a game may be played ahead (0: lockstep)
        End end = End::None;
        std::string why;
        backend::Millis end_at = 0;
        Roster roster;
        std::uint32_t aways = 0;  // times the host set this machine away
        backend::Millis away_at = 0;
    };
    void take(Taken& out);
    // Waits until something new comes or the time runs out.
    void wait(std::chrono::milliseconds most);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Stamped> events_;
    std::vector<Hinted> hints_;
    backend::Millis final_ = 0;
    backend::Millis delay_ = 0;
    backend::Millis game_delay_ = 0;
    backend::Millis ahead_ = 0;
    End end_ = End::None;
    std::string why_;
    backend::Millis end_at_ = 0;
    Roster roster_;
    std::uint32_t aways_ = 0;
    backend::Millis away_at_ = 0;
    bool news_ = false;
};

// This machine's side of the run, as the game's thread sees it.
class Link {
public:
    virtual ~Link() = default;
    virtual void send_input(backend::Millis at, const backend::Event& ev) = 0;
    virtual void send_horizon(backend::Millis upto) = 0;
    virtual void send_live(backend::Millis upto) = 0;
    virtual void send_digest(std::uint32_t index, backend::Millis at, std::uint64_t digest) = 0;
    // This machine goes away (its page is hidden): its keys go up, nobody
    // waits for it until it says Live again.
    virtual void send_away() {}
    // Whether a game is on: the host holds a silent player for a short
    // time only then.
    virtual void in_game(bool) {}
    // Sends what is queued (a leaving machine's last words), then closes.
    virtual void close() = 0;
    // What has arrived, into the inbox: for a link without a network thread
    // of its own (the browser's), whose messages only the game's thread takes.
    virtual void receive() {}
    // Until something new comes or the time runs out.
    virtual void wait(std::chrono::milliseconds most) { inbox_.wait(most); }
    Inbox& inbox() { return inbox_; }

private:
    Inbox inbox_;
};

}  // namespace net
