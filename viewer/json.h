// JSON as the viewer reads and writes it: a strict reader (RFC 8259, nothing more) for
// the pyramid descriptors and the annotations, and a writer that gives back what it
// read, objects' members in their order, so that members a reader does not know
// survive a rewrite.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pano {

inline constexpr int Deepest_json_nesting = 64; // twin: web/src/json.js:DeepestJsonNesting

struct Json {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double value = 0;
    std::string text;
    std::vector<Json> items;        // an array's items, an object's member values
    std::vector<std::string> names; // an object's member names, one per item

    static Json object() { return Json{Type::Object, false, 0, {}, {}, {}}; }
    static Json array() { return Json{Type::Array, false, 0, {}, {}, {}}; }
    static Json string(std::string s) { return Json{Type::String, false, 0, std::move(s), {}, {}}; }
    static Json number(double v) { return Json{Type::Number, false, v, {}, {}, {}}; }

    const Json* member(std::string_view name) const;
    Json* member(std::string_view name);
    // The object's member of that name, replaced in its place, or added at its end.
    void set(std::string_view name, Json value);
    // Removes the object's member of that name, if it has one.
    void erase(std::string_view name);

    bool operator==(const Json&) const = default;
};

// The document in text, refused (an Error) unless it is exactly one JSON value: no
// comments, trailing commas, single quotes, NaN or infinities; duplicated member names
// and nesting deeper than Deepest_json_nesting refused. The refusal's text starts with
// what ("The descriptor") followed by " is not valid JSON: " and the reason and byte.
// The text is taken as UTF-8 and not checked to be so (see isWellFormedUtf8 in outside_text.h).
Json parseJson(std::string_view text, std::string_view what);

// The value as JSON text, two spaces of indent a level, ending with a new line; numbers
// written as the shortest text that reads back as the same double.
std::string jsonText(const Json& value);

void appendUtf8(std::string& out, std::uint32_t value);

} // namespace pano
