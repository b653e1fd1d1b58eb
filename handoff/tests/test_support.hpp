#pragma once

// A file system for the store's tests that injects faults into chosen operations, with the
// shared file helpers.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "zuvo/handoff/file_system.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::testing {

// Delegates to the real file system, but first asks `fault` whether an operation should fail:
// a non-zero errno from it makes that call throw std::system_error instead of running.
class FaultyFileSystem : public FileSystem {
  public:
    enum class Op {
        createDirectories,
        createDirectoryUnflushed,
        status,
        list,
        copyFile,
        copyFileUnflushed,
        rename,
        removeAll,
        createEmptyFile,
        readFile,
        writeAtomically,
        modificationDate,
        sync,
        syncEach,
        resolve,
        leadsBelow
    };
    using Fault = std::function<int(Op, const std::filesystem::path&)>;

    explicit FaultyFileSystem(Fault fault = {}) : fault_(std::move(fault)) {}
    void setFault(Fault fault) { fault_ = std::move(fault); }

    void createDirectories(const std::filesystem::path& d) override {
        check(Op::createDirectories, d);
        real_->createDirectories(d);
    }
    void createDirectoryUnflushed(const std::filesystem::path& d) override {
        check(Op::createDirectoryUnflushed, d);
        real_->createDirectoryUnflushed(d);
    }
    Status status(const std::filesystem::path& p) noexcept override {
        if (injected(Op::status, p)) return {};
        return real_->status(p);
    }
    std::vector<std::string> list(const std::filesystem::path& d) override {
        check(Op::list, d);
        return real_->list(d);
    }
    void copyFile(const std::filesystem::path& f, const std::filesystem::path& t) override {
        check(Op::copyFile, t);
        real_->copyFile(f, t);
    }
    void copyFileUnflushed(const std::filesystem::path& f,
                           const std::filesystem::path& t) override {
        check(Op::copyFileUnflushed, t);
        real_->copyFileUnflushed(f, t);
    }
    void rename(const std::filesystem::path& f, const std::filesystem::path& t) override {
        check(Op::rename, f);
        real_->rename(f, t);
    }
    void removeAll(const std::filesystem::path& p) override {
        check(Op::removeAll, p);
        real_->removeAll(p);
    }
    void createEmptyFile(const std::filesystem::path& p) override {
        check(Op::createEmptyFile, p);
        real_->createEmptyFile(p);
    }
    std::string readFile(const std::filesystem::path& p) override {
        check(Op::readFile, p);
        return real_->readFile(p);
    }
    void writeAtomically(const std::filesystem::path& p, std::string_view b) override {
        check(Op::writeAtomically, p);
        real_->writeAtomically(p, b);
    }
    std::optional<Timestamp> modificationDate(const std::filesystem::path& p) noexcept override {
        if (injected(Op::modificationDate, p)) return std::nullopt;
        return real_->modificationDate(p);
    }
    void sync(const std::filesystem::path& p) override {
        check(Op::sync, p);
        real_->sync(p);
    }
    // Asked once for each path, in order, before anything is flushed.
    void syncEach(const std::vector<std::filesystem::path>& paths) override {
        for (const auto& p : paths) check(Op::syncEach, p);
        real_->syncEach(paths);
    }
    std::filesystem::path resolve(const std::filesystem::path& p) override {
        check(Op::resolve, p);
        return real_->resolve(p);
    }
    bool leadsBelow(const std::filesystem::path& d,
                    const std::vector<std::string>& relatives) noexcept override {
        if (injected(Op::leadsBelow, d)) return false;
        return real_->leadsBelow(d, relatives);
    }

  private:
    bool injected(Op op, const std::filesystem::path& p) noexcept {
        try {
            return fault_ && fault_(op, p) != 0;
        } catch (...) {
            return true;
        }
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

}  // namespace zuvo::testing
