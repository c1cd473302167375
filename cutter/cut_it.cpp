// The pyramid builder. Layer 0 is cut from the source strip by strip, every upper
// tile is reduced from its four children in the layer below, and pano.txt comes last.
//
// Tiles are encoded (and children decoded) on worker threads. An upper tile is built
// as soon as its children are, while layer 0 is still being cut, from the coefficients
// its children were encoded with (no entropy decoding), and waits under a hidden name.
// Tiles take their own names on the job's thread one by one, layer by layer in index
// order, so the tile counter, the progress and Stop mean exactly "these tiles, in this
// order, are on disk"; hidden tiles a Stop or a failure leaves are removed.
// A failed check's text names its line here, and users see it: moving a check changes it.
#include "cut_it.h"

#include "codec_shelf.h"
#include "cut_folder.h"
#include "description.h"
#include "errors.h"
#include "file_io.h"
#include "jpeg/coefficient_codec.h"
#include "jpeg/tile_codec.h"
#include "layout_cut.h"
#include "outside_text.h"
#include "page_buffer.h"
#include "pano_common.h"
#include "png_source.h"
#include "pyramid_geometry.h"
#include "thread_pool.h"
#include "tiff_source.h"
#include "waiting_tiles.h"
#include "web_page.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pano {

// Both jobs' (cut_it.h); above the rest so that no check's line, in its message, moves.
std::size_t Available_memory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kibibytes = 0;
    while (meminfo >> key >> kibibytes)
        if (key == "MemAvailable:")
            return kibibytes * 1024;
    return static_cast<std::size_t>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string Mebibytes(std::size_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20);
}

namespace {
using Bytes = std::vector<std::uint8_t>;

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
    std::string directory;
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

class PyramidJob {
public:
    PyramidJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
        : m_settings(settings), m_progress(progress), m_options(options),
          m_root(options.root.empty() ? Directory_of(settings.source) : options.root),
          m_memoryLimit(options.memoryLimit ? options.memoryLimit : Available_memory()),
          m_chunks(std::max<std::size_t>(options.childChunkBytes, 1), options.childCacheBytes),
          m_keepCoefficients((options.loadedJpegVersion ? options.loadedJpegVersion : loadedJpegVersion()) ==
                             builtJpegVersion())
    {
    }

    CutResult run();

private:
    void planLevels();
    // The memory the cut keeps at most with that many workers, from one strip of the
    // picture or two: the strips, a tile row's JPEGs waiting to be written, the codecs
    // and working sets the workers borrow, and the kept child tiles with their index.
    std::size_t cutMemory(unsigned threads, bool readAhead) const;
    // The page's files are overwritten only where this program wrote them: the output
    // folder is by default the picture's own, often a web site's.
    void checkWebPageCanBeWritten() const;
    // Claims the output folder (CutFolder) and checks every name the cut will write,
    // then removes the hidden tiles and temporary files that cuts killed outright left
    // (those of runs that hold no lock) before it adds its own.
    void claimRun();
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
    void makeDirectory(Level& level);
    // Where an upper tile waits, built, for its turn to take its own name:
    // ".squareN.jpg.<run>.part", or the name it took when someone else had that one.
    std::string hiddenStem(std::int32_t layer, std::int64_t index) const
    {
        return Thumbnail_file(m_levels[static_cast<std::size_t>(layer)].directory + ".", index)
            .append(".")
            .append(m_folder->run());
    }
    std::string hiddenFile(std::int32_t layer, std::int64_t index) const
    {
        if (m_hiddenClashes.load(std::memory_order_acquire)) {
            std::lock_guard lock(m_hiddenMutex);
            const auto found = m_hiddenNames.find({layer, index});
            if (found != m_hiddenNames.end())
                return found->second;
        }
        return hiddenStem(layer, index).append(hiddenTail);
    }
    bool writeHiddenTile(std::int32_t layer, std::int64_t index, std::span<const std::uint8_t> jpeg);
    // The tile routines, run on the workers. Cut_thumbnail returns the JPEG bytes of a
    // tile of layer 0, which the job's thread then writes; Merge_thumbnails writes its
    // tile under its hidden name.
    Bytes Cut_thumbnail(int width, int height, int xOffset, const std::uint8_t* strip, std::size_t pitch,
                        std::int64_t index);
    Bytes Merge_thumbnails(const Parent& parent);
    bool stopped()
    {
        if (!m_stopped && !m_progress.keepGoing())
            m_stopped = true;
        return m_stopped;
    }
    void counted()
    {
        ++m_written;
        m_progress.setPosition(m_written);
    }

