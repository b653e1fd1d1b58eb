/*
 * Converts between absolute paths and file URLs, and gives none for text that does not lead to a
 * local absolute path. fromString splits the text, resolves a relative reference against the base
 * while both are still escaped, and decodes once at the end. The URL holds the decoded path, and
 * absoluteString escapes it again. Query and fragment are dropped on the way in.
 */
#include "zuvo/platform/url.hpp"

#include <cstddef>
#include <utility>

namespace zuvo::platform {

namespace {

// Taking the byte as unsigned keeps UTF-8 bytes from 0x80 up out of the control range.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}
bool isAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for anything but a hex digit; 'b' gives 1 + 10 = 11.
int hexValue(unsigned char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Characters a path carries unescaped: unreserved, sub-delims, ":", "@" and "/".
bool keptInPath(unsigned char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    constexpr std::string_view kept = "-._~!$&'()*+,;=:@/";
    return kept.find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: a space gives
// "%20", and "é" gives "%C3%A9".
std::string percentEncodePath(std::string_view path) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // A negative char would index outside digits after the shift, hence the unsigned value.
        const auto c = static_cast<unsigned char>(ch);
        if (keptInPath(c)) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

// None for a "%" not followed by two hex digits, and for an escaped NUL.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be present: in "a%4" the sign is at 1 and 1 + 2 reaches the size 3, so
        // the result is none. "%41" passes and gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(static_cast<unsigned char>(text[i + 1]));
        const int low = hexValue(static_cast<unsigned char>(text[i + 2]));
        if (high < 0 || low < 0) return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') return std::nullopt;
        out += decoded;
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
    }
    return out;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    // Whole segments move from input to output, and ".." takes the last one back. For "/a/b/../c"
    // the output grows to "/a/b", shrinks to "/a" and ends as "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Two of the three characters go, so the remaining slash starts the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t slash = output.rfind('/');
            // With nothing left to take back the output stays empty, so "/../a" becomes "/a".
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts after a leading slash, so that slash travels with its segment:
            // "/a/b" yields "/a" first.
            const std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            const std::size_t length = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, length));
            input.remove_prefix(length);
        }
    }
    return output;
}

struct Reference {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;  // still escaped; query and fragment dropped
};

Reference split(std::string_view text) {
    Reference ref;
    const std::size_t colon = text.find(':');
    // A colon alone does not make a scheme. In "a/b:c" the slash before it is not a scheme
    // character, so the whole text is a path.
    if (colon != std::string_view::npos && colon > 0 &&
        isAlpha(static_cast<unsigned char>(text[0]))) {
        bool scheme = true;
        for (std::size_t i = 1; i < colon && scheme; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            scheme = isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) {
            ref.scheme = text.substr(0, colon);
            text.remove_prefix(colon + 1);
        }
    }
    // Cut first, so that a slash or "//" inside a query is not taken for part of the path. Without
    // either mark, find_first_of gives npos and the text stays whole.
    text = text.substr(0, text.find_first_of("?#"));
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const std::size_t slash = text.find('/');
        ref.authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    ref.path = text;
    return ref;
}

bool isLocalHost(std::string_view authority) {
    return authority.empty() || equalsIgnoringCase(authority, "localhost");
}

}  // namespace

std::optional<URL> URL::fileURL(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return URL(path);
}

// relativeTo may be null; then only text with a scheme can succeed.
std::optional<URL> URL::fromString(std::string_view text, const URL* relativeTo) {
    for (const char c : text) {
        if (isControl(static_cast<unsigned char>(c))) return std::nullopt;
    }
    const Reference ref = split(text);
    if (ref.authority && !isLocalHost(*ref.authority)) return std::nullopt;

    std::string escapedPath;
    if (ref.scheme) {
        // With a scheme the base is ignored and the path is taken as written, dot segments
        // included.
        if (!equalsIgnoringCase(*ref.scheme, "file")) return std::nullopt;
        escapedPath = ref.path;
    } else {
        if (!relativeTo) return std::nullopt;
        // Escaped so that the final decoding restores it exactly: a base name "a%20b" becomes
        // "a%2520b" and comes back as "a%20b".
        const std::string basePath = percentEncodePath(relativeTo->path_.native());
        if (ref.authority || ref.path.starts_with("/")) {
            escapedPath = removeDotSegments(ref.path);
        } else if (ref.path.empty()) {
            // An empty path, as in "" or "?q", refers to the base itself.
            escapedPath = basePath;
        } else {
            // Keeps the base up to its last slash: "/a/b" with "c" gives "/a/c", while "/a/b/"
            // with "c" gives "/a/b/c".
            escapedPath = basePath.substr(0, basePath.rfind('/') + 1);
            escapedPath += ref.path;
            escapedPath = removeDotSegments(escapedPath);
        }
    }
    if (!escapedPath.starts_with("/")) return std::nullopt;
    std::optional<std::string> path = percentDecode(escapedPath);
    if (!path) return std::nullopt;
    return URL(std::filesystem::path(std::move(*path)));
}

// The bytes are read as URL text, not as a path, and the last argument has no effect.
std::optional<URL> URL::fromDataRepresentation(const Data& data, const URL* relativeTo,
                                               bool /*isAbsolute*/) {
    return fromString(data.bytes(), relativeTo);
}

std::string URL::absoluteString() const {
    return "file://" + percentEncodePath(path_.native());
}

}  // namespace zuvo::platform
