// The program's entry in the browser: the page's address gives the options
// (?delay=N the game's first parameter, ?seed=N the seed, ?pilot=LEVELS how
// the players named BLIXO steer), and a run that
// ends is followed by the next one at a key press. A page opened with
// ?code=CODE (the address a host or a room gives) joins that run instead
// (?seat=N to choose the player, ?watch to watch). A recording chosen on
// the page (or dropped on it) is watched instead of the run going, and on a
// room server's page "Play online" makes a room and plays its run.
#include <emscripten.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "game.h"
#include "net_backend.h"
#include "net_link.h"
#include "platform.h"
#include "record.h"
#include "replay.h"
#include "script.h"
#include "state.h"
#include "system.h"
#include "web_backend.h"

// The value of a query parameter of the page's address, or -1 when absent.
EM_JS(int, blixo_query, (const char* name, char* out, int size), {
    const value = new URLSearchParams(location.search).get(UTF8ToString(name));
    if (value === null) return -1;
    stringToUTF8(value, out, size);
    return lengthBytesUTF8(value);
});

// The recording chosen on the page: its length (-1: none), then its bytes
// and its file's name, taken once.
EM_JS(int, blixo_recording_size, (), { return BlixoPage.recordingSize(); });
EM_JS(void, blixo_take_recording, (char* out, char* name, int size), {
    stringToUTF8(BlixoPage.takeRecording(out), name, size);
});
EM_JS(void, blixo_replay_state, (const char* words), { BlixoPage.replayState(UTF8ToString(words)); });
EM_JS(void, blixo_reload, (), { BlixoPage.reload(); });
// Whether a room server served the page (it offers "Play online" then),
// and whether the player pressed it; the link of the run joined, to share.
EM_ASYNC_JS(int, blixo_room_server, (), { return (await BlixoPage.roomServer()) ? 1 : 0; });
EM_JS(int, blixo_online_asked, (), { return BlixoPage.onlineAsked() ? 1 : 0; });
EM_JS(void, blixo_room, (const char* code, int made, int server), {
    BlixoPage.room(UTF8ToString(code), made !== 0, server !== 0);
});

namespace {

std::optional<std::string> Query(const char* name) {
    char buf[256];
    const int n = blixo_query(name, buf, static_cast<int>(sizeof buf));
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(std::min<int>(n, static_cast<int>(sizeof buf) - 1)));
}

// The shared run, for what the page shows beside the picture.
const net::NetBackend* shared_run = nullptr;
const web::PageLink* shared_link = nullptr;
std::uint8_t shared_seat = 0;

// What the tab says to join the run of `code`: ?seat=N chooses the player,
// ?watch watches.
net::Message Hello(const std::string& code) {
    net::Message hello;
    hello.type = net::Type::Hello;
    hello.code = code.substr(0, net::kMaxCode);
    if (auto wanted = Query("seat")) {
        if (*wanted == "1" || *wanted == "2" || *wanted == "3") hello.seat = static_cast<std::uint8_t>((*wanted)[0] - '0');
    }
    hello.role = Query("watch").has_value() ? net::Role::Watch : net::Role::Play;
    return hello;
}

// What the tab says to make a room: the page's own seed (or a random one),
// parameters and pilot levels become the room's, as a host's do; ?peers=N
// waits for N more players before the run starts (else it starts at once,
// and the others catch up as they come).
net::Message MakeRoom(std::optional<std::uint64_t> seed, const std::vector<std::string>& params,
                      const std::string& pilot) {
    net::Message make;
    make.type = net::Type::Make;
    make.role = net::Role::Play;
    if (!seed) {
        std::random_device rd;
        seed = (std::uint64_t{rd()} << 32 | rd()) % 86'400'000'000ULL;
    }
    make.seed = *seed;
    make.params = params;
    make.pilot = pilot;
    if (auto peers = Query("peers"); peers && (*peers == "1" || *peers == "2"))
        make.peers = static_cast<std::uint8_t>((*peers)[0] - '0');
    // The room's games are played ahead of the stream, as a native maker's
    // are by default; outside them the room chooses the input delay from
    // the round trips.
    make.ahead = net::kDefaultRunAhead;
    make.delay = 0;
    return make;
}

