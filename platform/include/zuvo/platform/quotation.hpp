#pragma once

#include <string>
#include <string_view>

namespace zuvo::platform {

// Quotation marks for text written to a terminal: typographic ones where the user's locale
// encodes characters in UTF-8, ASCII ones where it cannot show them (LC_ALL=C). The locale is the
// one the environment names (LC_ALL, then LC_CTYPE, then LANG), as setlocale(LC_CTYPE, "") would
// choose it, read at each call; a locale that is not installed counts as C. Any thread, but not
// while another changes the environment.

// True when the environment's locale encodes characters in UTF-8.
bool localeUsesUtf8();

// `text` in double quotation marks: “text”, or "text" outside a UTF-8 locale.
std::string quoted(std::string_view text);

// `message`, a sentence written with typographic double quotation marks, with the marks that
// quoted() would use.
std::string withLocaleQuotes(std::string_view message);

}  // namespace zuvo::platform
