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
    // Each placeholder takes the next argument of its kind; one left without stays as it is.
    constexpr std::string_view number = "%lld";
    constexpr std::string_view string = "%@";
    const std::string_view format = translated ? *translated : text.value;
    std::string result;
    std::size_t nextNumber = 0;
    std::size_t nextText = 0;
    std::size_t pos = 0;
    while (pos < format.size()) {
        const std::size_t found = format.find('%', pos);
        if (found == std::string_view::npos) break;
        result.append(format, pos, found - pos);
        const std::string_view rest = format.substr(found);
        if (rest.starts_with(number) && nextNumber < text.arguments.size()) {
            result += std::to_string(text.arguments[nextNumber++]);
            pos = found + number.size();
        } else if (rest.starts_with(string) && nextText < text.texts.size()) {
            result += text.texts[nextText++];
            pos = found + string.size();
        } else {
            result += '%';
            pos = found + 1;
        }
    }
    result.append(format, pos);
    return result;
}

}  // namespace zuvo::ui
