// F12's screenshots: the picture in its own pixels and in the 4:3 view.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "picture.h"

namespace sdl {

// The screenshot's name for a moment: local time to the millisecond,
// "blixo-YYYYMMDD-HHMMSS-mmm", without the folder or the ending.
std::string ShotName(std::chrono::system_clock::time_point when);

// Writes name.png and name-4x3.png, or name-2.png and name-2-4x3.png when
// either of those is there, and so on: never over a file. Each is written
// under a temporary name beside it and put in place whole; a failure leaves
// neither. Returns the name used, empty when they could not be written.
std::string SaveScreenshot(const backend::Screen& screen, const std::string& name);

// Saves screenshots on a thread of their own: the encoding takes longer
// than a tick. A shot asked for is saved even when the run ends meanwhile.
class Screenshots {
public:
    Screenshots() = default;
    ~Screenshots();
    Screenshots(const Screenshots&) = delete;
    Screenshots& operator=(const Screenshots&) = delete;

    // A copy of the picture goes to the worker, to be saved under name.
    void take(const host::Picture& picture, std::string name);
    // A shot that is done since the last call: the name it was saved under,
    // or an empty name when it could not be saved. Never waits.
    std::optional<std::string> done();

private:
    void work();

    struct Job {
        host::Picture picture;
        std::string name;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::deque<std::string> done_;
    // How many are in done_: asked at every wait, without the lock.
    std::atomic<std::size_t> done_count_{0};
    bool stop_ = false;
    std::thread worker_;  // started with the first shot
};

}  // namespace sdl
