// Reading Zoomify's ImageProperties.xml (<IMAGE_PROPERTIES WIDTH HEIGHT TILESIZE
// NUMTILES>): its tiles, JPEG, are the Zoomify layout's (common/layouts/zoomify.h),
// beside the descriptor.
#pragma once

#include "descriptors/descriptor_read.h"

namespace pano {

DescriptorRead readZoomify(const XmlElement& root, const std::string& location, bool local);

} // namespace pano
