// The options, each once: its name, its value, its line of help and what it
// sets. The reading and --help both come from the table below.
#include "options.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <string_view>

#include "files.h"
#include "game.h"
#include "wire.h"

namespace {

// What an option does with its value: "" when taken, else what is wrong.
using Take = std::function<std::string(CommandLine&, std::string_view value)>;

// How '=' is treated in ParseCommandLine: None refuses a value, even the empty one of "--mute=";
// Required refuses a missing or empty one; Optional takes the option with or without '='.
enum class Value { None, Required, Optional };

// One row of the table, filled by position in braces, so the order of the fields matters. A row
// with an empty take has to be handled in ParseCommandLine before take is called, since calling an
// empty std::function throws.
struct Option {
    std::string_view name;  // the long name, without "--"; empty: a heading
    char letter = 0;        // the one-dash name, if any
    Value value = Value::None;
    std::string_view value_name;  // "N", "FILE", ...
    std::string help;             // later lines are indented under the first
    Take take;
};

// The empty name and the zero letter keep a heading from being matched as an option, even by an
// argument such as "--=x"; Usage prints it as a line of its own.
Option Heading(std::string text) { return {{}, 0, Value::None, {}, std::move(text), {}}; }

// The lambda keeps the pointer to the member, not an object, and applies it to whichever
// CommandLine is being read. A flag can be set but not cleared, so giving it twice changes
// nothing.
Option Flag(std::string_view name, bool CommandLine::*field, std::string help) {
    return {name, 0, Value::None, {}, std::move(help), [field](CommandLine& c, std::string_view) {
                c.*field = true;
                return std::string();
            }};
}

// Takes the value unchecked; the parser has refused an empty one before this runs. Given twice,
// the later value replaces the earlier.
Option Text(std::string_view name, std::string_view value_name, std::string CommandLine::*field, std::string help) {
    return {name, 0, Value::Required, value_name, std::move(help), [field](CommandLine& c, std::string_view v) {
                c.*field = std::string(v);
                return std::string();
            }};
}

// The whole text must be one decimal number that fits T: "12x", "+5" and " 5" fail, and so does a
// minus for an unsigned T. On false, value may still have been written ("12x" leaves 12 in it), so
// callers must drop it or stop.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Builds the text that take returns for a refused value: --peers=3 gives "bad number of peers '3'
// (1..2)". The range part is left out when empty.
std::string Bad(std::string_view what, std::string_view value, std::string_view range = {}) {
    std::string message = "bad " + std::string(what) + " '" + std::string(value) + "'";
    if (!range.empty()) message += " (" + std::string(range) + ")";
    return message;
}

std::string Range(int min, int max) { return std::to_string(min) + ".." + std::to_string(max); }

// A whole number min..max into field; what names it in the error.
Option Number(std::string_view name, std::string_view value_name, int CommandLine::*field, int min, int max, std::string what,
              std::string help) {
    // Captures by copy, because the lambda stays in the static table long after these parameters
    // are gone; the views among them point at string literals.
    return {name, 0, Value::Required, value_name, std::move(help), [=](CommandLine& c, std::string_view v) {
                int n = 0;
                // Both ends are allowed: --room-idle=86400 passes and 86401 does not. A number too
                // big for int already fails in ParseNumber. The field is written after the check,
                // so a refused value leaves it as it was.
                if (!ParseNumber(v, n) || n < min || n > max) return Bad(what, v, Range(min, max));
                c.*field = n;
                return std::string();
            }};
}

// 1 to kMaxCode (32) characters, each of which can stand in the /play?code=CODE query without
// escaping. The bound is the one the wire format sets for a code, so the two must change together.
bool IsCodeWord(std::string_view code) {
    return !code.empty() && code.size() <= net::kMaxCode
           && code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
                  == std::string_view::npos;
}

// Built at the first call and kept for the life of the program, so ParseCommandLine may hold
// pointers to its rows. The order of the rows is the order in which Usage prints them.
const std::vector<Option>& Table() {
    using std::to_string;
    static const std::vector<Option> table = {
        Heading("Options:"),
        Flag("fullscreen", &CommandLine::fullscreen, "start in full screen (Alt+Enter switches at any time)"),
        Number("scale", "N", &CommandLine::scale, host::kMinScale, host::kMaxScale, "scale",
               "window size: N times 320 x 240 (" + Range(host::kMinScale, host::kMaxScale) + ", default "
                   + to_string(host::kDefaultScale) + "; at most\nwhat fits the display)"),
        Flag("pixel-perfect", &CommandLine::pixel_perfect, "square pixels at the largest whole multiple, not 4:3"),
        Number("volume", "N", &CommandLine::volume, 0, host::kMaxVolume, "volume",
               "sound volume " + Range(0, host::kMaxVolume) + " (default " + to_string(host::kDefaultVolume) + ")"),
        Flag("mute", &CommandLine::mute, "no sound"),
        {"seed", 0, Value::Required, "N", "fixed seed for the random numbers (repeatable runs)",
         [](CommandLine& c, std::string_view v) {
             std::uint64_t seed = 0;
             // Read as an unsigned 64-bit number, so 0 is a valid seed and -1 is refused. The
             // local keeps a half-read number out of c.seed.
             if (!ParseNumber(v, seed)) return Bad("seed", v);
             c.seed = seed;
             return std::string();
         }},
        {"pilot", 0, Value::Required, "LEVEL",
         "how players named BLIXO steer: classic (the game's own, the\ndefault), 1 (a beginner), 2, 3 (hard to beat), or one a\nplayer: L1,L2,L3 (e.g. 3,classic)",
         [](CommandLine& c, std::string_view v) {
             const auto levels = ReadPilots(v);
             if (!levels) return Bad("pilot", v, "classic or 1..3, or one a player: L1,L2,L3");
             // Keeps the levels as PilotsText writes them, not as they were typed.
             c.pilot = PilotsText(*levels);
             return std::string();
         }},
        Text("record", "FILE", &CommandLine::record_path, "write the run's keys to FILE, a script for --headless"),
        Text("headless", "SCRIPT", &CommandLine::script_path, "no window: play the keys of SCRIPT with a virtual clock"),
        Text("replay", "FILE", &CommandLine::replay_path,
             "watch the recording FILE in the window (Space pauses, + and -\nchange the speed, Esc leaves)"),
        Text("sound-log", "FILE", &CommandLine::sound_log, "write 'MS HZ' at every speaker change (program time)"),
        Flag("stats", &CommandLine::stats, "window: print frames, tick pace and key-to-screen times at exit"),

        Heading("Network play (all machines run in lockstep on the seed and parameters of the host,\nor of a room's first machine):"),
        {"host", 0, Value::Optional, "PORT",
         "host a shared run on TCP PORT (default " + to_string(net::kDefaultPort) + "; 0: any free port)",
         [](CommandLine& c, std::string_view v) {
             c.hosting = true;
             // A null data() means "--host" without '=', which leaves the port at its default.
             // "--host=" has a non-null empty value and is refused as a bad port; testing
             // v.empty() instead would let it through.
             if (v.data() != nullptr && !ParseNumber(v, c.host_options.port)) return Bad("port", v, "0..65535");
             return std::string();
         }},
        {"server", 0, Value::Optional, "PORT",
         "serve rooms on TCP PORT (default " + to_string(net::kDefaultPort) + "; 0: any free port): any\nnumber of shared runs, one a room with its own code, and the\npage; it plays in none",
         [](CommandLine& c, std::string_view v) {
             c.serving = true;
             // As for --host: without '=' the default port stays, and an empty value after '=' is
             // an error. The port goes to server_options, while --site, the --tls options and
             // --trusted-proxy store in host_options for a server too.
             if (v.data() != nullptr && !ParseNumber(v, c.server_options.port)) return Bad("port", v, "0..65535");
             return std::string();
         }},
        Flag("new", &CommandLine::make, "join: make a new room on the room server and print its link"),
        Number("room-idle", "S", &CommandLine::room_idle, 1, 86400, "idle time",
               "server: end a room whose run stood still this many seconds\n(1..86400, default " +
                   to_string(net::kRoomIdleSeconds) + ")"),
        Number("max-rooms", "N", &CommandLine::max_rooms, 1, static_cast<int>(net::kMaxRooms), "number of rooms",
               "server: hold at most N rooms at once (1.." + to_string(net::kMaxRooms) + ", the default)"),
        {"code", 0, Value::Required, "WORD", "the join code (host: default a random one; join: the host's\nor the room's)",
         [](CommandLine& c, std::string_view v) {
             if (!IsCodeWord(v)) return Bad("code", v, Range(1, static_cast<int>(net::kMaxCode)) + " letters, digits, - or _");
             // Stored for both roles, because --host or --join may come later on the command line.
             c.host_options.code = c.join_options.code = std::string(v);
             // Conflict needs to know that a code was typed: --join asks for one unless --new is
             // there, and --new refuses one.
             c.code_given = true;
             return std::string();
         }},
        Number("peers", "N", &CommandLine::peers, 1, 2, "number of peers",
               "host, join --new: start only once N other players (1..2)\nhave joined"),
        Number("net-delay", "MS", &CommandLine::net_delay, 1, 1000, "delay",
               "host, join --new: the input delay outside a game, 1..1000 ms\n(else chosen from the round trips); without --rollback the\nrun is in lockstep with it"),
        Number("rollback", "MS", &CommandLine::run_ahead, 0, static_cast<int>(net::kMaxRunAhead), "run-ahead",
               "host, join --new: in a game every machine shows its own keys\nat once and predicts the others', at most MS ms ahead of what\nis final (default " +
                   to_string(net::kDefaultRunAhead) + ", with an input delay of 1 ms there); 0:\nlockstep, the input delay from the round trips"),
        {"site", 0, Value::Required, "DIR", "host, server: serve the browser build in DIR to browsers\n(default: the one installed beside the program,\n../share/blixo/site from its folder)",
         [](CommandLine& c, std::string_view v) {
             c.host_options.site = std::string(v);
             return std::string();
         }},
        {"tls-cert", 0, Value::Required, "FILE",
         "host, server: serve https and wss with the certificate chain\nin FILE (PEM; with --tls-key)",
         [](CommandLine& c, std::string_view v) {
             c.host_options.tls_cert = std::string(v);
             return std::string();
         }},
        {"tls-key", 0, Value::Required, "FILE", "host, server: the private key of --tls-cert (PEM)",
         [](CommandLine& c, std::string_view v) {
             c.host_options.tls_key = std::string(v);
             return std::string();
         }},
        {"trusted-proxy", 0, Value::Required, "ADDR[,ADDR...]",
         "host, server: believe the client's address in the\nX-Forwarded-For these reverse proxies set (addresses, or\nranges as 10.0.0.0/8), for every bound per address and the\nlog (default: none)",
         [](CommandLine& c, std::string_view v) {
             std::string error;
             const auto proxies = net::Proxies::Parse(v, error);
             if (!proxies) return "bad --trusted-proxy: " + error;
             // Added to the set instead of assigned, unlike the options whose later value replaces
             // the earlier.
             c.host_options.trusted.add(*proxies);
             return std::string();
         }},
        {"join", 0, Value::Required, "HOST[:PORT]",
         "join the run hosted at HOST, or a room of the room server at\nHOST; wss://HOST[:PORT] joins one with --tls-cert, its\ncertificate checked",
         [](CommandLine& c, std::string_view v) {
             c.join_options.tls = v.substr(0, 6) == "wss://";
             if (c.join_options.tls) v.remove_prefix(6);
             else if (v.substr(0, 5) == "ws://") v.remove_prefix(5);
             if (!v.empty() && v.back() == '/') v.remove_suffix(1);
             if (!net::ParseAddress(v, c.join_options.address, c.join_options.port))
                 return Bad("address", v, "HOST or HOST:PORT, or wss://HOST[:PORT]");
             // Reached once the address has parsed; Conflict tells a joiner by this flag, not by
             // the address.
             c.joining = true;
             return std::string();
         }},
        {"tls-trust", 0, Value::Required, "FILE",
         "join wss://: trust the certificates in FILE (PEM) instead of\nthe system's authorities, e.g. a host's self-signed one",
         [](CommandLine& c, std::string_view v) {
             c.join_options.trust = std::string(v);
             return std::string();
         }},
        Flag("watch", &CommandLine::watch, "join without playing"),
        Number("seat", "N", &CommandLine::seat, 1, 3, "seat",
               "the player (1..3) this machine plays (host: 1; join: the first free)"),
        Number("net-timeout", "S", &CommandLine::net_timeout, 1, 600, "timeout",
               "seconds a silent machine is waited for (1..600, default 10)"),

        {"help", 'h', Value::None, {}, "show this help and exit", {}},
        {"version", 'V', Value::None, {}, "show the version and exit", {}},
    };
    return table;
}

// The tick delay as the game reads it, negative or in hex too: -5, -$19.
bool IsNumber(std::string_view arg) {
    // Tells a negative parameter from an option by its shape alone; the value is not computed.
    // "-5" and "-$19" pass; "-", "-$" and "-h" do not and are then read as options. Numbers
    // without a minus need no test, as the parser takes them for parameters anyway.
    if (arg.size() < 2 || arg[0] != '-') return false;
    arg.remove_prefix(1);
    const bool hex = arg[0] == '$';
    if (hex) arg.remove_prefix(1);
    return !arg.empty() && arg.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string_view::npos;
}

// Prints to stderr and returns the exit code, so that ParseCommandLine can report and leave in one
// statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "blixo: %s\n", message.c_str());
    return files::kExitBadUse;
}

