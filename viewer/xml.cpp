// The XML reader: elements and their attributes, with the five named entities and
// character references; nothing else is kept.
#include "xml.h"

#include "ascii_text.h"
#include "errors.h"
#include "json.h"
#include "outside_text.h"

#include <charconv>
#include <cstdint>

namespace pano {

namespace {

// Offsets, code points and the nesting limit all widen to std::int64_t, so one function writes
// each number in the messages.
std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// U+FEFF in UTF-8. Three bytes that are neither blank nor '<', so skipMisc would stop at them and
// the root would not be found.
constexpr std::string_view Byte_order_mark = "\xEF\xBB\xBF";

// Elements and their attributes, with the five named entities and character
// references; text, comments, CDATA and processing instructions are skipped. A
// DOCTYPE, which could declare entities, is refused.
class XmlReader {
public:
    // Keeps only a view: the text must outlive the reader.
    explicit XmlReader(std::string_view text) : m_text(text) {}

    // One pass from front to back: each reading method starts at m_at and leaves it just past what
    // it took. Whatever is malformed throws, so the caller gets a whole tree or none.
    XmlElement document()
    {
        // The mark is stepped over rather than cut off, so byte positions in messages still count
        // it.
        if (m_text.starts_with(Byte_order_mark))
            m_at = Byte_order_mark.size();
        skipMisc();
        if (!at("<"))
            fail("no root element");
        XmlElement root = element(0);
        skipMisc();
        // Refuses a second root element as well as stray text.
        if (m_at != m_text.size())
            fail("content after the root element");
        return root;
    }

private:
    // The position is where reading stands, which may be just past the culprit: attributeValue has
    // already taken the character, or the whole reference, that it refuses.
    [[noreturn]] void fail(const std::string& why) const
    {
        throw Error("The descriptor is not well-formed XML: " + why + " at byte " +
                    number(static_cast<std::int64_t>(m_at)));
    }

    // False near the end of the text, where substr gives fewer characters than asked for. substr
    // would throw for m_at beyond the size, which no step lets happen.
    bool at(std::string_view what) const { return m_text.substr(m_at, what.size()) == what; }

    void skipBlanks()
    {
        while (m_at < m_text.size() && isBlank(m_text[m_at]))
            ++m_at;
    }

    // m_at moves only once the end is found, so the message for an unended construct gives the
    // place where it starts.
    void skipPast(std::string_view end, const char* what)
    {
        const auto found = m_text.find(end, m_at);
        if (found == std::string_view::npos)
            fail(std::string(what) + " that does not end");
        m_at = found + end.size();
    }

    // Comments, processing instructions and blanks outside the root element.
    void skipMisc()
    {
        // "<!--" has to be tried before "<!", which is also how a comment begins.
        for (;;) {
            skipBlanks();
            if (at("<!--"))
                skipPast("-->", "a comment");
            else if (at("<?"))
                skipPast("?>", "a processing instruction");
            else if (at("<!"))
                fail("a document type declaration, which is not read");
            else
                return;
        }
    }

    // Bytes from 0x80 up are the parts of multi-byte UTF-8 characters and all pass. The cast is
    // needed because a signed char holds them as negative numbers.
    static bool isNameCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
    }

    std::string name()
    {
        const std::size_t from = m_at;
        while (m_at < m_text.size() && isNameCharacter(m_text[m_at]))
            ++m_at;
        // The test for an empty name comes first: at the end of the text m_text[from] must not be
        // read.
        if (m_at == from || (m_text[from] >= '0' && m_text[from] <= '9') || m_text[from] == '-' || m_text[from] == '.')
            fail("a name was expected");
        return std::string(m_text.substr(from, m_at - from));
    }

    // "a:b" gives "b". Used for element names alone; attributes keep their prefix.
    static std::string withoutPrefix(std::string qualified)
    {
        const auto colon = qualified.find(':');
        return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
    }

