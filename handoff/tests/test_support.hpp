#pragma once

// A file system for the store's tests that injects faults into chosen operations, or holds the
// caller at one of them, with the shared file helpers.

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
#include "zuvo/testing/files.hpp"
#include "zuvo/testing/signal.hpp"

namespace zuvo::testing {

// Delegates to the real file system, but first asks `fault` whether an operation should fail:
// a non-zero errno from it makes that call throw std::system_error instead of running. The
// unflushed (and stoppable) copy and folder are asked as copyFile and createDirectory. Directories
// held open are wrapped alike: each operation on an entry is asked with the entry's path, the
// flush of a handle as sync, that of its file system as syncFileSystem, and syncAll as syncEach
// for each handle.
class FaultyFileSystem : public FileSystem {
  public:
    enum class Op {
        createDirectories,
        createDirectory,
        status,
        list,
        copyFile,
        rename,
        renameWithoutFlush,  // a rename in a directory held open
        removeAll,
        createEmptyFile,
        readFile,
        writeAtomically,
        modificationDate,
        sync,
        syncEach,
        syncFileSystem,
        resolve,
        reach,
        lockDirectory,
        tryLockDirectory,
        removeFile,
        openDirectory,
        identityOf,
    };
    using Fault = std::function<int(Op, const std::filesystem::path&)>;

    explicit FaultyFileSystem(Fault fault = {}) : fault_(std::move(fault)) {}
    void setFault(Fault fault) { fault_ = std::move(fault); }

    void createDirectories(const std::filesystem::path& d) override {
        check(Op::createDirectories, d);
        real_->createDirectories(d);
    }
    void createDirectory(const std::filesystem::path& d) override {
        check(Op::createDirectory, d);
        real_->createDirectory(d);
    }
    void createDirectoryUnflushed(const std::filesystem::path& d) override {
        check(Op::createDirectory, d);
        real_->createDirectoryUnflushed(d);
    }
    // A fault makes the item's type unknown, for that errno.
    Status status(const std::filesystem::path& p) noexcept override {
        if (const int error = injectedError(Op::status, p)) {
            Status unknown;
            unknown.error = std::error_code(error, std::generic_category());
            return unknown;
        }
        return real_->status(p);
    }
    void copyFile(const std::filesystem::path& f, const std::filesystem::path& t) override {
        check(Op::copyFile, t);
        real_->copyFile(f, t);
    }
    void copyFileUnflushed(const std::filesystem::path& f,
                           const std::filesystem::path& t) override {
        check(Op::copyFile, t);
        real_->copyFileUnflushed(f, t);
    }
    void copyFileUnflushedStoppable(const std::filesystem::path& f, const std::filesystem::path& t,
                                    const std::stop_token& stop) override {
        check(Op::copyFile, t);
        real_->copyFileUnflushedStoppable(f, t, stop);
    }
    void rename(const std::filesystem::path& f, const std::filesystem::path& t) override {
        check(Op::rename, f);
        real_->rename(f, t);
    }
    void removeAll(const std::filesystem::path& p) override {
        check(Op::removeAll, p);
        real_->removeAll(p);
    }
    std::string readFile(const std::filesystem::path& p, std::size_t limit) override {
        check(Op::readFile, p);
        return real_->readFile(p, limit);
    }
    void writeAtomically(const std::filesystem::path& p, std::string_view b) override {
        check(Op::writeAtomically, p);
        real_->writeAtomically(p, b);
    }
    void sync(const std::filesystem::path& p) override {
        check(Op::sync, p);
        real_->sync(p);
    }
    // Asked for each path in turn; a fault on any fails the whole call before it runs.
    void syncEach(const std::vector<std::filesystem::path>& ps) override {
        for (const auto& p : ps) check(Op::syncEach, p);
        real_->syncEach(ps);
    }
    std::filesystem::path resolve(const std::filesystem::path& p) override {
        check(Op::resolve, p);
        return real_->resolve(p);
    }
    std::unique_ptr<Lock> lockDirectory(const std::filesystem::path& d) override {
        check(Op::lockDirectory, d);
        return real_->lockDirectory(d);
    }
    std::unique_ptr<Lock> tryLockDirectory(const std::filesystem::path& d) override {
        check(Op::tryLockDirectory, d);
        return real_->tryLockDirectory(d);
    }
    std::unique_ptr<Directory> openDirectory(const std::filesystem::path& p) override {
        check(Op::openDirectory, p);
        return std::make_unique<FaultyDirectory>(*this, real_->openDirectory(p));
    }
    void syncAll(const std::vector<Directory*>& dirs) override {
        std::vector<Directory*> real;
        for (Directory* dir : dirs) {
            check(Op::syncEach, dir->path());
            real.push_back(static_cast<FaultyDirectory*>(dir)->real_.get());
        }
        real_->syncAll(real);
    }

