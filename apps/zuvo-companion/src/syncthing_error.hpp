#pragma once

#include <stdexcept>
#include <string>

namespace zuvo::companion {

// A failure to work with Syncthing, with a sentence for the user that never holds the API key.
class SyncthingError : public std::runtime_error {
  public:
    enum class Kind {
        unconfigured,  // its config.xml is missing or names no REST interface we can reach
        unreachable,   // nothing answers at its address, or the connection broke
        refused,       // it refused the API key (401, 403) or its certificate did not match
        failed,        // it answered a request with an error, or with something we can't read
    };
    SyncthingError(Kind kind, const std::string& sentence, long status = 0)
        : std::runtime_error(sentence), kind_(kind), status_(status) {}
    Kind kind() const noexcept { return kind_; }
    long status() const noexcept { return status_; }  // the HTTP status, where one came

  private:
    Kind kind_;
    long status_;
};

}  // namespace zuvo::companion
