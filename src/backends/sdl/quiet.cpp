/*
 * Swaps descriptor 2 itself, so output that bypasses stdio is silenced too; if either dup or open
 * fails, stderr stays as it was.
 */
#include "quiet.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace sdl {

QuietStderr::QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
}

QuietStderr::~QuietStderr() {
    // Text still buffered must go to /dev/null before the terminal is back.
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
}

}  // namespace sdl
