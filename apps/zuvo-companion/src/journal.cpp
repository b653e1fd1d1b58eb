/*
 * Keeps the jobs in flight and the time of each device's last delivery in a log of JSON lines that
 * outlives a crash. Changes go into the maps at once and are queued in pending_; they reach stable
 * storage when commit appends them. Opening takes a lock on the file, replays its lines in order
 * with load, then has compact replace it with a short equivalent. The lock belongs to the open
 * file and not to its path, so replacing the file must hand the lock over too.
 */
#include "journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <system_error>
#include <utility>

#include "zuvo/handoff/text.hpp"

namespace zuvo::companion {
namespace {

using nlohmann::json;

// Takes the reason from errno, so it must be called before anything else can change it.
std::system_error failure(const std::string& what, const std::filesystem::path& path) {
    return std::system_error(errno, std::generic_category(),
                             "Couldn't " + what + " the journal " + path.native());
}

// A name as the journal keeps it: a JSON string where it is UTF-8, else its bytes as numbers, so
// that a name that is not UTF-8 survives.
json nameValue(const std::string& name) {
    // A name that the replacement leaves unaltered is valid UTF-8. One that holds the single byte
    // 0xFF is kept as [255].
    if (replacingInvalidUtf8(name) == name) return name;
    json bytes = json::array();
    for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

// Undoes nameValue. An element that isn't a number throws, and load then skips the line.
std::string bytesOf(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string bytes;
    for (const json& byte : value) bytes += static_cast<char>(byte.get<std::uint8_t>());
    return bytes;
}

json encode(const InFlight& job) {
    json files = json::array();
    for (const auto& file : job.files) {
        json entry = {
            {"target", nameValue(file.target)}, {"size", file.size}, {"copied", file.copied}};
        if (file.identity) entry["identity"] = {file.identity->device, file.identity->inode};
        files.push_back(std::move(entry));
    }
    return {{"job", nameValue(job.name)},
            {"device", nameValue(job.device)},
            {"text", job.text},
            {"files", files}};
}

// Fields read with at() are required, and their absence throws; those read with value() have
// defaults, so a line without them still loads.
InFlight decode(const json& line) {
    InFlight job;
    job.name = bytesOf(line.at("job"));
    job.device = bytesOf(line.at("device"));
    job.text = line.value("text", false);
    for (const json& entry : line.at("files")) {
        PlannedFile file;
        file.target = bytesOf(entry.at("target"));
        file.size = entry.value("size", std::int64_t(0));
        file.copied = entry.value("copied", false);
        if (entry.contains("identity")) {
            file.identity = FileIdentity{entry["identity"].at(0).get<std::uint64_t>(),
                                         entry["identity"].at(1).get<std::uint64_t>()};
        }
        job.files.push_back(std::move(file));
    }
    return job;
}

// The dump escapes line breaks inside strings, so a record is exactly one line, as load's getline
// needs. `strict` throws on invalid UTF-8, which nameValue keeps out of names.
std::string lineOf(const json& record) {
    std::string text = record.dump(-1, ' ', false, json::error_handler_t::strict);
    text += '\n';
    return text;
}

// The bare tick count as decimal text. timestampFrom reads it back in the same unit, so changing
// Timestamp's duration would change the meaning of journals already written.
std::string timestampText(Timestamp at) {
    return std::to_string(at.time_since_epoch().count());
}

Timestamp timestampFrom(const json& value) {
    return Timestamp(Timestamp::duration(std::stoll(value.get<std::string>())));
}

// A write may take only part of the bytes, so the rest is tried again; an interrupted call is
// repeated. False leaves errno for failure() and may leave a part written.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::filesystem::path journalPath(const std::filesystem::path& state,
                                  const std::filesystem::path& root) {
    // FNV-1a of the store's path, its links resolved: one journal, and so one companion, a
    // store however its path is spelt; named by nothing but digits.
    std::uint64_t hash = 14695981039346656037ull;
    std::error_code error;
    // The weak form also accepts a path whose last parts don't exist yet, so a store not made so
    // far has a name too.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(root, error);
    if (error) resolved = std::filesystem::absolute(root);
    const std::string normal = resolved.lexically_normal().native();
    for (const char c : normal) {
        // Each byte is mixed in before the multiplication, which wraps at 64 bits. Any change to
        // this would give existing stores another journal name, and their jobs in flight would not
        // be found.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "in-flight-%016llx.log",
                  static_cast<unsigned long long>(hash));
    return state / name;
}

Journal::Journal(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all);
    // A compaction by the holder may put a new file in place between the open and the lock.
    do {
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) throw failure("open", path_);
        // LOCK_NB makes a second companion fail at once with a message instead of waiting for the
        // first to end.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            if (error != EWOULDBLOCK) throw failure("lock", path_);
            throw std::system_error(
                EAGAIN, std::generic_category(),
                "Another zuvo-companion is delivering from this store (it holds " + path_.native() +
                    ")");
        }
    } while (!lockedFileIsCurrent());
    // A journal made just now is on stable storage only once its folder's entry is too.
    const int folder = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) ::close(folder);
    if (!flushed) throw failure("flush the folder of", path_);
    // load must come before compact, which writes only what the maps hold: the other way round
    // would empty the journal. Compacting here also drops damaged and blank lines.
    load();
    compact();
}

