#pragma once

// The store's tests' helpers: the file system that injects faults, the shared file helpers, and
// a limit on descriptors.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "zuvo/handoff/file_system.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/testing/faulty_file_system.hpp"
#include "zuvo/testing/files.hpp"
#include "zuvo/testing/signal.hpp"

namespace zuvo::testing {

// Lets the process open only `available` more descriptors while it lives: the limit is set just
// above the `available`-th descriptor number now free.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int available) {
        warmUp();
        if (::getrlimit(RLIMIT_NOFILE, &previous_) != 0) {
            throw std::system_error(errno, std::generic_category(), "getrlimit");
        }
        // Just past the `available`-th free number: descriptors inherited from the caller (a
        // build tool's pipes, say) may sit between free ones.
        int limit = 0;
        for (int free = 0; free < available; ++limit) {
            if (::fcntl(limit, F_GETFD) < 0 && errno == EBADF) ++free;
        }
        rlimit lowered = previous_;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
            throw std::system_error(errno, std::generic_category(), "setrlimit");
        }
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    // The undefined-behaviour sanitizer checks each dynamic type the first time it meets it, with
    // a pipe of its own: meet the types that the limited code uses while descriptors are there.
    static void warmUp() {
        const std::shared_ptr<FileSystem> files = systemFileSystem();
        const std::shared_ptr<FileSystem> copy = files;
        files->status(std::filesystem::temp_directory_path());
        files->tryLockDirectory(std::filesystem::temp_directory_path()).reset();
        static_cast<void>(encodeDevices({}));
        try {
            files->readFile(std::filesystem::temp_directory_path() / "zuvo-no-such-file", 1);
        } catch (const std::system_error& e) {
            static_cast<void>(e.what());
            static_cast<void>(e.code().message());
            static_cast<void>(e.code() == std::errc::no_such_file_or_directory);
        }
    }

    rlimit previous_{};
};

}  // namespace zuvo::testing
