// The pyramid's shape, computed once from the shared layer and tile arithmetic.
#include "pyramid_geometry.h"

#include "pano_common.h"

namespace pano {

// twin: web/vistrane.js:pyramidGeometry
PyramidGeometry::PyramidGeometry(std::int32_t width, std::int32_t height, std::int32_t size)
    : m_width(width), m_height(height), m_size(size)
{
    const std::int32_t layers = Number_of_layer(width, height, size);
    m_layers.reserve(static_cast<std::size_t>(layers));
    for (std::int32_t k = 0; k < layers; ++k) {
        const Layer layer{Layer_dimension(width, k),
                          Layer_dimension(height, k),
                          Number_of_thumbnail(width, size, k),
                          Number_of_thumbnail(height, size, k),
                          Last_thumbnail_extent(width, size, k),
                          Last_thumbnail_extent(height, size, k)};
        m_layers.push_back(layer);
        m_tileCount += std::int64_t{layer.columns} * layer.rows;
    }
}

TileRect PyramidGeometry::tileRect(std::int32_t layer, std::int64_t tile) const
{
    const Layer& l = m_layers[index(layer)];
    const auto column = static_cast<std::int32_t>(tile % l.columns);
    const auto row = static_cast<std::int32_t>(tile / l.columns);
    const std::int32_t s = side();
    return TileRect{column * s, row * s, column == l.columns - 1 ? l.lastColumnWidth : s,
                    row == l.rows - 1 ? l.lastRowHeight : s};
}

} // namespace pano
