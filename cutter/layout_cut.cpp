// The cut into a layout the web's viewers read. The job's thread reads the picture in
// strips and gives them to LevelRows, whose rows of every level it copies into that
// level's band; when a band holds a whole tile row, the band is handed to the workers
// to encode the row's tiles and the next one fills a second band, which starts with the rows
// the two tile rows share (the overlap). A level's tiles are written on the job's
// thread, in order, when its next tile row is complete or at the end, so the tile
// counter, the progress and Stop mean what they mean for the own layout.
#include "layout_cut.h"

#include "codec_shelf.h"
#include "errors.h"
#include "file_io.h"
#include "jpeg_coefficients.h"
#include "jpeg_io.h"
#include "layout_writer.h"
#include "level_rows.h"
#include "page_buffer.h"
#include "thread_pool.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace pano {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows read from the source at a time.
constexpr std::size_t stripRows = 64;

class LayoutFiles final : public LayoutWriter {
public:
    LayoutFiles(const Layout& layout, std::string root, std::string run, int quality)
        : m_layout(layout), m_root(std::move(root)), m_run(std::move(run)), m_quality(quality),
          m_wholeLevels(static_cast<std::size_t>(layout.levelCount()))
    {
        for (const WholeLevelFile& file : layout.wholeLevelFiles())
            m_wholeLevels[static_cast<std::size_t>(file.level)].paths.push_back(file.path);
    }

    bool writeWholeLevelRow(std::int32_t level, std::span<const std::uint8_t> row) override
    {
        WholeLevel& whole = m_wholeLevels[static_cast<std::size_t>(level)];
        if (whole.paths.empty())
            return true;
        if (!whole.rows) {
            const LayoutLevel& size = m_layout.level(level);
            makeDirectoryOf(whole.paths.front(), false);
            whole.rows = std::make_unique<JpegRowWriter>(m_root + whole.paths.front(), size.width, size.height,
                                                         m_quality, m_run);
        }
        if (!whole.rows->writeRows(row.data(), 1, row.size()))
            return false;
        return !whole.rows->complete() || copyWholeLevel(whole);
    }

    bool writeWholeLevelTiles(std::int32_t level, std::span<const PackedCoefficients> tiles) override
    {
        WholeLevel& whole = m_wholeLevels[static_cast<std::size_t>(level)];
        if (whole.paths.empty())
            return true;
        if (!whole.tiles) {
            const LayoutLevel& size = m_layout.level(level);
            const std::int32_t side = m_layout.settings().tileSide;
            makeDirectoryOf(whole.paths.front(), false);
            whole.tiles = std::make_unique<CoefficientJoiner>(m_root + whole.paths.front(), size.width, size.height,
                                                              m_quality, side, side, m_run);
        }
        if (!whole.tiles->writeTileRow(tiles))
            return false;
        return !whole.tiles->complete() || copyWholeLevel(whole);
    }

    bool writeTile(std::int32_t level, std::int32_t column, std::int32_t row,
                   std::span<const std::uint8_t> jpeg) override
    {
        for (const std::string& path : m_layout.tilePaths(level, column, row)) {
            makeDirectoryOf(path);
            if (!writeFileAtomically(m_root + path, jpeg, false, m_run))
                return false;
        }
        return true;
    }

    bool writeDescriptors() override
    {
        for (const TextFile& file : m_layout.textFiles()) {
            makeDirectoryOf(file.path);
            if (!writeFileAtomically(m_root + file.path, file.text, true, m_run))
                return false;
        }
        return true;
    }

private:
    struct WholeLevel {
        std::vector<std::string> paths; // the first encoded, the others copied
        std::unique_ptr<JpegRowWriter> rows;
        std::unique_ptr<CoefficientJoiner> tiles;
    };

    // The level's other names get copies, read back from the file just written.
    bool copyWholeLevel(WholeLevel& whole)
    {
        whole.rows.reset();
        whole.tiles.reset();
        for (std::size_t i = 1; i < whole.paths.size(); ++i) {
            makeDirectoryOf(whole.paths[i], false);
            if (!copyFile(m_root + whole.paths.front(), m_root + whole.paths[i]))
                return false;
        }
        return true;
    }

