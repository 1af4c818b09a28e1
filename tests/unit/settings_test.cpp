// The window's settings file: what it reads, what it refuses, where it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "settings_file.h"

namespace {

TEST(SettingsFile, ReadsWhatItWritesAndPassesOverWhatItDoesNotKnow) {
    const host::Settings mine{2, true, true, 75, true};
    host::Settings read;
    std::string why;
    ASSERT_TRUE(host::ParseSettings(host::FormatSettings(mine), read, why)) << why;
    EXPECT_EQ(read, mine);

    host::Settings s;
    // One text packs in a comment line, a CRLF end, a blank line, blanks around a name and its
    // value, an unknown name, "on" as a true value and a last line with no newline. No line sets
    // the scale, so kDefaultScale is expected to remain.
    ASSERT_TRUE(host::ParseSettings("# a note\r\n\n  volume = 0 \r\nlater-setting=3\nmute=on\nfullscreen=false", s, why)) << why;
    EXPECT_EQ(s, (host::Settings{host::kDefaultScale, false, false, 0, true}));
}

TEST(SettingsFile, ADamagedLineIsNamedAndChangesNothing) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"scale=2\nvolume=loud\n", "line 2: bad value in 'volume=loud'"},
        {"scale=0", "line 1: bad value in 'scale=0'"},
        {"scale=11", "line 1: bad value in 'scale=11'"},
        {"volume=101", "line 1: bad value in 'volume=101'"},
        {"volume=-1", "line 1: bad value in 'volume=-1'"},
        {"mute=maybe", "line 1: bad value in 'mute=maybe'"},
        {"scale=2\n\nwindowed", "line 3: not name=value: 'windowed'"},
    };
    for (const auto& c : cases) {
        host::Settings s;
        std::string why;
        EXPECT_FALSE(host::ParseSettings(c.text, s, why)) << c.text;
        EXPECT_EQ(why, c.why);
        // The first and last cases open with a valid scale=2, so this holds only if nothing
        // reaches the caller's settings until the whole text has been accepted.
        EXPECT_EQ(s, host::Settings{}) << c.text;
    }
}

TEST(SettingsFile, InTheUsersConfigurationFolder) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Copied before the first setenv, because changing the environment may invalidate the pointers
    // getenv returned; afterwards those pointers serve only to tell set from unset.
    const std::string saved_config = config != nullptr ? config : "";
    const std::string saved_home = home != nullptr ? home : "";
    setenv("HOME", "/home/rider", 1);
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(host::SettingsPath(), "/tmp/cfg/blixo/settings");
    // A relative one does not count, as the XDG rules say; nor an empty one.
    for (const char* ignored : {"relative/cfg", ""}) {
        setenv("XDG_CONFIG_HOME", ignored, 1);
        EXPECT_EQ(host::SettingsPath(), "/home/rider/.config/blixo/settings");
    }
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(host::SettingsPath(), "/home/rider/.config/blixo/settings");
    unsetenv("HOME");
    EXPECT_EQ(host::SettingsPath(), "");
    // Both variables are unset by now, so one that was missing at the start simply stays missing.
    if (config != nullptr) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    if (home != nullptr) setenv("HOME", saved_home.c_str(), 1);
}

TEST(SettingsFile, SavedWholeIntoAFolderMadeForIt) {
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char scratch[] = "/tmp/blixo-settings.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    // Neither config nor blixo exists yet, so saving has to create both levels.
    const std::string path = std::string(scratch) + "/config/blixo/settings";
    host::Settings s;
    std::string why;
    EXPECT_TRUE(host::LoadSettings(path, s, why)) << "no file is no error: " << why;
    const host::Settings mine{4, false, true, 20, false};
    ASSERT_TRUE(host::SaveSettings(path, mine, why)) << why;
    ASSERT_TRUE(host::LoadSettings(path, s, why)) << why;
    EXPECT_EQ(s, mine);
    // A folder where the file should be: said, not fatal.
    const std::string folder = std::string(scratch) + "/config";
    host::Settings t;
    // This folder exists because the save above created it.
    EXPECT_FALSE(host::LoadSettings(folder, t, why));
    EXPECT_EQ(why, "it is a folder");
    EXPECT_EQ(std::system(("rm -rf " + std::string(scratch)).c_str()), 0);
}

}  // namespace
