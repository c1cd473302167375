// The code paths that read outside input, each as one function over arbitrary bytes:
// the fuzz targets call them with what the fuzzer makes, the tests with a small
// starting corpus and every input that once made one of them fail. Each returns
// whether the input was accepted; anything but a clean refusal (the programs' own
// errors) escapes as a crash.
#pragma once

#include <cstdint>
#include <span>

namespace pano::fuzzing {

// pano.txt read by both line splittings into a panorama's tables, and the integer
// conversion on the whole input.
bool description(std::span<const std::uint8_t> bytes);

// A tile's bytes decoded into a tile buffer; the first byte chooses the tile size.
bool tileDecoder(std::span<const std::uint8_t> bytes);

// A source picture held in memory opened, checked and read row by row, for pictures
// of at most 4096 x 4096 pixels: a TIFF (or anything without the signature of a JPEG
// or a PNG), a JPEG, a PNG.
bool tiffSource(std::span<const std::uint8_t> bytes);
bool jpegSource(std::span<const std::uint8_t> bytes);
bool pngSource(std::span<const std::uint8_t> bytes);

// A remote tile's answer, the first byte choosing its status, stored by the content
// and painted in a frame.
bool tileCompletion(std::span<const std::uint8_t> bytes);

// A server's Retry-After header value, read as a wait.
bool retryAfter(std::span<const std::uint8_t> bytes);

// A pyramid descriptor (IIIF info.json, Deep Zoom, Zoomify) read as from a server and
// from disk, and the addresses of each level's corner tiles.
bool pyramidDescriptor(std::span<const std::uint8_t> bytes);

// annotations.json read as from a server and from disk, checked against a panorama,
// its links resolved, and written for each projection: what is written must read back
// to the same text (std::logic_error otherwise, which escapes as a crash).
bool annotations(std::span<const std::uint8_t> bytes);

} // namespace pano::fuzzing
