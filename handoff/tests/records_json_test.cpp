/*
 * Pins down the JSON text of device and job records: the bytes that encoding writes, what decoding
 * accepts or refuses, and how a failure is reported. Expected values are literals written out by
 * hand, so encoder and decoder are mostly checked each on its own; the job round trip is the test
 * that feeds one into the other. Refusals go through one helper that turns a thrown HandoffError
 * into its case, to be compared with one of two constants: malformed for bad input on decoding,
 * notUtf8 for bad text on encoding. The tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "zuvo/handoff/error.hpp"
#include "zuvo/handoff/records.hpp"

namespace zuvo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The case of the store's error that `operation` throws; fails the test when it throws none, or
// another exception (such as the JSON library's own).
HandoffError::Case failureOf(const std::function<void()>& operation) {
    // Only HandoffError is caught here. Another exception type leaves the function and the
    // framework reports it as a failure of the running test, which is how a leaked library
    // exception shows up.
    try {
        operation();
    } catch (const HandoffError& e) {
        EXPECT_STRNE(e.what(), "");
        // The JSON library puts a tag containing "json.exception" at the front of its messages.
        // Checking here means that each refusal tested through this helper also proves the tag was
        // taken off.
        EXPECT_EQ(std::string(e.what()).find("json.exception"), std::string::npos) << e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no failure";
    // Reached only after the failure above is recorded. The value is neither of the two cases the
    // tests compare with, so the caller's own comparison fails too and prints the input.
    return HandoffError::Case::notAFile;
}
constexpr auto malformed = HandoffError::Case::malformedRecord;
constexpr auto notUtf8 = HandoffError::Case::invalidUtf8;

// Compares whole strings, so a change of key order, a space, or a left-out false favorite breaks
// it. The list keeps the order it was given: "z" stays before "a", with no sorting by id.
TEST(DeviceJson, EncodesAllFourKeysInFieldOrderCompactly) {
    EXPECT_EQ(encodeDevice(HandoffDevice("a1", "Pixel", true, false)),
              R"({"id":"a1","name":"Pixel","connected":true,"favorite":false})");
    EXPECT_EQ(encodeDevices({}), "[]");
    EXPECT_EQ(
        encodeDevices({HandoffDevice("z", "Z", false, true), HandoffDevice("a", "A", true, false)}),
        R"([{"id":"z","name":"Z","connected":false,"favorite":true},)"
        R"({"id":"a","name":"A","connected":true,"favorite":false}])");
}

TEST(DeviceJson, DecodesOptionalFavoriteExtraKeysAnyOrderAndEscapes) {
    const struct {
        const char* json;
        HandoffDevice device;
    } cases[] = {
        {R"({"id":"a","name":"A","connected":true})", HandoffDevice("a", "A", true, false)},
        {R"({"id":"a","name":"A","connected":true,"favorite":null})",
         HandoffDevice("a", "A", true, false)},
        {R"({"id":"a","name":"A","connected":false,"favorite":true})",
         HandoffDevice("a", "A", false, true)},
        {" {\n\t\"favorite\" : true , \"connected\":true,\"name\":\"A\", \"id\":\"a\"}\r\n",
         HandoffDevice("a", "A", true, true)},
        {R"({"id":"a","name":"A","connected":true,"battery":0.5,"tags":[{"x":null}]})",
         HandoffDevice("a", "A", true, false)},
        {R"({"id":"a\/b","name":"Zo\u00eb \ud83d\ude00 \"x\"\\\n","connected":true})",
         HandoffDevice("a/b", "Zo\u00EB \U0001F600 \"x\"\\\n", true, false)},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeDevice(c.json), c.device) << c.json;
}

// Unknown keys are read past, not kept, so decoding a record and writing it back loses them. The
// favorite that was absent comes back as an explicit false.
TEST(DeviceJson, ReencodingDropsExtraKeysAndWritesFavorite) {
    const auto device = decodeDevice(R"({"extra":1,"connected":true,"name":"A","id":"a"})");
    EXPECT_EQ(encodeDevice(device), R"({"id":"a","name":"A","connected":true,"favorite":false})");
}

// Nothing is converted: 1 and "true" are no booleans, and 7 is no id. Null is refused for
// connected although favorite takes it. Bytes that are not UTF-8 count as malformed here, whereas
// the same fault on encoding has its own case.
TEST(DeviceJson, FailsAsAMalformedRecordOnMissingKeysAndWrongTypes) {
    const char* cases[] = {
        R"({"id":"a","name":"A"})",          // no connected
        R"({"name":"A","connected":true})",  // no id
        R"({"id":"a","connected":true})",    // no name
        R"({"id":null,"name":"A","connected":true})",
        R"({"id":7,"name":"A","connected":true})",
        R"({"id":"a","name":["A"],"connected":true})",
        R"({"id":"a","name":"A","connected":"true"})",
        R"({"id":"a","name":"A","connected":1})",
        R"({"id":"a","name":"A","connected":null})",
        R"({"id":"a","name":"A","connected":true,"favorite":0})",
        R"({"id":"a","name":"A","connected":true,"favorite":"no"})",
        R"([{"id":"a","name":"A","connected":true}])",  // an array, not an object
        R"("a")",
        R"({"id":"a","name":"A","connected":true)",             // cut short
        R"({"id":"a","name":"A","connected":true}{})",          // trailing text
        R"({"id":"\ud800","name":"A","connected":true})",       // lone surrogate
        "{\"id\":\"\xFF\",\"name\":\"A\",\"connected\":true}",  // invalid UTF-8
        "",
    };
    for (const char* json : cases) {
        EXPECT_EQ(failureOf([&] { decodeDevice(json); }), malformed) << json;
    }
}

TEST(DeviceListJson, DecodesInFileOrderAndFailsAsAWhole) {
    EXPECT_TRUE(decodeDevices("[]").empty());
    EXPECT_EQ(decodeDevices(R"([{"id":"b","name":"B","connected":true},
                                {"id":"a","name":"A","connected":false,"favorite":true}])"),
              (std::vector<HandoffDevice>{HandoffDevice("b", "B", true, false),
                                          HandoffDevice("a", "A", false, true)}));
    // The second input has a good first entry and a second one without connected: the call throws,
    // so the good entry is not handed back either. A null is refused too, not read as an empty
    // list.
    for (const char* json :
         {R"({"id":"a","name":"A","connected":true})",
          R"([{"id":"a","name":"A","connected":true},{"id":"b","name":"B"}])", "[1]", "null"}) {
        EXPECT_EQ(failureOf([&] { decodeDevices(json); }), malformed) << json;
    }
}

// In UTF-8, E9 opens a three-byte character and C3 a two-byte one; both strings end before the
// rest arrives. The second check puts the bad text in an id inside a list, so both fields and both
// encoders are covered.
TEST(DeviceJson, EncodingTextThatIsNotUtf8FailsAsInvalidUtf8) {
    EXPECT_EQ(failureOf([] { encodeDevice(HandoffDevice("a", "caf\xE9", true, false)); }), notUtf8);
    EXPECT_EQ(failureOf([] { encodeDevices({HandoffDevice("\xC3", "A", true, false)}); }), notUtf8);
}

// Gives the encoding tests a job with its required fields filled from a minimal record; they then
// overwrite what they need.
HandoffJob jobFrom(const std::string& json) {
    return decodeJob(json);
}

// The same instant as "2024-05-01T10:20:30Z" in the records below: midnight UTC of that day plus
// 10 h 20 min 30 s.
const Timestamp may1 = sys_days{2024y / May / 1} + 10h + 20min + 30s;

TEST(JobJson, EncodesKeysInFieldOrderWithTextOnlyWhenPresent) {
    HandoffJob job =
        jobFrom(R"({"id":"x","deviceId":"d","createdAt":"2000-01-01T00:00:00Z","files":[]})");
    job.id = "5a8e2c1e-1111-4222-8333-444455556666";
    job.deviceId = "phone";
    job.createdAt = may1 + 999ms;  // the fraction is not written
    job.files = {"0/a.txt", "1/a b/\u00E9.pdf"};
    EXPECT_EQ(encodeJob(job), R"({"id":"5a8e2c1e-1111-4222-8333-444455556666","deviceId":"phone",)"
                              R"("createdAt":"2024-05-01T10:20:30Z","files":["0/a.txt","1/a b/)"
                              "\u00E9"
                              R"(.pdf"]})");

    job.files.clear();
    job.text = "line\n\"quoted\" \\ \t\x01";
    EXPECT_EQ(
        encodeJob(job),
        R"({"id":"5a8e2c1e-1111-4222-8333-444455556666","deviceId":"phone",)"
        R"("createdAt":"2024-05-01T10:20:30Z","files":[],"text":"line\n\"quoted\" \\ \t\u0001"})");
}

TEST(JobJson, RoundTripsToTheWholeSecond) {
    HandoffJob job =
        jobFrom(R"({"id":"x","deviceId":"d","createdAt":"2000-01-01T00:00:00Z","files":[]})");
    job.createdAt = may1 + 250ms;
    job.text = "\U0001F600 / \u00E9";
    const HandoffJob back = decodeJob(encodeJob(job));
    // Equality of jobs takes in createdAt: 30.25 s went in and 30 s came back. Once the fraction
    // is removed from the original below, the two must match in full, which shows that nothing
    // else was lost.
    EXPECT_NE(back, job) << "the fraction of a second is not stored";
    EXPECT_EQ(back.createdAt, may1);
    job.createdAt = may1;
    EXPECT_EQ(back, job);
}

TEST(JobJson, DecodesOptionalTextEmptyFilesExtraKeysAndAnyOrder) {
    const HandoffJob fileJob = decodeJob(
        R"({"files":["0\/a.txt"],"createdAt":"2024-05-01T10:20:30Z","deviceId":"d","id":"i","taken":true})");
    EXPECT_EQ(fileJob.id, "i");
    EXPECT_EQ(fileJob.deviceId, "d");
    EXPECT_EQ(fileJob.createdAt, may1);
    EXPECT_EQ(fileJob.files, std::vector<std::string>{"0/a.txt"});
    EXPECT_FALSE(fileJob.text);

    // A null text decodes as no text, and encoding the result leaves the key out.
    const HandoffJob nullText = decodeJob(
        R"({"id":"i","deviceId":"d","createdAt":"2024-05-01T10:20:30Z","files":[],"text":null})");
    EXPECT_TRUE(nullText.files.empty());
    EXPECT_FALSE(nullText.text);
    EXPECT_EQ(encodeJob(nullText).find("text"), std::string::npos) << "absent is never null";

    // A single space is a text like another, neither trimmed nor taken as absent, and an empty
    // deviceId decodes as it stands.
    const HandoffJob textJob = decodeJob(
        R"({"id":"i","deviceId":"","createdAt":"2024-05-01T10:20:30Z","files":[],"text":" "})");
    EXPECT_EQ(textJob.text, " ");
    EXPECT_EQ(textJob.deviceId, "");
}

TEST(JobJson, FailsAsAMalformedRecordOnMissingKeysWrongTypesAndOtherDates) {
    // Both values are pasted in as raw JSON, so a date must bring its own quotes, and `rest` must
    // begin with a comma.
    const auto with = [](const std::string& createdAt, const std::string& files,
                         const std::string& rest = "") {
        return R"({"id":"i","deviceId":"d","createdAt":)" + createdAt + R"(,"files":)" + files +
               rest + "}";
    };
    // Several dates name the right instant in a form that is refused: 1714558830 is the same
    // moment in seconds since 1970, and +00:00 means the same as Z. 2023-02-29 has the right form
    // but does not exist, as 2023 is no leap year.
    const std::string cases[] = {
        R"({"deviceId":"d","createdAt":"2024-05-01T10:20:30Z","files":[]})",
        R"({"id":"i","createdAt":"2024-05-01T10:20:30Z","files":[]})",
        R"({"id":"i","deviceId":"d","files":[]})",
        R"({"id":"i","deviceId":"d","createdAt":"2024-05-01T10:20:30Z"})",
        with(R"("2024-05-01T10:20:30Z")", "null"),
        with(R"("2024-05-01T10:20:30Z")", R"("0/a.txt")"),
        with(R"("2024-05-01T10:20:30Z")", R"(["0/a.txt",1])"),
        with(R"("2024-05-01T10:20:30Z")", R"({"0":"a"})"),
        with(R"("2024-05-01T10:20:30Z")", "[]", R"(,"text":5)"),
        with(R"("2024-05-01T10:20:30Z")", "[]", R"(,"text":["a"])"),
        with("1714558830", "[]"),
        with("null", "[]"),
        with(R"("2024-05-01T10:20:30.5Z")", "[]"),
        with(R"("2024-05-01T10:20:30+00:00")", "[]"),
        with(R"("2024-05-01T10:20:30")", "[]"),
        with(R"("2023-02-29T10:20:30Z")", "[]"),
        with(R"("2024-05-01")", "[]"),
        R"([{"id":"i"}])",
        "job",
    };
    for (const auto& json : cases)
        EXPECT_EQ(failureOf([&] { decodeJob(json); }), malformed) << json;
}

// The grammar of a record as zuvo-store(5) states it, one hand-made record at a time: each
// either decodes or is refused (its job unreadable), as the manual says.
TEST(RecordGrammar, EachHandMadeRecordGetsTheManualsVerdict) {
    const std::string head = R"("id":"i","deviceId":"d","createdAt":"2024-05-01T10:20:30Z")";
    // `rest` goes in after files and starts with a comma; it is how the cases add a repeated,
    // unknown or optional key to a record that is otherwise good.
    const auto job = [&](const std::string& files, const std::string& rest = "") {
        return "{" + head + R"(,"files":)" + files + rest + "}";
    };
    const auto dated = [](const std::string& when) {
        return R"({"id":"i","deviceId":"d","createdAt":")" + when + R"(","files":[]})";
    };
    // The UTF-8 bytes of U+FEFF. They are refused in front of a record but are an ordinary
    // character inside a string.
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* what;
        std::string record;
        bool decodes;
    } cases[] = {
        {"a plain record", job(R"(["0/a"])"), true},
        {"white space around and inside", " \n{ " + head + R"( , "files" : [ ] }  )" + "\n", true},
        {"a key twice", job("[]", R"(,"id":"j")"), false},
        {"a key twice, once escaped", job("[]", R"(,"\u0069d":"j")"), false},
        {"an unknown key twice", job("[]", R"(,"x":1,"x":1)"), false},
        {"a key twice in an unknown object", job("[]", R"(,"x":{"a":1,"a":2})"), false},
        {"one key in two objects", job("[]", R"(,"x":{"a":1},"y":{"a":1})"), true},
        {"keys equal only under canonical equivalence", job("[]", R"(,"\u00e9":1,"e\u0301":1)"),
         true},
        {"a byte-order mark before it", bom + job("[]"), false},
        {"a byte-order mark inside a string", job("[]", R"(,"text":")" + bom + R"(")"), true},
        {"a number beyond a double in an unknown key", job("[]", R"(,"x":1e309)"), true},
        {"a negative one deep in an unknown value", job("[]", R"(,"x":[{"y":[-1e99999]}])"), true},
        {"a whole number of 400 digits", job("[]", R"(,"x":)" + std::string(400, '9')), true},
        {"a number too small for a double", job("[]", R"(,"x":1e-400)"), true},
        {"a number beyond a double in a known key", job("1e309"), false},
        {"a malformed number beside one beyond a double", job("[]", R"(,"x":1e309,"y":01)"), false},
        {"a malformed number in an unknown key", job("[]", R"(,"x":1.)"), false},
        {"NaN", job("[]", R"(,"x":NaN)"), false},
        {"a NUL in a file's path", job(R"(["0/a\u0000b"])"), false},
        {"a NUL in the text", job("[]", R"(,"text":"a\u0000b")"), true},
        {"an unpaired surrogate in an unknown key", job("[]", R"(,"x":"\ud800")"), false},
        {"something after the record", job("[]") + " {}", false},
        {"the earliest date", dated("1677-09-21T00:12:44Z"), true},
        {"a second before it", dated("1677-09-21T00:12:43Z"), false},
        {"the latest date", dated("2262-04-11T23:47:16Z"), true},
        {"a second after it", dated("2262-04-11T23:47:17Z"), false},
        {"the year 0000", dated("0000-01-01T00:00:00Z"), false},
        {"the year 9999", dated("9999-12-31T23:59:59Z"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.decodes) {
            EXPECT_NO_THROW(decodeJob(c.record)) << c.record;
        } else {
            EXPECT_EQ(failureOf([&] { decodeJob(c.record); }), malformed) << c.record;
        }
    }
    // What the numbers' way round the library leaves of the rest: the text as it was.
    EXPECT_EQ(decodeJob(job("[]", R"(,"x":1e309,"text":"1e309 \"x\":2e999")")).text,
              "1e309 \"x\":2e999");
}

// The device list follows the same grammar.
TEST(RecordGrammar, TheDeviceListFollowsTheSameRules) {
    // Left without its closing brace so that each check can append a key before closing it.
    const std::string device = R"({"id":"a","name":"A","connected":true)";
    EXPECT_EQ(decodeDevices("[" + device + R"(,"x":1e309}])").size(), 1u);
    EXPECT_EQ(failureOf([&] { decodeDevices("[" + device + R"(,"id":"b"}])"); }), malformed);
    EXPECT_EQ(failureOf([&] { decodeDevices("\xEF\xBB\xBF[" + device + "}]"); }), malformed);
}

TEST(JobJson, EncodingTextThatIsNotUtf8FailsAsInvalidUtf8) {
    HandoffJob job =
        jobFrom(R"({"id":"x","deviceId":"d","createdAt":"2000-01-01T00:00:00Z","files":[]})");
    job.text = "\xFF";
    // The byte FF occurs nowhere in valid UTF-8.
    EXPECT_EQ(failureOf([&] { encodeJob(job); }), notUtf8);
}

TEST(JobJson, DeepNestingFailsAsAMalformedRecord) {
    const std::string deep(200000, '{');
    EXPECT_EQ(failureOf([&] { decodeJob(deep); }), malformed);
    // The brackets balance and sit under an unknown key, whose value is otherwise ignored, so
    // depth alone can be the reason for this refusal.
    EXPECT_EQ(failureOf([] {
                  decodeJob(R"({"id":"a","x":)" + std::string(100000, '[') +
                            std::string(100000, ']') + "}");
              }),
              malformed);
    EXPECT_EQ(failureOf([] { decodeDevice(std::string(100000, '[')); }), malformed);
}

TEST(RecordJson, FailuresSayWhatIsWrongInTheParsersWords) {
    // Returns the message where failureOf returns the case. The fallback text matches none of the
    // expected messages, so an operation that throws nothing fails its comparison.
    const auto reason = [](const std::function<void()>& operation) -> std::string {
        try {
            operation();
        } catch (const HandoffError& e) {
            return e.what();
        }
        return "no failure";
    };
    // The parser's own words, whose details are its own; without the parser's tag.
    EXPECT_EQ(reason([] { decodeDevices("[1"); }).rfind("parse error at line 1, column 3: ", 0),
              0u);
    // The message must match in full, with nothing in front of it: the library's tag is gone and
    // its wording is kept.
    EXPECT_EQ(reason([] { decodeDevice(R"({"id":"a","name":"A"})"); }),
              "key 'connected' not found");
    EXPECT_EQ(reason([] { decodeJob(R"({"id":"i","deviceId":"d","files":[],"createdAt":"x"})"); }),
              "createdAt must be a date and time in the form YYYY-MM-DDThh:mm:ssZ");
    // These 100 brackets are also never closed, yet the depth is what gets reported.
    EXPECT_EQ(reason([] { decodeDevice(std::string(100, '[')); }),
              "nested more than 64 levels deep");
    // Hides the constant of the same name for the rest of this test; here it is the message, not
    // the case.
    const std::string notUtf8 =
        reason([] { encodeDevice(HandoffDevice("a", "caf\xE9", true, false)); });
    EXPECT_EQ(notUtf8.rfind("A text is not valid UTF-8, so it cannot be stored: ", 0), 0u)
        << notUtf8;
    // The offending byte must be named in the message, but where and in which words is left to the
    // library.
    EXPECT_NE(notUtf8.find("0xE9"), std::string::npos) << notUtf8;
}

}  // namespace
}  // namespace zuvo
