// Reading a Deep Zoom descriptor: a .dzi's XML (<Image> with its <Size>) or its JSON
// form ({"Image": ...}, numbers maybe as strings). Its tiles are JPEG; their addresses
// are the Deep Zoom layout's (common/layouts/deep_zoom.h), below NAME_files/ beside the
// descriptor with its address's query, or below its Url.
#pragma once

#include "descriptors/descriptor_read.h"

namespace pano {

DescriptorRead readDeepZoomXml(const XmlElement& root, const std::string& location, bool local);
// root holds an "Image" member.
DescriptorRead readDeepZoomJson(const Json& root, const std::string& location, bool local);

} // namespace pano
