// The command line: one table of options, which both reads the arguments and
// prints --help. Adding an option is one entry in the table (options.cpp)
// and a field here.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings.h"
#include "transport.h"

struct CommandLine {
    // The game's own parameters (the first is the tick delay), as typed.
    std::vector<std::string> params;

    // The window and its sound.
    bool fullscreen = false;
    int scale = host::kDefaultScale;
    bool pixel_perfect = false;
    int volume = host::kDefaultVolume;
    bool mute = false;
    bool stats = false;

    // The run.
    std::optional<std::uint64_t> seed;
    std::optional<std::string> pilot;  // the pilot levels, read back to their shortest text
    std::string record_path;
    std::string script_path;  // --headless: no window
    std::string replay_path;  // --replay: a recording watched in the window
    std::string sound_log;

    // Network play.
    bool hosting = false;
    bool joining = false;
    bool serving = false;  // --server: rooms, no run of its own
    bool make = false;     // --join --new: a new room on a room server
    bool watch = false;
    bool code_given = false;
    net::HostOptions host_options;
    net::JoinOptions join_options;
    net::ServerOptions server_options;
    int room_idle = net::kRoomIdleSeconds;
    int max_rooms = static_cast<int>(net::kMaxRooms);
    int seat = 0;  // 0: the host's 1, a joiner's first free
    int peers = -1;
    int net_delay = 0;
    int run_ahead = 0;  // --rollback: ms a machine may run ahead in a game (when given)
    int net_timeout = 10;

    // The long names of the options given ("scale", "mute", ...), for
    // whatever takes defaults from elsewhere and lets the command line win.
    std::set<std::string, std::less<>> given;
    bool Given(std::string_view option) const { return given.find(option) != given.end(); }
    bool headless() const { return !script_path.empty(); }
};

// Reads the arguments into line. Returns nullopt when the run is to start;
// otherwise the exit code, after printing the help, the version or what is
// wrong (on standard error, "blixo: ..."), exit code 2 for a bad use.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, CommandLine& line);

// The text of --help.
std::string Usage();
