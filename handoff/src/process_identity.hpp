#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Which process this is, written down so that a process of the same machine can tell later
// whether it is gone.
namespace zuvo::process_identity {

struct Process {
    std::string machine;             // /etc/machine-id; empty where there is none
    std::string boot;                // the kernel's boot id; empty where it cannot be read
    std::uint64_t pidNamespace = 0;  // the inode of its pid namespace; 0 where unknown, or
                                     // where /proc shows another namespace's processes
    std::int64_t pid = 0;
    std::uint64_t started = 0;  // clock ticks after boot; 0 where unknown
    std::string host;           // the host's name, for people
};

// The calling process, as its own /proc tells it. Never throws: what cannot be read is empty.
Process current() noexcept;

enum class Liveness { alive, gone, unknown };

// Whether `process` still runs. Gone only when that is certain: the machine has booted since,
// or no process of that id (or only one that started at another time, or that has ended and
// waits to be reaped) runs in the same pid namespace of the same boot. Unknown for a process
// of another machine, namespace or boot that cannot be told apart, or a /proc that does not
// answer.
Liveness liveness(const Process& process) noexcept;

}  // namespace zuvo::process_identity
