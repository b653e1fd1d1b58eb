/*
 * Turns option texts into numbers and judges whether a text is fit for its option, answering with
 * an empty string or with the complaint to show. The checks for seconds and counts run the same
 * parsers that yield the value, so what passes a check also parses. Names go through a factory
 * that builds a check around the noun used in its messages, and the consumer's check adds a length
 * limit to it.
 */
#include "value_checks.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "printable.hpp"
#include "zuvo/handoff/text.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo::cli {

std::optional<double> parseSeconds(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it can't use, so the pointer must have reached the
    // end: "12s" leaves "s" over. It accepts "inf" and "nan" as numbers, hence the test for
    // finite.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::size_t> parseCount(const std::string& text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // An unsigned target takes no minus sign, so "-1" fails like any other non-number, and a count
    // too large for size_t fails through `ec`.
    if (ec != std::errc() || ptr != end || value == 0) return std::nullopt;
    return value;
}

const Check finiteSeconds = [](const std::string& text) -> std::string {
    if (parseSeconds(text)) return {};
    return quotedName(text) + " is not a finite number of seconds";
};

const Check nonNegativeSeconds = [](const std::string& text) -> std::string {
    if (auto seconds = parseSeconds(text); seconds && *seconds >= 0) return {};
    return quotedName(text) + " is not a finite, non-negative number of seconds";
};

const Check positiveCount = [](const std::string& text) -> std::string {
    if (parseCount(text)) return {};
    return quotedName(text) + " is not a whole number of at least 1";
};

const Check timestamp = [](const std::string& text) -> std::string {
    if (parseTimestamp(text)) return {};
    return quotedName(text) + " is not a time of the form YYYY-MM-DDThh:mm:ssZ";
};

const Check directory = [](const std::string& text) -> std::string {
    return text.empty() ? "an empty text names no directory" : "";
};

const Check textToSend = [](const std::string& text) -> std::string {
    if (text.empty()) return "the text is empty";
    return replacingInvalidUtf8(text) == text ? "" : "the text is not valid UTF-8";
};

const Check jobName = [](const std::string& text) -> std::string {
    return text.empty() ? "the job name is empty" : "";
};

Check singleLineName(std::string what) {
    return [what = std::move(what)](const std::string& text) -> std::string {
        if (text.empty()) return "the " + what + " is empty";
        // Comes before the UTF-8 test, so a name with both faults is reported for its control
        // character.
        if (hasControlCharacter(text)) {
            return "the " + what + " " + quotedName(text) +
                   " holds a line break or another control character";
        }
        if (replacingInvalidUtf8(text) != text) return "the " + what + " is not valid UTF-8";
        return {};
    };
}

const Check consumerName = [](const std::string& text) -> std::string {
    // The limit counts bytes, not letters: 128 two-byte letters make 256 bytes and are refused.
    if (std::string problem = singleLineName("consumer name")(text); !problem.empty()) {
        return problem;
    }
    constexpr std::size_t most = 255;
    return text.size() > most ? "the consumer name is longer than 255 bytes" : "";
};

}  // namespace zuvo::cli