    bool copyFile(const std::string& from, const std::string& to) const
    {
        std::FILE* source = std::fopen(from.c_str(), "rb");
        if (!source)
            return false;
        FileInParts copy(to, m_run);
        bool ok = copy.file() != nullptr;
        std::vector<char> buffer(std::size_t{1} << 20);
        while (ok) {
            const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), source);
            ok = std::fwrite(buffer.data(), 1, read, copy.file()) == read;
            if (read < buffer.size()) {
                ok = ok && !std::ferror(source);
                break;
            }
        }
        std::fclose(source);
        return ok && copy.commit();
    }

    // cached: on the job's thread, where tiles come a level's row at a time and most
    // share the last one's directory; whole levels are written on the workers.
    void makeDirectoryOf(const std::string& path, bool cached = true)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return;
        const std::string_view directory(path.data(), slash);
        if (cached && directory == m_lastDirectory)
            return;
        // The outcome is not tested here: a directory that cannot be made surfaces as
        // the write error of its first file.
        std::error_code ignored;
        std::filesystem::create_directories(m_root + std::string(directory), ignored);
        if (cached)
            m_lastDirectory = directory;
    }

    const Layout& m_layout;
    const std::string m_root;
    const std::string m_run;
    const int m_quality;
    std::vector<WholeLevel> m_wholeLevels;
    std::string m_lastDirectory;
};

// What a layout's cut writes, of the names that temporary files stand for.
bool writtenByALayout(std::string_view target)
{
    constexpr std::string_view tails[] = {".jpeg", ".jpg", ".dzi", ".xml", ".json"};
    return std::any_of(std::begin(tails), std::end(tails),
                       [&](std::string_view tail) { return target.ends_with(tail); });
}

// The rows of one level between the picture and its tiles.
struct Band {
    std::size_t pitch = 0;
    // Never cleared: every row is written before it is read.
    std::unique_ptr<std::uint8_t[]> filling;  // the tile row being filled, from its first row
    std::unique_ptr<std::uint8_t[]> encoding; // the tile row whose tiles the workers encode
    std::int32_t fillingTop = 0;
    std::int32_t tileRow = 0; // the tile row being filled
    std::int32_t encodingRow = -1;
    std::vector<std::future<Bytes>> tiles; // of encodingRow, by column
    bool whole = false;                    // the layout also writes the level whole
    bool joined = false;                   // from its tiles' coefficients, else from its rows
    std::int32_t wholeRows = 0;            // rows handed to the whole level's file
    std::future<void> wholeRowsWritten;    // of the encoding band's rows, or of the last tile row
    // The coefficients of the tiles of a joined level, by column, of the row being
    // encoded and of the one going into the whole level's file: used again two rows on,
    // when that file has them.
    std::array<std::vector<Bytes>, 2> coefficients;
};

class LayoutJob final : private LevelRowSink {
public:
    LayoutJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
        : m_settings(settings), m_progress(progress), m_options(options),
          m_root(options.root.empty() ? Directory_of(settings.source) : options.root),
          m_memoryLimit(options.memoryLimit ? options.memoryLimit : Available_memory())
    {
    }

    CutResult run();

private:
    void onRow(int level, std::uint32_t row, std::span<const std::uint8_t> pixels) override;
    // Removes the temporary files that cuts killed outright left (those of runs that
    // hold no lock) from every directory this one writes into, before it adds its own.
    void removeLitter() const;
    void readPicture(PictureSource& source, int samples);
    // Hands the band's full tile row to the workers, after writing the one before.
    void encodeTileRow(std::int32_t level);
    void writeTiles(std::int32_t level);
    // Keeps the tile's coefficients in coefficients when given one.
    Bytes encodeTile(const std::uint8_t* pixels, std::size_t pitch, int width, int height, Bytes* coefficients);
    bool stopped()
    {
        if (!m_stopped && !m_progress.keepGoing())
            m_stopped = true;
        return m_stopped;
    }

    const CutSettings m_settings;
    CutProgress& m_progress;
    const CutOptions m_options;
    const std::string m_root;
    const std::size_t m_memoryLimit;
    std::optional<Layout> m_layout;
    std::optional<RunLock> m_lock;
    std::unique_ptr<LayoutWriter> m_writer;
    std::vector<Band> m_bands;
    std::int64_t m_written = 0;
    bool m_stopped = false;
    CodecShelf<JpegEncoder> m_encoders;
    CodecShelf<CoefficientEncoder> m_coefficientEncoders;
    // Last member: destroyed first, so no task outlives the bands it encodes from.
    std::optional<ThreadPool> m_pool;
};

