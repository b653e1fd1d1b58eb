/*
 * Turns devices and jobs into JSON text and back. Encoders build key-ordered objects and pass them
 * through dumped; decoders run parse and the field reads inside decoded. Both wrappers turn the
 * JSON library's exceptions into HandoffError, so callers needn't know the library. Keys that the
 * decoders don't ask for are ignored.
 */
#include <nlohmann/json.hpp>
#include <string_view>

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

Json parse(std::string_view json) {
    return Json::parse(json, [](int depth, Json::parse_event_t event, Json&) {
        // The outermost container starts at depth 0, so 64 nested arrays pass and the start of a
        // 65th throws, which ends the parse before anything deeper is built.
        if (depth >= maxDepth && (event == Json::parse_event_t::object_start ||
                                  event == Json::parse_event_t::array_start)) {
            throw HandoffError::malformedRecord("nested more than " + std::to_string(maxDepth) +
                                                " levels deep");
        }
        // True keeps the value; false would silently drop it from the result.
        return true;
    });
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
        // Missing and null both leave job.text unset, whereas "" sets it to an empty string.
        if (const auto text = object.find("text"); text != object.end() && !text->is_null()) {
            job.text = text->get<std::string>();
        }
        return job;
    });
}

}  // namespace zuvo
