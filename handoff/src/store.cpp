/*
 * Finds the inbox below the store's root, opens and lists it for the store's other operations,
 * makes directories that survive a power loss, and classifies what stands at the inbox and at the
 * root. The opening helpers share one convention: a null directory with a problem is a failure to
 * report, and a null directory without one is normally an inbox that isn't there. Callers test the
 * problem, not just the pointer, to tell the two apart.
 */
#include <string>
#include <system_error>
#include <utility>

#include "file_url.hpp"
#include "layout.hpp"
#include "no_directory.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {

HandoffStore::HandoffStore(std::filesystem::path root, std::shared_ptr<FileSystem> fileSystem)
    : root_(std::move(root)), fs_(fileSystem ? std::move(fileSystem) : systemFileSystem()) {}

std::filesystem::path HandoffStore::inbox() const {
    return layout::inbox(root_);
}

std::filesystem::path HandoffStore::inboxPath() const {
    return inbox();
}

std::unique_ptr<FileSystem::Directory> HandoffStore::openInbox(
    std::optional<EntryProblem>* failure) const noexcept {
    try {
        return fs_->openDirectory(inbox());
    } catch (const std::system_error& e) {
        // No inbox: none there, a link (never followed), or no directory.
        const std::error_code code = e.code();
        if (failure && !noDirectoryThere(code)) {
            // Building the problem allocates. A throw from within this handler wouldn't reach the
            // `catch (...)` below it, and would end the process from a noexcept function.
            try {
                *failure = EntryProblem{"", e.what(), code};
            } catch (...) {
            }
        }
    } catch (...) {
    }
    return nullptr;
}

std::unique_ptr<FileSystem::Directory> HandoffStore::openListedInbox(
    std::vector<std::string>& names, std::vector<EntryProblem>& problems) const {
    std::optional<EntryProblem> failure;
    auto inbox = openInbox(&failure);
    if (!inbox) {
        if (failure) problems.push_back(std::move(*failure));
        return nullptr;
    }
    // Only file-system failures become problems here; anything else, such as a failed allocation,
    // goes on to the caller, as in purge and releaseAll, which catch it.
    try {
        names = inbox->list();
    } catch (const std::system_error& e) {
        problems.push_back({"", e.what(), e.code()});
        return nullptr;
    }
    return inbox;
}

void HandoffStore::createDirectoriesDurably(const std::filesystem::path& dir) const {
    for (const auto& made : fs_->createDirectories(dir)) {
        // parent_path of "a/b/" is "a/b", the new directory itself; without the slash it is "a",
        // which holds the new entry and is what needs the flush.
        const std::filesystem::path parent = file_url::withoutTrailingSlash(made).parent_path();
        // A relative path of one part, "a", has an empty parent, which stands for the current
        // directory.
        fs_->sync(parent.empty() ? std::filesystem::path(".") : parent);
    }
}

HandoffStore::InboxKind HandoffStore::inboxKind() const noexcept {
    try {
        const FileSystem::Status status = fs_->status(inbox());
        // Judged before the type, which may describe what the link leads to.
        if (status.symlink) return InboxKind::symbolicLink;
        switch (status.type) {
            case FileSystem::Type::none:
                return InboxKind::none;
            case FileSystem::Type::directory:
                return InboxKind::directory;
            case FileSystem::Type::regular:
            case FileSystem::Type::other:
                break;
        }
    } catch (...) {
        return InboxKind::none;
    }
    return InboxKind::other;
}

HandoffStore::RootKind HandoffStore::rootKind(std::span<const std::string> names) const noexcept {
    const auto storeShaped = [](const std::string& name) {
        return layout::isJobId(name) || layout::isStagingOfAJob(name) || layout::isWithdrawn(name);
    };
    try {
        std::optional<EntryProblem> failure;
        const auto inbox = openInbox(&failure);
        if (inbox) {
            for (const auto& name : names) {
                // The shape alone proves nothing for a name from the caller: the entry must be in
                // the inbox now.
                if (storeShaped(name) && inbox->identityOf(name)) return RootKind::store;
            }
        }
        if (fs_->status(layout::devices(root_)).exists()) return RootKind::store;
        // Reached only after the device list was looked for, so a root with a list and no inbox
        // still counts as a store.
        if (!inbox) return failure ? RootKind::unknown : RootKind::empty;
        std::vector<std::string> entries;
        try {
            entries = inbox->list();
        } catch (const std::system_error&) {
            return RootKind::unknown;
        }
        if (entries.empty()) return RootKind::empty;
        for (const auto& name : entries) {
            if (storeShaped(name)) return RootKind::store;
        }
        const std::string record(layout::recordName);
        // No name fits, so the contents decide: one real directory with a record in it is enough.
        // An entry that can't be opened is passed over, and the scan goes on.
        for (const auto& name : entries) {
            const FileSystem::Status status = inbox->status(name);
            if (status.symlink || status.type != FileSystem::Type::directory) continue;
            try {
                if (inbox->openDirectory(name)->status(record).exists()) return RootKind::store;
            } catch (...) {
                // Gone, or not to be opened: no record of a job there.
            }
        }
    } catch (...) {
        return RootKind::unknown;
    }
    return RootKind::foreign;
}

}  // namespace zuvo
