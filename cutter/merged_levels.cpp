// The levels of the own layout: layer 0 is cut from the source strip by strip, every
// upper tile is reduced from its four children in the layer below.
//
// Tiles are encoded (and children decoded) on worker threads. An upper tile is built
// as soon as its children are, while layer 0 is still being cut, from the coefficients
// its children were encoded with (no entropy decoding), and is written ahead of its
// turn (LayoutWriter::writeTileAhead). Tiles take their own names on the job's thread
// one by one, layer by layer in index order, so the tile counter, the progress and Stop
// mean exactly "these tiles, in this order, are on disk"; tiles built ahead that a Stop
// or a failure leaves are taken away.
#include "cut_job.h"

#include "codec_shelf.h"
#include "description.h"
#include "errors.h"
#include "jpeg/coefficient_codec.h"
#include "jpeg/tile_codec.h"
#include "outside_text.h"
#include "page_buffer.h"
#include "pano_common.h"
#include "pyramid_geometry.h"
#include "waiting_tiles.h"
#include "web_page.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>

namespace pano {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The place the size check's message names.
constexpr std::string_view Cut_it_unit = "cut_it.cpp";

// Waits for every task still running on a set of futures when a tile routine is left,
// by an error too: the tasks read buffers that the routine owns.
class WaitForTasks {
public:
    explicit WaitForTasks(std::vector<std::future<Bytes>>& tasks) : m_tasks(tasks) {}
    ~WaitForTasks()
    {
        for (auto& task : m_tasks)
            if (task.valid())
                task.wait();
    }

private:
    std::vector<std::future<Bytes>>& m_tasks;
};

struct Children {
    std::array<std::int64_t, 4> index{-1, -1, -1, -1}; // top-left, top-right, bottom-left, bottom-right
};

// A tile of an upper layer: its children in the layer below, and its size.
struct Parent {
    std::int32_t layer = 0;
    std::int64_t index = 0;
    Children children;
    int width = 0;
    int height = 0;
};

// One layer of the pyramid as the job builds it; its shape is the geometry's.
struct Level {
    std::unique_ptr<WaitingTiles> waiting; // none for the top layer, whose tile has no parent
    bool made = false;                     // the directory has been made, or was there
    bool madeHere = false;                 // by this job
    std::int64_t submitted = 0;            // tiles handed to the workers, in index order
    std::int64_t published = 0;            // tiles under their own name
};

// What one merge works in, kept from tile to tile so that no tile costs fresh memory.
struct MergeScratch {
    Bitmap parent{0, 0, PixelFormat::pf24bit};
    Bytes fromDisk;
};

std::int32_t column(std::int64_t index, std::int32_t columns)
{
    return static_cast<std::int32_t>(index % columns);
}

std::int32_t row(std::int64_t index, std::int32_t columns)
{
    return static_cast<std::int32_t>(index / columns);
}

class MergedLevels final : public CutJob {
public:
    MergedLevels(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
        : CutJob(settings, progress, options),
          m_chunks(std::max<std::size_t>(options.childChunkBytes, 1), options.childCacheBytes)
    {
    }
    ~MergedLevels() override { endWorkers(); }

private:
    void checkSettings() override
    {
        if (m_settings.projection >= Projection_names.size())
            throw Error("Unknown projection");
        const int size = m_settings.sizeExponent;
        PANO_ASSERT_AT(Cut_it_unit, 231, size >= 1 && size <= Largest_size_exponent,
                       "Tile size exponent out of range in Cut_picture");
    }
    void plan(const SourcePicture& picture) override
    {
        m_samples = picture.samples;
        m_geometry = PyramidGeometry(picture.width, picture.height, m_settings.sizeExponent);
        m_layout.emplace(LayoutKind::Own, picture.width, picture.height, std::string(),
                         LayoutSettings{m_geometry.side(), 0, {}});
        planLevels();
    }
    const Layout& layout() const override { return *m_layout; }
    std::size_t weigh(unsigned threads, const SourcePicture& picture) override
    {
        // While the workers encode one tile row, the next one is read into a second
        // strip, as long as that costs little memory next to the picture's width.
        constexpr std::size_t secondStripLimit = std::size_t{24} << 20;
        const std::size_t stripBytes = static_cast<std::size_t>(m_geometry.width()) *
                                       static_cast<std::size_t>(picture.samples) *
                                       static_cast<std::size_t>(std::min(m_geometry.side(), m_geometry.height()));
        m_readAhead = stripBytes <= secondStripLimit && cutMemory(threads, true) <= m_memoryLimit;
        return cutMemory(threads, m_readAhead);
    }
    std::uint32_t sourceStripRows() const override
    {
        return static_cast<std::uint32_t>(std::min(m_geometry.side(), m_geometry.height()));
    }
    void checkNames(CutFolder& folder) const override
    {
        folder.checkName(Description_file_name, ".tmp");
        if (m_settings.webPage)
            for (const WebPageFile& file : webPageFiles())
                folder.checkName(file.name, ".tmp");
        // A layer's last tile has its longest name: layer 0's tiles are written through a
        // temporary file, the upper ones wait under a hidden name.
        for (std::int32_t layer = 0; layer < m_geometry.layerCount(); ++layer)
            folder.checkName(tileFileName(layerDirectory("", layer), m_geometry.tilesInLayer(layer) - 1),
                             layer == 0 ? ".tmp" : ".part");
    }
    std::vector<TextFile> descriptors() const override
    {
        return {{std::string(Description_file_name),
                 descriptionText(m_geometry.width(), m_geometry.height(), m_settings.sizeExponent,
                                 m_settings.projection, m_settings.horizon)}};
    }
    void cut(PictureSource& rows, const SourcePicture&) override
    {
        cutLayer0(rows);
        collectMerges(true);
    }
    void finish() override
    {
        for (std::int32_t layer = 1; layer < m_geometry.layerCount(); ++layer)
            publishLayer(layer);
    }
    void cleanUp(bool failed) override { removeHiddenTiles(failed); }
    void addCounts(CutResult& result) const override { result.childrenReadBack = m_readBack; }

    void planLevels();
    // The memory the cut keeps at most with that many workers, from one strip of the
    // picture or two: the strips, a tile row's JPEGs waiting to be written, the codecs
    // and working sets the workers borrow, and the kept child tiles with their index.
    std::size_t cutMemory(unsigned threads, bool readAhead) const;
    void cutLayer0(PictureSource& source);
    // A tile has been written (layer 0) or built (upper layers), in index order; its
    // parent is merged once its last child is there.
    void deliver(std::int32_t layer, std::int64_t index);
    Parent parentOf(std::int32_t layer, std::int64_t index) const;
    // Takes the merges that are done, in the order they were handed out; with all, waits
    // until none is left.
    void collectMerges(bool all);
    void publishLayer(std::int32_t layer);
    void removeHiddenTiles(bool failed);
    void makeDirectory(std::int32_t layer)
    {
        Level& level = m_levels[static_cast<std::size_t>(layer)];
        if (level.made)
            return;
        // A directory that cannot be made surfaces as the write error of its first tile.
        level.madeHere = writer().makeLevel(layer);
        level.made = true;
    }
    // The tile routines, run on the workers. Cut_thumbnail returns the JPEG bytes of a
    // tile of layer 0, which the job's thread then writes; Merge_thumbnails writes its
    // tile ahead of its turn.
    Bytes Cut_thumbnail(int width, int height, int xOffset, const std::uint8_t* strip, std::size_t pitch,
                        std::int64_t index);
    Bytes Merge_thumbnails(const Parent& parent);

    bool m_readAhead = false; // the next strip is read while a tile row is cut
    std::optional<Layout> m_layout;
    PyramidGeometry m_geometry; // of the source picture, once it is open
    int m_samples = 0;
    std::atomic<std::int64_t> m_readBack = 0; // children read back from their files

    TileChunks m_chunks; // before the layers, which give their chunks back
    std::vector<Level> m_levels;
    struct Merge {
        Parent parent;
        std::future<Bytes> done;
    };
    std::deque<Merge> m_merges; // handed out, not yet collected, in the order handed out
    CodecShelf<JpegEncoder> m_encoders;
    CodecShelf<JpegDecoder> m_decoders;
    CodecShelf<CoefficientEncoder> m_coefficientEncoders;
    CodecShelf<CoefficientDecoder> m_coefficientDecoders;
    CodecShelf<MergeScratch> m_scratch;
};

void MergedLevels::planLevels()
{
    m_levels.resize(static_cast<std::size_t>(m_geometry.layerCount()));
    for (std::int32_t layer = 0; layer < m_geometry.layerCount(); ++layer) {
        Level& level = m_levels[static_cast<std::size_t>(layer)];
        if (layer + 1 < m_geometry.layerCount())
            level.waiting = std::make_unique<WaitingTiles>(m_chunks);
    }
}

std::size_t MergedLevels::cutMemory(unsigned threads, bool readAhead) const
{
    const int side = m_geometry.side();
    const int width = std::min(side, m_geometry.width()), height = std::min(side, m_geometry.height());
    const auto workers = static_cast<std::size_t>(std::max(1u, threads));
    const auto columns = static_cast<std::size_t>(m_geometry.columns(0));
    const std::size_t jpeg = largestJpegSize(width, height) + Buffer_rounding;
    const std::size_t strip = static_cast<std::size_t>(m_geometry.width()) * static_cast<std::size_t>(m_samples) *
                                  static_cast<std::size_t>(height) +
                              Buffer_rounding;
    // The strips, and a tile row's JPEGs, which may all be encoded before the first is
    // written, with their tasks' results.
    std::size_t bytes = (readAhead ? 2 : 1) * strip + columns * (jpeg + 256);
    const bool upper = m_geometry.layerCount() > 1;
    const bool keep = upper && m_codecKnown;
    // The encoders of each kind, one a worker.
    bytes += workers * JpegEncoder::largestMemory(width, height);
    if (keep)
        bytes += workers * CoefficientEncoder::largestMemory(width, height, true);
    if (upper) {
        // A merge's decoders of each kind, its parent, the child read back from its
        // file, and the parent's JPEG.
        bytes += workers *
                 (JpegDecoder::largestMemoryOnto(width, height, 1) + CoefficientDecoder::largestMemory(width, height) +
                  3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + Buffer_rounding + 2 * jpeg);
        // The merges handed out and the tiles waiting for their parent, of every layer:
        // a few tile rows of each, as many columns as layer 0 has in all.
        bytes += 4 * columns * 256;
    }
    // The kept children's chunks, a large one mapped in whole huge pages.
    if (keep && m_options.childCacheBytes > 0)
        bytes += m_options.childCacheBytes + (std::size_t{2} << 20);
    return bytes;
}

void MergedLevels::cutLayer0(PictureSource& source)
{
    Level& level = m_levels.front();
    makeDirectory(0);

    const int side = m_geometry.side();
    const std::int32_t columns = m_geometry.columns(0);
    const std::int32_t rows = m_geometry.rows(0);
    const TileRect lastTile = m_geometry.tileRect(0, m_geometry.tilesInLayer(0) - 1);
    const int lastWidth = lastTile.width;   // of the tiles of the last column
    const int lastHeight = lastTile.height; // of the tiles of the last row
    const std::size_t pitch = static_cast<std::size_t>(m_geometry.width()) * m_samples;
    const std::size_t stripBytes = pitch * static_cast<std::size_t>(std::min(side, m_geometry.height()));

    // Every byte of a strip is read before it is used, so the strips are not zeroed first.
    PageBuffer strip(stripBytes);
    PageBuffer nextStrip(m_readAhead ? stripBytes : 0);
    const bool readAhead = !nextStrip.empty();

    auto stripHeight = [&](std::int32_t row) { return row < rows - 1 ? side : lastHeight; };
    auto readStrip = [&](std::int32_t row, PageBuffer& into) {
        source.readRows(static_cast<std::uint32_t>(row) * side, static_cast<std::uint32_t>(stripHeight(row)),
                        into.data(), pitch);
        // The next strip comes from the disk while this one is cut.
        if (row + 1 < rows)
            source.prefetchRows(static_cast<std::uint32_t>(row + 1) * side,
                                static_cast<std::uint32_t>(stripHeight(row + 1)));
    };

    readStrip(0, strip);
    // The next strip is read on a worker, first in the queue, while the other workers
    // encode this one and the job's thread writes its tiles.
    std::vector<std::future<Bytes>> tiles(static_cast<std::size_t>(columns) + 1);
    std::future<Bytes>& nextRead = tiles.back();
    const WaitForTasks waitForTiles(tiles);
    for (std::int32_t row = 0; row < rows; ++row) {
        const int height = stripHeight(row);
        if (readAhead && row + 1 < rows)
            nextRead = pool().submit([&, row] {
                readStrip(row + 1, nextStrip);
                return Bytes{};
            });
        for (std::int32_t column = 0; column < columns; ++column) {
            if (m_stopped)
                break;
            const int width = column < columns - 1 ? side : lastWidth;
            const int xOffset = column * side;
            const std::uint8_t* pixels = strip.data();
            const std::int64_t index = std::int64_t{row} * columns + column;
            tiles[static_cast<std::size_t>(column)] =
                pool().submit([=, this] { return Cut_thumbnail(width, height, xOffset, pixels, pitch, index); });
        }
        for (std::int32_t column = 0; column < columns; ++column) {
            auto& tile = tiles[static_cast<std::size_t>(column)];
            if (!tile.valid())
                continue;
            Bytes jpeg = tile.get();
            if (stopped())
                continue; // already encoded, but a stopped job writes no more tiles
            const std::int64_t index = std::int64_t{row} * columns + column;
            if (!writer().writeTile(0, column, row, jpeg))
                throw WriteError(Jpeg_write_error);
            level.submitted = level.published = index + 1;
            counted();
            deliver(0, index);
            collectMerges(false);
        }
        if (row + 1 < rows) {
            if (readAhead) {
                nextRead.get(); // raises the read's error
                strip.swap(nextStrip);
            } else
                readStrip(row + 1, strip);
        }
    }
}

Parent MergedLevels::parentOf(std::int32_t layer, std::int64_t index) const
{
    const TileRect rect = m_geometry.tileRect(layer, index);
    const std::int64_t below = m_geometry.columns(layer - 1);
    const int side = m_geometry.side(), half = side / 2;
    // Only a tile of the last column (row) can be half a side wide (high) or less: its
    // children then stop at the left (top) half.
    const bool right = rect.width > half;
    const bool bottom = rect.height > half;
    const std::int64_t topLeft = 2 * (std::int64_t{rect.y / side} * below + rect.x / side);
    Parent parent;
    parent.layer = layer;
    parent.index = index;
    parent.children.index = {topLeft, right ? topLeft + 1 : -1, bottom ? topLeft + below : -1,
                             right && bottom ? topLeft + below + 1 : -1};
    parent.width = rect.width;
    parent.height = rect.height;
    return parent;
}

void MergedLevels::deliver(std::int32_t layer, std::int64_t index)
{
    if (layer + 1 >= m_geometry.layerCount())
        return;
    const Level& down = m_levels[static_cast<std::size_t>(layer)];
    Level& up = m_levels[static_cast<std::size_t>(layer + 1)];
    const std::int32_t columns = m_geometry.columns(layer), upColumns = m_geometry.columns(layer + 1);
    const std::int64_t row = index / columns / 2, column = index % columns / 2;
    // A layer one pixel wider (higher) than twice the layer above ends in a column (row)
    // whose pixel the halving drops: no parent takes those tiles, so their kept
    // coefficients are let go at once, or their chunks would never empty.
    Parent parent = row < m_geometry.rows(layer + 1) && column < upColumns
                        ? parentOf(layer + 1, row * upColumns + column)
                        : Parent{};
    if (std::find(parent.children.index.begin(), parent.children.index.end(), index) == parent.children.index.end()) {
        down.waiting->release(index);
        return;
    }
    // Children arrive in index order, so the parent is complete with its last one.
    if (index != *std::max_element(parent.children.index.begin(), parent.children.index.end()))
        return;
    makeDirectory(layer + 1);
    up.submitted = parent.index + 1;
    // Before the tiles of layer 0 still waiting: the sooner the children are merged,
    // the fewer wait in memory.
    std::future<Bytes> done =
        pool().submit([parent, this] { return Merge_thumbnails(parent); }, ThreadPool::Turn::Soon);
    m_merges.push_back(Merge{std::move(parent), std::move(done)});
}

void MergedLevels::collectMerges(bool all)
{
    while (!m_merges.empty()) {
        Merge& merge = m_merges.front();
        if (!all && merge.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        merge.done.get();
        const Parent parent = merge.parent;
        m_merges.pop_front();
        WaitingTiles& children = *m_levels[static_cast<std::size_t>(parent.layer - 1)].waiting;
        for (std::int64_t child : parent.children.index)
            if (child >= 0)
                children.release(child);
        if (!m_stopped)
            deliver(parent.layer, parent.index);
    }
}

void MergedLevels::publishLayer(std::int32_t layer)
{
    Level& level = m_levels[static_cast<std::size_t>(layer)];
    makeDirectory(layer);
    const std::int64_t count = m_geometry.tilesInLayer(layer);
    const std::int32_t columns = m_geometry.columns(layer);
    for (std::int64_t index = 0; index < count; ++index) {
        if (stopped())
            return;
        if (!writer().publishTile(layer, column(index, columns), row(index, columns)))
            throw WriteError(Jpeg_write_error);
        level.published = index + 1;
        counted();
    }
}

void MergedLevels::removeHiddenTiles(bool failed)
{
    // Only the layers planned: the job may fail before it plans them.
    for (std::size_t layer = 1; layer < m_levels.size(); ++layer) {
        Level& level = m_levels[layer];
        const auto k = static_cast<std::int32_t>(layer);
        const std::int32_t columns = m_geometry.columns(k);
        for (std::int64_t index = level.published; index < level.submitted; ++index)
            writer().discardTile(k, column(index, columns), row(index, columns));
        level.submitted = level.published;
        // A failed job leaves no directory of its own making that holds no tile.
        if (failed && level.madeHere)
            writer().removeLevelIfEmpty(k);
    }
}

Bytes MergedLevels::Cut_thumbnail(int width, int height, int xOffset, const std::uint8_t* strip, std::size_t pitch,
                                  std::int64_t index)
{
    // Encoded straight from the strip's red-green-blue(-fourth) samples: the same
    // picture as the blue-green-red copy would be, without the copy.
    const std::uint8_t* pixels = strip + static_cast<std::size_t>(xOffset) * m_samples;
    Bytes jpeg;
    if (m_geometry.layerCount() == 1 || !m_codecKnown) {
        auto encoder = m_encoders.borrow();
        if (!encoder->encode(pixels, width, height, pitch, m_samples, false, m_settings.quality, jpeg))
            throw WriteError(Jpeg_write_error);
        return jpeg;
    }
    auto encoder = m_coefficientEncoders.borrow();
    if (!encoder->encode(pixels, width, height, pitch, m_samples, false, m_settings.quality, jpeg))
        throw WriteError(Jpeg_write_error);
    m_levels.front().waiting->keep(index, encoder->coefficients());
    return jpeg;
}

Bytes MergedLevels::Merge_thumbnails(const Parent& tile)
{
    static constexpr std::array<std::array<int, 2>, 4> quadrant{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    const int side = m_geometry.side(), half = side / 2;
    const int width = tile.width, height = tile.height;
    const std::int32_t childLayer = tile.layer - 1;
    const Level& down = m_levels[static_cast<std::size_t>(childLayer)];
    const std::int64_t childColumns = m_geometry.columns(childLayer);
    auto scratch = m_scratch.borrow();
    Bitmap& parent = scratch->parent;
    parent.reset(width, height, PixelFormat::pf24bit);
    // Each child is decoded at half size straight into its quadrant: from the
    // coefficients it was encoded with when they were kept, else from its file. The
    // parent's buffer is reused from tile to tile; should the children leave part of
    // it uncovered, it is cleared and the children drawn again, as on a new bitmap.
    auto fromCoefficients = m_coefficientDecoders.borrow();
    auto decoder = m_decoders.borrow();
    auto drawChildren = [&] {
        bool covered = true;
        for (std::size_t q = 0; q < tile.children.index.size(); ++q) {
            const int x = quadrant[q][0] * half, y = quadrant[q][1] * half;
            if (x >= width || y >= height)
                continue;
            const std::int64_t index = tile.children.index[q];
            if (index < 0) {
                covered = false;
                continue;
            }
            std::array<int, 2> size{};
            const std::span<const std::uint8_t> kept = down.waiting->find(index);
            const std::int32_t column = static_cast<std::int32_t>(index % childColumns);
            const std::int32_t row = static_cast<std::int32_t>(index / childColumns);
            if (!kept.empty()) {
                if (!fromCoefficients->decodeHalfOnto(kept, parent, x, y, size))
                    throw ReadError("Error reading JPEG from file " +
                                    escapeOutsideText(writer().tileName(childLayer, column, row, false)));
            } else {
                // Layer 0's tiles are under their names at once, the upper ones wait.
                const bool ahead = childLayer > 0;
                if (!writer().readTile(childLayer, column, row, ahead, largestJpegSize(side, side),
                                       scratch->fromDisk) ||
                    !decoder->decodeOnto(scratch->fromDisk, 1, parent, x, y, size))
                    throw ReadError("Error reading JPEG from file " +
                                    escapeOutsideText(writer().tileName(childLayer, column, row, ahead)));
                ++m_readBack;
            }
            if (size[0] < std::min(half, width - x) || size[1] < std::min(half, height - y))
                covered = false;
        }
        return covered;
    };
    if (!drawChildren()) {
        std::fill(parent.data(), parent.data() + parent.stride() * static_cast<std::size_t>(height), std::uint8_t{0});
        drawChildren();
    }
    Bytes jpeg;
    const Level& level = m_levels[static_cast<std::size_t>(tile.layer)];
    if (level.waiting && m_codecKnown) {
        auto encoder = m_coefficientEncoders.borrow();
        if (!encoder->encode(parent.data(), width, height, parent.stride(), 3, true, m_settings.quality, jpeg))
            throw WriteError(Jpeg_write_error);
        level.waiting->keep(tile.index, encoder->coefficients());
    } else {
        auto encoder = m_encoders.borrow();
        if (!encoder->encode(parent, m_settings.quality, jpeg))
            throw WriteError(Jpeg_write_error);
    }
    const std::int32_t columns = m_geometry.columns(tile.layer);
    if (!writer().writeTileAhead(tile.layer, column(tile.index, columns), row(tile.index, columns), jpeg))
        throw WriteError(Jpeg_write_error);
    return {};
}

} // namespace

std::unique_ptr<CutJob> mergedLevelsJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
{
    return std::make_unique<MergedLevels>(settings, progress, options);
}

} // namespace pano
