/*
 * Builds the inbox that the scan benchmarks read: each job gets a directory named by its id,
 * holding a record and one small file.
 */
#include "published_jobs.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace zuvo::bench {

// Zero-padding to twelve digits makes text order match number order: 9 ends in 000000000009 and
// sorts before 000000000010.
std::string publishedJobId(std::size_t number) {
    char id[48];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", number);
    return id;
}

void publishJobs(const std::filesystem::path& root, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = publishedJobId(i);
        const std::filesystem::path jobDir = root / "inbox" / id;
        std::filesystem::create_directories(jobDir / "0");
        std::ofstream record(jobDir / "job.json");
        record
            << R"({"id":")" << id
            << R"(","deviceId":"bench-device","createdAt":"2024-05-01T12:00:00Z","files":["0/photo.jpg"]})";
        std::ofstream photo(jobDir / "0" / "photo.jpg", std::ios::binary);
        photo << "sixteen bytes..!";
        // Flushing here brings write errors to light; the streams' destructors would swallow them.
        if (!record.flush() || !photo.flush()) {
            throw std::runtime_error("cannot write " + jobDir.native());
        }
    }
}

}  // namespace zuvo::bench
