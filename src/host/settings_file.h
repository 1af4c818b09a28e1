// The window's and the sound's settings between runs: a file of lines
// "name=value" in the user's configuration folder. The game's own state
// (names, keys, options, scores) is no part of it: that stays a run's.
#pragma once

#include <string>
#include <string_view>

#include "settings.h"

namespace host {

// $XDG_CONFIG_HOME/blixo/settings, or ~/.config/blixo/settings; empty when
// neither folder is known.
std::string SettingsPath();

// The settings in text; false, with "line N: what is wrong", at the first
// line that cannot be read (settings then as they were). Names it does not
// know are passed over: they may be a later version's.
bool ParseSettings(std::string_view text, Settings& settings, std::string& why);
std::string FormatSettings(const Settings& settings);

// Reads path into settings: a missing file is none; a damaged one leaves
// settings as they were and says why in one line.
bool LoadSettings(const std::string& path, Settings& settings, std::string& why);
// Writes path whole or not at all, making its folder where needed.
bool SaveSettings(const std::string& path, const Settings& settings, std::string& why);

}  // namespace host
