#include "file_url.hpp"

#include <vector>

namespace zuvo::file_url {

std::filesystem::path appending(const std::filesystem::path& base, std::string_view relative) {
    // An empty base is the current directory, as for a file URL made from an empty path.
    std::string joined = base.empty() ? std::string(".") : base.native();
    if (joined.back() != '/') joined += '/';
    joined += relative;
    return joined;
}

std::filesystem::path standardized(const std::filesystem::path& path) {
    const std::string absolute = std::filesystem::absolute(path).native();
    std::vector<std::string_view> parts;
    std::string_view rest = absolute;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::filesystem::path("/") : std::filesystem::path(out);
}

std::string lastPathComponent(const std::filesystem::path& path) {
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    if (text == "/") return "/";
    const auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace zuvo::file_url
