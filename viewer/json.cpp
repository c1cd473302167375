// The reader keeps each object's members in their order, which the writer gives back
// unchanged: the annotations rewrite a file with the members they do not know in
// their places.
#include "json.h"

#include "ascii_text.h"
#include "errors.h"
#include "outside_text.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace pano {

namespace {

// Turns JSON text into a tree of Json values and writes such a tree back as indented text. Reading
// moves one cursor, m_at, forward through the text: document() calls value(), which recurses for
// members and elements and leaves strings and numbers to string() and numberValue(). A syntax
// error throws from fail(), so no half-read tree reaches the caller. An object's names and items
// are parallel vectors, which the reader, set and erase change together; writeValue relies on that
// when it pairs them by index.
std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// RFC 8259 JSON, nothing more: no comments, trailing commas, single quotes, NaN or
// infinities; duplicated member names and nesting deeper than Deepest_json_nesting refused.
// twin: web/src/json.js:parseJson
class JsonReader {
public:
    JsonReader(std::string_view text, std::string_view what) : m_text(text), m_what(what) {}

    Json document()
    {
        Json root = value(0);
        skipBlanks();
        if (m_at != m_text.size())
            fail("content after the end of the document");
        return root;
    }

private:
    // The position is where the cursor stands when the error is noticed, which may be just past
    // the character at fault: string() steps over a control character before refusing it.
    [[noreturn]] void fail(const std::string& why) const
    {
        throw Error(std::string(m_what) + " is not valid JSON: " + why + " at byte " +
                    number(static_cast<std::int64_t>(m_at)));
    }

    void skipBlanks()
    {
        while (m_at < m_text.size() && isBlank(m_text[m_at]))
            ++m_at;
    }

    // Moves the cursor only on a match, so callers can try alternatives in turn; the end of the
    // text counts as no match.
    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // Checks only the word's own length: in "truex" the x is left for the caller, which refuses it
    // where a comma, a closing bracket or the end must come.
    void expectWord(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word)
            fail("an unknown word");
        m_at += word.size();
    }

    // Depth counts the arrays and objects around this value, 0 for the root. The limit is tested
    // before anything is read, which bounds the recursion and so the stack.
    Json value(int depth)
    {
        if (depth >= Deepest_json_nesting)
            fail("arrays and objects nested deeper than " + number(Deepest_json_nesting));
        skipBlanks();
        if (m_at >= m_text.size())
            fail("the document ends where a value was expected");
        Json v;
        switch (m_text[m_at]) {
        case '{':
            ++m_at;
            v.type = Json::Type::Object;
            skipBlanks();
            if (take('}'))
                return v;
            // After a comma the loop demands another name, so {"a":1,} fails at the closing brace;
            // the empty object has already returned above.
            do {
                skipBlanks();
                if (m_at >= m_text.size() || m_text[m_at] != '"')
                    fail("a member name was expected");
                std::string name = string();
                if (v.member(name))
                    fail("the member \"" + escapeOutsideText(name) + "\" appears twice");
                skipBlanks();
                if (!take(':'))
                    fail("':' was expected");
                v.items.push_back(value(depth + 1));
                v.names.push_back(std::move(name));
                skipBlanks();
            } while (take(','));
            if (!take('}'))
                fail("',' or '}' was expected");
            return v;
        case '[':
            ++m_at;
            v.type = Json::Type::Array;
            skipBlanks();
            if (take(']'))
                return v;
            // A closing bracket right after a comma reaches value(), then numberValue(), which
            // refuses it as no value.
            do {
                v.items.push_back(value(depth + 1));
                skipBlanks();
            } while (take(','));
            if (!take(']'))
                fail("',' or ']' was expected");
            return v;
        case '"':
            v.type = Json::Type::String;
            v.text = string();
            return v;
        case 't':
            expectWord("true");
            v.type = Json::Type::Boolean;
            v.boolean = true;
            return v;
        case 'f':
            expectWord("false");
            v.type = Json::Type::Boolean;
            // The boolean is left as a new Json holds it, so this relies on that default being
            // false, as the null case relies on the default type being Null.
            return v;
        case 'n': expectWord("null"); return v;
        default:
            v.type = Json::Type::Number;
            v.value = numberValue();
            return v;
        }
    }

