// The PNG file --render writes: the frame's pixels, with the fastest setting of the
// compressor that still pays, compressed on several threads, written whole or not at
// all.
#pragma once

#include "bitmap.h"

#include <string>

namespace pano {

class ThreadPool;

// Writes a 24-bit frame to fileName, compressing on this thread and on helpers, when
// given, which must be idle. Returns false with the reason in error when the frame
// cannot be encoded or the file written; no file of that name is left half written.
// The file's bytes are the same whatever the helpers.
bool writeFramePng(const Bitmap& frame, const std::string& fileName, std::string& error, ThreadPool* helpers = nullptr);

} // namespace pano
