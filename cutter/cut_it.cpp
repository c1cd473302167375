// The pyramid builder. Layer 0 is cut from the source strip by strip, every upper
// layer is reduced from the JPEG tiles of the layer below, and pano.txt comes last.
//
// Tiles are encoded (and children decoded) on worker threads, but files are written
// by the job's own thread one by one in index order, so the tile counter, the
// progress and Stop mean exactly "these tiles, in this order, are on disk".
// A failed check's text names its line here, and users see it: moving a check changes it.
#include "cut_it.h"

#include "description.h"
#include "errors.h"
#include "file_io.h"
#include "jpeg_io.h"
#include "page_buffer.h"
#include "pano_common.h"
#include "png_source.h"
#include "thread_pool.h"
#include "tiff_source.h"
#include "web_page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace pano {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Codec objects are not thread-safe; tasks borrow one for their duration.
template <class Codec>
class CodecShelf {
public:
    class Loan {
    public:
        Loan(CodecShelf& shelf, std::unique_ptr<Codec> codec) : m_shelf(shelf), m_codec(std::move(codec)) {}
        ~Loan() { m_shelf.giveBack(std::move(m_codec)); }
        Codec& operator*() { return *m_codec; }
        Codec* operator->() { return m_codec.get(); }

    private:
        CodecShelf& m_shelf;
        std::unique_ptr<Codec> m_codec;
    };

    Loan borrow()
    {
        std::unique_ptr<Codec> codec;
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                codec = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        return Loan(*this, codec ? std::move(codec) : std::make_unique<Codec>());
    }

private:
    void giveBack(std::unique_ptr<Codec> codec)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(codec));
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<Codec>> m_free;
};

// Memory the system can give without swapping, as the kernel estimates it.
std::size_t availableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kibibytes = 0;
    while (meminfo >> key >> kibibytes)
        if (key == "MemAvailable:")
            return kibibytes * 1024;
    return static_cast<std::size_t>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string mebibytes(std::size_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20);
}

void createDirectory(const std::string& directory)
{
    // The outcome is not tested here: a directory that cannot be made surfaces as
    // the write error of its first tile.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
}

// Memory for kept tiles in chunks of whole pages, apart from the heap: there the
// codecs' own buffers, freed after every tile, would be scattered among tiles kept
// for a whole layer, and the heap would keep growing a page at a time. A chunk whose
// tiles are all released is used again, by either layer. Only the job's thread takes
// and gives back chunks (it alone keeps and releases tiles).
class TileChunks {
public:
    struct Chunk {
        PageBuffer memory;
        std::size_t used = 0;
        std::size_t tiles = 0; // kept and not yet released
    };
    explicit TileChunks(std::size_t chunkBytes) : m_chunkBytes(chunkBytes) {}

    std::unique_ptr<Chunk> take(std::size_t atLeast)
    {
        if (atLeast <= m_chunkBytes && !m_free.empty()) {
            std::unique_ptr<Chunk> chunk = std::move(m_free.back());
            m_free.pop_back();
            return chunk;
        }
        auto chunk = std::make_unique<Chunk>();
        chunk->memory = PageBuffer(std::max(atLeast, m_chunkBytes));
        return chunk;
    }
    void giveBack(std::unique_ptr<Chunk> chunk)
    {
        // A few empty chunks are kept for the next tiles; the others go back to the system.
        if (chunk->memory.size() == m_chunkBytes && m_free.size() < 4) {
            chunk->used = 0;
            chunk->tiles = 0;
            m_free.push_back(std::move(chunk));
        }
    }

private:
    const std::size_t m_chunkBytes;
    std::vector<std::unique_ptr<Chunk>> m_free;
};

// The tiles of one layer, as the JPEG bytes that went to disk, kept for the reduction
// of the next layer as long as they fit the budget. Children that did not fit are
// read back from their files: the same bytes either way. Only kept tiles take memory,
// however many tiles the layer has.
//
// The workers look tiles up while the job's thread keeps and releases others; a tile
// is released only once the task that read it has ended, and kept bytes do not move.
class LayerBytes {
public:
    LayerBytes(std::size_t& budgetUsed, std::size_t budget, TileChunks& chunks)
        : m_used(budgetUsed), m_budget(budget), m_chunks(chunks)
    {
    }
    ~LayerBytes() { clear(); }

