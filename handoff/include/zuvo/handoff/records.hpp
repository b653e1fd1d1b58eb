#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuvo/handoff/export.hpp"
#include "zuvo/handoff/timestamp.hpp"

// Threads: plain values and pure functions, usable on any thread.
namespace zuvo {

// One device that the companion application has paired.
struct ZUVO_HANDOFF_API HandoffDevice {
    HandoffDevice(std::string id, std::string name, bool connected, bool favorite);

    std::string id;
    std::string name;
    bool connected;
    bool favorite;

    // Texts compare under canonical equivalence.
    friend ZUVO_HANDOFF_API bool operator==(const HandoffDevice& a, const HandoffDevice& b);
};

// The positions of the entries of `devices` whose id an earlier entry has already, ascending:
// ids that are canonically equivalent (textEqual) name one device.
ZUVO_HANDOFF_API std::vector<std::size_t> repeatedDeviceEntries(
    const std::vector<HandoffDevice>& devices);

class HandoffStore;
struct HandoffJob;
ZUVO_HANDOFF_API HandoffJob decodeJob(std::string_view json);

// One queued hand-off of files or of a text to one device. Made only by the store's submit
// operations and by decoding a job record.
struct ZUVO_HANDOFF_API HandoffJob {
    std::string id;
    std::string deviceId;
    Timestamp createdAt;
    std::vector<std::string> files;  // "<index>/<name>", relative to the job directory
    std::optional<std::string> text;

    // Texts compare under canonical equivalence; createdAt as the exact point in time.
    friend ZUVO_HANDOFF_API bool operator==(const HandoffJob& a, const HandoffJob& b);

  private:
    HandoffJob() = default;
    friend class HandoffStore;
    friend ZUVO_HANDOFF_API HandoffJob decodeJob(std::string_view json);
};

// JSON forms. Encoding is compact with keys in field order; it throws HandoffError invalidUtf8
// for text that is not valid UTF-8. Decoding accepts any key order, white space and escape,
// ignores unknown keys with their values (numbers beyond any range among them), and throws
// HandoffError malformedRecord when the text is not JSON, begins with a byte-order mark, holds a
// key twice in one object, nests more than 64 levels deep, a required key is missing or a value
// has the wrong type; a job record also when a file's path holds NUL, or its date is not one of
// the format's.
ZUVO_HANDOFF_API std::string encodeDevice(const HandoffDevice& device);
ZUVO_HANDOFF_API std::string encodeDevices(const std::vector<HandoffDevice>& devices);
ZUVO_HANDOFF_API HandoffDevice decodeDevice(std::string_view json);
ZUVO_HANDOFF_API std::vector<HandoffDevice> decodeDevices(std::string_view json);
ZUVO_HANDOFF_API std::string encodeJob(const HandoffJob& job);

}  // namespace zuvo