CutResult LayoutJob::run()
{
    OpenSource source = Open_source(m_settings.source, m_memoryLimit);
    const SourcePicture& picture = source.picture;
    // A width or height of 2^31 or more reads as negative, which the layout refuses.
    m_layout.emplace(m_settings.layout, picture.width, picture.height, Layout_name_of(m_settings),
                     Layout_settings_of(m_settings));
    const Layout& layout = *m_layout;
    m_progress.setMaximum(layout.tileCount());

    // The bands' rows, the source's strip and its rows as red, green, blue: the
    // picture's width decides them, so they are weighed before anything is allocated.
    const std::int32_t side = layout.settings().tileSide, overlap = layout.settings().overlap;
    std::size_t bytes = 0;
    for (std::int32_t k = 0; k < layout.levelCount(); ++k) {
        const LayoutLevel& level = layout.level(k);
        const std::size_t rows = static_cast<std::size_t>(std::min(level.height, side + 2 * overlap));
        bytes += 2 * rows * 3 * static_cast<std::size_t>(level.width);
    }
    const std::size_t pitch = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.samples);
    bytes += stripRows * (pitch + 3 * static_cast<std::size_t>(picture.width));
    if (bytes > m_memoryLimit)
        throw Error("Not enough memory to cut this picture: its rows in tile rows take " + Mebibytes(bytes) +
                    " MiB, and " + Mebibytes(m_memoryLimit) + " MiB are available");

    std::error_code ignored;
    std::filesystem::create_directories(m_root, ignored);
    m_lock.emplace(m_root, m_options.run);
    removeLitter();
    m_writer = Layout_files(layout, m_root, m_lock->run(), m_settings.quality);
    m_bands.resize(static_cast<std::size_t>(layout.levelCount()));
    for (std::int32_t k = 0; k < layout.levelCount(); ++k) {
        const LayoutLevel& level = layout.level(k);
        Band& band = m_bands[static_cast<std::size_t>(k)];
        band.pitch = 3 * static_cast<std::size_t>(level.width);
        const std::size_t rows = static_cast<std::size_t>(std::min(level.height, side + 2 * overlap));
        band.filling = std::make_unique_for_overwrite<std::uint8_t[]>(rows * band.pitch);
        band.encoding = std::make_unique_for_overwrite<std::uint8_t[]>(rows * band.pitch);
    }
    // A whole level is put together from its tiles' coefficients where the tiles are
    // whole groups of blocks and the codec is the one the coefficients' code knows;
    // else it is encoded again from its rows, into the same file.
    const int loadedVersion = m_options.loadedJpegVersion ? m_options.loadedJpegVersion : loadedJpegVersion();
    const bool joinable = side % 16 == 0 && overlap == 0 && loadedVersion == builtJpegVersion();
    for (const WholeLevelFile& file : layout.wholeLevelFiles()) {
        Band& band = m_bands[static_cast<std::size_t>(file.level)];
        band.whole = true;
        band.joined = joinable;
    }

    try {
        const unsigned threads =
            m_options.threads ? m_options.threads : std::max(1u, std::thread::hardware_concurrency());
        m_pool.emplace(threads);
        readPicture(*source.rows, picture.samples);
        for (std::int32_t k = 0; k < layout.levelCount(); ++k)
            writeTiles(k);
        for (Band& band : m_bands)
            if (band.wholeRowsWritten.valid())
                band.wholeRowsWritten.get(); // raises the write's error
    } catch (...) {
        m_pool.reset(); // no worker reads the bands any more
        throw;
    }
    m_pool.reset();
    if (!m_writer->writeDescriptors())
        throw WriteError("Error writing description to file");
    CutResult result{m_written, layout.tileCount(), 0};
    result.levelsEncodedAgain =
        std::count_if(m_bands.begin(), m_bands.end(), [](const Band& band) { return band.whole && !band.joined; });
    return result;
}

