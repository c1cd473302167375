// What a program's usage text and its manual page say of an option's default and of
// the values it takes, held against the constants the program uses: the texts are
// written by hand, and only these checks keep them to what the program does.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace pano::testing {

struct StatedOption {
    std::string usageName;    // "--size", as the usage text writes it
    std::string pageName;     // "\\-\\-size", as the manual page's source writes it
    std::string defaultValue; // what "(default ...)" says, up to ")" or ","
    // The numbers written before "(default", in order: the values offered or the ends
    // of the range; empty when they are not checked.
    std::vector<long> values = {};
};

// The line of a usage text that describes the option: indented, naming it as a word.
inline std::string usageLine(const std::string& usage, const std::string& name)
{
    for (std::size_t start = 0; start < usage.size();) {
        const std::size_t end = std::min(usage.find('\n', start), usage.size());
        const std::string line = usage.substr(start, end - start);
        if (line.starts_with(" ") && (line + ' ').find(name + ' ') != std::string::npos)
            return line;
        start = end + 1;
    }
    return {};
}

// The text of the manual page's .TP paragraph whose tag line names the option, its
// lines joined by spaces; empty when there is none.
inline std::string manualParagraph(const std::string& pageFile, const std::string& name)
{
    std::ifstream page(pageFile);
    std::string line, paragraph;
    bool tagNext = false, inside = false;
    while (std::getline(page, line)) {
        if (line.starts_with(".TP") || line.starts_with(".SH") || line.starts_with(".PP")) {
            if (inside)
                break;
            tagNext = line.starts_with(".TP");
        } else if (tagNext) {
            inside = (line + ' ').find(name + ' ') != std::string::npos;
            tagNext = false;
        } else if (inside) {
            paragraph += line + ' ';
        }
    }
    return paragraph;
}

inline std::vector<long> numbersIn(std::string_view text)
{
    std::vector<long> numbers;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(text[i])) &&
            (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))))
            numbers.push_back(std::stol(std::string(text.substr(i))));
    return numbers;
}

// Both texts state the option's default, and its values where the row gives them.
inline void expectStated(const StatedOption& option, const std::string& usage, const std::string& pageFile)
{
    const std::pair<const char*, std::string> texts[] = {
        {"--help", usageLine(usage, option.usageName)},
        {"manual page", manualParagraph(pageFile, option.pageName)},
    };
    for (const auto& [where, text] : texts) {
        SCOPED_TRACE(std::string(where) + " on " + option.usageName + ": " + text);
        const std::size_t stated = text.find("(default ");
        ASSERT_NE(stated, std::string::npos);
        const std::size_t from = stated + std::string_view("(default ").size();
        EXPECT_EQ(text.substr(from, text.find_first_of("),", from) - from), option.defaultValue);
        if (!option.values.empty()) {
            EXPECT_EQ(numbersIn(std::string_view(text).substr(0, stated)), option.values);
        }
    }
}

} // namespace pano::testing
