/*
 * Puts files into one open directory, by hard link where that works and otherwise through a
 * partial copy. When link answers `elsewhere`, copyIn or writeIn makes a flushed partial file and
 * rename gives it its final name. Calling sync after that flushes the directory entries
 * themselves.
 */
#include "device_folder.hpp"

#include <system_error>

namespace zuvo::companion {
namespace {

// Compares error codes, category included, so it matches only errors thrown with the generic
// category.
bool is(const std::system_error& e, std::errc condition) {
    return e.code() == std::make_error_code(condition);
}

}  // namespace

FileIdentity identityOf(const FileSystem::Identity& identity) {
    return {identity.device, identity.inode};
}

DeviceFolder::DeviceFolder(const std::filesystem::path& path,
                           std::shared_ptr<FileSystem> fileSystem)
    : path_(path), directory_(fileSystem->openDirectory(path)) {}

std::optional<FileIdentity> DeviceFolder::identityOf(const std::string& name) const {
    const auto identity = directory_->identityOf(name);
    if (!identity) return std::nullopt;
    // The qualifier is needed: inside the class, the member identityOf hides the free function of
    // that name.
    return companion::identityOf(*identity);
}

DeviceFolder::Put DeviceFolder::link(FileSystem::Directory& from, const std::string& name,
                                     const FileSystem::Input& expected, const std::string& as) {
    try {
        from.link(name, *directory_, as);
    } catch (const std::system_error& e) {
        // A taken name is told apart from a refused link, since copying would not help against it:
        // the caller needs another name.
        if (is(e, std::errc::file_exists)) return Put::taken;
        if (is(e, std::errc::cross_device_link) || is(e, std::errc::operation_not_permitted) ||
            is(e, std::errc::too_many_links) || is(e, std::errc::operation_not_supported) ||
            is(e, std::errc::permission_denied)) {
            return Put::elsewhere;
        }
        throw;
    }
    // The name was linked, not the file opened: a neighbour may have swapped it meanwhile.
    if (identityOf(as) != companion::identityOf(expected.identity())) {
        // The entry just made leads to the wrong file. It is removed so that the name is free
        // again for the copy that `elsewhere` asks for.
        directory_->removeFile(as);
        return Put::elsewhere;
    }
    return Put::done;
}

FileIdentity DeviceFolder::flushed(FileSystem::File& file, const std::string& partial) {
    file.sync();
    // Looked up by name after the flush, so the identity returned is that of the entry a later
    // rename will move.
    const auto identity = identityOf(partial);
    if (!identity) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "The copy " + partial + " went away");
    }
    return *identity;
}

FileIdentity DeviceFolder::copyIn(FileSystem::Input& source, const std::string& partial) {
    if (identityOf(partial)) directory_->removeFile(partial);
    const auto file = directory_->copyFrom(source, partial);
    return flushed(*file, partial);
}

FileIdentity DeviceFolder::writeIn(std::string_view text, const std::string& partial) {
    if (identityOf(partial)) directory_->removeFile(partial);
    const auto file = directory_->createFile(partial, text);
    return flushed(*file, partial);
}

DeviceFolder::Put DeviceFolder::rename(const std::string& partial, const std::string& name) {
    try {
        // Relies on the directory's rename refusing an existing name with file_exists, where a
        // plain POSIX rename would replace the file there.
        directory_->rename(partial, name);
        return Put::done;
    } catch (const std::system_error& e) {
        if (is(e, std::errc::file_exists)) return Put::taken;
        throw;
    }
}

void DeviceFolder::sync() {
    directory_->sync();
}

// The job is cut to 100 bytes so that the whole stays well within 255: 15 fixed bytes, the job and
// the index. Job "abc" with index 2 gives ".zuvo-abc-2.partial", which the pattern in the ignore
// file matches; change the two together.
std::string partialName(const std::string& job, std::size_t index) {
    return ".zuvo-" + job.substr(0, 100) + "-" + std::to_string(index) + ".partial";
}

}  // namespace zuvo::companion
