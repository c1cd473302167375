// A baseline JPEG with restart markers at the starts of its rows of blocks, decoded
// in bands on several threads: each band is its intervals, with a row of blocks more
// above and below, decoded as a JPEG of its own (the picture's header, its height
// and its markers' numbers changed), which gives the picture's own rows, as the rows
// of blocks beyond a band's edges are what the codec's smoothing of the colour
// between rows reads. A picture the bands cannot take whole, or a band that fails,
// is read by the one decoder, as if there were no bands, from the strip it fails at.
#pragma once

#include "picture_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pano {

// The bands' decoders, at most, one a core the process may run on, from three cores
// up; the strips they keep are as many and two more.
inline constexpr unsigned Jpeg_band_decoders = 8;

// Rows of the JPEG at path or in bytes (which must outlive the source), decoded in
// bands once decodeAhead is called, where its structure lets them be; else (no
// restart markers, intervals that are not whole rows of blocks, anything but one
// sequential scan, a marker out of place, a file that ends early) sequential, its
// rows as the one decoder reads them, itself. Until decodeAhead, where the bands'
// strips do not fit, and from a band that fails on, the rows are sequential's.
std::unique_ptr<PictureSource> jpegBands(std::unique_ptr<PictureSource> sequential, const std::string& path,
                                         std::size_t memoryLimit);
std::unique_ptr<PictureSource> jpegBands(std::unique_ptr<PictureSource> sequential, std::span<const std::uint8_t> bytes,
                                         std::size_t memoryLimit);

} // namespace pano