  private:
    class FaultyDirectory final : public Directory {
      public:
        FaultyDirectory(FaultyFileSystem& fs, std::unique_ptr<Directory> real)
            : fs_(fs), real_(std::move(real)) {}

        const std::filesystem::path& path() const noexcept override { return real_->path(); }
        Identity identity() const noexcept override { return real_->identity(); }
        std::vector<std::string> list() override {
            fs_.check(Op::list, path());
            return real_->list();
        }
        Status status(const std::string& name) noexcept override {
            if (const int error = fs_.injectedError(Op::status, [&] { return path() / name; })) {
                Status unknown;
                unknown.error = std::error_code(error, std::generic_category());
                return unknown;
            }
            return real_->status(name);
        }
        std::optional<Identity> identityOf(const std::string& name) noexcept override {
            if (fs_.injected(Op::identityOf, [&] { return path() / name; })) return std::nullopt;
            return real_->identityOf(name);
        }
        std::optional<Timestamp> modificationDate(const std::string& name) noexcept override {
            if (fs_.injected(Op::modificationDate, [&] { return path() / name; }))
                return std::nullopt;
            return real_->modificationDate(name);
        }
        std::unique_ptr<Directory> openDirectory(const std::string& name) override {
            fs_.check(Op::openDirectory, path() / name);
            return std::make_unique<FaultyDirectory>(fs_, real_->openDirectory(name));
        }
        std::string readFile(const std::string& name, std::size_t limit) override {
            fs_.check(Op::readFile, path() / name);
            return real_->readFile(name, limit);
        }
        void createEmptyFile(const std::string& name) override {
            fs_.check(Op::createEmptyFile, path() / name);
            real_->createEmptyFile(name);
        }
        void removeFile(const std::string& name) override {
            fs_.check(Op::removeFile, path() / name);
            real_->removeFile(name);
        }
        void removeAll(const std::string& name) override {
            fs_.check(Op::removeAll, path() / name);
            real_->removeAll(name);
        }
        void rename(const std::string& from, const std::string& to) override {
            fs_.check(Op::renameWithoutFlush, path() / from);
            real_->rename(from, to);
        }
        Reach reach(const std::string& relative) noexcept override {
            if (fs_.injected(Op::reach, [&] { return path() / relative; })) return Reach::unknown;
            return real_->reach(relative);
        }
        std::unique_ptr<Lock> tryLock(const std::string& name) override {
            fs_.check(Op::tryLockDirectory, path() / name);
            return real_->tryLock(name);
        }
        void sync() override {
            fs_.check(Op::sync, path());
            real_->sync();
        }
        void syncFileSystem() override {
            fs_.check(Op::syncFileSystem, path());
            real_->syncFileSystem();
        }

      private:
        friend class FaultyFileSystem;
        FaultyFileSystem& fs_;
        std::unique_ptr<Directory> real_;
    };

    // The errno of the fault that strikes, 0 for none; the path is made only when there is a
    // fault to ask, and a fault that throws (out of memory) strikes with EIO.
    template <typename Path>
    int injectedError(Op op, const Path& path) noexcept {
        try {
            if (!fault_) return 0;
            if constexpr (std::is_invocable_v<Path>) {
                return fault_(op, path());
            } else {
                return fault_(op, path);
            }
        } catch (...) {
            return EIO;
        }
    }
    template <typename Path>
    bool injected(Op op, const Path& path) noexcept {
        return injectedError(op, path) != 0;
    }
    void check(Op op, const std::filesystem::path& p) {
        if (!fault_) return;
        if (const int err = fault_(op, p)) {
            throw std::system_error(err, std::generic_category(),
                                    "injected fault on " + p.native());
        }
    }

    Fault fault_;
    std::shared_ptr<FileSystem> real_ = systemFileSystem();
};

// A fault that fails nothing, but holds the calling thread at `gate` on the `nth` call of `op`.
inline FaultyFileSystem::Fault holdingAt(std::shared_ptr<Gate> gate, FaultyFileSystem::Op op,
                                         int nth) {
    return [gate = std::move(gate), op, nth, calls = std::make_shared<std::atomic<int>>(0)](
               FaultyFileSystem::Op called, const std::filesystem::path&) {
        if (called == op && ++*calls == nth) gate->hold();
        return 0;
    };
}

// Lets the process open only `available` more descriptors while it lives: the limit is set just
// above the lowest descriptor number now free.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int available) {
        warmUp();
        if (::getrlimit(RLIMIT_NOFILE, &previous_) != 0) {
            throw std::system_error(errno, std::generic_category(), "getrlimit");
        }
        const int lowest = ::dup(0);
        if (lowest < 0) throw std::system_error(errno, std::generic_category(), "dup");
        ::close(lowest);
        rlimit lowered = previous_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest + available);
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
