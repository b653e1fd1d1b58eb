#pragma once

// Runs programs under strace, which traces their system calls and tampers with chosen ones (a
// failure with an errno, or a signal before the call runs), and reads strace's -y output.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace zuvo::integrity {

// One line of `strace -y` output: "name(arg, ...) = result".
struct SyscallRecord {
    std::string pid;  // of the thread that made it
    std::string name;
    std::vector<std::string> args;  // as printed: "3</a/b>", "\"/a/b\"", "O_RDONLY|O_CLOEXEC"
    std::string result;             // "0", "3</a/b>", "-1 EIO (Input/output error) (INJECTED)", "?"
    std::string line;

    // "?": the process died before the call ran.
    bool ran() const { return result != "?"; }
    bool succeeded() const { return ran() && !result.starts_with("-1"); }
    bool injected() const { return result.find("(INJECTED)") != std::string::npos; }
    long value() const;  // the number the result starts with
};

std::vector<SyscallRecord> parseTrace(std::string_view text);

// The text of a quoted string argument, C escapes decoded; the argument itself otherwise.
std::string unquoted(std::string_view arg);
// The path that -y shows for a descriptor: "3</a/b>" gives "/a/b"; "" when none is shown.
std::string descriptorPath(std::string_view arg);
// The path that a directory descriptor and a path argument name together, lexically.
std::string pathAt(std::string_view dirArg, std::string_view pathArg);

// The `n`th call (counted from 1) of the system call `name`, at `position` in the trace.
struct CallSite {
    std::string name;
    int n = 0;
    std::size_t position = 0;
};

// The calls of `trace` that name `dir` or something below it, by path or by descriptor: the
// program's work on the files of a test. The process's start-up and its output are not.
// strace numbers each thread's calls on its own, and a tampering with the Nth call of a name
// strikes the first thread that makes one; so in a program with several threads, one site
// stands for the Nth call of its name in each thread, and may strike at any of them.
std::vector<CallSite> callsUnder(const std::vector<SyscallRecord>& trace, const std::string& dir);

// Whether more than one thread made the calls of `trace`.
bool threaded(const std::vector<SyscallRecord>& trace);

// What strace does to calls of `name` numbered `when` ("3", "3+", "3..7"): `action` is
// "error=EIO" or "signal=SIGKILL".
struct Tampering {
    std::string name;
    std::string when;
    std::string action;
};

struct TracedRun {
    Outcome outcome;
    std::vector<SyscallRecord> trace;
    // Whether some call was tampered with: failed by injection, or killed before it ran.
    bool tampered() const;
};

// The strace found at configuration, if it is there and may trace.
std::optional<std::filesystem::path> straceProgram();

// Runs `command` under strace with `tamperings`, tracing `traced` ("all", or the names that
// are tampered with when empty), the trace kept in `traceFile`.
TracedRun runTraced(const Command& command, const std::vector<Tampering>& tamperings,
                    const std::filesystem::path& traceFile, const std::string& traced = "all");

}  // namespace zuvo::integrity