// The combinations that make no sense, once every option is read.
std::string Conflict(const CommandLine& c) {
    // The first conflict found is the one reported, and later checks lean on earlier ones having
    // passed, so mind the order when adding one.
    if (c.stats && c.headless()) return "--stats is for the window, not --headless";
    if (c.hosting && c.joining) return "--host and --join do not go together";
    if (c.serving) {
        if (c.hosting || c.joining) return "--server does not go with --host or --join";
        // The numeric options --seat, --peers and --net-delay start at 1, so "> 0" shows that they
        // were given. --rollback=0 is a real choice (lockstep), so it has to be asked for with
        // Given.
        if (c.headless() || !c.replay_path.empty() || !c.record_path.empty() || !c.sound_log.empty() || c.stats ||
            c.seed || c.pilot || !c.params.empty() || c.watch || c.seat > 0 || c.code_given || c.peers > 0 ||
            c.net_delay > 0 || c.Given("rollback"))
            return "--server plays in no run: of the run's options it takes none";
    }
    if (!c.serving && (c.Given("room-idle") || c.Given("max-rooms"))) return "--room-idle and --max-rooms are for --server";
    if (c.make && !c.joining) return "--new is for --join";
    if (c.make && c.code_given) return "--new makes a room with a code of its own: not with --code";
    if (!c.replay_path.empty() && c.headless()) return "--replay and --headless do not go together";
    if (!c.replay_path.empty() && (c.hosting || c.joining)) return "--replay plays a recording alone, not with --host or --join";
    // make alone is enough here: --new without --join has already been refused above.
    if (!c.hosting && !c.make && (c.peers > 0 || c.net_delay > 0 || c.Given("rollback")))
        return "--peers, --net-delay and --rollback are for --host or --join --new";
    if (!c.hosting && !c.serving && !c.host_options.site.empty()) return "--site is for --host or --server";
    if (!c.joining && c.watch) return "--watch is for --join";
    const bool cert = !c.host_options.tls_cert.empty();
    const bool key = !c.host_options.tls_key.empty();
    if ((cert || key) && !c.hosting && !c.serving) return "--tls-cert and --tls-key are for --host or --server";
    // True when exactly one of the two is there: a certificate is of no use without its private
    // key, nor the key without it.
    if (cert != key) return "--tls-cert and --tls-key go together";
    if (!c.host_options.trusted.empty() && !c.hosting && !c.serving) return "--trusted-proxy is for --host or --server";
    if (!c.join_options.trust.empty() && !c.join_options.tls) return "--tls-trust is for --join=wss://...";
    if (!c.hosting && !c.joining && (c.seat > 0 || c.code_given)) return "--seat and --code are for --host or --join";
    if (c.watch && c.seat > 0) return "a watcher has no seat";
    // By now --new together with --code has been refused, so a joiner that passes has exactly one
    // of them.
    if (c.joining && !c.code_given && !c.make) return "--join needs the host's --code (or --new for a new room)";
    // Empty means no conflict, as with take.
    return {};
}

}  // namespace

