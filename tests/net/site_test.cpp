// Which files of the site folder the host's port hands out: regular files
// inside it, reached without a symbolic link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "site.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree: "site" is the folder handed to SiteFile, and "outside" lies beside
// it as a target for links that lead out.
class Site : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("blixo-site-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "site" / "sub");
        fs::create_directories(root_ / "outside");
        Write(root_ / "site" / "index.html", "<p>page</p>");
        Write(root_ / "site" / "sub" / "a.js", "x");
        Write(root_ / "site" / "empty.txt", "");
        Write(root_ / "outside" / "secret.txt", "secret");
    }
    void TearDown() override { fs::remove_all(root_); }
    // The temporary stream closes at the end of the statement, so the bytes are written before a
    // test opens the file; an empty text still creates it.
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    std::string site() const { return (root_ / "site").string(); }

    fs::path root_;
};

TEST_F(Site, RegularFilesInsideAreServedWithTheirSize) {
    const struct {
        const char* path;
        std::uint64_t size;
    } cases[] = {{"index.html", 11}, {"sub/a.js", 1}, {"empty.txt", 0}};
    for (const auto& c : cases) {
        net::SiteFile f;
        ASSERT_TRUE(f.open(site(), c.path)) << c.path;
        EXPECT_EQ(f.size(), c.size) << c.path;
        char byte = 0;
        // Reads through the descriptor itself: one byte where there is content, 0 for the end of
        // the empty file.
        EXPECT_EQ(::pread(f.fd(), &byte, 1, 0), c.size > 0 ? 1 : 0) << c.path;
    }
}

TEST_F(Site, LinksOtherKindsAndMissingFilesAreNot) {
    fs::create_symlink(root_ / "outside" / "secret.txt", root_ / "site" / "leak.txt");
    fs::create_directory_symlink(root_ / "outside", root_ / "site" / "out");
    // The relative target resolves from the link's own folder, to site/index.html.
    fs::create_symlink("index.html", root_ / "site" / "again.html");  // a link even inside
    fs::create_directory_symlink("sub", root_ / "site" / "sub2");
    // No one writes to this pipe, so a plain blocking open for reading would hang the test here.
    ASSERT_EQ(::mkfifo((root_ / "site" / "pipe").c_str(), 0600), 0);
    // In "out/secret.txt" and "sub2/a.js" the link is a folder on the way and the last part a
    // regular file; "index.html/x" takes a file for a folder.
    for (const char* path : {"leak.txt", "out/secret.txt", "again.html", "sub2/a.js", "pipe", "sub", "missing.html",
                             "sub/missing.js", "index.html/x"}) {
        net::SiteFile f;
        EXPECT_FALSE(f.open(site(), path)) << path;
        EXPECT_EQ(f.fd(), -1) << path;
    }
    net::SiteFile none;
    EXPECT_FALSE(none.open("", "index.html"));
    EXPECT_FALSE(none.open((root_ / "nowhere").string(), "index.html"));
}

TEST_F(Site, AFileStaysOpenWhenMovedAndClosesWithItsValue) {
    net::SiteFile a;
    ASSERT_TRUE(a.open(site(), "index.html"));
    // Kept as a number, to ask about the descriptor once no SiteFile holds it.
    const int fd = a.fd();
    net::SiteFile b = std::move(a);
    EXPECT_EQ(a.fd(), -1);
    EXPECT_EQ(b.fd(), fd);
    { net::SiteFile gone = std::move(b); }
    // F_GETFD fails on a closed descriptor; nothing may open another file before this, or the
    // number could be in use again.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the file was left open";
}

}  // namespace
