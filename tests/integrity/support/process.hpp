#pragma once

// Runs a program as a child process: arguments, extra environment, standard input, and the
// captured standard output and error. Safe to call from several threads at once.

#include <string>
#include <utility>
#include <vector>

namespace zuvo::integrity {

struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // "NAME=value", added to (or replacing in) ours
    std::string input;                     // fed to standard input, which is then closed
    // Descriptors of ours that the child gets as (ours, its number), e.g. the ends of a pipe.
    std::vector<std::pair<int, int>> descriptors;
};

struct Outcome {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;     // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;

    bool succeeded() const { return signal == 0 && exitCode == 0; }
    // For failure messages: "exit 1: <stderr>" or "signal 9".
    std::string describe() const;
};

// A started child; wait() collects it. Output is read only by wait(), so a child that writes
// more than a pipe holds must be waited for while it runs.
class Process {
  public:
    explicit Process(const Command& command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }
    Outcome wait();

  private:
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool waited_ = false;
};

Outcome run(const Command& command);

}  // namespace zuvo::integrity
