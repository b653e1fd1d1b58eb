#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuvo::platform {

// A value of an information dictionary.
using InfoValue = std::variant<std::string, std::int64_t, double, bool>;
using InfoDictionary = std::map<std::string, InfoValue, std::less<>>;

// A program's bundle: here, just its information dictionary. Any thread: a lock guards it.
class Bundle {
  public:
    // The running program's bundle, with the dictionary this build ships
    // (shippedInfoDictionary()) until it is replaced.
    static Bundle& main();

    explicit Bundle(InfoDictionary info = {});
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // The value under `key`; none when the key is missing.
    std::optional<InfoValue> objectForInfoDictionaryKey(std::string_view key) const;
    InfoDictionary infoDictionary() const;
    // Replaces the whole dictionary (tests, and hosts that configure themselves).
    void setInfoDictionary(InfoDictionary info);

  private:
    mutable std::mutex mutex_;
    InfoDictionary info_;
};

// The dictionary this build ships: "AppGroupIdentifier" is defaultAppGroupIdentifier().
InfoDictionary shippedInfoDictionary();

}  // namespace zuvo::platform