    void clear()
    {
        std::unique_lock lock(m_mutex);
        for (const auto& [index, tile] : m_tiles)
            m_used -= tile.bytes.size();
        m_tiles.clear();
        for (auto& [address, chunk] : m_held)
            m_chunks.giveBack(std::move(chunk));
        m_held.clear();
        m_filling = nullptr;
    }
    void keep(std::int64_t index, const Bytes& bytes)
    {
        std::unique_lock lock(m_mutex);
        if (m_used + bytes.size() > m_budget || bytes.empty())
            return;
        if (!m_filling || m_filling->memory.size() - m_filling->used < bytes.size()) {
            if (m_filling && m_filling->tiles == 0)
                giveBack(m_filling);
            std::unique_ptr<TileChunks::Chunk> chunk = m_chunks.take(bytes.size());
            m_filling = chunk.get();
            m_held.emplace(chunk->memory.data(), std::move(chunk));
        }
        std::uint8_t* at = m_filling->memory.data() + m_filling->used;
        std::copy(bytes.begin(), bytes.end(), at);
        m_filling->used += bytes.size();
        ++m_filling->tiles;
        m_used += bytes.size();
        m_tiles[index] = Kept{{at, bytes.size()}, m_filling};
    }
    // The kept bytes of a tile; empty when it was not kept.
    std::span<const std::uint8_t> find(std::int64_t index) const
    {
        std::shared_lock lock(m_mutex);
        const auto found = m_tiles.find(index);
        return found == m_tiles.end() ? std::span<const std::uint8_t>() : found->second.bytes;
    }
    void release(std::int64_t index)
    {
        std::unique_lock lock(m_mutex);
        const auto found = m_tiles.find(index);
        if (found == m_tiles.end())
            return;
        m_used -= found->second.bytes.size();
        TileChunks::Chunk* chunk = found->second.chunk;
        m_tiles.erase(found);
        if (--chunk->tiles == 0 && chunk != m_filling)
            giveBack(chunk);
    }
    void swap(LayerBytes& other)
    {
        std::scoped_lock lock(m_mutex, other.m_mutex);
        m_tiles.swap(other.m_tiles);
        m_held.swap(other.m_held);
        std::swap(m_filling, other.m_filling);
    }

private:
    void giveBack(TileChunks::Chunk* chunk)
    {
        const auto held = m_held.find(chunk->memory.data());
        m_chunks.giveBack(std::move(held->second));
        m_held.erase(held);
    }

    struct Kept {
        std::span<const std::uint8_t> bytes;
        TileChunks::Chunk* chunk;
    };
    std::size_t& m_used;
    std::size_t m_budget;
    TileChunks& m_chunks;
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::int64_t, Kept> m_tiles;
    std::unordered_map<const std::uint8_t*, std::unique_ptr<TileChunks::Chunk>> m_held; // by their memory
    TileChunks::Chunk* m_filling = nullptr;                                             // the chunk new tiles go to
};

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

// What one merge works in, kept from tile to tile so that no tile costs fresh memory.
struct MergeScratch {
    Bitmap parent{0, 0, PixelFormat::pf24bit};
    Bytes fromDisk;
};

class PyramidJob {
public:
    PyramidJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
        : m_fileName(settings.source), m_size(settings.sizeExponent), m_quality(settings.quality),
          m_projection(settings.projection), m_horizon(settings.horizon), m_webPage(settings.webPage),
          m_progress(progress), m_options(options),
          m_root(options.root.empty() ? Directory_of(settings.source) : options.root),
          m_memoryLimit(options.memoryLimit ? options.memoryLimit : availableMemory()),
          m_chunks(std::max<std::size_t>(options.childChunkBytes, 1)),
          m_children(m_cacheUsed, options.childCacheBytes, m_chunks),
          m_parents(m_cacheUsed, options.childCacheBytes, m_chunks)
    {
    }

