// The Retry-After header: seconds, dates counted from now, and what is not either.
#include "retry_after.h"

#include <gtest/gtest.h>

namespace pano {
namespace {

TEST(RetryAfter, secondsOrADateFromNowAndNothingElse)
{
    // 1994-11-06 08:49:37 UTC.
    constexpr std::int64_t now = 784111777;
    struct Case {
        const char* value;
        // Empty means the value is refused, which differs from 0, the answer for a date that is
        // now or already past.
        std::optional<std::int64_t> seconds;
    };
    // Answers stop at 2^30 seconds: twenty nines, more than 64 bits hold, and a date in the year
    // 9999 both give that cap. The leap day case spans 481 days less the 31777 seconds of
    // 08:49:37, so 481 * 86400 - 31777 = 41526623.
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {" 30\t", 30},
        {"0031", 31},
        {"99999999999999999999", std::int64_t{1} << 30},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
        {"Mon, 07 Nov 1994 08:49:37 GMT", 86400},
        {"Fri, 01 Mar 1996 00:00:00 GMT", 41526623}, // across a leap day
        {"Sat, 05 Nov 1994 08:49:37 GMT", 0},        // past
        {"Fri, 31 Dec 9999 23:59:59 GMT", std::int64_t{1} << 30},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"5 s", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 0x Nov 1994 08:49:37 GMT", std::nullopt},
    };
    // A failure prints the value in quotes, which keeps an empty one visible.
    for (const Case& c : cases)
        EXPECT_EQ(retryAfterSeconds(c.value, now), c.seconds) << '"' << c.value << '"';
}

} // namespace
} // namespace pano
