#include "file_url.hpp"

#include <vector>

#include "zuvo/handoff/text.hpp"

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
    // The parts are views into `absolute`, which must stay alive and unchanged until `out` is
    // built.
    std::vector<std::string_view> parts;
    std::string_view rest = absolute;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root there is nothing to pop, so "/../a" gives "/a"; "/a/./b//../c/" gives
            // "/a/c".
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

namespace {

std::string_view trimmedOfTrailingSlashes(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
}

}  // namespace

std::filesystem::path withoutTrailingSlash(const std::filesystem::path& path) {
    return std::filesystem::path(std::string(trimmedOfTrailingSlashes(path.native())));
}

std::string lastPathComponent(const std::filesystem::path& path) {
    const std::string_view text = trimmedOfTrailingSlashes(path.native());
    if (text == "/") return "/";
    const auto slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string fittingName(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot < maxBytes) {
        const std::string_view extension = name.substr(dot);
        const std::string_view stem =
            prefixAtCharacterBoundary(name.substr(0, dot), maxBytes - extension.size());
        if (!stem.empty()) return std::string(stem) + std::string(extension);
    }
    return std::string(prefixAtCharacterBoundary(name, maxBytes));
}

}  // namespace zuvo::file_url