std::string Usage() {
    // Counted from the start of the line, with the two leading spaces. Both the padding and the
    // indent of later help lines use it.
    constexpr std::size_t kColumn = 24;  // where the help of each option starts
    std::string text =
        "Usage: blixo [OPTIONS] [DELAY]\n"
        "A game for two or three riders at one keyboard.\n"
        "DELAY is the pause of every game tick in milliseconds (default 10).\n"
        "The window's and the sound's options win, for their run only, over the\n"
        "settings kept in ~/.config/blixo/settings (or $XDG_CONFIG_HOME/blixo).\n";
    for (const Option& o : Table()) {
        if (o.name.empty()) {
            text += "\n" + o.help + "\n";
            continue;
        }
        std::string left = "  ";
        // Gives "  -h, --help"; an option without a letter starts directly with its dashes.
        if (o.letter != 0) left += std::string{'-', o.letter, ',', ' '};
        left.append("--").append(o.name);
        if (o.value == Value::Required) left.append("=").append(o.value_name);
        if (o.value == Value::Optional) left.append("[=").append(o.value_name).append("]");
        // At least two spaces must separate the option from its help. "  --seed=N" is 10
        // characters and gets 14 spaces; "  --trusted-proxy=ADDR[,ADDR...]" is 32, over the limit
        // of 22, so its help starts on the next line at the same column.
        left += left.size() + 2 <= kColumn ? std::string(kColumn - left.size(), ' ') : std::string("\n").append(kColumn, ' ');
        std::string help = o.help;
        // Indents each later line of the help. With a newline at 10, the 24 spaces go in at 11 and
        // the search resumes at 35, the first character after them.
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += kColumn + 1)
            help.insert(at + 1, kColumn, ' ');
        text += left + help + "\n";
    }
    return text;
}

