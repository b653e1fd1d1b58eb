#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zuvo::cli {

// A finite number of seconds, as from_chars reads it: "12", "-5.5", "1e3"; not "12s", "nan".
std::optional<double> parseSeconds(const std::string& text);
// A whole number of at least 1.
std::optional<std::size_t> parseCount(const std::string& text);

// Checks for option values, in CLI11's form: an empty text when the value is right, else what
// is wrong with it, which CLI11 shows after the option's name.
using Check = std::function<std::string(const std::string&)>;

extern const Check finiteSeconds;
extern const Check nonNegativeSeconds;
extern const Check positiveCount;
extern const Check timestamp;   // YYYY-MM-DDThh:mm:ssZ
extern const Check directory;   // not empty
extern const Check textToSend;  // UTF-8, not empty
// A job's name as take prints it, not empty: any bytes, as an entry's name may hold.
extern const Check jobName;
// A consumer's name, as a claim marker holds it: one line of UTF-8 text of 1 to 255 bytes.
extern const Check consumerName;
// A name that ends up in a record or names a directory: one line of UTF-8 text, not empty.
// `what` names it in the message: "device id".
Check singleLineName(std::string what);

}  // namespace zuvo::cli
