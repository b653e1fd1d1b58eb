#pragma once

// Objects that cross the extension request: what a host puts into a request and what item
// providers deliver are shared objects of any kind, told apart by their dynamic type. They do not
// change once made, so any thread may read them.

#include <string>
#include <string_view>
#include <utility>

namespace zuvo::platform {

class Object {
  public:
    virtual ~Object() = default;

  protected:
    Object() = default;
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
};

// A run of bytes.
class Data : public Object {
  public:
    Data() = default;
    explicit Data(std::string bytes) : bytes_(std::move(bytes)) {}

    const std::string& bytes() const noexcept { return bytes_; }

    friend bool operator==(const Data& a, const Data& b) { return a.bytes_ == b.bytes_; }

  private:
    std::string bytes_;
};

// A text, for items that are neither URLs nor data.
class String : public Object {
  public:
    explicit String(std::string value) : value_(std::move(value)) {}

    const std::string& value() const noexcept { return value_; }

  private:
    std::string value_;
};

}  // namespace zuvo::platform
