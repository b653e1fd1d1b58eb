#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zuvo/platform/object.hpp"

namespace zuvo::platform {

// A file URL: an absolute location in the local file system. Only file URLs can be formed;
// every other scheme, and a file URL naming another host, is refused. A value: any thread.
class URL : public Object {
  public:
    // The URL of an absolute path; none for a relative or empty path or one holding a NUL.
    static std::optional<URL> fileURL(const std::filesystem::path& path);

    // Parses a URL's text, e.g. "file:///home/a%20b.txt" (path "/home/a b.txt") or
    // "file://localhost/tmp/x". Percent escapes in the path are decoded; the query and fragment
    // are dropped. A reference without a scheme is resolved against `relativeTo` (RFC 3986)
    // and refused without one. None for any other scheme, a host other than "localhost", a
    // path that is not absolute, a malformed escape, an escaped NUL or a control character.
    static std::optional<URL> fromString(std::string_view text, const URL* relativeTo = nullptr);

    // The URL whose data representation `data` is: its bytes read as by fromString. URLs are
    // always kept resolved, so `isAbsolute` does not change the result.
    static std::optional<URL> fromDataRepresentation(const Data& data, const URL* relativeTo,
                                                     bool isAbsolute);

    // The decoded location.
    const std::filesystem::path& path() const noexcept { return path_; }
    // "file://" and the path, percent-encoded where the path holds anything but the letters,
    // digits and punctuation a URL path may carry as they are.
    std::string absoluteString() const;
    Data dataRepresentation() const { return Data(absoluteString()); }

    friend bool operator==(const URL& a, const URL& b) { return a.path_ == b.path_; }

  private:
    explicit URL(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace zuvo::platform
