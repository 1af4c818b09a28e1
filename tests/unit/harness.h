// Runs the whole program in this process on a headless script, with the
// dumps kept in memory, so a test can look at the screens and the state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "crt.h"
#include "game.h"
#include "graph.h"
#include "headless.h"
#include "platform.h"
#include "record.h"
#include "script.h"
#include "system.h"

struct RunResult {
    int exit_code = -1;
    std::unique_ptr<headless::HeadlessBackend> backend;
    const std::string& Dump(const std::string& file) const {
        static const std::string none;
        auto it = backend->dumps().find(file);
        return it == backend->dumps().end() ? none : it->second;
    }
    // Colour of a pixel in a graphics dump (rows of 320 digits).
    int Pixel(const std::string& file, int x, int y) const {
        const std::string& d = Dump(file);
        const std::size_t at = static_cast<std::size_t>(y) * (ScreenWidth + 1) + static_cast<std::size_t>(x);
        return at < d.size() ? d[at] - '0' : -1;
    }
    // A row of a text dump, 1-based, without its line end.
    std::string TextRow(const std::string& file, int row) const {
        const std::string& d = Dump(file);
        const std::size_t at = static_cast<std::size_t>(row - 1) * (TextCols + 1);
        return at + TextCols <= d.size() ? d.substr(at, TextCols) : std::string();
    }
};

inline void ResetForRun(std::vector<std::string> params = {}, std::uint64_t seed = 1, std::string pilot = {}) {
    ResetPlatform();
    SetParams(std::move(params));
    SetFixedSeed(seed);
    SetPilotOption(std::move(pilot));
    pilotpar();  // for the tests that call the game's procedures without a run
}

inline RunResult RunScript(std::string_view script, std::vector<std::string> params = {}, std::uint64_t seed = 1,
                           std::string pilot = {}) {
    RunResult r;
    std::vector<headless::Command> commands;
    std::string error;
    EXPECT_TRUE(headless::ParseScript(script, commands, error)) << error;
    r.backend = std::make_unique<headless::HeadlessBackend>(std::move(commands));
    r.backend->keep_dumps_in_memory(true);
    ResetForRun(std::move(params), seed, std::move(pilot));
    backend::install(r.backend.get());
    r.exit_code = RunProgram();
    backend::install(nullptr);
    return r;
}

// The start of every run: the credit line (46 steps of 150 ms), the sparkle
// (12 steps of 45 ms) and the title screen waiting for a key.
constexpr int kCreditMs = 46 * 150;
constexpr int kSparkleMs = 12 * 45;
constexpr int kTitleAt = kCreditMs + kSparkleMs;

// A headless backend with no script, for calling procedures one by one.
struct Direct {
    std::unique_ptr<headless::HeadlessBackend> backend = std::make_unique<headless::HeadlessBackend>(std::vector<headless::Command>{});
    Direct() {
        ResetForRun();
        backend->keep_dumps_in_memory(true);
        backend::install(backend.get());
        std::int16_t d = 1, mo = 1;
        InitGraph(d, mo, "");
    }
    ~Direct() { backend::install(nullptr); }
    Direct(const Direct&) = delete;
    Direct& operator=(const Direct&) = delete;
};

// Counts the lit pixels of the whole screen.
inline int LitPixels() {
    int n = 0;
    for (auto v : Pixels()) n += v != 0;
    return n;
}