    // Walks JSON's number grammar by hand first, because from_chars alone would also accept forms
    // such as "01", "1." or "inf"; only the span walked is then converted.
    double numberValue()
    {
        const std::size_t from = m_at;
        const auto digits = [&] {
            const std::size_t start = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            return m_at - start;
        };
        take('-');
        if (take('0')) {
            if (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                fail("a number with a leading zero");
        } else if (digits() == 0) {
            fail("a value was expected");
        }
        if (take('.') && digits() == 0)
            fail("a number without digits after its point");
        if (take('e') || take('E')) {
            // Takes at most one sign: in "1e+-5" the minus is left over, no digits follow the
            // plus, and the number is refused.
            if (!take('+'))
                take('-');
            if (digits() == 0)
                fail("a number without digits in its exponent");
        }
        double result = 0;
        // Reads the same in every locale. A number too large for a double, such as 1e999, comes
        // back as an error rather than as infinity.
        const auto [end, error] = std::from_chars(m_text.data() + from, m_text.data() + m_at, result);
        if (error != std::errc() || end != m_text.data() + m_at || !std::isfinite(result))
            fail("a number out of range");
        return result;
    }

    // Starts just after the u and takes exactly four digits, each shifting the earlier ones up by
    // four bits: 00e9 gives 14 * 16 + 9 = 233.
    unsigned hexDigits()
    {
        if (m_at + 4 > m_text.size())
            fail("a \\u escape cut short");
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_text[m_at++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f')
                value |= static_cast<unsigned>(lowerAscii(c) - 'a' + 10);
            else
                fail("a \\u escape with a character that is not hexadecimal");
        }
        return value;
    }

    // The caller has already seen the opening quote at m_at. Returns the text with its escapes
    // decoded; bytes from 0x80 up are copied unchanged.
    std::string string()
    {
        ++m_at; // the opening quote
        std::string out;
        for (;;) {
            if (m_at >= m_text.size())
                fail("a string that does not end");
            const char c = m_text[m_at++];
            if (c == '"')
                return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size())
                fail("a string that does not end");
            switch (m_text[m_at++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t value = hexDigits();
                if (value >= 0xDC00 && value <= 0xDFFF)
                    fail("a lone low surrogate");
                if (value >= 0xD800 && value <= 0xDBFF) {
                    if (!take('\\') || !take('u'))
                        fail("a high surrogate without its low one");
                    const unsigned low = hexDigits();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("a high surrogate without its low one");
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, value);
                break;
            }
            default: fail("an unknown escape");
            }
        }
    }

    std::string_view m_text;
    std::string_view m_what;
    std::size_t m_at = 0;
};

void writeString(std::string& out, std::string_view s)
{
    out += '"';
    for (const char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char Hex[] = "0123456789abcdef";
                out += "\\u00";
                out += Hex[static_cast<unsigned char>(c) >> 4];
                out += Hex[static_cast<unsigned char>(c) & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The caller has already indented the line this value starts on; depth is that line's level, used
// for the closing bracket, with the items one level deeper.
void writeValue(std::string& out, const Json& v, int depth)
{
    const auto newLine = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (v.type) {
    case Json::Type::Null: out += "null"; break;
    case Json::Type::Boolean: out += v.boolean ? "true" : "false"; break;
    case Json::Type::Number: {
        char digits[32];
        // Writes the shortest digits that read back as the same double, at most 24 characters, so
        // the buffer suffices; 5.0 is written as 5.
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, v.value);
        out.append(digits, error == std::errc() ? end : digits);
        break;
    }
    case Json::Type::String: writeString(out, v.text); break;
    case Json::Type::Array:
    case Json::Type::Object: {
        const bool object = v.type == Json::Type::Object;
        out += object ? '{' : '[';
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0)
                out += ',';
            newLine(depth + 1);
            if (object) {
                writeString(out, v.names[i]);
                out += ": ";
            }
            writeValue(out, v.items[i], depth + 1);
        }
        if (!v.items.empty())
            newLine(depth);
        out += object ? '}' : ']';
        break;
    }
    }
}

} // namespace

// The pointer leads into items, so a later set or erase on this object may invalidate it. Null
// when no member has the name.
const Json* Json::member(std::string_view name) const
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return &items[i];
    return nullptr;
}

Json* Json::member(std::string_view name)
{
    // as_const selects the const overload; without it this function would call itself without end.
    return const_cast<Json*>(std::as_const(*this).member(name));
}

// A member already present keeps its place and a new one goes last. The type is left alone, and
// the writer goes by the type, so this must already be an Object.
void Json::set(std::string_view name, Json v)
{
    if (Json* existing = member(name)) {
        *existing = std::move(v);
        return;
    }
    names.emplace_back(name);
    items.push_back(std::move(v));
}

void Json::erase(std::string_view name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) {
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

Json parseJson(std::string_view text, std::string_view what)
{
    return JsonReader(text, what).document();
}

std::string jsonText(const Json& value)
{
    std::string out;
    writeValue(out, value, 0);
    out += '\n';
    return out;
}

// The first byte tells the length and each later one carries six bits: 0x20AC becomes E2 82 AC.
// The value is not checked here; the reader refuses lone surrogates, and its pairs reach at most
// 0x10FFFF.
void appendUtf8(std::string& out, std::uint32_t value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

} // namespace pano