// Compares device and inode of the locked file with those now at the path. If they differ, the
// lock is on a file that was replaced and guards nothing, so the constructor opens again.
bool Journal::lockedFileIsCurrent() const {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

Journal::Journal(Journal&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      jobs_(std::move(other.jobs_)),
      last_(std::move(other.last_)),
      pending_(std::move(other.pending_)),
      lines_(other.lines_) {}

Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);
}

// Takes no lock and opens no file for writing, so it works beside a running companion. The result
// is for looking at: committing a change to it would fail.
Journal Journal::read(const std::filesystem::path& path) {
    Journal journal;
    journal.path_ = path;
    journal.load();
    return journal;
}

void Journal::load() {
    std::string content;
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // No journal yet means no jobs, not an error.
            if (errno == ENOENT) return;
            throw failure("read", path_);
        }
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // Built before close, while errno still tells why the read failed.
                const auto error = failure("read", path_);
                ::close(fd);
                throw error;
            }
            if (got == 0) break;
            content.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
    }
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // Damaged and blank lines count too, because lines_ stands for the length of the file when
        // commit decides on compaction.
        ++lines_;
        json record;
        try {
            record = json::parse(line);
            // Lines are replayed in order and later ones win: a job line for "a", then a delivered
            // line for "a" on device "X", leaves no job and a last time for "X".
            if (record.contains("delivered")) {
                jobs_.erase(bytesOf(record["delivered"]));
                last_[bytesOf(record.at("device"))] = timestampFrom(record.at("at"));
            } else if (record.contains("forget")) {
                jobs_.erase(bytesOf(record["forget"]));
            } else if (record.contains("last")) {
                last_[bytesOf(record["last"])] = timestampFrom(record.at("at"));
            } else {
                InFlight job = decode(record);
                // The key is copied into the map before the assignment moves `job`, so the name is
                // still whole when it is used.
                jobs_[job.name] = std::move(job);
            }
        } catch (const std::exception&) {
            // Cut short or damaged: a line that never finished being written.
        }
    }
}

// Recording a name again replaces the job, in the map and on replay, so progress is noted by
// recording the whole job anew.
void Journal::record(const InFlight& job) {
    pending_ += lineOf(encode(job));
    jobs_[job.name] = job;
}

void Journal::delivered(const std::string& name, const std::string& device, Timestamp at) {
    pending_ += lineOf(
        {{"delivered", nameValue(name)}, {"device", nameValue(device)}, {"at", timestampText(at)}});
    jobs_.erase(name);
    last_[device] = at;
}

// Drops the job without touching last_, unlike delivered: nothing arrived, so the device's last
// time stands.
void Journal::forget(const std::string& name) {
    pending_ += lineOf({{"forget", nameValue(name)}});
    jobs_.erase(name);
}

void Journal::commit() {
    if (pending_.empty()) return;
    // A line that a crash cut short is ended, so that the next one starts a line of its own.
    if (!writeAll(fd_, "\n" + pending_) || ::fdatasync(fd_) != 0) throw failure("write", path_);
    // The 1 is the line break written in front: two queued records add 3 lines.
    lines_ += 1 + static_cast<std::size_t>(std::count(pending_.begin(), pending_.end(), '\n'));
    // Cleared only after the flush succeeded. After a failure the lines stay queued and the next
    // commit writes them again, which is harmless, as replaying them twice ends in the same maps.
    pending_.clear();
    // Both limits must be passed, so small journals aren't rewritten often and large ones only
    // when mostly outdated. With 10 jobs and 5 devices, 4 * 16 = 64 and the 1024 decides; with 300
    // jobs and 20 devices, it takes more than 4 * 321 = 1284 lines.
    if (lines_ > 1024 && lines_ > 4 * (jobs_.size() + last_.size() + 1)) compact();
}

void Journal::compact() {
    std::string content;
    for (const auto& [device, at] : last_) {
        content += lineOf({{"last", nameValue(device)}, {"at", timestampText(at)}});
    }
    for (const auto& [name, job] : jobs_) content += lineOf(encode(job));
    content += pending_;
    const auto temporary = path_.native() + ".new";
    const int fd = ::open(temporary.c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw failure("rewrite", path_);
    // The new file is locked before it takes the old one's place, and written and flushed
    // before that, so that the journal is always one of the two, whole.
    const bool ready = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, content) &&
                       ::fsync(fd) == 0 && ::rename(temporary.c_str(), path_.c_str()) == 0;
    if (!ready) {
        // close and unlink may change errno, so it is saved here and put back for failure() to
        // read. The old journal and its lock are untouched by then.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = error;
        throw failure("rewrite", path_);
    }
    const int directory = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    // The old file is let go only now that the new one, already locked, is at the path, so the
    // lock never lapses. A process that then locks the old file finds it isn't current and opens
    // again.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    // Counted afresh from what was written, so the next compaction is measured from the shortened
    // file.
    lines_ = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    pending_.clear();
}

}  // namespace zuvo::companion
