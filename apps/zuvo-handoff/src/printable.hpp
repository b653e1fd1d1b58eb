#pragma once

#include <string>
#include <string_view>

namespace zuvo::cli {

// Text from the store or the command line, made safe for a terminal: C0 and C1 control
// characters and DEL become \xNN, so a name cannot move the cursor or start an escape sequence.
std::string printable(std::string_view text);

// printable(text) in quotation marks, the one way the tool quotes: “text”, or "text" where the
// locale's character set is not UTF-8.
std::string quotedName(std::string_view text);

// True when `text` holds a C0 or C1 control character or DEL.
bool hasControlCharacter(std::string_view text);

}  // namespace zuvo::cli