    CutResult run();

private:
    void cutLayer0(PictureSource& source);
    void reduceLayer(std::int32_t layer);
    // The tile routines, run on the workers: each returns the JPEG bytes of one tile,
    // which the job's thread then writes with writeTile.
    Bytes Cut_thumbnail(int width, int height, int xOffset, const std::uint8_t* strip, std::size_t pitch);
    Bytes Merge_thumbnails(int width, int height, const Children& children, const std::string& childDirectory);
    // The end of every tile routine: the file is written and counted.
    void writeTile(const std::string& fileName, Bytes jpeg, std::int64_t index, LayerBytes* keep);
    bool stopped()
    {
        if (!m_stopped && !m_progress.keepGoing())
            m_stopped = true;
        return m_stopped;
    }

    const std::string m_fileName;
    const int m_size;
    const int m_quality;
    const Projection m_projection;
    const std::int32_t m_horizon;
    const bool m_webPage;
    CutProgress& m_progress;
    const CutOptions m_options;
    const std::string m_root;
    const std::size_t m_memoryLimit;

    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    int m_samples = 0;
    int m_side = 0;
    std::int32_t m_layers = 0;
    std::int64_t m_written = 0;
    bool m_stopped = false;

    std::size_t m_cacheUsed = 0;
    TileChunks m_chunks;   // before the layers, which give their chunks back as they go
    LayerBytes m_children; // the layer below the one being built
    LayerBytes m_parents;  // the layer being built
    CodecShelf<JpegEncoder> m_encoders;
    CodecShelf<JpegDecoder> m_decoders;
    CodecShelf<MergeScratch> m_scratch;
    // Last member: destroyed first, so no task outlives the buffers it works on.
    std::optional<ThreadPool> m_pool;
};

CutResult PyramidJob::run()
{
    if (m_projection >= Projection_names.size())
        throw Error("Unknown projection");
    PANO_ASSERT(m_size >= 1 && m_size <= Largest_size_exponent, "Tile size exponent out of range in Cut_picture");

    std::int64_t total = 0;
    {
        OpenSource source = Open_source(m_fileName, m_memoryLimit);
        const SourcePicture& picture = source.picture;
        m_width = picture.width;
        m_height = picture.height;
        m_samples = picture.samples;

        m_side = 1 << m_size;
        m_layers = Number_of_layer(m_width, m_height, m_size);
        total = Number_of_thumbnail_in_pyramid(m_width, m_height, m_size);
        m_progress.setMaximum(total);

        const unsigned threads =
            m_options.threads ? m_options.threads : std::max(1u, std::thread::hardware_concurrency());
        m_pool.emplace(threads);
        cutLayer0(*source.rows);
    } // the source is closed before the upper layers are built

    for (std::int32_t layer = 1; layer < m_layers; ++layer)
        reduceLayer(layer);
    m_pool.reset();

    if (m_webPage)
        for (const WebPageFile& file : Web_page_files())
            if (!writeFileAtomically(m_root + std::string(file.name), file.bytes))
                throw WriteError("Error writing web page to file " + m_root + std::string(file.name));

    const std::string description = Description_text(m_width, m_height, m_size, m_projection, m_horizon);
    if (!writeFileAtomically(m_root + std::string(Description_file_name), description, true))
        throw WriteError("Error writing description to file");
    return CutResult{m_written, total};
}

