// The cut of a picture into a layout the web's viewers read (Deep Zoom, Zoomify, IIIF),
// placed and named as layout.h says. The levels are made in the pixel domain as the
// picture's rows arrive (LevelRows), each level's rows kept in two strips while its
// tiles are encoded on worker threads: the memory is a few strips per level and the
// encoders of a few tile rows (of small tiles, one for each worker), never the picture.
#pragma once

#include "cut_it.h"

namespace pano {

// cutLayout (cut_it.h) is the job; these are the settings it takes.

// The layout settings a cut takes: the layout's defaults where settings choose nothing.
LayoutSettings layoutSettingsOf(const CutSettings& settings);
// NAME: settings.name, or the source's file name without its extension.
std::string layoutNameOf(const CutSettings& settings);

// The memory a cut of the layout keeps at most, with that many workers, from a source
// of samples bytes a pixel: every level's strips, the tiles' encoders and the JPEGs
// waiting to be written, the whole levels' writers (and the tiles' coefficients they are
// put together from, where the tiles allow it and codecKnown: the JPEG library loaded
// is the one built against). The cut weighs it before anything is allocated or
// written, and refuses a picture for which it is more than CutOptions::memoryLimit.
std::size_t layoutCutMemory(const Layout& layout, int samples, unsigned threads, bool codecKnown);

} // namespace pano
