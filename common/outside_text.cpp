// Outside text made safe to show (see outside_text.h).
#include "outside_text.h"

#include <cstdint>
#include <cstdio>

namespace pano {
namespace {

void appendByte(std::string& out, unsigned char byte)
{
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
}

// The length of the well-formed UTF-8 sequence at the start of text and its code
// point, or 0 when the bytes there are not one (overlong forms and surrogates
// included, as RFC 3629 rules them out).
std::size_t decodeUtf8(std::string_view text, char32_t& codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool reordersOrHides(char32_t c)
{
    return (c >= 0x0080 && c <= 0x009F)        // C1 controls (CSI is U+009B)
        || c == 0x061C                         // Arabic letter mark
        || (c >= 0x200B && c <= 0x200F)        // zero-width spaces and joiners, LRM, RLM
        || (c >= 0x2028 && c <= 0x202E)        // line and paragraph separators, embeddings, overrides
        || (c >= 0x2066 && c <= 0x2069)        // isolates
        || c == 0xFEFF;                        // zero-width no-break space
}

} // namespace

// twin: web/src/outside_text.js:escapeOutsideText
std::string escapeOutsideText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                appendByte(out, byte);
            else if (byte == '\\')
                out += "\\\\";
            else
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = decodeUtf8(text.substr(i), codePoint);
        if (length == 0) {
            appendByte(out, byte);
            ++i;
        } else if (reordersOrHides(codePoint)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%04X}", static_cast<unsigned>(codePoint));
            out += escaped;
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

bool isWellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t codePoint = 0;
        const std::size_t length =
            static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decodeUtf8(text.substr(i), codePoint);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace pano
