/*
 * Turns claims into the bytes of a marker file and back, and judges whether the process behind a
 * claim is gone. A marker read through its job folder stays open beside its identity, so that the
 * later check for abandonment can read the same file again and compare what the name stands for by
 * then. Verdicts keeps results by device and inode in front of both steps, so folders linked to
 * one marker share one reading. Failures to read or judge end as nullopt or false, while the
 * functions that build lines let exceptions out.
 */
#include "claim_marker.hpp"

#include <nlohmann/json.hpp>

#include "layout.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo::claim_marker {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The indent of -1 keeps the object on one line and JSON escapes line breaks within strings, so
// the only break is the one added here, which decode looks for.
std::string dumped(const OrderedJson& value) {
    // A host name need not be UTF-8: shown with U+FFFD rather than refused.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

// A read may give fewer bytes than asked, so it goes on until one gives none or the buffer is
// full. A longer marker is cut at maxMarkerBytes, not refused.
std::optional<std::string> readAll(FileSystem::Input& input) {
    std::string bytes(maxMarkerBytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const std::size_t n = input.read(filled, bytes.data() + filled, bytes.size() - filled);
        if (n == 0) break;
        filled += n;
    }
    bytes.resize(filled);
    return bytes;
}

// A missing key and a value of the wrong type both give nullopt, so one odd member doesn't cost
// decode the rest of the line.
template <typename T>
std::optional<T> member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return std::nullopt;
    } else {
        if (!it->is_number_integer()) return std::nullopt;
    }
    return it->get<T>();
}

}  // namespace

bool validConsumer(std::string_view name) noexcept {
    if (name.empty() || name.size() > 255) return false;
    for (const char c : name) {
        // Unsigned, since a plain char may be negative for bytes from 0x80 up, which would then
        // pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    try {
        return replacingInvalidUtf8(name) == name;
    } catch (...) {
        return false;
    }
}

std::string claimLine(std::string_view consumer, Timestamp now,
                      const process_identity::Process& claimer) {
    OrderedJson line = OrderedJson::object();
    if (!consumer.empty()) line["consumer"] = std::string(consumer);
    line["claimedAt"] = formatTimestamp(now);
    line["claimer"] = OrderedJson{{"host", claimer.host}, {"machine", claimer.machine},
                                  {"boot", claimer.boot}, {"pidNamespace", claimer.pidNamespace},
                                  {"pid", claimer.pid},   {"started", claimer.started}};
    return dumped(line);
}

std::string handedOutLine(Timestamp now) {
    return "{\"handedOutAt\":\"" + formatTimestamp(now) + "\"}\n";
}

Claim decode(std::string_view content) noexcept {
    Claim claim;
    const std::size_t end = content.find('\n');
    if (end == std::string_view::npos) return claim;  // empty, or cut short
    // Set before parsing, so it survives a first line that isn't JSON. With a first line of 120
    // bytes, break included, 120 bytes in all mean not handed out and 121 mean handed out: even a
    // second line cut short counts.
    claim.handedOut = end + 1 < content.size();
    try {
        const Json line = Json::parse(content.substr(0, end));
        if (!line.is_object()) return claim;
        claim.consumer = member<std::string>(line, "consumer").value_or("");
        // Only the name is dropped: the time and the claimer still count, so such a claim can be
        // judged abandoned.
        if (!validConsumer(claim.consumer)) claim.consumer.clear();
        if (const auto at = member<std::string>(line, "claimedAt")) {
            claim.claimedAt = parseTimestamp(*at);
        }
        const auto by = line.find("claimer");
        if (by != line.end() && by->is_object()) {
            process_identity::Process p;
            p.host = member<std::string>(*by, "host").value_or("");
            p.machine = member<std::string>(*by, "machine").value_or("");
            p.boot = member<std::string>(*by, "boot").value_or("");
            // Missing members become empty or 0, so even an empty object yields a claimer.
            p.pidNamespace = member<std::uint64_t>(*by, "pidNamespace").value_or(0);
            p.pid = member<std::int64_t>(*by, "pid").value_or(0);
            p.started = member<std::uint64_t>(*by, "started").value_or(0);
            claim.claimer = std::move(p);
        }
    } catch (...) {
        // Not a line of this form: it names no one.
        return Claim{{}, {}, {}, claim.handedOut};
    }
    return claim;
}

std::optional<Seen> read(FileSystem::Directory& jobDir, std::error_code* failure) noexcept {
    try {
        Seen seen;
        seen.input = jobDir.openFile(std::string(layout::claimMarkerName));
        // Taken from the open file, not the name, so the identity and the bytes belong together
        // even if the marker is swapped meanwhile.
        seen.identity = seen.input->identity();
        const auto bytes = readAll(*seen.input);
        if (!bytes) return std::nullopt;
        seen.claim = decode(*bytes);
        return seen;
    } catch (const std::system_error& e) {
        // None there, or none that is a marker file: a claim that names no one.
        const std::error_code code = e.code();
        const bool noMarkerFile =
            code == std::errc::no_such_file_or_directory || code == std::errc::is_a_directory ||
            code == std::errc::invalid_argument || code == std::errc::too_many_symbolic_link_levels;
        // Written only on such an error and otherwise left alone, so a caller has to pass it in
        // cleared.
        if (failure && !noMarkerFile) *failure = code;
        return std::nullopt;
    } catch (...) {
        if (failure) *failure = std::make_error_code(std::errc::not_enough_memory);
        return std::nullopt;
    }
}

bool abandoned(FileSystem::Directory& jobDir, const Seen& seen) noexcept {
    using process_identity::Liveness;
    if (seen.claim.handedOut || !seen.claim.claimer) return false;
    // Anything short of a definite "gone" leaves the claim with its owner.
    if (process_identity::liveness(*seen.claim.claimer) != Liveness::gone) return false;
    try {
        const auto again = readAll(*seen.input);
        if (!again || decode(*again).handedOut) return false;
        // Another take may have replaced the marker since: a different file, or none, under the
        // name compares unequal.
        return jobDir.identityOf(std::string(layout::claimMarkerName)) == seen.identity;
    } catch (...) {
        return false;
    }
}

std::optional<Verdicts::Verdict> Verdicts::judge(FileSystem::Directory& jobDir,
                                                 std::optional<Seen>& held) noexcept {
    try {
        const auto identity = jobDir.identityOf(std::string(layout::claimMarkerName));
        if (!identity) return std::nullopt;
        {
            // Held for the lookup alone, so reading a marker doesn't block other threads. Two may
            // then judge the same file at once; emplace keeps the first verdict.
            const std::lock_guard lock(mutex_);
            const auto found = known_.find({identity->device, identity->inode});
            if (found != known_.end()) return found->second;
        }
        std::optional<Seen> seen = read(jobDir);
        // Not remembered, so the next call tries the file again.
        if (!seen) return std::nullopt;
        Verdict verdict{seen->claim, abandoned(jobDir, *seen)};
        if (verdict.abandoned) {
            held = std::move(seen);
        } else {
            const std::lock_guard lock(mutex_);
            // Keyed by the file that was read, which may no longer be the one looked up above.
            known_.emplace(Key{seen->identity.device, seen->identity.inode}, verdict);
        }
        return verdict;
    } catch (...) {
        return std::nullopt;  // out of memory: judged as unreadable
    }
}

}  // namespace zuvo::claim_marker
