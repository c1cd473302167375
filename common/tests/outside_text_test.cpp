// Outside text escaped before it is shown.
#include "outside_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    // A std::string rather than a char pointer, so that a row can hold a NUL: the six-byte row
    // passes its length, without which the text would end after "a".
    std::string in;
    std::string shown;
};

TEST(OutsideText, EscapesWhatATerminalWouldActOnAndKeepsText)
{
    const Case cases[] = {
        {"plain ASCII", "Width = 12", "Width = 12"},
        {"an OSC title and a clear", "\x1b]0;T\x07\x1b[2J", "\\x1b]0;T\\x07\\x1b[2J"},
        {"a NUL, a tab and a line break", std::string("a\0b\tc\n", 6), "a\\x00b\\x09c\\x0a"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"the backslash, doubled so no escape is forged", "a\\x1b", "a\\\\x1b"},
        {"Latin and CJK letters kept", "caf\xc3\xa9 \xe5\x9c\xb0\xe5\x9b\xbe", "caf\xc3\xa9 \xe5\x9c\xb0\xe5\x9b\xbe"},
        {"an emoji kept", "\xf0\x9f\x8c\x8d", "\xf0\x9f\x8c\x8d"},
        {"a Latin-1 byte that is not UTF-8", "caf\xe9", "caf\\xe9"},
        {"a lone continuation byte", "\x80x", "\\x80x"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"a sequence cut short", "\xe5\x9c", "\\xe5\\x9c"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"the C1 CSI", "\xc2\x9b" "2J", "\\u{009B}2J"},
        {"a right-to-left override", "a\xe2\x80\xae" "b", "a\\u{202E}b"},
        {"a line separator", "a\xe2\x80\xa8" "b", "a\\u{2028}b"},
        {"an isolate", "\xe2\x81\xa6", "\\u{2066}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pano::escapeOutsideText(c.in), c.shown) << c.what;
}

} // namespace

namespace {

TEST(OutsideText, wellFormedUtf8IsTheTextRfc3629Allows)
{
    // F4 8F BF BF is U+10FFFF and passes; F4 90 80 80 would be U+110000 and fails. Control
    // characters pass here although the test above expects them escaped, since this check concerns
    // the encoding alone.
    const struct {
        const char* what;
        std::string text;
        bool wellFormed;
    } cases[] = {
        {"empty", "", true},
        {"ASCII with controls", std::string("a\0\x1b\x7f", 4), true},
        {"two, three and four bytes", "\xc3\xa9\xe5\x9c\xb0\xf0\x9f\x8c\x8d", true},
        {"the last code point", "\xf4\x8f\xbf\xbf", true},
        {"a Latin-1 byte", "caf\xe9", false},
        {"a lone continuation byte", "\x80", false},
        {"an overlong slash", "\xc0\xaf", false},
        {"an overlong three-byte form", "\xe0\x80\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"cut short at the end", "a\xe5\x9c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pano::isWellFormedUtf8(c.text), c.wellFormed) << c.what;
}

} // namespace
