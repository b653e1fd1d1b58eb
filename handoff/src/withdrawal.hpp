#pragma once

#include <functional>
#include <string>
#include <system_error>

#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/timestamp.hpp"

// Taking an inbox entry out of the queue and removing it: what take, finish and purge remove goes
// this way, and only the item they examined goes.
namespace zuvo::withdrawal {

// What withdrawing an entry came to.
struct Withdrawal {
    enum class Kind {
        withdrawn,  // under the name `withdrawn`, for removal once the inbox is flushed
        removed,    // a staging directory, removed at once
        held,       // a staging directory that a live writer holds: left alone
        kept,       // claimed meanwhile, or undatable: renamed back and left
        replaced,   // another item had taken the name since it was examined: renamed back, left
    } kind;
    std::string withdrawn;
};

// Takes the inbox entry `name`, examined as the item `examined`, out of the queue in one step, so
// that no consumer can take it half removed and a crash during its removal leaves only what
// consumers skip and purge clears: renamed to a withdrawn name, for removal once the inbox is
// flushed. What the rename took is checked to be the item examined; anything else is renamed
// back. A staging directory is skipped by consumers already: it is removed at once, unless a live
// writer holds its lock. With `stillOld`, the withdrawn entry's date is judged again, and an
// entry no longer old is renamed back and left. Throws what failed.
Withdrawal withdraw(FileSystem::Directory& inbox, const std::string& name,
                    const FileSystem::Identity& examined,
                    const std::function<bool(Timestamp)>& stillOld = {});

// Removes the job directory `name`, examined as the item `examined`, without a withdrawn name,
// for a full disk where the rename finds no room: claimed first where no consumer holds it (a
// marker needs no room in the inbox), so that none takes it, then its record removed and that
// flushed, so that it never comes back a job, then the rest. False when another item had taken
// the name, which is left. With `stillOld`, a job claimed since its date was read (as the date
// tells, before the claim and after one found there) is left too. Throws what failed.
bool removeInPlace(FileSystem::Directory& inbox, const std::string& name,
                   const FileSystem::Identity& examined,
                   const std::function<bool(Timestamp)>& stillOld = {});

// Whether a failure says that the disk has no room for it (ENOSPC, EDQUOT).
bool outOfRoom(const std::error_code& code);

// Removes the withdrawn entry `withdrawn`, while it is the item `examined`; the failure that left
// part of it, if any.
std::error_code removeWithdrawn(FileSystem::Directory& inbox, const std::string& withdrawn,
                                const FileSystem::Identity& examined) noexcept;

}  // namespace zuvo::withdrawal
