#pragma once

// A file system for tests that injects faults into chosen operations, or holds the caller at one
// of them.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "zuvo/handoff/file_system.hpp"
#include "zuvo/testing/signal.hpp"

namespace zuvo::testing {

// Delegates to the real file system, but first asks `fault` whether an operation should fail:
// a non-zero errno from it makes that call throw std::system_error instead of running. Handles
// are wrapped alike: each operation of a directory on an entry is asked with the entry's path,
// the flush of a handle as sync, that of its file system as syncFileSystem, and syncAll as
// syncAll for each handle in turn.
class FaultyFileSystem : public FileSystem {
  public:
    enum class Op {
        createDirectories,
        createDirectory,
        status,
        list,
        copyFile,
        createFile,
        rename,
        removeAll,
        createEmptyFile,
        readFile,
        writeAtomically,
        modificationDate,
        sync,
        syncAll,
        syncFileSystem,
        resolve,
        reach,
        lockDirectory,
        tryLockDirectory,
        removeFile,
        openDirectory,
        identityOf,
        linkOrCopy,
        touch,
        openFile,
        link,
        exchange,
        append,
        mayWrite,
    };
    using Fault = std::function<int(Op, const std::filesystem::path&)>;

    explicit FaultyFileSystem(Fault fault = {}) : fault_(std::move(fault)) {}
    void setFault(Fault fault) { fault_ = std::move(fault); }
    // Told the code of each copy that the real file system failed (none injected); set before
    // the first copy.
    std::function<void(std::error_code)> copyFailed;

