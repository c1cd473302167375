// The cut of a picture into a layout the web's viewers read (Deep Zoom, Zoomify, IIIF),
// placed and named as layout.h says. The levels are made in the pixel domain as the
// picture's rows arrive (LevelRows), each level's rows kept in a band one tile row
// high (overlap included) while its tiles are encoded on worker threads: the memory
// is a few bands per level, never the picture.
#pragma once

#include "cut_it.h"

namespace pano {

// cutLayout (cut_it.h) is the job; these are the settings it takes.

// The layout settings a cut takes: the layout's defaults where settings choose nothing.
LayoutSettings Layout_settings_of(const CutSettings& settings);
// NAME: settings.name, or the source's file name without its extension.
std::string Layout_name_of(const CutSettings& settings);

} // namespace pano