// The shared run of a host or a room, played to its end; what became of it
// stays on the page. `server`: the page is a room server's.
void PlayShared(web::WebBackend& back, const net::Message& hello, bool server) {
    const bool make = hello.type == net::Type::Make;
    static web::PageLink link;
    net::Joined joined;
    std::string error;
    web::PageLink::Say(make ? "Making a room..." : "Joining the run...");
    if (!link.Join(hello, server, joined, error)) {
        if (make)
            error = "Cannot make a room: " + error + ".";
        else if (error == net::RefusalText(net::Refusal::WrongCode))
            error = "the code is wrong";
        else if (error == net::RefusalText(net::Refusal::Full) || error == net::RefusalText(net::Refusal::SeatTaken))
            error = "the run is full";
        else
            error = "Cannot join the run: " + error + ".";
        web::PageLink::Say(error, true);
        return;
    }
    // The link to give to friends.
    blixo_room(joined.code.c_str(), make ? 1 : 0, server ? 1 : 0);
    // The host's seed and parameters are everyone's.
    SetFixedSeed(joined.seed);
    SetParams(joined.params);
    if (!ReadPilots(joined.pilot)) {
        web::PageLink::Say("Cannot join the run: the host's pilot levels '" + joined.pilot + "' are unknown here.", true);
        return;
    }
    SetPilotOption(joined.pilot);
    web::PageLink::Say(joined.seat == 0 ? std::string("Watching the run.")
                                        : "You play player " + std::to_string(joined.seat) + ".");
    net::Config config;
    config.watcher = joined.seat == 0;
    config.state_digest = StateDigest;
    config.late = joined.late;
    config.catch_up_to = joined.catch_up_to;
    config.seat = joined.seat;
    static net::NetBackend shared(back, link, std::move(config));
    shared_run = &shared;
    shared_link = &link;
    shared_seat = joined.seat;
    backend::install(&shared);
    const int end = RunProgram();
    link.close();
    std::string why;
    if (end == 3)
        why = server ? "This tab's run came out of step with the room's (desync): it stopped here; the others play on."
                     : "This tab's run came out of step with the host's (desync): it stopped here; the others play on.";
    else if (shared.left())
        why = "you left";
    else if (server && link.refused())
        why = link.lost();
    else if (!link.lost().empty())
        why = server ? "the room is gone" : "the host is gone";
    else if (link.ended())
        why = "the host ended the run";
    else
        why = "The run has ended.";
    web::PageLink::Say(why, true);
}

// A recording chosen on the page, watched to its end as the desktop's
// --replay does; false when none was chosen. After it, a key starts a run
// of the page's own, on a page loaded anew (the recording's seed is not
// the page's).
bool Watch(web::WebBackend& back, const std::vector<std::string>& page_params) {
    const int size = blixo_recording_size();
    if (size < 0) return false;
    std::string text(static_cast<std::size_t>(size), '\0');
    char file[256];
    blixo_take_recording(text.data(), file, static_cast<int>(sizeof file));
    const std::string name = file;
    ResetPlatform();
    // Checked whole before it plays, as the desktop does.
    std::string error;
    std::string first_line;
    {
        std::istringstream in(text);
        headless::ScriptReader check(in);
        for (headless::Command c{}; check.Next(c);) {
        }
        error = check.error();
        first_line = check.first_line();
    }
    std::optional<record::Args> args;
    if (error.empty()) args = record::ParseArgs(first_line, error);
    if (!error.empty()) {
        web::PageLink::Say("Cannot watch " + name + ": " + error + " - press any key to play", true);
    } else {
        if (args && args->seed) SetFixedSeed(*args->seed);
        SetParams(args && !args->params.empty() ? args->params : page_params);
        auto in = std::make_shared<std::istringstream>(std::move(text));
        auto reader = std::make_shared<headless::ScriptReader>(*in);
        host::Replay replay(
            back, [in, reader](headless::Command& c) { return reader->Next(c); },
            [](const std::string& words) { blixo_replay_state(words.c_str()); });
        backend::install(&replay);
        RunProgram();
        backend::install(&back);
        back.sound(0);
        web::PageLink::Say("The replay of " + name + " is over - press any key to play", true);
    }
    // Another recording may have come meanwhile, or while the key is waited
    // for, or "Play online" was pressed.
    if (blixo_recording_size() < 0 && blixo_online_asked() == 0) back.wait_for_key_press();
    if (blixo_recording_size() >= 0 || blixo_online_asked() != 0) return true;
    blixo_reload();
    for (;;) back.wait_for_key_press();  // until the page goes
}

}  // namespace