void LayoutJob::removeLitter() const
{
    const Layout& layout = *m_layout;
    // A level's tiles share few directories, one after the other (IIIF's have one
    // each): the directories go in batches, never all at once.
    constexpr std::size_t batch = 4096;
    std::vector<std::string> directories;
    auto add = [&](const std::string& path) {
        std::string directory = m_root + Directory_of(path);
        if (!directories.empty() && directories.back() == directory)
            return;
        directories.push_back(std::move(directory));
        if (directories.size() == batch) {
            Remove_litter(m_root, directories, writtenByALayout);
            directories.clear();
        }
    };
    for (const TextFile& file : layout.textFiles())
        add(file.path);
    for (const WholeLevelFile& file : layout.wholeLevelFiles())
        add(file.path);
    for (std::int32_t k = 0; k < layout.levelCount(); ++k)
        for (std::int32_t row = 0; row < layout.level(k).rows; ++row)
            for (std::int32_t column = 0; column < layout.level(k).columns; ++column)
                for (const std::string& path : layout.tilePaths(k, column, row))
                    add(path);
    Remove_litter(m_root, directories, writtenByALayout);
}

void LayoutJob::readPicture(PictureSource& source, int samples)
{
    const Layout& layout = *m_layout;
    const auto width = static_cast<std::uint32_t>(layout.width()), height = static_cast<std::uint32_t>(layout.height());
    LevelRows levels(width, height, *this, layout.levelCount());
    const std::size_t pitch = std::size_t{width} * static_cast<std::size_t>(samples), rgbPitch = 3 * std::size_t{width};
    PageBuffer strip(stripRows * pitch);
    Bytes rgb(samples == 3 ? 0 : stripRows * rgbPitch);
    for (std::uint32_t top = 0; top < height && !stopped();) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(stripRows, height - top));
        source.readRows(top, count, strip.data(), pitch);
        if (top + count < height)
            source.prefetchRows(top + count, static_cast<std::uint32_t>(std::min<std::size_t>(stripRows, height - top - count)));
        if (samples == 3) {
            levels.pushRows(strip.data(), pitch, count);
        } else {
            // A fourth sample the source leaves in its rows is dropped here.
            for (std::uint32_t y = 0; y < count; ++y)
                for (std::uint32_t x = 0; x < width; ++x)
                    std::memcpy(&rgb[y * rgbPitch + 3 * x], &strip.data()[y * pitch + x * static_cast<std::size_t>(samples)], 3);
            levels.pushRows(rgb.data(), rgbPitch, count);
        }
        top += count;
    }
}

void LayoutJob::onRow(int level, std::uint32_t row, std::span<const std::uint8_t> pixels)
{
    if (m_stopped)
        return;
    const auto k = static_cast<std::int32_t>(level);
    Band& band = m_bands[static_cast<std::size_t>(level)];
    const auto y = static_cast<std::int32_t>(row);
    std::memcpy(band.filling.get() + static_cast<std::size_t>(y - band.fillingTop) * band.pitch, pixels.data(),
                pixels.size());
    // With an overlap, the last two tile rows can both end on the level's last row.
    while (!m_stopped && band.tileRow < m_layout->level(k).rows) {
        const TileRect rect = m_layout->tileRect(k, 0, band.tileRow);
        if (y + 1 != rect.y + rect.height)
            return;
        encodeTileRow(k);
    }
}

void LayoutJob::encodeTileRow(std::int32_t level)
{
    const Layout& layout = *m_layout;
    Band& band = m_bands[static_cast<std::size_t>(level)];
    writeTiles(level); // its tasks read the band about to be filled again
    if (m_stopped)
        return;
    const std::int32_t row = band.tileRow;
    const TileRect rowRect = layout.tileRect(level, 0, row);
    std::swap(band.filling, band.encoding);
    band.encodingRow = row;
    const std::int32_t encodingTop = band.fillingTop;
    ++band.tileRow;
    // The next tile row starts with the rows the two share.
    if (band.tileRow < layout.level(level).rows) {
        const std::int32_t nextTop = layout.tileRect(level, 0, band.tileRow).y;
        const std::int32_t end = rowRect.y + rowRect.height;
        std::memcpy(band.filling.get(), band.encoding.get() + static_cast<std::size_t>(nextTop - encodingTop) * band.pitch,
                    static_cast<std::size_t>(end - nextTop) * band.pitch);
        band.fillingTop = nextTop;
    }
    // The whole level's rows first: the longest task, and only one of it at a time.
    if (band.whole && !band.joined) {
        const std::int32_t from = band.wholeRows, to = rowRect.y + rowRect.height;
        band.wholeRows = to;
        const std::uint8_t* rows = band.encoding.get() + static_cast<std::size_t>(from - encodingTop) * band.pitch;
        const std::size_t pitch = band.pitch;
        band.wholeRowsWritten = m_pool->submit([=, this] {
            for (std::int32_t y = from; y < to; ++y)
                if (!m_writer->writeWholeLevelRow(level, {rows + static_cast<std::size_t>(y - from) * pitch, pitch}))
                    throw WriteError(Jpeg_write_error);
        });
    }
    const std::int32_t columns = layout.level(level).columns;
    band.tiles.resize(static_cast<std::size_t>(columns));
    std::vector<Bytes>& coefficients = band.coefficients[static_cast<std::size_t>(row % 2)];
    if (band.joined)
        coefficients.resize(static_cast<std::size_t>(columns));
    for (std::int32_t column = 0; column < columns; ++column) {
        const TileRect rect = layout.tileRect(level, column, row);
        const std::uint8_t* pixels =
            band.encoding.get() + static_cast<std::size_t>(rect.y - encodingTop) * band.pitch + 3 * static_cast<std::size_t>(rect.x);
        const std::size_t pitch = band.pitch;
        Bytes* kept = band.joined ? &coefficients[static_cast<std::size_t>(column)] : nullptr;
        band.tiles[static_cast<std::size_t>(column)] =
            m_pool->submit([=, this] { return encodeTile(pixels, pitch, rect.width, rect.height, kept); });
    }
}

