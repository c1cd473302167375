// Tile decoding over TurboJPEG, straight into the tile buffer where the picture fits.
#include "tile_decoder.h"

#include "errors.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace pano {

JpegTileDecoder::JpegTileDecoder() : m_handle(tjInitDecompress())
{
    if (!m_handle)
        throw Error("Cannot start the JPEG decoder");
}

JpegTileDecoder::~JpegTileDecoder()
{
    tjDestroy(m_handle);
}

bool JpegTileDecoder::decode(std::span<const std::uint8_t> jpeg, int side, std::vector<std::uint8_t>& tile)
{
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (jpeg.empty() ||
        tjDecompressHeader3(m_handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0)
        return false;
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK || width <= 0 || height <= 0 ||
        width > Largest_picture_in_sides * side || height > Largest_picture_in_sides * side)
        return false;

    const std::size_t tilePitch = static_cast<std::size_t>(side) * 3;
    tile.assign(tilePitch * static_cast<std::size_t>(side), 0);
    // Any warning (corrupt or truncated data) fails the decode: such a picture would
    // show grey or smeared blocks as if they were the panorama.
    if (width <= side && height <= side)
        return tjDecompress2(m_handle, jpeg.data(), jpeg.size(), tile.data(), width, static_cast<int>(tilePitch),
                             height, TJPF_BGR, 0) == 0;

    const std::size_t pitch = static_cast<std::size_t>(width) * 3;
    m_larger.resize(pitch * static_cast<std::size_t>(height));
    if (tjDecompress2(m_handle, jpeg.data(), jpeg.size(), m_larger.data(), width, static_cast<int>(pitch), height,
                      TJPF_BGR, 0) != 0)
        return false;
    const int rows = std::min(height, side);
    const std::size_t bytes = static_cast<std::size_t>(std::min(width, side)) * 3;
    for (int y = 0; y < rows; ++y)
        std::memcpy(tile.data() + tilePitch * y, m_larger.data() + pitch * y, bytes);
    return true;
}

} // namespace pano
