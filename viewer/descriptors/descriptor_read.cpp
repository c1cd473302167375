// The checks the descriptors' readers share.
#include "descriptors/descriptor_read.h"

#include "ascii_text.h"
#include "errors.h"
#include "outside_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pano {

namespace {

// Reads numbers and addresses out of descriptors and throws an Error naming the field for what a
// reader could not use. Digits in a text go through wholeFromDigits, while a JSON number is tested
// as a double, and both come out as an int32 in the same range. The address helpers cut a location
// into parts and check a service's URL, and layoutOf rewords the layout's own refusal.
std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// A whole number in 1 .. 2^31 - 1 (or from 0 with zeroAllowed), from a JSON number, a
// JSON string of decimal digits (Deep Zoom's JSON form writes them so) or an XML
// attribute's digits.
std::int32_t wholeFromDigits(std::string_view digits, const std::string& what, bool zeroAllowed)
{
    std::int64_t value = 0;
    // Twelve digits at most keep the value below 10^12, so the loop cannot overflow 64 bits before
    // the range is tested. Leading zeros count towards the twelve; a sign, a blank or a decimal
    // point is refused.
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Error(what + " is not a whole number: '" + escapeOutsideText(digits.substr(0, 40)) + "'");
    for (const char c : digits)
        value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max())
        throw Error(what + " is too large: " + std::string(digits));
    // Digits alone make no negative value, so this refuses just 0, where zeroAllowed is false.
    if (value < (zeroAllowed ? 0 : 1))
        throw Error(what + " must be " + (zeroAllowed ? "0 or more" : "1 or more") + ", not " + number(value));
    return static_cast<std::int32_t>(value);
}

} // namespace

std::int32_t wholeNumber(const Json* v, const std::string& what, bool zeroAllowed, bool stringAllowed)
{
    if (!v)
        throw Error(what + " is missing");
    if (v->type == Json::Type::String && stringAllowed)
        return wholeFromDigits(v->text, what, zeroAllowed);
    if (v->type != Json::Type::Number)
        throw Error(what + " is not a number");
    // 256.0 passes and 256.5 is refused, not rounded. This test and the two range tests must stay
    // ahead of the cast at the end, since converting a double outside the range of int32 is
    // undefined.
    if (v->value != std::floor(v->value))
        throw Error(what + " is not a whole number");
    // The value is capped for the message because converting a double such as 1e300 to int64 would
    // be undefined too.
    if (v->value > std::numeric_limits<std::int32_t>::max())
        throw Error(what + " is too large: " + number(static_cast<std::int64_t>(std::min(v->value, 1e18))));
    if (v->value < (zeroAllowed ? 0 : 1))
        throw Error(what + " must be " + (zeroAllowed ? "0 or more" : "1 or more") + ", not " +
                    number(static_cast<std::int64_t>(std::max(v->value, -1e18))));
    return static_cast<std::int32_t>(v->value);
}

std::int32_t wholeAttribute(const XmlElement& e, const char* name, bool zeroAllowed)
{
    const std::string* value = e.attribute(name);
    if (!value)
        throw Error(std::string(name) + " is missing");
    return wholeFromDigits(*value, name, zeroAllowed);
}

void checkTileSide(std::int32_t side, const char* what)
{
    if (side < 1 || side > Largest_layout_tile_side)
        throw Error(std::string(what) + " must be 1 to " + number(Largest_layout_tile_side) + ", not " + number(side));
}

// An address before its query or fragment.
std::string_view withoutQuery(std::string_view location)
{
    return location.substr(0, location.find_first_of("?#"));
}

// The folder of the address, with its trailing '/'.
std::string folderOf(std::string_view location)
{
    const std::string_view path = withoutQuery(location);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// An absolute http(s) URL with a host, which must not lead from an https descriptor
// down to http.
void checkServiceUrl(const std::string& url, const std::string& location, bool local, const char* what)
{
    std::string_view rest;
    if (startsWithNoCase(url, "http://"))
        rest = std::string_view(url).substr(7);
    else if (startsWithNoCase(url, "https://"))
        rest = std::string_view(url).substr(8);
    else
        throw Error(std::string(what) + " is not an http:// or https:// URL: '" +
                    escapeOutsideText(url.substr(0, 200)) + "'");
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        throw Error(std::string(what) + " names no host: '" + escapeOutsideText(url.substr(0, 200)) + "'");
    // Without the cast, the bytes of UTF-8 beyond ASCII would be negative where char is signed,
    // and would pass for control characters.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; }))
        throw Error(std::string(what) + " holds a blank or a control character");
    // This binds only a descriptor that itself came by https; one from disk or from http may name
    // an http service.
    if (!local && startsWithNoCase(location, "https://") && startsWithNoCase(url, "http://"))
        throw Error(std::string(what) + " leads from https down to http: '" + escapeOutsideText(url.substr(0, 200)) +
                    "'");
}

Layout layoutOf(LayoutKind kind, std::int32_t width, std::int32_t height, const LayoutSettings& settings)
{
    try {
        return Layout(kind, width, height, "pyramid", settings);
    } catch (const Error& e) {
        throw Error(std::string("The pyramid cannot be read: ") + e.what());
    }
}

} // namespace pano
