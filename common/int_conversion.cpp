// Integer conversion with the rules users of the description format rely on:
// decimal must fit a signed 32-bit value, hexadecimal is taken as a 32-bit pattern.
#include "int_conversion.h"

#include "errors.h"
#include "outside_text.h"

#include <string>

namespace pano {

namespace {
// twin: web/src/int_conversion.js:hexDigit
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// twin: web/src/int_conversion.js:parseHex
std::optional<std::int32_t> parseHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0 || value > 0x0FFFFFFFu)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(value);
}

// twin: web/src/int_conversion.js:parseDecimal
std::optional<std::int32_t> parseDecimal(std::string_view digits, bool negative)
{
    if (digits.empty())
        return std::nullopt;
    // Accumulate the magnitude; the negative range reaches one further than the positive.
    const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint32_t>(c - '0');
        if (value > (limit - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return negative ? static_cast<std::int32_t>(0u - value) : static_cast<std::int32_t>(value);
}
} // namespace

// twin: web/src/int_conversion.js:tryStrToInt
std::optional<std::int32_t> tryStrToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("0x") || rest.starts_with("0X"))
        return parseHex(rest.substr(2));
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        return parseHex(rest.substr(1));
    if (rest.starts_with('-'))
        return parseDecimal(rest.substr(1), true);
    if (rest.starts_with('+'))
        return parseDecimal(rest.substr(1), false);
    return parseDecimal(rest, false);
}

// twin: web/src/int_conversion.js:strToInt
std::int32_t strToInt(std::string_view text)
{
    if (const auto value = tryStrToInt(text))
        return *value;
    std::string message = "'";
    // The text may come from a file or a server: no byte of it reaches a terminal raw.
    message.append(escapeOutsideText(text)).append("' n'est pas une valeur enti\xC3\xA8re correcte");
    throw ConvertError(message);
}

} // namespace pano
