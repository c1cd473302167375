// XML as the viewer reads it: a reader just large enough for the pyramid descriptors'
// small documents (elements and attributes; text, comments and processing
// instructions skipped), depth-limited as the JSON reader is (json.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pano {

inline constexpr int Deepest_xml_nesting = 64;

struct XmlElement {
    std::string name; // without its namespace prefix
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    const std::string* attribute(std::string_view wanted) const
    {
        for (const auto& [key, value] : attributes)
            if (key == wanted)
                return &value;
        return nullptr;
    }
    const XmlElement* child(std::string_view wanted) const
    {
        for (const XmlElement& c : children)
            if (c.name == wanted)
                return &c;
        return nullptr;
    }
};

// The document's root element. Raises Error "The descriptor is not well-formed XML: ...
// at byte N" for anything else, elements nested deeper than Deepest_xml_nesting among it.
XmlElement parseXml(std::string_view text);

} // namespace pano
