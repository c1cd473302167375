// Reading a IIIF image service's info.json, Image API 2.x and 3.0, compliance level 0
// to 2: its tiles (one size of them, at its scale factors), or for a level 0 service
// without tiles its sizes each one picture; the levels it serves, within its maxWidth,
// maxHeight and maxArea. The tiles' addresses are the IIIF layout's
// (common/layouts/iiif.h), below the service's id.
#pragma once

#include "descriptors/descriptor_read.h"

namespace pano {

// info holds a "@context" member.
DescriptorRead readIiifInfo(const Json& info, const std::string& location, bool local);

} // namespace pano
