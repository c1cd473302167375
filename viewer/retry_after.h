// Reading a server's Retry-After header: how long it asks a client to wait before it
// asks again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pano {

// Seconds to wait, from the header's value: a number of seconds, or an HTTP date
// ("Sun, 06 Nov 1994 08:49:37 GMT") counted from now (seconds since 1970, UTC); a date
// already past is 0. Nothing for any other text. Longer waits read as 2^30 seconds.
std::optional<std::int64_t> retryAfterSeconds(std::string_view value, std::int64_t now);

} // namespace pano