    std::vector<std::filesystem::path> createDirectories(const std::filesystem::path& d) override {
        check(Op::createDirectories, d);
        return real_->createDirectories(d);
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
    // Asked for each handle in turn; a fault on any fails the whole call before it runs.
    void syncAll(const std::vector<Handle*>& items) override {
        std::vector<Handle*> real;
        for (Handle* item : items) {
            check(Op::syncAll, item->path());
            if (auto* dir = dynamic_cast<FaultyDirectory*>(item)) {
                real.push_back(dir->real());
            } else {
                real.push_back(static_cast<FaultyFile*>(item)->real());
            }
        }
        real_->syncAll(real);
    }

  private:
    // A handle of the real file system, asked about first.
    template <typename Real>
    class Wrapping : public Real {
      public:
        Wrapping(FaultyFileSystem& fs, std::unique_ptr<Real> real)
            : fs_(fs), real_(std::move(real)) {}

        const std::filesystem::path& path() const noexcept override { return real_->path(); }
        void sync() override {
            fs_.check(Op::sync, path());
            real_->sync();
        }
        Real* real() const noexcept { return real_.get(); }
        void adopt(std::unique_ptr<Real> real) noexcept { real_ = std::move(real); }

      protected:
        FaultyFileSystem& fs_;
        std::unique_ptr<Real> real_;
    };

    class FaultyFile final : public Wrapping<File> {
      public:
        using Wrapping::Wrapping;
        void append(std::string_view bytes) override {
            fs_.check(Op::append, path());
            real_->append(bytes);
        }
    };

    // Reads are asked as readFile.
    class FaultyInput final : public Input {
      public:
        FaultyInput(FaultyFileSystem& fs, std::unique_ptr<Input> real)
            : fs_(fs), real_(std::move(real)) {}
        const std::filesystem::path& path() const noexcept override { return real_->path(); }
        Identity identity() const noexcept override { return real_->identity(); }
        std::uint64_t size() const noexcept override { return real_->size(); }
        std::size_t read(std::uint64_t offset, char* buffer, std::size_t length) override {
            fs_.check(Op::readFile, path());
            return real_->read(offset, buffer, length);
        }
        Input& real() const noexcept { return *real_; }

      private:
        FaultyFileSystem& fs_;
        std::unique_ptr<Input> real_;
    };

    class FaultyDirectory final : public Wrapping<Directory> {
      public:
        using Wrapping::Wrapping;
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
        std::unique_ptr<Directory> createDirectory(const std::string& name) override {
            fs_.check(Op::createDirectory, path() / name);
            return std::make_unique<FaultyDirectory>(fs_, real_->createDirectory(name));
        }
        std::unique_ptr<File> copyFile(const std::filesystem::path& from, const std::string& name,
                                       const std::stop_token& stop,
                                       const CopyProgress& progress) override {
            fs_.check(Op::copyFile, path() / name);
            try {
                return std::make_unique<FaultyFile>(fs_,
                                                    real_->copyFile(from, name, stop, progress));
            } catch (const std::system_error& e) {
                if (fs_.copyFailed) fs_.copyFailed(e.code());
                throw;
            }
        }
        // A link made is no file to wrap: nullptr, as the real one returns.
        std::unique_ptr<File> linkOrCopy(File& original, const std::string& name,
                                         const std::stop_token& stop,
                                         const CopyProgress& progress) override {
            fs_.check(Op::linkOrCopy, path() / name);
            auto copy =
                real_->linkOrCopy(*static_cast<FaultyFile&>(original).real(), name, stop, progress);
            if (!copy) return nullptr;
            return std::make_unique<FaultyFile>(fs_, std::move(copy));
        }
        std::unique_ptr<File> copyFrom(Input& from, const std::string& name,
                                       const std::stop_token& stop,
                                       const CopyProgress& progress) override {
            fs_.check(Op::copyFile, path() / name);
            auto* input = dynamic_cast<FaultyInput*>(&from);
            return std::make_unique<FaultyFile>(
                fs_, real_->copyFrom(input ? input->real() : from, name, stop, progress));
        }
        std::unique_ptr<Input> openFile(const std::string& relative) override {
            fs_.check(Op::openFile, path() / relative);
            return std::make_unique<FaultyInput>(fs_, real_->openFile(relative));
        }
        std::unique_ptr<File> createFile(const std::string& name, std::string_view bytes) override {
            fs_.check(Op::createFile, path() / name);
            return std::make_unique<FaultyFile>(fs_, real_->createFile(name, bytes));
        }
        std::string readFile(const std::string& name, std::size_t limit) override {
            fs_.check(Op::readFile, path() / name);
            return real_->readFile(name, limit);
        }
        std::unique_ptr<File> createEmptyFile(const std::string& name) override {
            fs_.check(Op::createEmptyFile, path() / name);
            // Wrapped first: once the file exists, nothing may fail for want of memory.
            auto file = std::make_unique<FaultyFile>(fs_, nullptr);
            file->adopt(real_->createEmptyFile(name));
            return file;
        }
        void removeFile(const std::string& name) override {
            fs_.check(Op::removeFile, path() / name);
            real_->removeFile(name);
        }
        void removeAll(const std::string& name) override {
            fs_.check(Op::removeAll, path() / name);
            real_->removeAll(name);
        }
        void removeAllIfSame(const std::string& name, const Identity& expected) override {
            fs_.check(Op::removeAll, path() / name);
            real_->removeAllIfSame(name, expected);
        }
        void touch() override {
            fs_.check(Op::touch, path());
            real_->touch();
        }
        void rename(const std::string& from, const std::string& to) override {
            fs_.check(Op::rename, path() / from);
            real_->rename(from, to);
        }
        void link(const std::string& name, Directory& to, const std::string& as) override {
            fs_.check(Op::link, to.path() / as);
            auto* target = dynamic_cast<FaultyDirectory*>(&to);
            real_->link(name, target ? *target->real() : to, as);
        }
        std::error_code mayWrite(const std::string& name) noexcept override {
            if (const int error = fs_.injectedError(Op::mayWrite, [&] { return path() / name; })) {
                return std::error_code(error, std::generic_category());
            }
            return real_->mayWrite(name);
        }
        void exchange(const std::string& a, const std::string& b) override {
            fs_.check(Op::exchange, path() / b);
            real_->exchange(a, b);
        }
        Reach reach(const std::string& relative) noexcept override {
            if (fs_.injected(Op::reach, [&] { return path() / relative; })) return Reach::unknown;
            return real_->reach(relative);
        }
        std::unique_ptr<Lock> tryLock(const std::string& name) override {
            fs_.check(Op::tryLockDirectory, path() / name);
            return real_->tryLock(name);
        }
        void syncFileSystem() override {
            fs_.check(Op::syncFileSystem, path());
            real_->syncFileSystem();
        }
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

}  // namespace zuvo::testing
