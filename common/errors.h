// Errors of both programs. Each carries the text the user sees, exactly as the
// window's error box or the command line's stderr shows it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pano {

// Base of every error the programs raise on purpose.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed precondition or input check. Its text is "message (unit, ligne N)",
// the unit being the source file that made the check.
class AssertionFailure : public Error {
public:
    AssertionFailure(std::string_view message, std::string_view unit, int line);
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// A text that is not a correct integer (see int_conversion.h).
class ConvertError : public Error {
public:
    using Error::Error;
};

// A file that could not be written whole.
class WriteError : public Error {
public:
    using Error::Error;
};

// A file that could not be read, or was not what it had to be.
class ReadError : public Error {
public:
    using Error::Error;
};

namespace detail {
constexpr std::string_view baseName(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
[[noreturn]] void assertionFailed(std::string_view message, std::string_view unit, int line);
} // namespace detail

} // namespace pano

// Raises AssertionFailure naming this source file and line when cond is false.
#define PANO_ASSERT(cond, message)                                                                    \
    do {                                                                                              \
        if (!(cond))                                                                                  \
            ::pano::detail::assertionFailed((message), ::pano::detail::baseName(__FILE__), __LINE__); \
    } while (false)
// The same check naming the unit and line given: a check that moved keeps the place
// its message has always named, which users and scripts match.
#define PANO_ASSERT_AT(unit, line, cond, message)                       \
    do {                                                                \
        if (!(cond))                                                    \
            ::pano::detail::assertionFailed((message), (unit), (line)); \
    } while (false)
