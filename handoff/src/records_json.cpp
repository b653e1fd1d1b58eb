#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quoted_name.hpp"

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/records.hpp"
#include "zuvo/handoff/timestamp.hpp"

namespace zuvo {
namespace {

using Json = nlohmann::json;
// Keeps keys in insertion order, which is field order.
using OrderedJson = nlohmann::ordered_json;

// The store's records nest two levels deep; far deeper text is refused rather than decoded,
// since working on such a value would recurse once per level.
constexpr int maxDepth = 64;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// `json` parsed, refused where it nests too deep or an object holds a key twice (which no two
// readers would read alike). Throws the JSON library's failure where it is no JSON.
Json parseRecord(std::string_view json) {
    using Event = Json::parse_event_t;
    std::vector<std::unordered_set<std::string>> keys;  // of each object open
    return Json::parse(json, [&](int depth, Event event, Json& parsed) {
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                if (depth >= maxDepth) {
                    throw HandoffError::malformedRecord("nested more than " +
                                                        std::to_string(maxDepth) + " levels deep");
                }
                if (event == Event::object_start) keys.emplace_back();
                break;
            case Event::key:
                if (!keys.back().insert(parsed.get<std::string>()).second) {
                    throw HandoffError::malformedRecord("the key " +
                                                        quotedName(parsed.get<std::string>()) +
                                                        " appears twice in one object");
                }
                break;
            case Event::object_end:
                keys.pop_back();
                break;
            case Event::array_end:
            case Event::value:
                break;
        }
        return true;
    });
}

// The length of the JSON number at the start of `text` (RFC 8259: -?(0|[1-9][0-9]*)(.[0-9]+)?
// ([eE][+-]?[0-9]+)?), 0 when there is none.
std::size_t numberLength(std::string_view text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return 0;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return 0;
    }
    return i;
}

// `json` with each number outside the range of a double, which the JSON library refuses,
// written as 0. No key of a record holds a number, so such a number can only be the value of a
// key that readers ignore; every other byte is left for the library to judge.
std::string withNumbersInRange(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (c == '"') {  // a string, to its closing quote
            std::size_t end = i + 1;
            while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, json.size());
            out.append(json.substr(i, end - i));
            i = end;
            continue;
        }
        const std::size_t length =
            (c == '-' || (c >= '0' && c <= '9')) ? numberLength(json.substr(i)) : 0;
        if (length == 0) {
            out += c;
            ++i;
            continue;
        }
        // Where the library would find it out of range; from_chars, unlike strtod, reads the
        // same whatever the locale.
        double value;
        const bool outOfRange =
            std::from_chars(json.data() + i, json.data() + i + length, value).ec ==
            std::errc::result_out_of_range;
        out.append(outOfRange ? std::string_view("0") : json.substr(i, length));
        i += length;
    }
    return out;
}

// The record `json` as JSON, by the rules of the store's format: no byte-order mark, no key twice
// in one object, at most maxDepth levels, and numbers of any size where they are ignored.
Json parse(std::string_view json) {
    if (json.starts_with(byteOrderMark)) {
        throw HandoffError::malformedRecord("it begins with a byte-order mark");
    }
    try {
        return parseRecord(json);
    } catch (const Json::out_of_range& e) {
        constexpr int numberOverflow = 406;
        if (e.id != numberOverflow) throw;
        return parseRecord(withNumbersInRange(json));
    }
}

// The JSON library's message without its "[json.exception.type_error.302] " tag.
std::string reasonOf(const Json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
        // The 2 skips the bracket and the space after it. A message without the tag is returned
        // whole.
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

// The result of `decode`, which reads JSON; its failures become the store's own.
template <typename Decode>
auto decoded(Decode decode) {
    try {
        // A HandoffError thrown in here, for depth or a bad date, is no Json::exception and passes
        // through unchanged.
        return decode();
    } catch (const Json::exception& e) {
        throw HandoffError::malformedRecord(reasonOf(e));
    }
}

// The text of `value`; a string that is not valid UTF-8 fails as the store's own error.
std::string dumped(const OrderedJson& value) {
    try {
        // With its default settings dump() throws on invalid UTF-8 instead of replacing the bytes.
        return value.dump();
    } catch (const Json::exception& e) {
        throw HandoffError::invalidUtf8(reasonOf(e));
    }
}

OrderedJson deviceObject(const HandoffDevice& device) {
    OrderedJson object = OrderedJson::object();
    object["id"] = device.id;
    object["name"] = device.name;
    object["connected"] = device.connected;
    object["favorite"] = device.favorite;
    return object;
}

HandoffDevice deviceFrom(const Json& object) {
    // Only this field is optional: missing or null reads as false, while any other value that
    // isn't a boolean throws. The other three go through at(), which throws when the key is
    // missing or the value is no object.
    const auto favorite = object.find("favorite");
    return HandoffDevice(object.at("id").get<std::string>(), object.at("name").get<std::string>(),
                         object.at("connected").get<bool>(),
                         favorite != object.end() && !favorite->is_null() && favorite->get<bool>());
}

}  // namespace

std::string encodeDevice(const HandoffDevice& device) {
    return dumped(deviceObject(device));
}

std::string encodeDevices(const std::vector<HandoffDevice>& devices) {
    OrderedJson array = OrderedJson::array();
    for (const auto& device : devices) array.push_back(deviceObject(device));
    return dumped(array);
}

HandoffDevice decodeDevice(std::string_view json) {
    return decoded([&] { return deviceFrom(parse(json)); });
}

std::vector<HandoffDevice> decodeDevices(std::string_view json) {
    return decoded([&] {
        // The conversion insists on an array; looping over the parsed value directly would also
        // accept an object and walk its values. One bad element fails the whole list.
        const auto elements = parse(json).get<std::vector<Json>>();
        std::vector<HandoffDevice> devices;
        devices.reserve(elements.size());
        for (const auto& element : elements) devices.push_back(deviceFrom(element));
        return devices;
    });
}

std::string encodeJob(const HandoffJob& job) {
    OrderedJson object = OrderedJson::object();
    object["id"] = job.id;
    object["deviceId"] = job.deviceId;
    object["createdAt"] = formatTimestamp(job.createdAt);
    object["files"] = job.files;
    // Without a text the key is left out, and decodeJob reads that back as no text.
    if (job.text) object["text"] = *job.text;
    return dumped(object);
}

HandoffJob decodeJob(std::string_view json) {
    return decoded([&] {
        const Json object = parse(json);
        HandoffJob job;
        job.id = object.at("id").get<std::string>();
        job.deviceId = object.at("deviceId").get<std::string>();
        const auto when = parseTimestamp(object.at("createdAt").get<std::string>());
        if (!when) {
            throw HandoffError::malformedRecord(
                "createdAt must be a date and time in the form YYYY-MM-DDThh:mm:ssZ");
        }
        job.createdAt = *when;
        job.files = object.at("files").get<std::vector<std::string>>();
        for (const auto& file : job.files) {
            // No path holds one: the system would take only what comes before it.
            if (file.find('\0') != std::string::npos) {
                throw HandoffError::malformedRecord("a file's path holds a NUL character");
            }
        }
        if (const auto text = object.find("text"); text != object.end() && !text->is_null()) {
            job.text = text->get<std::string>();
        }
        return job;
    });
}

}  // namespace zuvo
