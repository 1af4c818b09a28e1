// The headless backend reads its script as the run goes: a script of any
// length costs the memory of a line, not of the whole.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "harness.h"

namespace {

TEST(HeadlessScript, IsReadALineAtATime) {
    std::string text = "# args: --seed=3\nwait 5\npress A\n";
    for (int i = 0; i < 20000; ++i) text += "wait 10\nrelease A\n";
    std::istringstream in(text);
    headless::ScriptReader reader(in);
    headless::Command c{};
    ASSERT_TRUE(reader.Next(c));
    EXPECT_EQ(c.kind, headless::Command::Kind::Press);
    EXPECT_EQ(c.at, 5u);
    EXPECT_EQ(c.line, 3);
    EXPECT_EQ(reader.first_line(), "# args: --seed=3");
    EXPECT_LT(static_cast<long>(in.tellg()), 64) << "read ahead of what was needed";
}

TEST(HeadlessScript, ARunTakesCommandsOnlyAsItsTimeComes) {
    // An endless script: a run that closes at its first close has read no
    // further than the command after it.
    long served = 0;
    headless::HeadlessBackend back([&served](headless::Command& c) {
        ++served;
        if (served == 3) {
            c = {headless::Command::Kind::Close, 9000, 0, {}};
        } else {
            c = {headless::Command::Kind::Press, static_cast<std::uint64_t>(served) * 10 + (served > 3 ? 9000 : 0), 0x1E, {}};
        }
        return true;
    });
    back.keep_dumps_in_memory(true);
    ResetPlatform();
    backend::install(&back);
    EXPECT_EQ(RunProgram(), 0);
    backend::install(nullptr);
    EXPECT_LE(served, 4);
    EXPECT_EQ(back.now(), 9000u);
}

TEST(HeadlessScript, TooLongLinesAndScriptsAreBadLines) {
    std::vector<headless::Command> commands;
    std::string error;
    EXPECT_FALSE(headless::ParseScript("wait 1\ntype " + std::string(headless::kMaxLine, 'a') + "\n", commands, error));
    EXPECT_EQ(error, "line 2: longer than 65536 characters");
    const std::string fits = "type " + std::string(headless::kMaxLine - 5, 'a');
    EXPECT_TRUE(headless::ParseScript(fits, commands, error)) << error;
    EXPECT_EQ(commands.size(), 2 * (headless::kMaxLine - 5));
}

}  // namespace
