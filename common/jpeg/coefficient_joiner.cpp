// The joiner codes the tiles' kept blocks with the codec's own entropy coder, in the
// order an encode of the whole picture gives them: a row of groups of blocks across
// every tile of a tile row, then the next.
#include "coefficient_joiner.h"

#include "block_packing.h"
#include "error_handler.h"
#include "file_io.h"
#include "tile_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <jpeglib.h>
// The entropy coder's and the master's interfaces, which the codec installs with its
// development files.
#include <jpegint.h>
}

namespace pano {

struct CoefficientJoiner::State {
    jpeg_compress_struct info{};
    JpegErrorHandler errors{};
    std::optional<FileInParts> file;
    bool created = false;
    UnpackBlock unpack = unpackBlockPortable;
    int tileWidth = 0;
    int tileHeight = 0;
    int top = 0; // the first row of the next tile row

    ~State()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

CoefficientJoiner::CoefficientJoiner(const std::string& path, int width, int height, int quality, int tileWidth,
                                     int tileHeight, std::string_view run, VectorPath vectors)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.unpack = blockUnpacker(availableBlockVectors(vectors));
    state.tileWidth = tileWidth;
    state.tileHeight = tileHeight;
    if (width <= 0 || height <= 0 || quality < 0 || quality > 100 || tileWidth <= 0 || tileHeight <= 0 ||
        (tileWidth % 16 != 0 && tileWidth < width) || (tileHeight % 16 != 0 && tileHeight < height)) {
        m_failed = true;
        m_error = "tiles that are not whole groups of blocks";
        return;
    }
    state.file.emplace(path, run);
    if (!state.file->file()) {
        m_failed = true;
        m_error = "cannot make a temporary file beside " + path;
        return;
    }
    jpeg_compress_struct& info = state.info;
    state.errors.attach(reinterpret_cast<j_common_ptr>(&info));
    if (setjmp(state.errors.jump)) {
        m_failed = true;
        m_error = "the codec failed";
        return;
    }
    jpeg_create_compress(&info);
    state.created = true;
    // The header CoefficientEncoder writes: the same tables, 4:2:0.
    setUpFileAsTiles(info, state.file->file(), width, height, quality);
    // Writes the header and readies the entropy coder, whose groups of blocks then come
    // from the tiles instead of from the codec's own transform.
    jpeg_start_compress(&info, TRUE);
    // The frame's and the scan's headers, which the first rows given would write.
    if (info.master->call_pass_startup)
        (*info.master->pass_startup)(&info);
}

CoefficientJoiner::~CoefficientJoiner() = default;

bool CoefficientJoiner::writeTileRow(std::span<const PackedCoefficients> tiles)
{
    if (m_failed || m_complete)
        return false;
    State& state = *m_state;
    jpeg_compress_struct& info = state.info;
    const int width = static_cast<int>(info.image_width), height = static_cast<int>(info.image_height);
    const int columns = (width + state.tileWidth - 1) / state.tileWidth;
    auto fail = [&](std::string reason) {
        m_failed = true;
        m_error = std::move(reason);
        return false;
    };
    if (static_cast<int>(tiles.size()) != columns)
        return fail("a row of " + std::to_string(tiles.size()) + " tiles where there are " + std::to_string(columns));
    // Each tile's blocks, after its header, taken in the order they were coded.
    std::vector<KeptBlocks> kept(tiles.size());
    for (std::size_t c = 0; c < tiles.size(); ++c) {
        std::uint32_t header = 0;
        if (tiles[c].size() < sizeof header)
            return fail("coefficients without a header");
        std::memcpy(&header, tiles[c].data(), sizeof header);
        if (tiles[c].size() - sizeof header < header)
            return fail("coefficients without a header");
        kept[c] = KeptBlocks{tiles[c].subspan(sizeof header + header)};
    }
    const int rowHeight = std::min(state.tileHeight, height - state.top);
    const int groupRows = (rowHeight + 15) / 16;
    JBLOCK blocks[C_MAX_BLOCKS_IN_MCU];
    JBLOCKROW group[C_MAX_BLOCKS_IN_MCU];
    for (int b = 0; b < C_MAX_BLOCKS_IN_MCU; ++b)
        group[b] = &blocks[b];
    if (setjmp(state.errors.jump))
        return fail("the codec failed");
    for (int groupRow = 0; groupRow < groupRows; ++groupRow)
        for (int c = 0; c < columns; ++c) {
            const int tileWidth = std::min(state.tileWidth, width - c * state.tileWidth);
            const int groups = (tileWidth + 15) / 16;
            for (int g = 0; g < groups; ++g) {
                for (int b = 0; b < info.blocks_in_MCU; ++b) {
                    // The vector ways write every coefficient, the plain code only those kept.
                    if (state.unpack == unpackBlockPortable)
                        std::fill(std::begin(blocks[b]), std::end(blocks[b]), JCOEF{0});
                    if (!state.unpack(kept[static_cast<std::size_t>(c)], blocks[b]))
                        return fail("coefficients that end before their tile");
                }
                (*info.entropy->encode_mcu)(&info, group);
            }
        }
    for (const KeptBlocks& tile : kept)
        if (tile.next != tile.bytes.size())
            return fail("coefficients that go on past their tile");
    state.top += rowHeight;
    if (state.top < height)
        return true;
    // Every row was given, though not through the codec's own way in.
    info.next_scanline = info.image_height;
    jpeg_finish_compress(&info);
    if (!state.file->commit())
        return fail("cannot write the file");
    m_complete = true;
    return true;
}

} // namespace pano
