#pragma once

#include <exception>
#include <string>

#include "zuvo/handoff/export.hpp"

namespace zuvo {

// The failures that the store raises itself: the checks of its submit operations, a stop on
// request, and records that cannot be decoded or texts that cannot be encoded. No exception of a
// library that the store uses inside reaches its callers. Threads: a plain value, usable on any
// thread.
class ZUVO_HANDOFF_API HandoffError : public std::exception {
  public:
    enum class Case {
        notAFile,
        noFiles,
        tooManyFiles,
        emptyText,
        cancelled,
        malformedRecord,
        invalidUtf8,
    };

    static HandoffError notAFile(std::string lastPathComponent);
    static HandoffError noFiles();
    static HandoffError tooManyFiles();
    static HandoffError emptyText();
    // A submission stopped on request before its job was published; nothing of it remains.
    static HandoffError cancelled();
    // Text that is not a record of the expected form; `reason` says what is wrong with it, in
    // the JSON parser's words.
    static HandoffError malformedRecord(std::string reason);
    // A text to be encoded is not valid UTF-8; `reason` says where.
    static HandoffError invalidUtf8(std::string reason);

    Case kind() const noexcept { return kind_; }
    // The notAFile payload: the last path component of the offending location; empty otherwise.
    const std::string& name() const noexcept { return name_; }

    // A sentence for the user, e.g. "“a.txt” is not a file that can be shared".
    const char* what() const noexcept override { return description_.c_str(); }

    // Same case and, for notAFile, canonically equivalent payloads.
    friend ZUVO_HANDOFF_API bool operator==(const HandoffError& a, const HandoffError& b);

  private:
    ZUVO_HANDOFF_LOCAL HandoffError(Case kind, std::string name, std::string description);

    Case kind_;
    std::string name_;
    std::string description_;
};

}  // namespace zuvo
