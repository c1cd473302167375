// Text of the assertion failure, in one fixed format: users read it, and scripts and tests match it.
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
