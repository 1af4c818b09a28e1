// Keeps what libraries print while SDL looks for a window system or a sound
// card out of the terminal: what is missing is reported, or is no error.
#pragma once

namespace sdl {

// While it lives, stderr goes to /dev/null.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace sdl
