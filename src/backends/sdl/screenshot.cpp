/*
 * Turns a screen into two PNG files, on a worker thread when asked through Screenshots. take
 * queues a copy of the picture, work passes it to SaveScreenshot without holding the lock, and
 * done hands back the resulting names in the order of the requests. One mutex guards both queues
 * and the stop flag; the atomic count only spares done the lock when nothing has finished.
 */
#include "screenshot.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "files.h"
#include "pngfile.h"
#include "screen_rgb.h"
#include "view.h"

namespace sdl {

namespace {

bool Exists(const std::string& path) {
    // lstat does not follow links, so a dangling symlink also counts as a name in use.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool WriteTo(files::Output& out, const std::string& path, const std::uint32_t* rgb, int w, int h) {
    std::string error;
    return out.Open(path, error) && WritePng(out.writing(), rgb, w, h);
}

}  // namespace

std::string ShotName(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    // The part of the second that strftime cannot print: 1234567 ms since the epoch leaves 567.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "blixo-%Y%m%d-%H%M%S", &local);
    char full[80];
    std::snprintf(full, sizeof full, "%s-%03d", name, static_cast<int>(ms));
    return full;
}

std::string SaveScreenshot(const backend::Screen& screen, const std::string& name) {
    std::vector<std::uint32_t> rgb;
    int w = 0;
    int h = 0;
    RenderRGB(screen, rgb, w, h);
    // Both written whole under temporary names first; what is not put in
    // place goes with the Outputs.
    files::Output plain;
    files::Output wide;
    // Five times the width and six times the height: 320x200 would become 1600x1200, which is 4:3.
    // The enlarged pixels are a temporary that lives until WriteTo returns.
    if (!WriteTo(plain, name + ".png", rgb.data(), w, h) ||
        !WriteTo(wide, name + "-4x3.png", FourThirds(rgb, w, h).data(), w * 5, h * 6)) {
        return {};
    }
    // The first name whose two files are both free: name, name-2, name-3 ...
    for (int k = 1; k <= 999; ++k) {
        const std::string base = k == 1 ? name : name + "-" + std::to_string(k);
        // This check only skips names known to be in use; CommitNew still reports one taken after
        // it.
        if (Exists(base + ".png") || Exists(base + "-4x3.png")) continue;
        std::string error;
        const auto first = plain.CommitNew(base + ".png", error);
        if (first == files::Output::Placed::Failed) return {};
        if (first == files::Output::Placed::Taken) continue;  // taken meanwhile
        const auto second = wide.CommitNew(base + "-4x3.png", error);
        if (second == files::Output::Placed::Done) return base;
        // Only just put there, and its partner cannot follow it.
        std::remove((base + ".png").c_str());
        return {};
    }
    return {};
}

Screenshots::~Screenshots() {
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and
        // falling asleep.
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

void Screenshots::take(const host::Picture& picture, std::string name) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{picture, std::move(name)});
    }
    // worker_ is read and set without the lock, so calls to take must not overlap.
    if (!worker_.joinable()) worker_ = std::thread(&Screenshots::work, this);
    wake_.notify_one();
}

std::optional<std::string> Screenshots::done() {
    if (done_count_.load(std::memory_order_acquire) == 0) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (done_.empty()) return std::nullopt;
    std::string name = std::move(done_.front());
    done_.pop_front();
    done_count_.fetch_sub(1, std::memory_order_relaxed);
    return name;
}

void Screenshots::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Once stop_ is set this no longer blocks, and the loop runs on until jobs_ is empty.
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Deliberate: a shot asked for before the end is still saved.
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Encoding and writing run unlocked, so take and done are not held up by them.
        lock.unlock();
        std::string saved = SaveScreenshot(job.picture.screen(), job.name);
        lock.lock();
        // A failed save is queued too, as an empty name, so each job gives one result.
        done_.push_back(std::move(saved));
        done_count_.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace sdl
