// The JSON writer gives back what the reader read: strings with every character,
// numbers to the last bit, members in their order. (The reader's refusals are tested
// through the readers that use it: pyramid_descriptor_test, annotations_test.)
#include "json.h"

#include "errors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pano {
namespace {

TEST(Json, whatIsWrittenReadsBackToTheSameValue)
{
    const std::string text = R"({"z": 1, "a": [true, false, null, {}, []], "strings": ["", "\"\\/\b\f\n\r\t",
        "\u0001\u001f\u007f", "\u00e9\u20ac\ud83d\ude00", "</script>"],
        "numbers": [0, -0, 0.1, -1.5e-300, 1e300, 9007199254740993, 123456789, 2.5e-7, 1E3]})";
    const Json read = parseJson(text, "The test");
    const std::string written = jsonText(read);
    EXPECT_EQ(parseJson(written, "written"), read) << written;
    EXPECT_EQ(jsonText(parseJson(written, "written")), written);
    EXPECT_EQ(read.names, (std::vector<std::string>{"z", "a", "strings", "numbers"}));
    EXPECT_TRUE(std::signbit(parseJson(written, "written").member("numbers")->items[1].value));
    EXPECT_NE(written.find("\"\\u0001\\u001f\x7f\""), std::string::npos) << written;
    EXPECT_NE(written.find("123456789,"), std::string::npos) << written;
}

TEST(Json, membersAreReplacedInTheirPlacesAndAddedAtTheEnd)
{
    Json o = parseJson(R"({"a": 1, "b": 2, "c": 3})", "The test");
    o.set("b", Json::string("two"));
    o.set("d", Json::number(4));
    o.erase("a");
    o.erase("missing");
    EXPECT_EQ(jsonText(o), "{\n  \"b\": \"two\",\n  \"c\": 3,\n  \"d\": 4\n}\n");
}

TEST(Json, aRefusalNamesTheDocument)
{
    for (const std::string& text :
         std::vector<std::string>{"{\"a\": 1,}", "[1 2]", "\"\\ud800\"", std::string(65, '[') + std::string(65, ']')}) {
        try {
            parseJson(text, "The page");
            ADD_FAILURE() << text << " was read";
        } catch (const Error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("The page is not valid JSON: ")) << e.what();
        }
    }
}

} // namespace
} // namespace pano
