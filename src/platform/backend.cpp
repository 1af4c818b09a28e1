/*
 * Keeps one non-owning pointer to the backend in use, so install() must come before current(),
 * which otherwise aborts, and the object must outlive its use; a raised quit request stays set
 * until it is cleared.
 */
#include "backend.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace backend {

namespace {
Backend* the_backend = nullptr;
// Lock-free, so a signal handler may set it.
std::atomic<bool> quit_request{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void install(Backend* b) { the_backend = b; }

Backend& current() {
    if (the_backend == nullptr) {
        std::fputs("blixo: no backend installed\n", stderr);
        std::abort();
    }
    return *the_backend;
}

void request_quit() noexcept { quit_request.store(true); }
bool quit_requested() noexcept { return quit_request.load(); }
void clear_quit_request() noexcept { quit_request.store(false); }

}  // namespace backend
