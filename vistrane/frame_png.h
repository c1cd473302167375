// The PNG file --render writes: the frame's rows as they are (blue, green, red), with
// the fastest setting of the compressor that still pays, written whole or not at all.
#pragma once

#include "bitmap.h"

#include <string>

namespace pano {

// Writes a 24-bit frame to fileName. Returns false with the reason in error when the
// frame cannot be encoded or the file written; no file of that name is left half written.
bool writeFramePng(const Bitmap& frame, const std::string& fileName, std::string& error);

} // namespace pano