    const CutSettings m_settings;
    CutProgress& m_progress;
    const CutOptions m_options;
    const std::string m_root;
    const std::size_t m_memoryLimit;
    bool m_readAhead = false; // the next strip is read while a tile row is cut
    static constexpr std::string_view hiddenTail = ".part";
    std::optional<CutFolder> m_folder; // held until the workers have ended
    mutable std::mutex m_hiddenMutex;
    std::map<std::pair<std::int32_t, std::int64_t>, std::string> m_hiddenNames; // those that clashed
    std::atomic<bool> m_hiddenClashes = false;

    PyramidGeometry m_geometry; // of the source picture, once it is open
    int m_samples = 0;
    std::int64_t m_written = 0;
    bool m_stopped = false;
    std::atomic<std::int64_t> m_readBack = 0; // children read back from their files

    TileChunks m_chunks; // before the layers, which give their chunks back
    // The codec's private interfaces are the ones the coefficient codec was built for.
    const bool m_keepCoefficients;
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
    // Last member: destroyed first, so no task outlives the buffers it works on.
    std::optional<ThreadPool> m_pool;
};

CutResult PyramidJob::run()
{
    if (m_settings.projection >= Projection_names.size())
        throw Error("Unknown projection");
    const int size = m_settings.sizeExponent;
    PANO_ASSERT(size >= 1 && size <= Largest_size_exponent, "Tile size exponent out of range in Cut_picture");

    try {
        {
            OpenSource source = Open_source(m_settings.source, m_memoryLimit);
            const SourcePicture& picture = source.picture;
            m_samples = picture.samples;

            m_geometry = PyramidGeometry(picture.width, picture.height, size);
            m_progress.setMaximum(m_geometry.tileCount());
            planLevels();
            if (m_settings.webPage)
                checkWebPageCanBeWritten();

            // The picture's width and the tile side decide every buffer: they are weighed
            // before anything is allocated, and before the folder is touched.
            const unsigned threads =
                m_options.threads ? m_options.threads : std::max(1u, std::thread::hardware_concurrency());
            const std::size_t bytes = cutMemory(threads, false);
            if (bytes > m_memoryLimit)
                throw Error("Not enough memory to cut this picture: a row of tiles takes " + Mebibytes(bytes) +
                            " MiB, and " + Mebibytes(m_memoryLimit) + " MiB are available");
            // While the workers encode one tile row, the next one is read into a second
            // strip, as long as that costs little memory next to the picture's width.
            constexpr std::size_t secondStripLimit = std::size_t{24} << 20;
            const std::size_t stripBytes = static_cast<std::size_t>(m_geometry.width()) *
                                           static_cast<std::size_t>(m_samples) *
                                           static_cast<std::size_t>(std::min(m_geometry.side(), m_geometry.height()));
            m_readAhead = stripBytes <= secondStripLimit && cutMemory(threads, true) <= m_memoryLimit;
            claimRun();

            m_pool.emplace(threads);
            cutLayer0(*source.rows);
            collectMerges(true);
        } // the source is closed before the upper layers take their names
        m_pool.reset();
        for (std::int32_t layer = 1; layer < m_geometry.layerCount(); ++layer)
            publishLayer(layer);
    } catch (...) {
        m_pool.reset(); // no worker writes any more
        removeHiddenTiles(true);
        throw;
    }
    removeHiddenTiles(false); // those a Stop left

    if (m_settings.webPage)
        for (const WebPageFile& file : Web_page_files())
            if (!writeFileAtomically(m_root + std::string(file.name), file.bytes, false, m_folder->run()))
                throw WriteError("Error writing web page to file " +
                                 escapeOutsideText(m_root + std::string(file.name)));

    const std::string description = Description_text(m_geometry.width(), m_geometry.height(), size,
                                                     m_settings.projection, m_settings.horizon);
    if (!writeFileAtomically(m_root + std::string(Description_file_name), description, true, m_folder->run()))
        throw WriteError("Error writing description to file");
    return CutResult{m_written, m_geometry.tileCount(), m_readBack};
}

// Every file of the page carries this on its first line.
constexpr std::string_view Web_page_marker = "Written by carvell";

// The pages that earlier versions wrote carry no marker: they are known by their size and
// their 64-bit FNV-1a digest, so that cutting again into a folder they were written to
// still replaces them.
struct EarlierWebPageFile {
    std::string_view name;
    std::size_t size;
    std::uint64_t digest;
};
constexpr EarlierWebPageFile Earlier_web_page_files[] = {
    {"index.html", 1979, 0xfa6c572a1683c326},      {"index.html", 1239, 0xeae9a621ccb7d498},
    {"vistrane.js", 53864, 0xd8202761507ecd46},    {"vistrane.js", 46281, 0x0c8f281b751006d6},
    {"vistrane.js", 46087, 0x1c2369ae29a77741},    {"vistrane.js", 45941, 0x3c9ece9e603e91db},
    {"vistrane.js", 44890, 0x9c09da7c7db3cb53},    {"vistrane.js", 44327, 0xa91773a75abf7963},
};

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes)
{
    std::uint64_t digest = 0xcbf29ce484222325;
    for (const std::uint8_t byte : bytes)
        digest = (digest ^ byte) * 0x100000001b3;
    return digest;
}

