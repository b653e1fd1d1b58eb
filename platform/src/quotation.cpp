/*
 * Puts curly quotation marks around text where the environment's locale uses UTF-8, and plain
 * double quotes elsewhere. The locale is looked up on each call.
 */
#include "zuvo/platform/quotation.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace zuvo::platform {
namespace {

constexpr std::string_view openingMark = "\u201C";
constexpr std::string_view closingMark = "\u201D";

}  // namespace

bool localeUsesUtf8() {
    // A locale object of its own: the process's locale, which Qt and others set, stays as it is.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    // A locale that cannot be loaded counts as not UTF-8, which leads to the plain quotes.
    if (locale == static_cast<locale_t>(0)) return false;
    // The name belongs to the locale object, so it is compared before that is freed.
    const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    ::freelocale(locale);
    return utf8;
}

std::string quoted(std::string_view text) {
    if (!localeUsesUtf8()) return "\"" + std::string(text) + "\"";
    return std::string(openingMark) + std::string(text) + std::string(closingMark);
}

std::string withLocaleQuotes(std::string_view message) {
    std::string result(message);
    if (localeUsesUtf8()) return result;
    for (const std::string_view mark : {openingMark, closingMark}) {
        // Each mark is three bytes in UTF-8 and shrinks to one, so the search resumes at at + 1,
        // just past the new quote.
        for (auto at = result.find(mark); at != std::string::npos; at = result.find(mark, at + 1)) {
            result.replace(at, mark.size(), "\"");
        }
    }
    return result;
}

}  // namespace zuvo::platform
