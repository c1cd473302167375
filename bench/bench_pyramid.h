// What the benchmarks share: an 8192 x 4096 noise picture cut into the own layout (and
// on demand into other layouts) in a folder of its own, and a grid of many notes'
// areas over it.
#pragma once

#include "cut_it.h"
#include "description.h"
#include "layout.h"
#include "noise_picture.h"
#include "pano_content.h"
#include "tiff_writer.h"
#include "view_markers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace pano::bench {

class Pyramid {
public:
    Pyramid()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "frame-bench-XXXXXX").string();
        m_root = std::string(mkdtemp(pattern.data())) + "/";
        pano::tools::TiffWriteOptions options;
        options.width = Width;
        options.height = Height;
        pano::tools::NoisePicture picture(Width, Height, 1);
        pano::tools::writeTiffRows(m_root + "source.tif", options,
                                   [&](std::uint32_t y, std::span<std::uint8_t> row) { picture.fillRow(y, row); });
        struct Silent : pano::CutProgress {
            bool keepGoing() override { return true; }
            void setMaximum(std::int64_t) override {}
            void setPosition(std::int64_t) override {}
        } progress;
        pano::Cut_picture(m_root + "source.tif", 8, 80, 0, 0, progress);
    }

    // The picture cut into the layout's default grid, once; opened into content.
    void openLayout(pano::TPanoContent& content, pano::LayoutKind kind, std::uint8_t projection)
    {
        const std::string dir = m_root + std::string(pano::layoutName(kind)) + "/";
        if (!std::filesystem::exists(dir)) {
            pano::CutSettings settings;
            settings.source = m_root + "source.tif";
            settings.quality = 80;
            settings.layout = kind;
            settings.name = "bench";
            pano::CutOptions options;
            options.root = dir;
            struct Silent : pano::CutProgress {
                bool keepGoing() override { return true; }
                void setMaximum(std::int64_t) override {}
                void setPosition(std::int64_t) override {}
            } progress;
            pano::cutLayout(settings, progress, options);
        }
        const auto layout =
            std::make_shared<pano::Layout>(kind, Width, Height, "bench", pano::defaultLayoutSettings(kind));
        const pano::LayoutSettings& grid = layout->settings();
        pano::GridPyramid pyramid{
            pano::PyramidGeometry(
                Width, Height,
                pano::TileGrid{
                    grid.tileSide, grid.tileSide, grid.overlap, pano::LevelRounding::Up, layout->levelCount(), {}}),
            static_cast<pano::Projection>(projection), Height / 2,
            [dir, layout](std::int32_t level, std::int32_t column, std::int32_t row) {
                const std::vector<std::string> paths = layout->tilePaths(level, column, row);
                return paths.empty() ? std::string() : dir + paths.front();
            },
            dir + "bench"};
        content.OpenGrid(pyramid);
    }
    // The folder of the own layout's tiles, ending in a slash.
    const std::string& root() const { return m_root; }
    ~Pyramid() { std::filesystem::remove_all(m_root); }

    // The same tiles seen through another projection.
    std::string description(std::uint8_t projection)
    {
        std::ofstream(m_root + "pano.txt", std::ios::binary)
            << pano::descriptionText(Width, Height, 8, projection, Height / 2);
        return m_root + "pano.txt";
    }

    static constexpr std::uint32_t Width = 8192, Height = 4096;

private:
    std::string m_root;
};

// Areas in a grid across the whole panorama, 90 to a row, each 0.6 of its cell across
// and a seventh of them links: 5,400 is about what a 1 MiB annotations.json holds.
inline std::vector<Marker> manyAreas(int areas)
{
    constexpr int Columns = 90;
    const double cellX = static_cast<double>(Pyramid::Width) / Columns;
    const double cellY = static_cast<double>(Pyramid::Height) / std::max(1, areas / Columns);
    std::vector<Marker> markers;
    for (int k = 0; k < areas; ++k)
        markers.push_back(
            {(k % Columns + 0.2) * cellX, (k / Columns + 0.2) * cellY, 0.6 * cellX, 0.6 * cellY, k % 7 == 0, false});
    return markers;
}

} // namespace pano::bench
