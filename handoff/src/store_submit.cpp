#include <chrono>
#include <string>
#include <utility>

#include "file_url.hpp"
#include "job_id.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/handoff/text.hpp"

namespace zuvo {
namespace {

// Runs `steps` against the staging directory; when any of them throws, removes the staging
// directory and rethrows that failure, whatever becomes of the removal.
template <typename Steps>
void staged(FileSystem& fs, const std::filesystem::path& staging, Steps&& steps) {
    try {
        std::forward<Steps>(steps)();
    } catch (...) {
        try {
            fs.removeAll(staging);
        } catch (...) {
            // The step's failure is the one to report.
        }
        throw;
    }
}

// Writes the record, flushes the staging directory and publishes it under the job's own name.
void publish(FileSystem& fs, const std::filesystem::path& staging,
             const std::filesystem::path& jobDir, const HandoffJob& job) {
    const std::string record = encodeJob(job);
    fs.writeAtomically(file_url::appending(staging, "job.json"), record);
    fs.sync(staging);
    fs.rename(staging, jobDir);
}

}  // namespace

HandoffJob HandoffStore::submit(const std::vector<std::filesystem::path>& urls,
                                const std::string& to) const {
    if (urls.empty()) throw HandoffError::noFiles();
    if (urls.size() > maxFiles) throw HandoffError::tooManyFiles();

    HandoffJob job;
    job.id = job_id::make();
    job.deviceId = to;
    const auto jobDir = file_url::appending(inbox(), job.id);
    const auto staging = file_url::appending(inbox(), job.id + ".partial");
    fs_->createDirectories(staging);

    staged(*fs_, staging, [&] {
        for (std::size_t index = 0; index < urls.size(); ++index) {
            const auto& url = urls[index];
            // Linux names need not be UTF-8; the record's text must be.
            const std::string name = replacingInvalidUtf8(file_url::lastPathComponent(url));
            // Only a regular file, or a link to one, has content to copy.
            if (fs_->status(url).type != FileSystem::Type::regular) {
                throw HandoffError::notAFile(name);
            }
            const std::string number = std::to_string(index);
            const auto numbered = file_url::appending(staging, number);
            fs_->createDirectories(numbered);
            fs_->copyFile(url, file_url::appending(numbered, name));
            fs_->sync(numbered);
            job.files.push_back(number + "/" + name);
        }
        job.createdAt = std::chrono::system_clock::now();
        publish(*fs_, staging, jobDir, job);
    });
    return job;
}

HandoffJob HandoffStore::submit(const std::string& text, const std::string& to) const {
    if (text.empty()) throw HandoffError::emptyText();

    HandoffJob job;
    job.id = job_id::make();
    job.deviceId = to;
    job.text = text;
    const auto jobDir = file_url::appending(inbox(), job.id);
    const auto staging = file_url::appending(inbox(), job.id + ".partial");
    fs_->createDirectories(staging);

    staged(*fs_, staging, [&] {
        job.createdAt = std::chrono::system_clock::now();
        publish(*fs_, staging, jobDir, job);
    });
    return job;
}

}  // namespace zuvo