    // Starts at the opening quote and ends past the matching one; the other kind of quote is plain
    // content.
    std::string attributeValue()
    {
        if (m_at >= m_text.size() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
            fail("an attribute value in quotes was expected");
        const char quote = m_text[m_at++];
        std::string out;
        for (;;) {
            if (m_at >= m_text.size())
                fail("an attribute value that does not end");
            const char c = m_text[m_at++];
            if (c == quote)
                return out;
            if (c == '<')
                fail("'<' in an attribute value");
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                fail("a control character in an attribute value, which XML does not allow");
            if (c != '&') {
                out += c;
                continue;
            }
            const auto semicolon = m_text.find(';', m_at);
            // The search runs over the whole remaining text, so the limit stops a bare '&' from
            // pairing with a distant semicolon. The longest code point, "#x10FFFF", takes 8 of the
            // 10 characters.
            if (semicolon == std::string_view::npos || semicolon - m_at > 10)
                fail("an entity reference that does not end");
            const std::string_view entity = m_text.substr(m_at, semicolon - m_at);
            m_at = semicolon + 1;
            if (entity == "amp")
                out += '&';
            else if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
                appendUtf8(out, characterReference(entity.substr(1)));
            else
                fail("an unknown entity '&" + escapeOutsideText(entity) + ";'");
        }
    }

    // digits must not be empty, as front() reads it; the caller's size test sees to that. "x41" is
    // read in base 16 as 65, 'A'.
    std::uint32_t characterReference(std::string_view digits)
    {
        const bool hex = digits.front() == 'x';
        if (hex)
            digits.remove_prefix(1);
        std::uint32_t value = 0;
        // from_chars stops at the first character that is no digit, hence the test of end: "12z"
        // would otherwise pass as 12. A number too large for 32 bits comes back as an error, and
        // "x" alone leaves digits empty.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
            value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            fail("a character reference that is no character");
        // XML 1.0's Char: no controls but tab, line feed and carriage return, nor
        // U+FFFE and U+FFFF.
        const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                             (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
        // The message gives the value in decimal, however it was written: &#x1F; is reported as
        // &#31;.
        if (!allowed)
            fail("a character reference to a character XML does not allow, &#" + number(value) + ";");
        return value;
    }

    // Starts at '<' and returns past the element's end, calling itself for each child. The root
    // has depth 0, so Deepest_xml_nesting levels are accepted; the limit bounds the stack that
    // nested input can use.
    XmlElement element(int depth)
    {
        if (depth >= Deepest_xml_nesting)
            fail("elements nested deeper than " + number(Deepest_xml_nesting));
        ++m_at; // '<'
        // The full name is kept for the end tag, which must repeat the prefix too, although the
        // element stores the name without it.
        const std::string qualified = name();
        XmlElement e{withoutPrefix(qualified), {}, {}};
        for (;;) {
            // Tells whether a blank was passed: in <a b="1"c="2"> nothing separates c from the
            // value before it, and it is refused. The tag's end is tried first, as it needs no
            // blank.
            const std::size_t before = m_at;
            skipBlanks();
            if (take("/>"))
                return e;
            if (take(">"))
                break;
            if (m_at == before)
                fail("a blank was expected before an attribute");
            std::string key = name();
            skipBlanks();
            if (!take("="))
                fail("'=' was expected after an attribute name");
            skipBlanks();
            std::string value = attributeValue();
            // Looked up before key is moved from.
            if (e.attribute(key))
                fail("the attribute " + escapeOutsideText(key) + " appears twice");
            e.attributes.emplace_back(std::move(key), std::move(value));
        }
        // The content: child elements, and what is skipped between them.
        for (;;) {
            // Text up to the next '<' is passed over unread, so entity references in it are
            // neither resolved nor checked.
            const auto open = m_text.find('<', m_at);
            if (open == std::string_view::npos)
                fail("the element " + escapeOutsideText(qualified) + " does not end");
            m_at = open;
            if (at("<!--")) {
                skipPast("-->", "a comment");
            } else if (at("<![CDATA[")) {
                skipPast("]]>", "a CDATA section");
            } else if (at("<?")) {
                skipPast("?>", "a processing instruction");
            } else if (take("</")) {
                if (name() != qualified)
                    fail("the end tag of another element than " + escapeOutsideText(qualified));
                skipBlanks();
                if (!take(">"))
                    fail("'>' was expected");
                return e;
            } else if (at("<!")) {
                fail("a declaration inside an element");
            } else {
                // Whatever else follows '<' is taken for a child; name() refuses it if no name
                // starts there.
                e.children.push_back(element(depth + 1));
            }
        }
    }

    // Moves on only when it matches, so callers can try one alternative after another.
    bool take(std::string_view what)
    {
        if (!at(what))
            return false;
        m_at += what.size();
        return true;
    }

    std::string_view m_text;
    // Never decreases and never exceeds m_text.size().
    std::size_t m_at = 0;
};

} // namespace

XmlElement parseXml(std::string_view text)
{
    return XmlReader(text).document();
}

} // namespace pano
