// A question to the network thread that comes back too late.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ask.h"

namespace {

using std::chrono::milliseconds;

TEST(Ask, AJobThatRunsAfterTheWaitGaveUpIsHarmless) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    // The thread is busy until released, so the question times out.
    boost::asio::post(io, [released] { released.wait(); });
    std::thread thread([&io] { io.run(); });
    const auto late = [&] {
        return net::Ask<int>(io, [&ran] { return ++ran; }, milliseconds(20));
    }();
    EXPECT_EQ(late, std::nullopt);
    release.set_value();
    // The late job still runs, into its own promise; the next answer comes.
    EXPECT_EQ(net::Ask<int>(io, [&ran] { return ran.load() * 10; }, milliseconds(5000)), 10);
    work.reset();
    thread.join();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
