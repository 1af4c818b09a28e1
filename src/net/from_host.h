// What a joining machine makes of the host's messages, whatever carries them:
// the native joiner's socket or the browser's. Plain logic, no sockets.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "link.h"
#include "wire.h"

namespace net {

// What the host's Welcome gave this machine.
struct Joined {
    std::uint8_t seat = 0;
    std::uint64_t seed = 0;
    std::vector<std::string> params;
    std::string pilot;
    bool late = false;                // the run had started
    backend::Millis catch_up_to = 0;  // its final time then
    std::string code;                 // the room made, when it asked for one
};

// The host's first answer to the Hello: "" with `joined` filled in, or why
// this machine is not let in.
std::string Welcomed(const Message& m, bool watch, Joined& joined);

class FromHost {
public:
    // A message of the run, after the Welcome, into the inbox. False: the
    // host broke the rules. The answer to a Ping goes into `reply`.
    bool Take(const Message& m, Inbox& inbox, std::optional<Message>& reply);
    // The stream has brought the host's Quit: the connection closing after
    // it is the run's end, not a loss.
    bool ended() const { return ended_; }
    // When the final time last moved on; nullopt before the first Final.
    std::optional<std::chrono::steady_clock::time_point> progress() const { return progress_; }
    // A Ping of this machine's own to measure the round trip with.
    Message Ping();
    // The last round trip measured, in ms; -1 before the first.
    long round_trip() const { return round_trip_; }

private:
    // Every event stamped at or before `at` has come: on to the inbox.
    bool TakeFinal(backend::Millis at, Inbox& inbox);

    std::vector<Stamped> pending_;
    backend::Millis last_ = 0;
    backend::Millis final_ = 0;
    bool ended_ = false;
    std::optional<std::chrono::steady_clock::time_point> progress_;
    backend::Millis ping_sent_ = 0;
    long round_trip_ = -1;
};

}  // namespace net
