#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "file_url.hpp"
#include "job_containment.hpp"
#include "zuvo/handoff/store.hpp"

namespace zuvo {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<TakenJob> HandoffStore::takePending() const noexcept {
    std::vector<TakenJob> taken;
    try {
        const auto inboxDir = inbox();
        JobContainment containment(*fs_, inboxDir);
        std::vector<std::string> names = inboxEntries();
        // std::string compares as unsigned bytes, and the byte order of UTF-8 is code-point order.
        std::sort(names.begin(), names.end());

        for (const auto& name : names) {
            try {
                if (endsWith(name, ".partial")) continue;
                const auto jobDir = file_url::appending(inboxDir, name);
                // An entry that is a link would lead the checks and the marker somewhere else.
                if (fs_->status(jobDir).symlink) continue;
                const auto marker = file_url::appending(jobDir, ".taken");
                if (fs_->status(marker).exists()) continue;

                std::optional<HandoffJob> job;
                try {
                    job = decodeJob(fs_->readFile(file_url::appending(jobDir, "job.json")));
                } catch (...) {
                    continue;  // unreadable or undecodable: left as it is
                }

                // Normalised from the normalised job directory: no further look at the
                // current directory for a relative root.
                const auto base = containment.jobDirectory(name);
                std::vector<std::filesystem::path> urls;
                urls.reserve(job->files.size());
                for (const auto& file : job->files) {
                    urls.push_back(file_url::standardized(file_url::appending(base, file)));
                }

                switch (containment.check(name, urls)) {
                    case JobContainment::Verdict::inside:
                        break;
                    case JobContainment::Verdict::escaping:
                        try {
                            fs_->removeAll(jobDir);
                        } catch (...) {
                            // Examined and removed again by the next call.
                        }
                        continue;
                    case JobContainment::Verdict::unknown:
                        continue;
                }

                try {
                    fs_->createEmptyFile(marker);
                } catch (const std::system_error& e) {
                    // The marker appeared since the test: another consumer has claimed the job.
                    if (e.code() == std::errc::file_exists) continue;
                    // Any other failure: the job is returned, and returned again next time.
                } catch (...) {
                }
                taken.push_back(TakenJob{std::move(*job), std::move(urls)});
            } catch (...) {
                // Whatever went wrong with this entry, the others are still examined.
            }
        }
    } catch (...) {
        // Out of memory while sorting or collecting: return what has been taken so far.
    }
    return taken;
}

}  // namespace zuvo