bool writtenByThisProgram(const std::string& path, std::string_view name)
{
    constexpr std::size_t largestPage = 1024 * 1024;
    Bytes bytes;
    if (!readFile(path, largestPage, bytes, BeyondLimit::Cut))
        return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, text.find('\n')).find(Web_page_marker) != std::string_view::npos)
        return true;
    return std::any_of(std::begin(Earlier_web_page_files), std::end(Earlier_web_page_files),
                       [&](const EarlierWebPageFile& earlier) {
                           return earlier.name == name && earlier.size == bytes.size() &&
                                  earlier.digest == fnv1a64(bytes);
                       });
}

void PyramidJob::checkWebPageCanBeWritten() const
{
    for (const WebPageFile& file : Web_page_files()) {
        const std::string path = m_root + std::string(file.name);
        struct stat status = {};
        if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT)
            continue;
        if (!S_ISREG(status.st_mode) || !writtenByThisProgram(path, file.name))
            throw Error(escapeOutsideText(path) +
                        " was not written by carvell: move it away, or cut into another folder");
    }
}

void PyramidJob::claimRun()
{
    m_folder.emplace(m_root, m_options.run);
    m_folder->checkName(Description_file_name, ".tmp");
    if (m_settings.webPage)
        for (const WebPageFile& file : Web_page_files())
            m_folder->checkName(file.name, ".tmp");
    // A layer's last tile has its longest name: layer 0's tiles are written through a
    // temporary file, the upper ones wait under a hidden name.
    for (std::int32_t layer = 0; layer < m_geometry.layerCount(); ++layer)
        m_folder->checkName(Thumbnail_file(Layer_directory("", layer), m_geometry.tilesInLayer(layer) - 1),
                            layer == 0 ? std::string_view(".tmp") : hiddenTail);
    m_folder->removeLitter();
}

bool PyramidJob::writeHiddenTile(std::int32_t layer, std::int64_t index, std::span<const std::uint8_t> jpeg)
{
    const std::string name = writeNewFile(hiddenStem(layer, index), hiddenTail, jpeg);
    if (name.empty())
        return false;
    if (!name.ends_with(std::string(".").append(m_folder->run()).append(hiddenTail))) {
        std::lock_guard lock(m_hiddenMutex);
        m_hiddenNames[{layer, index}] = name;
        m_hiddenClashes.store(true, std::memory_order_release);
    }
    return true;
}

