#include "withdrawal.hpp"

#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#include "layout.hpp"
#include "random_bytes.hpp"

namespace zuvo::withdrawal {
namespace {

// Whether a removal found another item under the name than the one expected.
bool replaced(const std::error_code& code) {
    return code == std::error_code(ESTALE, std::generic_category());
}

}  // namespace

Withdrawal withdraw(FileSystem::Directory& inbox, const std::string& name,
                    const FileSystem::Identity& examined,
                    const std::function<bool(Timestamp)>& stillOld) {
    using Kind = Withdrawal::Kind;
    if (layout::isStaging(name)) {
        // A writer works only in a directory of its own; its lock is held through the removal,
        // so that no writer takes the directory up meanwhile.
        const FileSystem::Status status = inbox.status(name);
        std::unique_ptr<FileSystem::Lock> lock;
        if (!status.symlink && status.type == FileSystem::Type::directory) {
            lock = inbox.tryLock(name);
            if (!lock) return {Kind::held, {}};
        }
        try {
            inbox.removeAllIfSame(name, examined);
        } catch (const std::system_error& e) {
            if (replaced(e.code())) return {Kind::replaced, {}};
            throw;
        }
        return {Kind::removed, {}};
    }
    std::string withdrawn = layout::withdrawnName(
        name, random_bytes::hex(layout::withdrawnNonceHex / 2, "Couldn't make a temporary name"));
    inbox.rename(name, withdrawn);
    // The name may have been given to another item since the look: only the item examined goes.
    if (inbox.identityOf(withdrawn) != examined) {
        inbox.rename(withdrawn, name);
        return {Kind::replaced, {}};
    }
    if (stillOld) {
        // The age was judged before the rename, and a consumer may have claimed the job since:
        // its marker is a new entry, which dates the directory anew. A rename within the inbox
        // leaves the directory's own date as it was, so the date read now covers every marker
        // made before the rename. A consumer hands a job out only once its marker exists and the
        // job still has its name; either its marker came before the rename, and shows in this
        // date, or the consumer finds the name gone (or back, after the rename below). A marker
        // that lands in the withdrawn directory after this read belongs to a consumer that will
        // find the name gone and take its marker back.
        const auto date = inbox.modificationDate(withdrawn);
        if (!date || !stillOld(*date)) {
            inbox.rename(withdrawn, name);  // taken meanwhile, or undatable: left
            return {Kind::kept, {}};
        }
    }
    return {Kind::withdrawn, std::move(withdrawn)};
}

bool outOfRoom(const std::error_code& code) {
    return code == std::errc::no_space_on_device ||
           code == std::error_code(EDQUOT, std::generic_category());
}

bool removeInPlace(FileSystem::Directory& inbox, const std::string& name,
                   const FileSystem::Identity& examined,
                   const std::function<bool(Timestamp)>& stillOld) {
    const auto dir = inbox.openDirectory(name);
    if (dir->identity() != examined) return false;
    const auto old = [&] {
        const auto date = inbox.modificationDate(name);
        return !stillOld || (date && stillOld(*date));
    };
    if (!old()) return false;
    try {
        dir->createEmptyFile(std::string(layout::claimMarkerName));
    } catch (const std::system_error& e) {
        // Claimed already: by this consumer, as a finish after delivery finds it, or by another,
        // who is told by the job's going, as by any finish; one claimed since the date was read
        // has dated it anew.
        if (e.code() != std::errc::file_exists) throw;
        if (!old()) return false;
    }
    try {
        dir->removeFile(std::string(layout::recordName));
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory) throw;
    }
    dir->sync();
    try {
        inbox.removeAllIfSame(name, examined);
    } catch (const std::system_error& e) {
        if (replaced(e.code())) return false;
        throw;
    }
    return true;
}

std::error_code removeWithdrawn(FileSystem::Directory& inbox, const std::string& withdrawn,
                                const FileSystem::Identity& examined) noexcept {
    // A consumer that looked the job up just before it was withdrawn can still add its marker
    // for a moment, before it sees the job gone and takes the marker back: such a removal fails
    // as not empty and is tried again, giving the consumer the processor. Only one marker can
    // be there at a time, and only such a consumer makes one.
    constexpr int attempts = 3;
    constexpr int attemptsWhileNotEmpty = 100;
    std::error_code last;
    for (int failures = 0, notEmpty = 0; failures < attempts;) {
        try {
            inbox.removeAllIfSame(withdrawn, examined);
            return {};
        } catch (const std::system_error& e) {
            last = e.code();
            if (replaced(last)) return last;  // not the job's any more
            if (last == std::errc::directory_not_empty && ++notEmpty < attemptsWhileNotEmpty) {
                std::this_thread::yield();
                continue;
            }
            ++failures;
        } catch (...) {
            last = std::make_error_code(std::errc::not_enough_memory);
            ++failures;
        }
    }
    // Whatever is left, consumers skip and purge removes later.
    return last;
}

}  // namespace zuvo::withdrawal
