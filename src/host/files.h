// Files the program writes (recordings, sound logs, dumps, screenshots):
// never a cut or empty file in place of a good one, and never a failure
// that passes for a success.
#pragma once

#include <fstream>
#include <string>

namespace files {

// Exit codes of the program.
constexpr int kExitBadUse = 2;       // a bad option, script or output file, before the run
constexpr int kExitWriteFailed = 3;  // the run ran, but an output could not be written

// A file written under a temporary name beside it and put in its place at
// the end, so an earlier file of that name stays until the new one is
// whole. A device or a pipe (/dev/stdout, a FIFO) is written directly.
class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();  // an output not put in place is removed

    // False, with a line saying why, when path cannot be written.
    bool Open(const std::string& path, std::string& error);
    bool is_open() const { return !path_.empty(); }
    // The file being written, for writers that open it themselves.
    const std::string& writing() const { return temp_.empty() ? path_ : temp_; }
    std::ostream& stream();
    // Puts it in place; false, with a line saying why, when a write failed.
    bool Commit(std::string& error);
    // Puts it in place under path instead, never over a file that is there:
    // Taken leaves it as it was, to be put under another name.
    enum class Placed { Done, Taken, Failed };
    Placed CommitNew(const std::string& path, std::string& error);
    void Abandon();

private:
    std::string path_;  // where it goes (a symbolic link's target)
    std::string temp_;  // written here first; empty when written directly
    std::ofstream out_;
};

// Whether a script may write path: a relative path without "..", in a
// folder that exists, that leads nowhere out of the folder the program runs
// in (no symbolic link out), and is no folder itself. Else why not.
bool InsideWorkingFolder(const std::string& path, std::string& why);

// A write that failed during the run: its line goes to the error output at
// once, and the run ends with kExitWriteFailed.
void Failed(const std::string& line);
bool AnyFailed();

}  // namespace files