void PyramidJob::planLevels()
{
    m_levels.resize(static_cast<std::size_t>(m_geometry.layerCount()));
    for (std::int32_t layer = 0; layer < m_geometry.layerCount(); ++layer) {
        Level& level = m_levels[static_cast<std::size_t>(layer)];
        level.directory = Layer_directory(m_root, layer);
        if (layer + 1 < m_geometry.layerCount())
            level.waiting = std::make_unique<WaitingTiles>(m_chunks);
    }
}

std::size_t PyramidJob::cutMemory(unsigned threads, bool readAhead) const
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
    const bool keep = upper && m_keepCoefficients;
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

void PyramidJob::makeDirectory(Level& level)
{
    if (level.made)
        return;
    // A directory that cannot be made surfaces as the write error of its first tile.
    level.madeHere = m_folder->makeDirectories(std::string_view(level.directory).substr(m_root.size()));
    level.made = true;
}

void PyramidJob::cutLayer0(PictureSource& source)
{
    Level& level = m_levels.front();
    makeDirectory(level);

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
            nextRead = m_pool->submit([&, row] {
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
                m_pool->submit([=, this] { return Cut_thumbnail(width, height, xOffset, pixels, pitch, index); });
        }
        for (std::int32_t column = 0; column < columns; ++column) {
            auto& tile = tiles[static_cast<std::size_t>(column)];
            if (!tile.valid())
                continue;
            Bytes jpeg = tile.get();
            if (stopped())
                continue; // already encoded, but a stopped job writes no more tiles
            const std::int64_t index = std::int64_t{row} * columns + column;
            if (!writeFileAtomically(Thumbnail_file(level.directory, index), jpeg, false, m_folder->run()))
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

Parent PyramidJob::parentOf(std::int32_t layer, std::int64_t index) const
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

void PyramidJob::deliver(std::int32_t layer, std::int64_t index)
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
    Parent parent =
        row < m_geometry.rows(layer + 1) && column < upColumns ? parentOf(layer + 1, row * upColumns + column) : Parent{};
    if (std::find(parent.children.index.begin(), parent.children.index.end(), index) == parent.children.index.end()) {
        down.waiting->release(index);
        return;
    }
    // Children arrive in index order, so the parent is complete with its last one.
    if (index != *std::max_element(parent.children.index.begin(), parent.children.index.end()))
        return;
    makeDirectory(up);
    up.submitted = parent.index + 1;
    // Before the tiles of layer 0 still waiting: the sooner the children are merged,
    // the fewer wait in memory.
    std::future<Bytes> done =
        m_pool->submit([parent, this] { return Merge_thumbnails(parent); }, ThreadPool::Turn::Soon);
    m_merges.push_back(Merge{std::move(parent), std::move(done)});
}

void PyramidJob::collectMerges(bool all)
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

void PyramidJob::publishLayer(std::int32_t layer)
{
    Level& level = m_levels[static_cast<std::size_t>(layer)];
    makeDirectory(level);
    const std::int64_t count = m_geometry.tilesInLayer(layer);
    for (std::int64_t index = 0; index < count; ++index) {
        if (stopped())
            return;
        if (!renameFile(hiddenFile(layer, index), Thumbnail_file(level.directory, index)))
            throw WriteError(Jpeg_write_error);
        level.published = index + 1;
        counted();
    }
}

void PyramidJob::removeHiddenTiles(bool failed)
{
    // Only the layers planned: the job may fail before it plans them.
    for (std::size_t layer = 1; layer < m_levels.size(); ++layer) {
        Level& level = m_levels[layer];
        for (std::int64_t index = level.published; index < level.submitted; ++index)
            ::unlink(hiddenFile(static_cast<std::int32_t>(layer), index).c_str());
        level.submitted = level.published;
        // A failed job leaves no directory of its own making that holds no tile.
        if (failed && level.madeHere) {
            std::error_code ignored;
            std::filesystem::remove(level.directory.substr(0, level.directory.size() - 1), ignored);
        }
    }
}

Bytes PyramidJob::Cut_thumbnail(int width, int height, int xOffset, const std::uint8_t* strip, std::size_t pitch,
                                std::int64_t index)
{
    // Encoded straight from the strip's red-green-blue(-fourth) samples: the same
    // picture as the blue-green-red copy would be, without the copy.
    const std::uint8_t* pixels = strip + static_cast<std::size_t>(xOffset) * m_samples;
    Bytes jpeg;
    if (m_geometry.layerCount() == 1 || !m_keepCoefficients) {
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

Bytes PyramidJob::Merge_thumbnails(const Parent& tile)
{
    static constexpr std::array<std::array<int, 2>, 4> quadrant{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
    const int side = m_geometry.side(), half = side / 2;
    const int width = tile.width, height = tile.height;
    const std::int32_t childLayer = tile.layer - 1;
    const Level& down = m_levels[static_cast<std::size_t>(childLayer)];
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
            if (!kept.empty()) {
                if (!fromCoefficients->decodeHalfOnto(kept, parent, x, y, size))
                    throw ReadError("Error reading JPEG from file " +
                                    escapeOutsideText(Thumbnail_file(down.directory, index)));
            } else {
                const std::string fileName =
                    childLayer == 0 ? Thumbnail_file(down.directory, index) : hiddenFile(childLayer, index);
                if (!readFile(fileName, largestJpegSize(side, side), scratch->fromDisk) ||
                    !decoder->decodeOnto(scratch->fromDisk, 1, parent, x, y, size))
                    throw ReadError("Error reading JPEG from file " + escapeOutsideText(fileName));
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
    if (level.waiting && m_keepCoefficients) {
        auto encoder = m_coefficientEncoders.borrow();
        if (!encoder->encode(parent.data(), width, height, parent.stride(), 3, true, m_settings.quality, jpeg))
            throw WriteError(Jpeg_write_error);
        level.waiting->keep(tile.index, encoder->coefficients());
    } else {
        auto encoder = m_encoders.borrow();
        if (!encoder->encode(parent, m_settings.quality, jpeg))
            throw WriteError(Jpeg_write_error);
    }
    if (!writeHiddenTile(tile.layer, tile.index, jpeg))
        throw WriteError(Jpeg_write_error);
    return {};
}

} // namespace

SourcePicture Validate_source(TiffSource& source)
{
    std::uint16_t bits = 0, samples = 0;
    std::uint32_t width = 0, length = 0;
    PANO_ASSERT(source.bitsPerSample(bits), "Corrupted Source File with TIFFTAG_BITSPERSAMPLE");
    PANO_ASSERT(bits == 8 || bits == 16, Depth_refusal(bits));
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

// The checks of a JPEG or PNG come after the format's own header is read: a JPEG header
// that cannot be read is a missing file as far as the cutter can tell; a PNG's says why.
OpenSource checkedJpeg(std::unique_ptr<JpegRowReader> jpeg)
{
    PANO_ASSERT(jpeg->isOpen(), "Source File Missing");
    PANO_ASSERT(!jpeg->fourComponents(), "Source File is a CMYK JPEG, which is not supported (save it as RGB)");
    const SourcePicture picture{jpeg->width(), jpeg->height(), 3, {}};
    return {picture, Jpeg_rows(std::move(jpeg))};
}

OpenSource checkedPng(std::unique_ptr<PngRowReader> png)
{
    PANO_ASSERT(png->isOpen(),
                "Source File is not a PNG that can be read (" + escapeOutsideText(png->lastError()) + ")");
    PANO_ASSERT(png->bitDepth() == 8 || png->bitDepth() == 16, Depth_refusal(png->bitDepth()));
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
    if (settings.layout != LayoutKind::Own)
        return cutLayout(settings, progress, options);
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
