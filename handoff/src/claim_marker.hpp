#pragma once

// What a claim marker says. A marker holds one line, a JSON object naming the consumer that
// claimed the job (where one was named), when, and the process that made the claim; a second
// line follows once the claim has been handed out to the consumer:
//
//   {"consumer":"companion","claimedAt":"2026-05-01T12:00:00Z","claimer":{"host":"desk",
//    "machine":"…","boot":"…","pidNamespace":4026531836,"pid":4242,"started":81234}}
//   {"handedOutAt":"2026-05-01T12:00:00Z"}
//
// (the first line is one line on disk). An empty marker, as version 1.0 of the format made
// them, or one that does not decode, names no one: it is never judged abandoned, and no
// consumer finds it among its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "process_identity.hpp"
#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::claim_marker {

struct Claim {
    std::string consumer;  // empty: none named
    std::optional<Timestamp> claimedAt;
    std::optional<process_identity::Process> claimer;
    bool handedOut = false;  // anything after the first line
};

// The most of a marker that is read.
inline constexpr std::size_t maxMarkerBytes = 4096;

// Whether `name` may name a consumer: valid UTF-8, 1 to 255 bytes, no control character.
bool validConsumer(std::string_view name) noexcept;

// The marker's first line, with its line break. Throws only for want of memory.
std::string claimLine(std::string_view consumer, Timestamp now,
                      const process_identity::Process& claimer);
// The line that marks a claim handed out, with its line break.
std::string handedOutLine(Timestamp now);

// What the bytes of a marker say. Never throws.
Claim decode(std::string_view content) noexcept;

// A job folder's marker as read through it.
struct Seen {
    Claim claim;
    FileSystem::Identity identity;
    // Held open, so that no other file can take its identity meanwhile.
    std::unique_ptr<FileSystem::Input> input;
};

// The marker of `jobDir` when it is a regular file that can be read; nullopt otherwise (none,
// no regular file, unreadable), with `failure` set, where given, when one is there but could
// not be read (a failing disk, no descriptor left). Never throws.
std::optional<Seen> read(FileSystem::Directory& jobDir,
                         std::error_code* failure = nullptr) noexcept;

// Whether `seen` is an abandoned claim: never handed out, by a process of this machine that
// is gone, and still the marker of `jobDir`. Read again once the process is known to be gone,
// so that a mark it made before it ended is seen. Never throws.
bool abandoned(FileSystem::Directory& jobDir, const Seen& seen) noexcept;

// What one look at the inbox learns of the marker files it meets. The claims of a batch share
// one file: it is read and judged once, by its identity, and what it says is kept, unless it is
// abandoned (which is rare), which is judged again each time, held open, for it to be taken
// over. Any thread may call judge at any time.
class Verdicts {
  public:
    struct Verdict {
        Claim claim;
        bool abandoned = false;
    };

    // The verdict on the marker of `jobDir`; nullopt where there is no marker file that can be
    // read. An abandoned one is left held open in `held`. Never throws.
    std::optional<Verdict> judge(FileSystem::Directory& jobDir, std::optional<Seen>& held) noexcept;

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    std::mutex mutex_;
    std::map<Key, Verdict> known_;  // guarded by mutex_; never an abandoned one
};

}  // namespace zuvo::claim_marker
