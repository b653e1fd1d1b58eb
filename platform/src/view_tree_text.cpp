#include "zuvo/platform/view_tree.hpp"

#include <string_view>

namespace zuvo::ui {

std::string resolvedText(const TextContent& text, const TextLookup& lookup) {
    if (text.kind == TextContent::Kind::verbatim) return text.value;
    // The key is the English text, and the format when no lookup translates it.
    std::optional<std::string> translated;
    if (lookup) {
        std::optional<std::int64_t> count;
        if (!text.arguments.empty()) count = text.arguments.front();
        translated = lookup(text.value, count);
    }
    constexpr std::string_view placeholder = "%lld";
    const std::string_view format = translated ? *translated : text.value;
    std::string result;
    std::size_t next = 0;
    std::size_t pos = 0;
    while (pos < format.size()) {
        const std::size_t found = format.find(placeholder, pos);
        if (found == std::string_view::npos || next == text.arguments.size()) break;
        result.append(format, pos, found - pos);
        result += std::to_string(text.arguments[next++]);
        pos = found + placeholder.size();
    }
    result.append(format, pos);
    return result;
}

}  // namespace zuvo::ui
