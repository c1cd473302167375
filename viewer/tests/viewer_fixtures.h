// Pyramids for the viewer's tests: on disk or behind the fake HTTP client, with tiles
// of the pattern decoder, whose pixels say where they came from.
#pragma once

#include "description.h"
#include "fakes.h"
#include "pano_common.h"
#include "pano_content.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace pano::testing {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vistrane-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string root() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every tile file holds its own address, for the pattern decoder.
inline void writePatternPyramid(const std::string& root, std::int32_t width, std::int32_t height, std::int32_t size,
                                std::uint8_t projection = 0, std::int32_t horizon = 0)
{
    writeFile(root + "pano.txt", Description_text(width, height, size, projection, horizon));
    for (std::int32_t k = 0; k < Number_of_layer(width, height, size); ++k)
        for (std::int32_t t = 0; t < Number_of_thumbnail_in_layer(width, height, size, k); ++t)
            writeFile(Thumbnail_file(Layer_directory(root, k), t), std::to_string(k) + " " + std::to_string(t));
}

// A local pattern panorama, opened.
struct LocalPanorama {
    LocalPanorama(std::int32_t width, std::int32_t height, std::uint8_t projection = 0, std::int32_t horizon = 0)
    {
        writePatternPyramid(dir.root(), width, height, 6, projection, horizon);
        content.OpenLocal(dir.root() + "pano.txt");
    }
    TempDir dir;
    TPanoContent content{nullptr, std::make_unique<PatternDecoder>()};
};

// Where a colour of the pattern decoder came from: layer, and pixel of that layer,
// for a panorama whose tiles are 64 pixels wide.
struct Origin {
    int layer, x, y;
    bool operator==(const Origin&) const = default;
};

inline std::optional<Origin> originOf(const TPanoContent& content, std::uint8_t red, std::uint8_t green,
                                      std::uint8_t blue)
{
    if (red == MidGray && green == MidGray && blue == MidGray)
        return std::nullopt;
    const int layer = red / 50, index = red % 50;
    const int perRow = content.geometry().columns(layer);
    return Origin{layer, (index % perRow) * 64 + blue, (index / perRow) * 64 + green};
}

} // namespace pano::testing
