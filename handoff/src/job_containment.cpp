#include "job_containment.hpp"

#include "file_url.hpp"
#include "layout.hpp"

namespace zuvo {

JobContainment::JobContainment(FileSystem& fs, const std::filesystem::path& inbox)
    : fs_(fs), inbox_(file_url::standardized(inbox)) {}

std::filesystem::path JobContainment::jobDirectory(const std::string& name) const {
    return layout::entry(inbox_, name);
}

JobContainment::Verdict JobContainment::check(const std::string& name,
                                              const std::vector<std::filesystem::path>& urls) {
    const auto jobDir = jobDirectory(name);
    if (confirmedInside(jobDir, urls)) return Verdict::inside;
    return resolvedCheck(name, jobDir, urls);
}

bool JobContainment::confirmedInside(const std::filesystem::path& jobDir,
                                     const std::vector<std::filesystem::path>& urls) {
    if (urls.empty()) return true;
    const std::string& base = jobDir.native();
    std::vector<std::string> relatives;
    relatives.reserve(urls.size());
    for (const auto& url : urls) {
        const std::string& path = url.native();
        // Lexically below; what leaves and comes back is left to the resolution.
        if (path.size() <= base.size() + 1 || !path.starts_with(base) || path[base.size()] != '/') {
            return false;
        }
        relatives.push_back(path.substr(base.size() + 1));
    }
    return fs_.leadsBelow(jobDir, relatives);
}

JobContainment::Verdict JobContainment::resolvedCheck(
    const std::string& name, const std::filesystem::path& jobDir,
    const std::vector<std::filesystem::path>& urls) {
    std::string base;
    try {
        // An entry that is no link resolves to its name below the resolved inbox.
        if (fs_.status(jobDir).symlink) {
            base = fs_.resolve(jobDir).native();
        } else {
            const std::lock_guard lock(resolving_);
            // Tried again by the next job when it throws.
            if (!resolvedInbox_) resolvedInbox_ = fs_.resolve(inbox_).native();
            base = layout::entry(*resolvedInbox_, name).native();
        }
        base += "/";
    } catch (...) {
        return Verdict::unknown;
    }
    for (const auto& url : urls) {
        if (url.native().find('\0') != std::string::npos) return Verdict::escaping;
        std::string resolved;
        try {
            resolved = fs_.resolve(url).native();
        } catch (...) {
            return Verdict::unknown;
        }
        if (!resolved.starts_with(base)) return Verdict::escaping;
    }
    return Verdict::inside;
}

}  // namespace zuvo
