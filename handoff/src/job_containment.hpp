#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/handoff/file_system.hpp"

namespace zuvo {

// Whether the files of the jobs in one inbox are regular files inside their job directories.
// Inside is what Directory::openFile opens beneath the job directory: the record's path with "."
// and ".." resolved in the text, never above the directory, followed by the kernel from the
// directory held open, with no link on the way that is absolute or leads above it, and the file
// itself no link. Where that fails, links are followed by path to tell a file that ends outside
// (escaping, which take removes) from one that ends inside all the same (left, unreadable).
// For one take or one look at the inbox: it keeps the inbox's resolved location once it needed
// it. Any thread may call check at any time.
class JobContainment {
  public:
    enum class Verdict {
        inside,      // every file a regular file that openFile opens below the job directory
        escaping,    // a file leads outside, or to the job directory itself
        missing,     // a file is not there
        notRegular,  // a file is a directory, a FIFO, ...
        notBeneath,  // a file ends inside, but only by a way that openFile does not take
        unknown,     // a file's location could not be resolved
    };
    // The verdict, and the file (an index into the urls) that decided it.
    struct Finding {
        Verdict verdict = Verdict::inside;
        std::size_t file = 0;
    };

    // `inbox` as the store names it, relative or absolute.
    JobContainment(FileSystem& fs, const std::filesystem::path& inbox);

    // The normalised job directory of the inbox entry `name`, which the job's locations extend.
    std::filesystem::path jobDirectory(const std::string& name) const;

    // Checks the record's `files` of the entry `name`, which is held open as `jobDir`, with
    // `urls` their normalised locations. The kernel follows each from `jobDir` itself as openFile
    // does; where that does not reach a file, links are resolved by path on both sides, so that
    // a path through a link to somewhere else escapes as a ".." would. A path holding a NUL byte
    // names, to the kernel, only the part before it: it escapes as well. Escaping outweighs every
    // other verdict.
    Finding check(const std::string& name, FileSystem::Directory& jobDir,
                  const std::vector<std::string>& files,
                  const std::vector<std::filesystem::path>& urls);

  private:
    // The verdict for one location by resolving links by path.
    Verdict resolvedCheck(const std::string& name, const std::filesystem::path& url);

    FileSystem& fs_;
    std::filesystem::path inbox_;  // normalised
    std::mutex resolving_;
    std::optional<std::string> resolvedInbox_;  // guarded by resolving_
};

}  // namespace zuvo
