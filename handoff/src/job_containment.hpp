#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zuvo/handoff/file_system.hpp"

namespace zuvo {

// Whether the files of the jobs in one inbox lie inside their job directories. For one call of
// takePending: it keeps the inbox's resolved location once it needed it. Any thread may call
// check at any time.
class JobContainment {
  public:
    enum class Verdict { inside, escaping, unknown };

    // `inbox` as the store names it, relative or absolute.
    JobContainment(FileSystem& fs, const std::filesystem::path& inbox);

    // The normalised job directory of the inbox entry `name`, which the job's locations extend.
    std::filesystem::path jobDirectory(const std::string& name) const;

    // Whether every one of `urls`, normalised locations below the entry `name`, lies strictly
    // below the job directory once symbolic links are resolved on both sides, so a path through
    // a link to somewhere else escapes as a ".." would. A path holding a NUL byte names, to the
    // kernel, only the part before it: it escapes as well. `unknown` when a location could not
    // be resolved.
    Verdict check(const std::string& name, const std::vector<std::filesystem::path>& urls);

  private:
    // The kernel's answer for the usual job: every location below the directory, reached
    // without leaving it. False sends the job to the resolution below.
    bool confirmedInside(const std::filesystem::path& jobDir,
                         const std::vector<std::filesystem::path>& urls);
    Verdict resolvedCheck(const std::string& name, const std::filesystem::path& jobDir,
                          const std::vector<std::filesystem::path>& urls);

    FileSystem& fs_;
    std::filesystem::path inbox_;  // normalised
    std::mutex resolving_;
    std::optional<std::string> resolvedInbox_;  // guarded by resolving_
};

}  // namespace zuvo