// What the page shows beside the picture, read from the game as it stands:
// the number of players, then for players 1..3 their six keys (scan codes,
// roles Up, Right, Down, Left, Speed, Power) and their names; in a shared
// run the seat this tab plays (0: watching), what plays each seat (0 none,
// 1 host, 2 native, 3 browser, +16 away), how many watch, and the round
// trip in ms (0xFFFF: not measured yet).
struct PageInfo {
    std::uint8_t players;
    std::uint8_t keys[3][6];
    char names[3][11];
    std::uint8_t shared;
    std::uint8_t seat;
    std::uint8_t seats[3];
    std::uint8_t watchers;
    std::uint8_t round_trip[2];  // little-endian
};

extern "C" EMSCRIPTEN_KEEPALIVE const PageInfo* blixo_page_info() {
    static PageInfo info;
    info.players = static_cast<std::uint8_t>(player);
    for (int k = 1; k <= 3; ++k) {
        for (int role = 1; role <= 6; ++role) info.keys[k - 1][role - 1] = static_cast<std::uint8_t>(dtas[k][role] & 0x7F);
        const std::string_view n = name[k].view();
        const std::size_t len = std::min<std::size_t>(n.size(), sizeof info.names[0] - 1);
        std::copy_n(n.data(), len, info.names[k - 1]);
        info.names[k - 1][len] = 0;
    }
    info.shared = shared_run != nullptr ? 1 : 0;
    info.seat = shared_seat;
    if (shared_run != nullptr) {
        const net::Roster& r = shared_run->roster();
        for (std::size_t k = 0; k < 3; ++k)
            info.seats[k] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(r.seats[k].machine) | (r.seats[k].away ? 16 : 0));
        info.watchers = r.watchers;
        const long trip = shared_link->round_trip();
        const unsigned ms = trip < 0 ? 0xFFFFu : static_cast<unsigned>(std::min(trip, 0xFFFEL));
        info.round_trip[0] = static_cast<std::uint8_t>(ms & 0xFF);
        info.round_trip[1] = static_cast<std::uint8_t>(ms >> 8);
    }
    return &info;
}

int main() {
    std::vector<std::string> params;
    if (auto delay = Query("delay")) params.push_back(*delay);
    SetParams(params);
    std::string page_pilot;
    if (auto pilot = Query("pilot")) {
        if (const auto levels = ReadPilots(*pilot)) {
            page_pilot = PilotsText(*levels);
            SetPilotOption(page_pilot);
        } else
            std::fprintf(stderr, "blixo: bad pilot '%s' (classic or 1..3, one or one a player), playing without it\n", pilot->c_str());
    }
    std::optional<std::uint64_t> page_seed;
    if (auto seed = Query("seed")) {
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(seed->data(), seed->data() + seed->size(), value);
        if (!seed->empty() && ec == std::errc() && ptr == seed->data() + seed->size()) {
            SetFixedSeed(value);
            page_seed = value;
        } else
            std::fprintf(stderr, "blixo: bad seed '%s', playing without one\n", seed->c_str());
    }

    // Lives as long as the page: main returns only after a shared run, and
    // the page stays with what it says.
    static web::WebBackend back;
    if (auto code = Query("code")) {
        PlayShared(back, Hello(*code), blixo_room_server() != 0);
        return 0;
    }
    backend::install(&back);
    for (;;) {
        // "Play online": the run going is left for a new room's.
        if (blixo_online_asked() != 0) {
            ResetPlatform();
            PlayShared(back, MakeRoom(page_seed, params, page_pilot), true);
            return 0;
        }
        if (Watch(back, params)) continue;
        RunProgram();
        // Left for a recording or a room: that comes next.
        if (blixo_recording_size() < 0 && blixo_online_asked() == 0) {
            back.show_game_over(true);
            back.wait_for_key_press();
            back.show_game_over(false);
        }
        ResetPlatform();
    }
}