void PyramidJob::cutLayer0(PictureSource& source)
{
    const std::string directory = Layer_directory(m_root, 0);
    createDirectory(directory);

    const std::int32_t columns = Number_of_thumbnail(m_width, m_size, 0);
    const std::int32_t rows = Number_of_thumbnail(m_height, m_size, 0);
    const int lastWidth = Last_thumbnail_extent(m_width, m_size, 0);
    const int lastHeight = Last_thumbnail_extent(m_height, m_size, 0);
    const std::size_t pitch = static_cast<std::size_t>(m_width) * m_samples;
    const std::size_t stripBytes = pitch * static_cast<std::size_t>(std::min(m_side, m_height));

    // The width in the header decides this allocation: it is checked first.
    if (stripBytes > m_memoryLimit)
        throw Error("Not enough memory to cut this picture: a row of tiles takes " + mebibytes(stripBytes) +
                    " MiB, and " + mebibytes(m_memoryLimit) + " MiB are available");
    // While the workers encode one tile row, the next one is read into a second strip,
    // as long as that costs little memory next to the picture's width.
    constexpr std::size_t secondStripLimit = std::size_t{24} << 20;
    // Every byte of a strip is read before it is used, so the strips are not zeroed first.
    PageBuffer strip(stripBytes);
    PageBuffer nextStrip(stripBytes <= secondStripLimit && 2 * stripBytes <= m_memoryLimit ? stripBytes : 0);
    const bool readAhead = !nextStrip.empty();

    auto stripHeight = [&](std::int32_t row) { return row < rows - 1 ? m_side : lastHeight; };
    auto readStrip = [&](std::int32_t row, PageBuffer& into) {
        source.readRows(static_cast<std::uint32_t>(row) * m_side, static_cast<std::uint32_t>(stripHeight(row)),
                        into.data(), pitch);
        // The next strip comes from the disk while this one is cut.
        if (row + 1 < rows)
            source.prefetchRows(static_cast<std::uint32_t>(row + 1) * m_side,
                                static_cast<std::uint32_t>(stripHeight(row + 1)));
    };

    LayerBytes* keep = m_layers > 1 ? &m_parents : nullptr;
    m_parents.clear();
    readStrip(0, strip);
    // The next strip is read on a worker, first in the queue, while the other workers
    // encode this one and the job's thread writes its tiles.
    std::vector<std::future<Bytes>> tiles(static_cast<std::size_t>(columns) + 1);
    std::future<Bytes>& nextRead = tiles.back();
    const WaitForTasks waitForTiles(tiles);
    for (std::int32_t row = 0; row < rows; ++row) {
        const int height = stripHeight(row);
        if (readAhead && row + 1 < rows)
            nextRead = m_pool->submit([&, row] {
                readStrip(row + 1, nextStrip);
                return Bytes{};
            });
        for (std::int32_t column = 0; column < columns; ++column) {
            if (m_stopped)
                break;
            const int width = column < columns - 1 ? m_side : lastWidth;
            const int xOffset = column * m_side;
            const std::uint8_t* pixels = strip.data();
            tiles[static_cast<std::size_t>(column)] =
                m_pool->submit([=, this] { return Cut_thumbnail(width, height, xOffset, pixels, pitch); });
        }
        for (std::int32_t column = 0; column < columns; ++column) {
            auto& tile = tiles[static_cast<std::size_t>(column)];
            if (!tile.valid())
                continue;
            Bytes jpeg = tile.get();
            if (stopped())
                continue; // already encoded, but a stopped job writes no more tiles
            const std::int64_t index = std::int64_t{row} * columns + column;
            writeTile(Thumbnail_file(directory, index), std::move(jpeg), index, keep);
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

void PyramidJob::writeTile(const std::string& fileName, Bytes jpeg, std::int64_t index, LayerBytes* keep)
{
    if (!writeFileAtomically(fileName, jpeg))
        throw WriteError(Jpeg_write_error);
    if (keep)
        keep->keep(index, jpeg);
    ++m_written;
    m_progress.setPosition(m_written);
}

void PyramidJob::reduceLayer(std::int32_t layer)
{
    const std::string directory = Layer_directory(m_root, layer);
    const std::string childDirectory = Layer_directory(m_root, layer - 1);
    createDirectory(directory);

    m_children.swap(m_parents);
    m_parents.clear();
    const bool top = layer == m_layers - 1;

    const std::int32_t columns = Number_of_thumbnail(m_width, m_size, layer);
    const std::int32_t rows = Number_of_thumbnail(m_height, m_size, layer);
    const std::int64_t childColumns = Number_of_thumbnail(m_width, m_size, layer - 1);
    const int half = m_side / 2;
    const int rightExtent = Last_thumbnail_extent(m_width, m_size, layer);
    const int bottomExtent = Last_thumbnail_extent(m_height, m_size, layer);
    const std::int64_t count = std::int64_t{columns} * rows;

    // The parents are merged ahead on the workers, a few per worker, and written in order.
    const std::int64_t ahead = 3 * static_cast<std::int64_t>(m_pool->size()) + 1;
    std::vector<std::future<Bytes>> pending(static_cast<std::size_t>(ahead));
    std::vector<Children> family(static_cast<std::size_t>(ahead));
    const WaitForTasks waitForMerges(pending);
    std::int64_t submitted = 0;
    auto submitUpTo = [&](std::int64_t end) {
        for (; submitted < std::min(end, count) && !m_stopped; ++submitted) {
            const std::int32_t row = static_cast<std::int32_t>(submitted / columns);
            const std::int32_t column = static_cast<std::int32_t>(submitted % columns);
            const bool lastColumn = column == columns - 1, lastRow = row == rows - 1;
            const bool right = !lastColumn || rightExtent > half;
            const bool bottom = !lastRow || bottomExtent > half;
            const std::int64_t topLeft = 2 * std::int64_t{row} * childColumns + 2 * column;
            Children children;
            children.index = {topLeft, right ? topLeft + 1 : -1, bottom ? topLeft + childColumns : -1,
                              right && bottom ? topLeft + childColumns + 1 : -1};
            const int width = lastColumn ? rightExtent : m_side;
            const int height = lastRow ? bottomExtent : m_side;
            const auto slot = static_cast<std::size_t>(submitted % ahead);
            family[slot] = children;
            pending[slot] =
                m_pool->submit([=, this] { return Merge_thumbnails(width, height, children, childDirectory); });
        }
    };

    for (std::int64_t index = 0; index < count; ++index) {
        submitUpTo(index + ahead);
        const auto slot = static_cast<std::size_t>(index % ahead);
        if (!pending[slot].valid())
            break; // stopped: nothing more was merged
        Bytes jpeg = pending[slot].get();
        for (std::int64_t child : family[slot].index)
            if (child >= 0)
                m_children.release(child);
        if (stopped())
            continue;
        writeTile(Thumbnail_file(directory, index), std::move(jpeg), index, top ? nullptr : &m_parents);
    }
}

Bytes PyramidJob::Cut_thumbnail(int width, int height, int xOffset, const std::uint8_t* strip, std::size_t pitch)
{
    // Encoded straight from the strip's red-green-blue(-fourth) samples: the same
    // picture as the blue-green-red copy would be, without the copy.
    Bytes jpeg;
    auto encoder = m_encoders.borrow();
    if (!encoder->encode(strip + static_cast<std::size_t>(xOffset) * m_samples, width, height, pitch, m_samples, false,
                         m_quality, jpeg))
        throw WriteError(Jpeg_write_error);
    return jpeg;
}

Bytes PyramidJob::Merge_thumbnails(int width, int height, const Children& children, const std::string& childDirectory)
{
    static constexpr std::array<std::array<int, 2>, 4> quadrant{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    const int half = m_side / 2;
    auto scratch = m_scratch.borrow();
    Bitmap& parent = scratch->parent;
    parent.reset(width, height, PixelFormat::pf24bit);
    // Each child is decoded at half size straight into its quadrant. The parent's
    // buffer is reused from tile to tile; should the children leave part of it
    // uncovered, it is cleared and the children drawn again, as on a new bitmap.
    auto decoder = m_decoders.borrow();
    auto drawChildren = [&] {
        bool covered = true;
        for (std::size_t q = 0; q < children.index.size(); ++q) {
            const int x = quadrant[q][0] * half, y = quadrant[q][1] * half;
            if (x >= width || y >= height)
                continue;
            const std::int64_t index = children.index[q];
            if (index < 0) {
                covered = false;
                continue;
            }
            std::span<const std::uint8_t> jpeg = m_children.find(index);
            const std::string fileName = Thumbnail_file(childDirectory, index);
            if (jpeg.empty()) {
                if (!readFile(fileName, largestJpegSize(m_side, m_side), scratch->fromDisk))
                    throw ReadError("Error reading JPEG from file " + fileName);
                jpeg = scratch->fromDisk;
            }
            std::array<int, 2> size{};
            if (!decoder->decodeOnto(jpeg, 1, parent, x, y, size))
                throw ReadError("Error reading JPEG from file " + fileName);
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
    auto encoder = m_encoders.borrow();
    if (!encoder->encode(parent, m_quality, jpeg))
        throw WriteError(Jpeg_write_error);
    return jpeg;
}

} // namespace

SourcePicture Validate_source(TiffSource& source)
{
    std::uint16_t bits = 0, samples = 0;
    std::uint32_t width = 0, length = 0;
    PANO_ASSERT(source.bitsPerSample(bits), "Corrupted Source File with TIFFTAG_BITSPERSAMPLE");
    PANO_ASSERT(bits == 8 || bits == 16, "Source File is not a 8bit color depth");
    PANO_ASSERT(source.samplesPerPixel(samples), "Corrupted Source File with TIFFTAG_SAMPLESPERPIXEL");
    PANO_ASSERT(samples >= 1 && samples <= 4, "Source File as not 3 or 4 samples per value (RGB or RGBA)");
    PANO_ASSERT(source.imageWidth(width), "Corrupted Source file with TIFFTAG_IMAGEWIDTH");
    PANO_ASSERT(source.imageLength(length), "Corrupted Source file with TIFFTAG_IMAGELENGTH");

    // What the samples mean; anything that would come out as wrong pixels is refused
    // here, before anything is written.
    constexpr std::uint16_t ieeeFloat = 3, complexInteger = 5, complexFloat = 6;
    const std::uint16_t format = source.sampleFormat();
    PANO_ASSERT(format != ieeeFloat && format != complexInteger && format != complexFloat,
                "Source File has floating-point samples, which are not supported");
    SampleLayout layout;
    layout.channels = samples;
    layout.bytesPerSample = bits / 8;
    const std::uint16_t photometric = source.photometric();
    const std::string notRgb =
        "Source File is not an RGB picture (photometric interpretation " + std::to_string(photometric) + ")";
    constexpr std::uint16_t minIsWhite = 0, minIsBlack = 1, rgb = 2, palette = 3, ycbcr = 6, jpeg = 7;
    if (photometric == ycbcr && source.compression() == jpeg && bits == 8) {
        source.decodeYCbCrAsRgb();
    } else if (photometric == rgb) {
        PANO_ASSERT(samples >= 3, "Source File as not 3 or 4 samples per value (RGB or RGBA)");
    } else if (photometric == minIsBlack || photometric == minIsWhite) {
        PANO_ASSERT(samples <= 2, notRgb);
        layout.colour = photometric == minIsBlack ? SampleLayout::Colour::Grey : SampleLayout::Colour::InvertedGrey;
    } else if (photometric == palette) {
        PANO_ASSERT(bits == 8 && samples == 1, "Source File has a palette of 16-bit indices, which is not supported");
        const std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        PANO_ASSERT(source.colorMap(red, green, blue), "Corrupted Source File with TIFFTAG_COLORMAP");
        layout.colour = SampleLayout::Colour::Palette;
        for (std::size_t i = 0; i < 256; ++i) {
            layout.palette[3 * i] = To_8bit(red[i]);
            layout.palette[3 * i + 1] = To_8bit(green[i]);
            layout.palette[3 * i + 2] = To_8bit(blue[i]);
        }
    } else {
        PANO_ASSERT(false, notRgb);
    }

    SourcePicture picture{static_cast<std::int32_t>(width), static_cast<std::int32_t>(length), samples, {}};
    if (layout.colour != SampleLayout::Colour::Rgb || bits != 8) {
        picture.conversion = layout;
        picture.samples = 3;
    }
    if (picture.width > 0) // a width of 0 or 2^31 and more fails the layer count's own check
        PANO_ASSERT(source.rowBytes() == static_cast<std::size_t>(picture.width) * samples * layout.bytesPerSample,
                    "Source File has a row layout that cannot be read");
    return picture;
}

namespace {

enum class SourceKind { Tiff, Jpeg, Png };

SourceKind kindOf(std::span<const std::uint8_t> head)
{
    static constexpr std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (head.size() >= sizeof jpeg && std::equal(std::begin(jpeg), std::end(jpeg), head.begin()))
        return SourceKind::Jpeg;
    if (head.size() >= sizeof png && std::equal(std::begin(png), std::end(png), head.begin()))
        return SourceKind::Png;
    return SourceKind::Tiff;
}

std::vector<std::uint8_t> headOf(const std::string& path)
{
    std::vector<std::uint8_t> head(8);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    return head;
}

// The checks of a JPEG or PNG come after the format's own header is read: a header
// that cannot be read is a file that is missing as far as the cutter can tell.
OpenSource checkedJpeg(std::unique_ptr<JpegRowReader> jpeg)
{
    PANO_ASSERT(jpeg->isOpen(), "Source File Missing");
    PANO_ASSERT(!jpeg->fourComponents(), "Source File is a CMYK JPEG, which is not supported (save it as RGB)");
    const SourcePicture picture{jpeg->width(), jpeg->height(), 3, {}};
    return {picture, Jpeg_rows(std::move(jpeg))};
}

OpenSource checkedPng(std::unique_ptr<PngRowReader> png)
{
    PANO_ASSERT(png->isOpen(), "Source File Missing");
    PANO_ASSERT(png->bitDepth() == 8 || png->bitDepth() == 16, "Source File is not a 8bit color depth");
    SampleLayout layout;
    layout.channels = png->channels();
    layout.bytesPerSample = png->bytesPerSample();
    layout.colour = layout.channels <= 2 ? SampleLayout::Colour::Grey : SampleLayout::Colour::Rgb;
    // Beyond 2^31 - 1 the width reads as negative, which the layer count refuses.
    const SourcePicture picture{static_cast<std::int32_t>(png->width()), static_cast<std::int32_t>(png->height()), 3,
                                layout};
    return {picture, Png_rows(std::move(png), layout)};
}

OpenSource checkedTiff(std::unique_ptr<TiffSource> tiff)
{
    PANO_ASSERT(tiff->isOpen(), "Source File Missing");
    SourcePicture picture = Validate_source(*tiff);
    auto rows = Tiff_rows(std::move(tiff), picture.conversion ? &*picture.conversion : nullptr,
                          static_cast<std::uint32_t>(picture.width));
    return {std::move(picture), std::move(rows)};
}

} // namespace

OpenSource Open_source(const std::string& path, std::size_t memoryLimit)
{
    switch (kindOf(headOf(path))) {
    case SourceKind::Jpeg: return checkedJpeg(std::make_unique<JpegRowReader>(path, memoryLimit));
    case SourceKind::Png: return checkedPng(std::make_unique<PngRowReader>(path, memoryLimit));
    case SourceKind::Tiff: break;
    }
    return checkedTiff(std::make_unique<TiffSource>(path, memoryLimit));
}

OpenSource Open_source(std::span<const std::uint8_t> bytes, std::size_t memoryLimit)
{
    switch (kindOf(bytes)) {
    case SourceKind::Jpeg: return checkedJpeg(std::make_unique<JpegRowReader>(bytes, memoryLimit));
    case SourceKind::Png: return checkedPng(std::make_unique<PngRowReader>(bytes, memoryLimit));
    case SourceKind::Tiff: break;
    }
    return checkedTiff(std::make_unique<TiffSource>(bytes, memoryLimit));
}

CutResult cutPyramid(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
{
    PyramidJob job(settings, progress, options);
    return job.run();
}

CutResult Cut_picture(const std::string& fileName, int size, int quality, std::uint8_t projection, std::int32_t horizon,
                      CutProgress& progress, const CutOptions& options)
{
    // Every byte is a Projection value: the job refuses the ones without a name.
    return cutPyramid(CutSettings{fileName, size, quality, static_cast<Projection>(projection), horizon}, progress,
                      options);
}

} // namespace pano
