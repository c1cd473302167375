// The integer conversion that the description readers and the horizon setting use:
// signed 32-bit decimal, or a 32-bit hexadecimal pattern after "$", "x", "X", "0x" or "0X".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pano {

// The value of text, or nothing when text is not a correct integer.
// Leading spaces are skipped; the digits must run to the end of the text.
std::optional<std::int32_t> tryStrToInt(std::string_view text);

// As tryStrToInt, but raises ConvertError "'text' n'est pas une valeur entière correcte".
std::int32_t strToInt(std::string_view text);

} // namespace pano
