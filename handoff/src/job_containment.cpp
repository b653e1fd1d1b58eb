#include "job_containment.hpp"

#include "file_url.hpp"
#include "layout.hpp"

namespace zuvo {

JobContainment::JobContainment(FileSystem& fs, const std::filesystem::path& inbox)
    : fs_(fs), inbox_(file_url::standardized(inbox)) {}

std::filesystem::path JobContainment::jobDirectory(const std::string& name) const {
    return layout::entry(inbox_, name);
}

JobContainment::Finding JobContainment::check(const std::string& name,
                                              FileSystem::Directory& jobDir,
                                              const std::vector<std::string>& files,
                                              const std::vector<std::filesystem::path>& urls) {
    using Reach = FileSystem::Reach;
    std::optional<Finding> unreadable;  // the first file that is not there as a regular file
    const auto note = [&](Verdict verdict, std::size_t file) {
        if (!unreadable) unreadable = Finding{verdict, file};
    };
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // The way openFile takes: the kernel follows it from the job directory itself.
        if (const auto below = layout::inJob(files.at(i))) {
            switch (jobDir.reach(*below)) {
                case Reach::regularFile:
                    continue;
                case Reach::otherBelow:
                    note(Verdict::notRegular, i);
                    continue;
                case Reach::missing:
                    note(Verdict::missing, i);
                    continue;
                case Reach::itself:
                    return {Verdict::escaping, i};
                case Reach::unknown:
                    break;
            }
        }
        // Any other way: only where it ends tells whether the job may stay.
        const Verdict verdict = resolvedCheck(name, urls[i]);
        if (verdict == Verdict::escaping) return {Verdict::escaping, i};
        note(verdict == Verdict::inside ? Verdict::notBeneath : verdict, i);
    }
    return unreadable.value_or(Finding{Verdict::inside, 0});
}

JobContainment::Verdict JobContainment::resolvedCheck(const std::string& name,
                                                      const std::filesystem::path& url) {
    if (url.native().find('\0') != std::string::npos) return Verdict::escaping;
    std::string base;
    std::filesystem::path resolved;
    try {
        {
            // The entry is a directory, not a link (it was opened as one): it resolves to its
            // name below the resolved inbox. Tried again by the next job when it throws.
            const std::lock_guard lock(resolving_);
            if (!resolvedInbox_) resolvedInbox_ = fs_.resolve(inbox_).native();
            base = layout::entry(*resolvedInbox_, name).native() + "/";
        }
        resolved = fs_.resolve(url);
    } catch (...) {
        return Verdict::unknown;
    }
    if (!resolved.native().starts_with(base)) return Verdict::escaping;
    switch (fs_.status(resolved).type) {
        case FileSystem::Type::regular:
            return Verdict::inside;
        case FileSystem::Type::none:
            return Verdict::missing;
        case FileSystem::Type::directory:
        case FileSystem::Type::other:
            break;
    }
    return Verdict::notRegular;
}

}  // namespace zuvo
