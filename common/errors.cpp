// Text of the assertion failure: "message (unit, ligne N)", a stable text that users
// and scripts match, so its shape never changes.
#include "errors.h"

#include <cstdio>

namespace pano {

namespace {
std::string assertionText(std::string_view message, std::string_view unit, int line)
{
    std::string text;
    text.append(message).append(" (").append(unit).append(", ligne ").append(std::to_string(line)).append(")");
    return text;
}
} // namespace

AssertionFailure::AssertionFailure(std::string_view message, std::string_view unit, int line)
    : Error(assertionText(message, unit, line)), m_message(message)
{
}

void detail::assertionFailed(std::string_view message, std::string_view unit, int line)
{
    throw AssertionFailure(message, unit, line);
}

} // namespace pano
