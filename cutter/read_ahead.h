// Rows of a source whose format has one decoder (a JPEG without restart markers, a
// PNG's one compressed stream, a TIFF of one strip), decoded on a thread of its own a
// few strips ahead of the cut, so that the encoders wait for the decoder only, never
// for the decoder and the cut's own work on the rows in turn.
#pragma once

#include "picture_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pano {

// The strips the decoding thread keeps: one being decoded, and two decoded ahead so
// that an uneven strip does not hold the decoder up.
inline constexpr std::size_t Read_ahead_strips = 3;

// Rows of inner, height rows of rowBytes bytes each. Until decodeAhead is called they
// are read on the caller's thread, as inner reads them; after it, inner is read on the
// decoding thread only, rows must be asked for in order without a gap, and a row inner
// fails to read raises inner's error where the caller asks for that row, after the
// rows before it. The decoding thread ends when the source is destroyed, whatever it
// was doing.
std::unique_ptr<PictureSource> readAhead(std::unique_ptr<PictureSource> inner, std::size_t rowBytes,
                                         std::uint32_t height);

} // namespace pano
