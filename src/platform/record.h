// Recordings: the keys a run takes, written as a headless script that plays
// the same run again. The writer and the reading of its words live here side
// by side, so the two cannot drift apart; the headless backend's script
// reader reads whole scripts with these words.
//
//   # args: --seed=N [--pilot=LEVELS] PARAM...
//                               first line: the seed, the pilot levels when
//                               not the game's own, the game's parameters
//   wait MS                     program time moves on by MS
//   press KEY [CHAR]            a key goes down (CHAR: the character it typed
//                               where the US layout gives another, 0..255)
//   release KEY                 a key goes up
//   close                       the window closed (taken while the program
//                               looked at its input between waits)
//
// A run that ended in a wait for input (the window closed then, or the
// script ran out) ends its recording with the time of that wait and no
// `close`: the replay's script runs out in that same wait.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard.h"

namespace record {

constexpr std::string_view kArgs = "# args:";
constexpr std::string_view kWait = "wait";
constexpr std::string_view kPress = "press";
constexpr std::string_view kRelease = "release";
constexpr std::string_view kClose = "close";

// A key as a recording writes it: its scan code as 0x.., which no key name
// or digit key reads as another key.
std::string FormatKey(std::uint8_t code);
// A key as scripts name it: a name (A..Z, 0..9, Esc, Enter ...), 0x.. hex or
// a decimal scan code of two or more digits (a single digit is the digit key).
std::optional<std::uint8_t> ParseKey(std::string_view word);

// The character of a press, 0..255 in decimal.
std::string FormatChar(char ch);
std::optional<char> ParseChar(std::string_view word);

// The first line. A parameter is written as it is when that reads back the
// same, else in double quotes with \\, \", \n, \t, \r and \xHH escapes.
struct Args {
    std::optional<std::uint64_t> seed;
    std::optional<std::string> pilot;
    std::vector<std::string> params;
};
std::string FormatArgs(std::uint64_t seed, const std::vector<std::string>& params, std::string_view pilot = {});
std::string QuoteParam(std::string_view param);
// Reads a script's first line. Not a recording's first line: nullopt and
// error empty; a first line that is one but cannot be read: nullopt and
// error says why.
std::optional<Args> ParseArgs(std::string_view first_line, std::string& error);

}  // namespace record

// Writes every key stroke the program takes from now on to out (nullptr
// stops) as a recording, stamped with the program time at which it is
// taken. The first line (seed and parameters) is written when the run is
// seeded (RecordStart), or else with the first thing recorded.
void RecordTo(std::ostream* out);
// The run has its seed: the first line goes out now, so that a run stopped
// before its first key still leaves a recording that replays.
void RecordStart();
// A key stroke taken; shift: a Shift key was held as it came.
void RecordStroke(const KeyStroke& k, bool shift);
// The window closed.
void RecordClose();
// While held, what is recorded waits, with its program time: a run that
// may still take back what it played (a shared run predicting the others)
// keeps what is final (RecordKeep) and forgets what it plays again
// (RecordForget).
void RecordHold(bool hold);
void RecordKeep(std::uint64_t upto);
void RecordForget(std::uint64_t after);
// The run ends in a wait for input: the recording ends at its time.
void RecordEndInWait();
// The run was stopped from outside the game (a shared run out of step, its
// host gone): the recording is brought up to the program time of the stop,
// so its replay goes as far. Nothing after a close or an end in a wait.
void RecordStop();
