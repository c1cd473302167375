// Tests of the integer conversion used for the description values and the horizon setting.
#include "errors.h"
#include "int_conversion.h"
#include "outside_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pano {
namespace {

// Runs one table of texts through both forms of the conversion: tryStrToInt, which returns an
// empty optional for a text it cannot convert, and strToInt, which throws ConvertError. Each table
// row becomes a test of its own, so the two forms are held to the same answer for the same text. A
// separate test at the end pins the error message as a literal.
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();

// The text views point into string literals, which last for the whole program, so copies of a case
// stay valid.
struct ConversionCase {
    std::string_view text;
    std::optional<std::int32_t> expected; // nothing: not a correct integer
};

// Hexadecimal is limited by value, not by digit count: $0FFFFFFFF has nine digits but fits 32 bits
// and gives -1, while $100000000 needs a 33rd bit and fails.
constexpr ConversionCase ConversionCases[] = {
    // Decimal, with leading spaces and an optional sign.
    {"0", 0},
    {"42", 42},
    {"007", 7},
    {"+42", 42},
    {"-42", -42},
    {"-0", 0},
    {"   42", 42},
    {"  -42", -42},
    {" +42", 42},
    {"2147483647", Int32Max},
    {"-2147483648", Int32Min},
    {"+2147483647", Int32Max},
    {"00000000002147483647", Int32Max},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"4294967295", std::nullopt},
    {"99999999999", std::nullopt},
    // Hexadecimal after each prefix, taken as a 32-bit pattern.
    {"$1F", 31},
    {"$ff", 255},
    {"x1F", 31},
    {"X1f", 31},
    {"0x9", 9},
    {"0X9", 9},
    {"0xAbC", 0xABC},
    {"  $10", 16},
    {"$7FFFFFFF", Int32Max},
    {"$80000000", Int32Min},
    {"$FFFFFFFF", -1},
    {"0xffffffff", -1},
    {"$0FFFFFFFF", -1},
    {"$100000000", std::nullopt},
    {"0x123456789", std::nullopt},
    // Nothing to convert.
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"x", std::nullopt},
    {"X", std::nullopt},
    {"0x", std::nullopt},
    {"0X", std::nullopt},
    // Sign and hexadecimal prefix do not combine, nor do two signs.
    {"-$1", std::nullopt},
    {"+$1", std::nullopt},
    {"-0x1", std::nullopt},
    {"$-1", std::nullopt},
    {"0x+1", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"- 1", std::nullopt},
    // Characters other than digits, anywhere.
    {"12 ", std::nullopt},
    {" 12 ", std::nullopt},
    {"1 2", std::nullopt},
    {"12a", std::nullopt},
    {"1a2", std::nullopt},
    {"a12", std::nullopt},
    {"0x1G", std::nullopt},
    {"$ 1", std::nullopt},
    {"00x5", std::nullopt},
    {"1e3", std::nullopt},
    {"3.0", std::nullopt},
    {"\t12", std::nullopt},
    {"12\t", std::nullopt},
    {"12\r", std::nullopt},
    {"\n12", std::nullopt},
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, GivesTheValueOrFails)
{
    const ConversionCase& c = GetParam();
    // Comparing optionals checks both outcomes at once: a failure reported as 0 would not equal
    // nullopt.
    EXPECT_EQ(tryStrToInt(c.text), c.expected);
    if (c.expected) {
        EXPECT_EQ(strToInt(c.text), *c.expected);
    } else {
        // The message quotes the text as given, leading blanks included, its control
        // characters escaped.
        std::string message = "'";
        message.append(escapeOutsideText(c.text)).append("' n'est pas une valeur enti\xC3\xA8re correcte");
        try {
            strToInt(c.text);
            // Reached only when nothing was thrown; without it a text wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "no conversion error";
        } catch (const ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// Test names must be unique and hold only letters, digits and underscores. The index keeps apart
// texts that map alike, such as "12\t" and "12\r", both 12X; "$1F", at index 17, becomes
// 17_dollar1F.
std::string caseName(const ::testing::TestParamInfo<ConversionCase>& info)
{
    std::string name = std::to_string(info.index) + "_";
    for (const char ch : info.param.text) {
        if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
            name += ch;
        else
            name += ch == ' ' ? "_" : ch == '-' ? "minus" : ch == '+' ? "plus" : ch == '$' ? "dollar" : "X";
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Texts, ConversionTest, ::testing::ValuesIn(ConversionCases), caseName);

// The expected text is written out here without escapeOutsideText, so a change in that function
// cannot alter both sides alike. The trailing blank must stay inside the quotes.
TEST(ConversionError, QuotesTheTextInTheToolkitsFrenchWording)
{
    try {
        strToInt("12 ");
        ADD_FAILURE() << "no conversion error";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'12 ' n'est pas une valeur enti\xC3\xA8re correcte");
    }
}

} // namespace
} // namespace pano