void LayoutJob::writeTiles(std::int32_t level)
{
    Band& band = m_bands[static_cast<std::size_t>(level)];
    if (band.wholeRowsWritten.valid())
        band.wholeRowsWritten.get(); // raises the write's error
    for (std::size_t column = 0; column < band.tiles.size(); ++column) {
        std::future<Bytes>& tile = band.tiles[column];
        if (!tile.valid())
            continue;
        const Bytes jpeg = tile.get();
        if (stopped())
            continue; // the rest are encoded already; a stopped job writes no more tiles
        if (!m_writer->writeTile(level, static_cast<std::int32_t>(column), band.encodingRow, jpeg))
            throw WriteError(Jpeg_write_error);
        ++m_written;
        m_progress.setPosition(m_written);
    }
    // The row's tiles go into the whole level's file while the next row is encoded,
    // one row after the other.
    if (band.joined && !band.tiles.empty() && !m_stopped) {
        const std::vector<Bytes>& coefficients = band.coefficients[static_cast<std::size_t>(band.encodingRow % 2)];
        band.wholeRowsWritten = m_pool->submit([this, level, &coefficients] {
            const std::vector<PackedCoefficients> tiles(coefficients.begin(), coefficients.end());
            if (!m_writer->writeWholeLevelTiles(level, tiles))
                throw WriteError(Jpeg_write_error);
        });
    }
    band.tiles.clear();
}

Bytes LayoutJob::encodeTile(const std::uint8_t* pixels, std::size_t pitch, int width, int height, Bytes* coefficients)
{
    Bytes jpeg;
    if (!coefficients) {
        auto encoder = m_encoders.borrow();
        if (!encoder->encode(pixels, width, height, pitch, 3, false, m_settings.quality, jpeg))
            throw WriteError(Jpeg_write_error);
        return jpeg;
    }
    // The same JPEG, with the coefficients it was coded from.
    auto encoder = m_coefficientEncoders.borrow();
    if (!encoder->encode(pixels, width, height, pitch, 3, false, m_settings.quality, jpeg))
        throw WriteError(Jpeg_write_error);
    coefficients->assign(encoder->coefficients().begin(), encoder->coefficients().end());
    return jpeg;
}

} // namespace

std::unique_ptr<LayoutWriter> Layout_files(const Layout& layout, std::string root, std::string run, int quality)
{
    return std::make_unique<LayoutFiles>(layout, std::move(root), std::move(run), quality);
}

LayoutSettings Layout_settings_of(const CutSettings& settings)
{
    LayoutSettings chosen = defaultLayoutSettings(settings.layout);
    if (settings.tileSide != 0)
        chosen.tileSide = settings.tileSide;
    if (settings.overlap >= 0)
        chosen.overlap = settings.overlap;
    if (!settings.baseUrl.empty())
        chosen.baseUrl = settings.baseUrl;
    return chosen;
}

std::string Layout_name_of(const CutSettings& settings)
{
    return settings.name.empty() ? std::filesystem::path(settings.source).stem().string() : settings.name;
}

CutResult cutLayout(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
{
    LayoutJob job(settings, progress, options);
    return job.run();
}

} // namespace pano