// Returns nothing when the program should go on, else the exit code to leave with: 0 after --help
// or --version, kExitBadUse after an error. Arguments take effect from left to right, so line may
// be partly filled on an error, and an error before --help wins over it.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, CommandLine& line) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The empty test must precede arg[0]. IsNumber lets "-5" through as a parameter instead of
        // an unknown option; after "--" even "--mute" is a parameter.
        if (options_end || arg.empty() || arg[0] != '-' || IsNumber(arg)) {
            line.params.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const Option* option = nullptr;
        std::string_view value;  // data() is null when there is no '='
        if (arg.substr(0, 2) == "--") {
            const auto eq = arg.find('=');
            // In "--scale=3" the '=' is at 7, so five characters from 2 give "scale". The first
            // '=' splits, so a value may itself contain one.
            const std::string_view long_name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
            // With nothing after the '=', this is an empty view whose data() is not null, which is
            // how "--host=" stays distinct from "--host".
            if (eq != std::string_view::npos) value = arg.substr(eq + 1);
            for (const Option& o : Table())
                if (!o.name.empty() && o.name == long_name) option = &o;
        } else if (arg.size() == 2) {
            // Letters cannot be joined: "-hV" is not two characters long, matches nothing and is
            // reported as unknown.
            for (const Option& o : Table())
                if (o.letter != 0 && o.letter == arg[1]) option = &o;
        }
        const bool has_value = value.data() != nullptr;
        // Also guards the uses of option below, which may be null up to here.
        if (option == nullptr || (option->value == Value::None && has_value))
            return Fail("unknown option " + std::string(arg) + " (see --help)");
        const std::string dashed = "--" + std::string(option->name);
        if (option->value == Value::Required && value.empty())
            return Fail("option " + dashed + " needs a value (" + dashed + "=...)");
        // Compared by the row's name, so -h gets here too. This and --version must return before
        // take is called, as their rows have none.
        if (option->name == "help") {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (option->name == "version") {
            std::puts("blixo " BLIXO_VERSION);
            return 0;
        }
        if (std::string error = option->take(line, value); !error.empty()) return Fail(error);
        // Records the long name, after the value was taken; the names Conflict asks Given for must
        // match the table's spelling.
        line.given.emplace(option->name);
    }
    // Checked after the loop, so the order in which options were typed does not matter to it.
    if (std::string error = Conflict(line); !error.empty()) return Fail(error);
    return std::nullopt;
}
