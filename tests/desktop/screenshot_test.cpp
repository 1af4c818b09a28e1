// F12's screenshots on disk: never over a file that is there, whole or not
// at all, and without a word from the PNG library on the terminal.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "screenshot.h"

namespace {

namespace fs = std::filesystem;

class ScreenshotFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/blixo-shots-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        // A picture that compresses badly: its files are tens of KB.
        std::uint32_t r = 1;
        for (auto& px : pixels) {
            r = r * 1103515245u + 12345u;
            px = static_cast<std::uint8_t>((r >> 16) % 4);
        }
        screen.graphics = true;
        screen.pixels = pixels.data();
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string at(const std::string& name) const { return folder + "/" + name; }
    void put(const std::string& name, const std::string& text) const { std::ofstream(at(name)) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }
    bool png(const std::string& name) const { return read(name).substr(1, 3) == "PNG" && fs::file_size(at(name)) > 100; }

    std::string folder;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(backend::ScreenWidth * backend::ScreenHeight);
    backend::Screen screen;
};

TEST_F(ScreenshotFiles, TakeTheNextFreeNameAndLeaveWhatIsThere) {
    // The next name taken by a file of the plain picture, and the one after
    // by a 4:3 picture alone: each counts as taken.
    put("shot.png", "earlier");
    put("shot-2-4x3.png", "earlier 4:3");
    EXPECT_EQ(sdl::SaveScreenshot(screen, at("shot")), at("shot-3"));
    EXPECT_EQ(sdl::SaveScreenshot(screen, at("shot")), at("shot-4"));
    EXPECT_EQ(read("shot.png"), "earlier");
    EXPECT_EQ(read("shot-2-4x3.png"), "earlier 4:3");
    EXPECT_EQ(files(), (std::set<std::string>{"shot.png", "shot-2-4x3.png", "shot-3.png", "shot-3-4x3.png",
                                              "shot-4.png", "shot-4-4x3.png"}));
    for (const char* name : {"shot-3.png", "shot-3-4x3.png", "shot-4.png", "shot-4-4x3.png"}) EXPECT_TRUE(png(name)) << name;
}

TEST_F(ScreenshotFiles, AFullDiskLeavesNothingAndPrintsNothing) {
    // A full disk, as far as this process can tell: writes past 4 KB fail.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::fflush(stderr);
    const int saved = dup(2);
    const std::string said = at("stderr");
    std::FILE* err = std::fopen(said.c_str(), "w");
    ASSERT_NE(err, nullptr);
    dup2(fileno(err), 2);
    const std::string name = sdl::SaveScreenshot(screen, at("shot"));
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(err);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(name, "");
    EXPECT_EQ(files(), std::set<std::string>{"stderr"}) << "a cut or empty file, or a temporary one, was left";
    EXPECT_EQ(read("stderr"), "");
}

TEST_F(ScreenshotFiles, TheWorkerSavesEveryShotAskedForAndTellsEachOnce) {
    host::Picture picture;
    picture.take(screen);
    std::vector<std::string> done;
    {
        sdl::Screenshots shots;
        shots.take(picture, at("shot"));
        shots.take(picture, at("shot"));
        for (int i = 0; i < 500 && done.size() < 2; ++i) {
            while (auto saved = shots.done()) done.push_back(*saved);
            if (done.size() < 2) usleep(10000);
        }
        // A shot still asked for when the worker ends is saved all the same.
        shots.take(picture, at("last"));
    }
    EXPECT_EQ(done, (std::vector<std::string>{at("shot"), at("shot-2")}));
    EXPECT_TRUE(png("last.png"));
    EXPECT_TRUE(png("last-4x3.png"));
}

}  // namespace
