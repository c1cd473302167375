// Reading a command line option by option, the same way in both programs: an option's
// value follows it ("--size 256"), or comes after "=" ("--size=256"), or, for a
// one-letter option, is glued to it ("-s256"); "-h", "--help" and "--version" win
// wherever they stand.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pano {

class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& arguments) : m_arguments(arguments) {}

    // Moves to the next argument; false after the last.
    bool next()
    {
        if (++m_index >= m_arguments.size())
            return false;
        const std::string& argument = m_arguments[m_index];
        m_name = argument;
        m_inlineValue.reset();
        if (argument.starts_with("--") && argument.find('=') != std::string::npos) {
            m_inlineValue = argument.substr(argument.find('=') + 1);
            m_name.resize(argument.find('='));
        } else if (argument.size() > 2 && argument[0] == '-' && argument[1] != '-') {
            m_inlineValue = argument.substr(2);
            m_name.resize(2);
        }
        return true;
    }

    // The option's name ("--size", "-s"), or the whole argument when it is no option.
    const std::string& name() const { return m_name; }
    const std::string& argument() const { return m_arguments[m_index]; }
    bool isOption() const { return m_name.starts_with("-") && m_name != "-"; }

    // The current option's value, taking the next argument when none was attached.
    std::optional<std::string> value()
    {
        if (m_inlineValue)
            return m_inlineValue;
        if (m_index + 1 < m_arguments.size())
            return m_arguments[++m_index];
        return std::nullopt;
    }

private:
    const std::vector<std::string>& m_arguments;
    std::size_t m_index = static_cast<std::size_t>(-1);
    std::string m_name;
    std::optional<std::string> m_inlineValue;
};

enum class InfoRequest { None, Help, Version };

inline InfoRequest requestedInfo(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "-h" || argument == "--help")
            return InfoRequest::Help;
        if (argument == "--version")
            return InfoRequest::Version;
    }
    return InfoRequest::None;
}

// text with each "{}" replaced by the next of values: a usage text that states the
// ranges and defaults the program holds as constants, laid out as it is printed.
inline std::string filledIn(std::string_view text, std::initializer_list<std::string> values)
{
    std::string filled;
    auto value = values.begin();
    for (std::size_t at = 0;;) {
        const std::size_t hole = text.find("{}", at);
        if (hole == std::string_view::npos || value == values.end()) {
            filled += text.substr(at);
            return filled;
        }
        filled.append(text.substr(at, hole - at)).append(*value++);
        at = hole + 2;
    }
}

} // namespace pano
