// The levels of a layout the web's viewers read, made in the pixel domain: the level
// strategy of the cut job (cut_job.h) for every grid but the own. The job's thread reads the picture in
// strips and gives them to LevelRows, whose rows of every level it copies into that
// level's strip. A full strip goes to the workers while the next strip fills. Tile
// rows higher than a strip are encoded as their rows arrive, one encoder per tile,
// whose own few rows are all a level keeps of them beside its two strips, never a
// whole tile row. Tile rows no higher than a strip are encoded whole from the strip,
// a tile at a time by encoders lent to the tasks, the strip keeping the rows before it
// that the tile rows begun in the last one need: the encoders open are the workers',
// however many tiles a strip crosses, and the JPEGs waiting to be written are a few
// groups of tiles. Everything a cut keeps is weighed before it starts. A level's tiles
// are written on the job's thread, in order, as each tile row is complete, so the tile
// counter, the progress and Stop mean what they mean for the own layout. A level also
// written whole (IIIF's full/ files) is put together from its tiles' coefficients, a
// tile row at a time, while the next rows are encoded.
#include "layout_cut.h"

#include "codec_shelf.h"
#include "cut_job.h"
#include "errors.h"
#include "file_io.h"
#include "jpeg/coefficient_codec.h"
#include "jpeg/coefficient_joiner.h"
#include "jpeg/library_version.h"
#include "jpeg/row_writer.h"
#include "jpeg/tile_codec.h"
#include "layout_writer.h"
#include "level_rows.h"
#include "page_buffer.h"
#include "thread_pool.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <unistd.h>

namespace pano {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows read from the source at a time.
constexpr std::size_t stripRows = 64;

// A level's rows go to its tiles' encoders this many at a time.
constexpr std::int32_t Strip_rows = 64;
// The JPEGs of the tiles one task encodes whole take at most this many bytes, by their
// bound: few enough that the groups waiting to be written stay small.
constexpr std::size_t Group_jpeg_bytes = std::size_t{64} << 10;

// The most tile rows of a level open at once as its strips go to the workers: begun (a
// row of theirs in the strip given) and not written (a row of theirs after the strip
// before). Past the first tile row, which starts without overlap, the count repeats
// every lcm(strip, side) rows.
std::size_t mostOpenRows(const Layout& layout, std::int32_t k)
{
    const LayoutLevel& level = layout.level(k);
    const std::int64_t side = layout.settings().tileSide, overlap = layout.settings().overlap;
    const std::int64_t end =
        std::min<std::int64_t>(level.height, Strip_rows + std::lcm<std::int64_t>(Strip_rows, side));
    std::size_t most = 0;
    for (std::int64_t top = 0; top < end; top += Strip_rows) {
        const std::int64_t bottom = std::min<std::int64_t>(top + Strip_rows, level.height);
        std::size_t open = 0;
        for (std::int64_t row = std::max<std::int64_t>(0, (top - overlap) / side - 1);
             row < level.rows && row * side - (row > 0 ? overlap : 0) < bottom; ++row)
            if ((row + 1) * side + overlap > top)
                ++open;
        most = std::max(most, open);
    }
    return most;
}

// How a level's tiles are encoded, and what that keeps: from the layout alone, so that
// it is weighed before anything is allocated.
struct LevelPlan {
    bool held = false;           // tile rows encoded whole from the rows held, else as the rows arrive
    std::int32_t carry = 0;      // held: rows of one strip kept before the next for the tile rows begun
    std::int32_t groupTiles = 1; // held: tiles of a tile row one task encodes
    std::size_t bytes = 0;
};

// taskGroups: the tasks a strip's work goes in, and of held tiles, the groups encoded
// ahead of the job's thread.
LevelPlan planLevel(const Layout& layout, std::int32_t k, bool joined, std::size_t taskGroups)
{
    const LayoutLevel& level = layout.level(k);
    const std::int32_t side = layout.settings().tileSide, overlap = layout.settings().overlap;
    const std::int32_t tileWidth = std::min(side + 2 * overlap, level.width);
    const std::int32_t tileHeight = std::min(side + 2 * overlap, level.height);
    const auto width = static_cast<std::size_t>(level.width), columns = static_cast<std::size_t>(level.columns);
    const auto rows = static_cast<std::size_t>(level.rows);
    LevelPlan plan;
    plan.held = side + 2 * overlap <= Strip_rows;
    // The rows of a tile row not complete at a strip's end: all but its last at most.
    plan.carry = plan.held && level.height > Strip_rows ? side + 2 * overlap - 1 : 0;
    const auto rowsHeld = static_cast<std::size_t>(std::min(level.height, Strip_rows) + plan.carry);
    // Its two strips, and the two rows LevelRows keeps of it.
    plan.bytes = (2 * rowsHeld + 2) * 3 * width;
    if (plan.held) {
        const std::size_t jpeg = largestJpegSize(tileWidth, tileHeight);
        const std::size_t most = std::max<std::size_t>(1, Group_jpeg_bytes / jpeg);
        plan.groupTiles =
            static_cast<std::int32_t>(std::clamp<std::size_t>((columns + taskGroups - 1) / taskGroups, 1, most));
        const std::size_t groupsInRow =
            (columns + static_cast<std::size_t>(plan.groupTiles) - 1) / static_cast<std::size_t>(plan.groupTiles);
        const std::size_t rowsInStrip = std::min<std::size_t>(rows, static_cast<std::size_t>(Strip_rows / side + 1));
        // The groups encoded ahead, each its JPEGs' bound and their ends.
        const std::size_t groups = std::min(taskGroups, rowsInStrip * groupsInRow);
        plan.bytes += groups * static_cast<std::size_t>(plan.groupTiles) * (jpeg + sizeof(std::size_t));
        // Kept coefficients: of the tile rows those groups are of, one more begun, and the
        // one going into the whole level's file.
        if (joined)
            plan.bytes +=
                (std::min(taskGroups, rowsInStrip) + 2) * columns * largestCoefficientBytes(tileWidth, tileHeight);
    } else {
        // The tile rows open at once, and the one whose encoders wait for its
        // coefficients to be in the whole level's file.
        const std::size_t open = std::min(rows, mostOpenRows(layout, k) + (joined ? 1 : 0));
        plan.bytes += open * columns * CoefficientEncoder::largestMemory(tileWidth, tileHeight, joined);
    }
    return plan;
}

// A whole level is put together from its tiles' coefficients where the tiles are whole
// groups of blocks and the codec is the one the coefficients' code knows; else it is
// encoded again from its rows, into the same file.
bool wholeLevelsJoined(const Layout& layout, bool codecKnown)
{
    return layout.settings().tileSide % 16 == 0 && layout.settings().overlap == 0 && codecKnown;
}

// A row of tiles begun and not yet written: of tile rows higher than a strip, one
// encoder for each column as its rows arrive; of the others, each tile's coefficients
// once encoded, when the level is put together from them.
struct TileRow {
    std::int32_t row = 0;
    std::int32_t top = 0;    // its first row in the level, overlap included
    std::int32_t bottom = 0; // past its last
    std::vector<std::unique_ptr<CoefficientEncoder>> encoders;
    std::vector<Bytes> coefficients;
};

// Tiles of a held tile row one task encodes, left to right: their JPEGs wait, one after
// the other, for the job's thread to write them.
struct TileGroup {
    std::int32_t row = 0;
    std::int32_t first = 0; // its first column
    std::int32_t last = 0;  // past its last
    Bytes jpegs;
    std::vector<std::size_t> ends; // of each tile's JPEG in jpegs
    std::future<void> encoded;
};

// The rows of one level between the picture and its tiles: a strip being filled while
// the workers encode the one before, as the rows of the tile rows it crosses (two of
// them where tile rows overlap) or as the tile rows it completes. A tile row is written
// once its last row is in.
struct Band {
    LevelPlan plan;
    std::size_t pitch = 0;
    // Never cleared: every row is written before it is read. Each strip's rows come
    // after plan.carry rows, where the last rows of the strip before are put.
    std::unique_ptr<std::uint8_t[]> filling;
    std::unique_ptr<std::uint8_t[]> encoding;
    std::int32_t fillingTop = 0;
    std::int32_t fillingRows = 0;
    std::int32_t encodingTop = 0;
    std::int32_t encodingRows = 0;
    std::int32_t nextTileRow = 0;           // the next to begin
    std::deque<TileRow> open;               // begun and not written, from the top
    std::vector<std::future<void>> feeding; // the encoding strip's tasks
    std::deque<TileGroup> groups;           // held: handed to the workers and not written, in order
    bool whole = false;                     // the layout also writes the level whole
    bool joined = false;                    // from its tiles' coefficients, else from its rows
    std::future<void> wholeRowsWritten;     // the encoding strip's rows
    // The last tile row written, whose coefficients go into the whole level's file:
    // its encoders are used again once they are in.
    TileRow joining;
    std::future<void> joinWritten;
    std::vector<std::unique_ptr<CoefficientEncoder>> spare;
};

class PixelLevels final : public CutJob, private LevelRowSink {
public:
    PixelLevels(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
        : CutJob(settings, progress, options)
    {
    }
    ~PixelLevels() override { endWorkers(); }

private:
    void plan(const SourcePicture& picture) override
    {
        // A width or height of 2^31 or more reads as negative, which the layout refuses.
        m_layout.emplace(m_settings.layout, picture.width, picture.height, layoutNameOf(m_settings),
                         layoutSettingsOf(m_settings));
    }
    const Layout& layout() const override { return *m_layout; }
    std::size_t weigh(unsigned threads, const SourcePicture& picture) override
    {
        // Enough tasks for every worker, and some to even out their ends.
        m_taskGroups = 2 * std::size_t{threads};
        return layoutCutMemory(*m_layout, picture.samples, threads, m_codecKnown);
    }
    std::uint32_t sourceStripRows() const override
    {
        return static_cast<std::uint32_t>(
            std::min<std::size_t>(stripRows, static_cast<std::size_t>(m_layout->height())));
    }
    // Checks the name of every file the cut writes, before the first one (CutFolder).
    void checkNames(CutFolder& folder) const override;
    void cut(PictureSource& rows, const SourcePicture& picture) override;
    void addCounts(CutResult& result) const override
    {
        result.levelsEncodedAgain =
            std::count_if(m_bands.begin(), m_bands.end(), [](const Band& band) { return band.whole && !band.joined; });
    }

    void onRow(int level, std::uint32_t row, std::span<const std::uint8_t> pixels) override;
    void readPicture(PictureSource& source, int samples);
    // Hands the filled strip to the workers, once the one before is encoded and the
    // tile rows it completed are written.
    void encodeStrip(std::int32_t level);
    // Hands the tile rows the encoding strip completes to the workers, a group of tiles
    // a task, writing the groups encoded while more than a few are ahead.
    void encodeHeldRows(std::int32_t level);
    // On a worker: the group's tiles, whole, from the tile row's rows pitch bytes apart,
    // their coefficients kept in the row when keep.
    void encodeGroup(std::int32_t level, TileGroup& group, TileRow& row, const std::uint8_t* rows, std::size_t pitch,
                     bool keep);
    // Waits for the first group handed out and writes its tiles.
    void writeGroup(std::int32_t level);
    // Waits for the encoding strip and writes the tile rows it completed.
    void finishStrip(std::int32_t level);
    void writeTileRow(std::int32_t level, TileRow& row);
    // Hands a written tile row's coefficients to the whole level's file.
    void joinTileRow(std::int32_t level, TileRow& row);
    // Waits for the last tile row's coefficients to be in the whole level's file.
    void finishJoin(Band& band);

    std::optional<Layout> m_layout;
    std::vector<Band> m_bands;
    std::size_t m_taskGroups = 1; // columns of a strip go to the workers in this many tasks
    CodecShelf<CoefficientEncoder> m_tileEncoders; // lent to the tasks that encode held tiles
};

void PixelLevels::cut(PictureSource& rows, const SourcePicture& picture)
{
    const Layout& layout = *m_layout;
    const bool joinable = wholeLevelsJoined(layout, m_codecKnown);
    m_bands.resize(static_cast<std::size_t>(layout.levelCount()));
    for (const WholeLevelFile& file : layout.wholeLevelFiles()) {
        Band& band = m_bands[static_cast<std::size_t>(file.level)];
        band.whole = true;
        band.joined = joinable;
    }
    for (std::int32_t k = 0; k < layout.levelCount(); ++k) {
        const LayoutLevel& level = layout.level(k);
        Band& band = m_bands[static_cast<std::size_t>(k)];
        band.plan = planLevel(layout, k, band.joined, m_taskGroups);
        band.pitch = 3 * static_cast<std::size_t>(level.width);
        const auto count = static_cast<std::size_t>(band.plan.carry + std::min(level.height, Strip_rows));
        band.filling = std::make_unique_for_overwrite<std::uint8_t[]>(count * band.pitch);
        band.encoding = std::make_unique_for_overwrite<std::uint8_t[]>(count * band.pitch);
    }
    readPicture(rows, picture.samples);
    for (std::int32_t k = 0; k < layout.levelCount(); ++k) {
        finishStrip(k);
        finishJoin(m_bands[static_cast<std::size_t>(k)]);
    }
}

void PixelLevels::checkNames(CutFolder& folder) const
{
    const Layout& layout = *m_layout;
    // Whole levels are written in parts through a temporary file, as tiles and
    // descriptors are.
    for (const TextFile& file : layout.textFiles())
        folder.checkName(file.path, ".tmp");
    for (const WholeLevelFile& file : layout.wholeLevelFiles())
        folder.checkName(file.path, ".tmp");
    for (std::int32_t k = 0; k < layout.levelCount(); ++k)
        for (std::int32_t row = 0; row < layout.level(k).rows; ++row)
            for (std::int32_t column = 0; column < layout.level(k).columns; ++column)
                for (const std::string& path : layout.tilePaths(k, column, row))
                    folder.checkName(path, ".tmp");
}

void PixelLevels::readPicture(PictureSource& source, int samples)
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

void PixelLevels::onRow(int level, std::uint32_t row, std::span<const std::uint8_t> pixels)
{
    if (m_stopped)
        return;
    const auto k = static_cast<std::int32_t>(level);
    Band& band = m_bands[static_cast<std::size_t>(level)];
    std::memcpy(band.filling.get() + static_cast<std::size_t>(band.plan.carry + band.fillingRows) * band.pitch,
                pixels.data(), pixels.size());
    ++band.fillingRows;
    if (band.fillingRows == Strip_rows || static_cast<std::int32_t>(row) + 1 == m_layout->level(k).height)
        encodeStrip(k);
}

void PixelLevels::encodeStrip(std::int32_t level)
{
    const Layout& layout = *m_layout;
    Band& band = m_bands[static_cast<std::size_t>(level)];
    finishStrip(level); // its tasks read the strip about to be filled again
    if (m_stopped)
        return;
    // The rows of the strip encoded that the next tile row needs go before the new ones.
    const std::int32_t carried =
        band.plan.held && band.nextTileRow < layout.level(level).rows
            ? std::max(0, band.encodingTop + band.encodingRows - layout.tileRect(level, 0, band.nextTileRow).y)
            : 0;
    std::swap(band.filling, band.encoding);
    if (carried > 0)
        std::memcpy(band.encoding.get() + static_cast<std::size_t>(band.plan.carry - carried) * band.pitch,
                    band.filling.get() +
                        static_cast<std::size_t>(band.plan.carry + band.encodingRows - carried) * band.pitch,
                    static_cast<std::size_t>(carried) * band.pitch);
    band.encodingTop = band.fillingTop;
    band.encodingRows = band.fillingRows;
    band.fillingTop += band.fillingRows;
    band.fillingRows = 0;
    const std::int32_t top = band.encodingTop, bottom = top + band.encodingRows;
    const std::uint8_t* strip = band.encoding.get() + static_cast<std::size_t>(band.plan.carry) * band.pitch;
    const std::size_t pitch = band.pitch;
    // The whole level's rows first: the longest task, and only one of it at a time.
    if (band.whole && !band.joined)
        band.wholeRowsWritten = pool().submit([=, this] {
            for (std::int32_t y = top; y < bottom; ++y)
                if (!writer().writeWholeLevelRow(level, {strip + static_cast<std::size_t>(y - top) * pitch, pitch}))
                    throw WriteError(Jpeg_write_error);
        });
    if (band.plan.held) {
        encodeHeldRows(level);
        return;
    }
    const std::int32_t columns = layout.level(level).columns;
    // The tile rows that start in the strip begin.
    while (band.nextTileRow < layout.level(level).rows && layout.tileRect(level, 0, band.nextTileRow).y < bottom) {
        const TileRect rect = layout.tileRect(level, 0, band.nextTileRow);
        TileRow& row = band.open.emplace_back();
        row.row = band.nextTileRow++;
        row.top = rect.y;
        row.bottom = rect.y + rect.height;
        row.encoders.resize(static_cast<std::size_t>(columns));
        for (std::int32_t column = 0; column < columns; ++column) {
            auto& encoder = row.encoders[static_cast<std::size_t>(column)];
            if (!band.spare.empty()) {
                encoder = std::move(band.spare.back());
                band.spare.pop_back();
            } else {
                encoder = std::make_unique<CoefficientEncoder>();
            }
            if (!encoder->begin(layout.tileRect(level, column, row.row).width, rect.height, m_settings.quality,
                                band.joined))
                throw WriteError(Jpeg_write_error);
        }
    }
    // Each tile row the strip crosses takes its part, its columns in a few tasks.
    for (TileRow& row : band.open) {
        const std::int32_t from = std::max(top, row.top), to = std::min(bottom, row.bottom);
        if (from >= to)
            continue;
        const std::size_t groups = std::min(m_taskGroups, row.encoders.size());
        for (std::size_t group = 0; group < groups; ++group) {
            const std::int32_t first = static_cast<std::int32_t>(row.encoders.size() * group / groups);
            const std::int32_t last = static_cast<std::int32_t>(row.encoders.size() * (group + 1) / groups);
            std::vector<std::pair<CoefficientEncoder*, const std::uint8_t*>> parts;
            for (std::int32_t column = first; column < last; ++column)
                parts.emplace_back(row.encoders[static_cast<std::size_t>(column)].get(),
                                   strip + static_cast<std::size_t>(from - top) * pitch +
                                       3 * static_cast<std::size_t>(layout.tileRect(level, column, row.row).x));
            band.feeding.push_back(pool().submit([parts = std::move(parts), count = to - from, pitch] {
                for (const auto& [encoder, pixels] : parts)
                    if (!encoder->writeRows(pixels, count, pitch))
                        throw WriteError(Jpeg_write_error);
            }));
        }
    }
}

void PixelLevels::encodeHeldRows(std::int32_t level)
{
    const Layout& layout = *m_layout;
    Band& band = m_bands[static_cast<std::size_t>(level)];
    const std::int32_t bottom = band.encodingTop + band.encodingRows, columns = layout.level(level).columns;
    const std::size_t pitch = band.pitch;
    while (band.nextTileRow < layout.level(level).rows) {
        const TileRect rect = layout.tileRect(level, 0, band.nextTileRow);
        if (rect.y + rect.height > bottom)
            return;
        TileRow& row = band.open.emplace_back();
        row.row = band.nextTileRow++;
        row.top = rect.y;
        row.bottom = rect.y + rect.height;
        if (band.joined)
            row.coefficients.resize(static_cast<std::size_t>(columns));
        // The tile row's first row: in the strip, or among the rows carried before it.
        const std::uint8_t* rows =
            band.encoding.get() + static_cast<std::size_t>(band.plan.carry + rect.y - band.encodingTop) * pitch;
        for (std::int32_t first = 0; first < columns; first += band.plan.groupTiles) {
            while (band.groups.size() >= m_taskGroups)
                writeGroup(level);
            if (m_stopped)
                return;
            TileGroup& group = band.groups.emplace_back();
            group.row = row.row;
            group.first = first;
            group.last = std::min(columns, first + band.plan.groupTiles);
            group.encoded = pool().submit([this, level, &group, &row, rows, pitch, keep = band.joined] {
                encodeGroup(level, group, row, rows, pitch, keep);
            });
        }
    }
}

void PixelLevels::encodeGroup(std::int32_t level, TileGroup& group, TileRow& row, const std::uint8_t* rows,
                              std::size_t pitch, bool keep)
{
    const Layout& layout = *m_layout;
    // Room for every tile's JPEG at its largest, so that the group takes what is weighed.
    std::size_t room = 0;
    for (std::int32_t column = group.first; column < group.last; ++column) {
        const TileRect rect = layout.tileRect(level, column, group.row);
        room += largestJpegSize(rect.width, rect.height);
    }
    group.jpegs.reserve(room);
    group.ends.reserve(static_cast<std::size_t>(group.last - group.first));
    auto encoder = m_tileEncoders.borrow();
    for (std::int32_t column = group.first; column < group.last; ++column) {
        const TileRect rect = layout.tileRect(level, column, group.row);
        if (!encoder->begin(rect.width, rect.height, m_settings.quality, keep) ||
            !encoder->writeRows(rows + 3 * static_cast<std::size_t>(rect.x), rect.height, pitch) ||
            !encoder->complete())
            throw WriteError(Jpeg_write_error);
        const std::span<const std::uint8_t> jpeg = encoder->jpeg();
        group.jpegs.insert(group.jpegs.end(), jpeg.begin(), jpeg.end());
        group.ends.push_back(group.jpegs.size());
        if (keep) {
            const PackedCoefficients kept = encoder->coefficients();
            row.coefficients[static_cast<std::size_t>(column)].assign(kept.begin(), kept.end());
        }
    }
}

void PixelLevels::writeGroup(std::int32_t level)
{
    Band& band = m_bands[static_cast<std::size_t>(level)];
    TileGroup& group = band.groups.front();
    try {
        group.encoded.get();
        std::size_t begin = 0;
        for (std::int32_t column = group.first; column < group.last && !stopped(); ++column) {
            const std::size_t end = group.ends[static_cast<std::size_t>(column - group.first)];
            if (!writer().writeTile(level, column, group.row, {group.jpegs.data() + begin, end - begin}))
                throw WriteError(Jpeg_write_error);
            begin = end;
            counted();
        }
    } catch (...) {
        // None of the groups still encoding may outlive the strip they read.
        for (TileGroup& other : band.groups)
            if (other.encoded.valid())
                other.encoded.wait();
        throw;
    }
    const bool rowWritten = group.last == m_layout->level(level).columns;
    band.groups.pop_front();
    if (!rowWritten)
        return;
    if (band.joined && !m_stopped)
        joinTileRow(level, band.open.front());
    band.open.pop_front();
}

void PixelLevels::finishStrip(std::int32_t level)
{
    Band& band = m_bands[static_cast<std::size_t>(level)];
    // Every task is waited for before an error is raised: none may outlive the strip.
    std::exception_ptr failure;
    for (std::future<void>& task : band.feeding)
        try {
            task.get();
        } catch (...) {
            failure = std::current_exception();
        }
    band.feeding.clear();
    try {
        while (!band.groups.empty())
            writeGroup(level);
    } catch (...) {
        failure = std::current_exception();
    }
    if (band.wholeRowsWritten.valid())
        band.wholeRowsWritten.get();
    if (failure)
        std::rethrow_exception(failure);
    if (band.plan.held)
        return;
    const std::int32_t bottom = band.encodingTop + band.encodingRows;
    while (!band.open.empty() && band.open.front().bottom <= bottom && !stopped()) {
        writeTileRow(level, band.open.front());
        band.open.pop_front();
    }
}

void PixelLevels::writeTileRow(std::int32_t level, TileRow& row)
{
    Band& band = m_bands[static_cast<std::size_t>(level)];
    for (std::size_t column = 0; column < row.encoders.size(); ++column) {
        if (stopped())
            return; // the rest are encoded already; a stopped job writes no more tiles
        if (!writer().writeTile(level, static_cast<std::int32_t>(column), row.row, row.encoders[column]->jpeg()))
            throw WriteError(Jpeg_write_error);
        counted();
    }
    if (!band.joined) {
        for (auto& encoder : row.encoders)
            band.spare.push_back(std::move(encoder));
        return;
    }
    joinTileRow(level, row);
}

void PixelLevels::joinTileRow(std::int32_t level, TileRow& row)
{
    Band& band = m_bands[static_cast<std::size_t>(level)];
    // The row's coefficients go into the whole level's file while the next rows are
    // encoded, one tile row after the other.
    finishJoin(band);
    band.joining = std::move(row);
    band.joinWritten = pool().submit([this, level, &joining = band.joining] {
        std::vector<PackedCoefficients> tiles;
        for (const auto& encoder : joining.encoders)
            tiles.push_back(encoder->coefficients());
        for (const Bytes& kept : joining.coefficients)
            tiles.push_back(kept);
        if (!writer().writeWholeLevelTiles(level, tiles))
            throw WriteError(Jpeg_write_error);
    });
}

void PixelLevels::finishJoin(Band& band)
{
    if (!band.joinWritten.valid())
        return;
    band.joinWritten.get(); // raises the write's error
    for (auto& encoder : band.joining.encoders)
        band.spare.push_back(std::move(encoder));
    band.joining.encoders.clear();
    band.joining.coefficients.clear();
}

} // namespace

std::size_t layoutCutMemory(const Layout& layout, int samples, unsigned threads, bool codecKnown)
{
    const bool joinable = wholeLevelsJoined(layout, codecKnown);
    const std::size_t taskGroups = 2 * std::size_t{std::max(1u, threads)};
    std::vector<bool> whole(static_cast<std::size_t>(layout.levelCount()));
    std::vector<std::size_t> copies(whole.size());
    for (const WholeLevelFile& file : layout.wholeLevelFiles()) {
        whole[static_cast<std::size_t>(file.level)] = true;
        ++copies[static_cast<std::size_t>(file.level)];
    }
    std::size_t bytes = 0;
    bool held = false;
    for (std::int32_t k = 0; k < layout.levelCount(); ++k) {
        const auto index = static_cast<std::size_t>(k);
        const LevelPlan plan = planLevel(layout, k, whole[index] && joinable, taskGroups);
        bytes += plan.bytes;
        held = held || plan.held;
        // A whole level's writer: a compressor as wide as the level given a row at a
        // time, its file's buffer, the blocks of a tile row being joined, and the buffer
        // its copies are made through.
        if (whole[index])
            bytes += compressorMemory(layout.level(k).width, 1) + Buffer_rounding +
                     64 * static_cast<std::size_t>(layout.level(k).columns) +
                     (copies[index] > 1 ? std::size_t{1} << 20 : 0);
    }
    // The encoders lent to the tasks that encode held tiles, one for each worker.
    const std::int32_t side = layout.settings().tileSide + 2 * layout.settings().overlap;
    if (held)
        bytes += std::max(1u, threads) * CoefficientEncoder::largestMemory(std::min(side, layout.width()),
                                                                           std::min(side, layout.height()), joinable);
    // The source's strip, and its rows as red, green, blue where it has other samples.
    const auto width = static_cast<std::size_t>(layout.width());
    return bytes + stripRows * width * static_cast<std::size_t>(samples + (samples == 3 ? 0 : 3)) + Buffer_rounding;
}

LayoutSettings layoutSettingsOf(const CutSettings& settings)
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

std::string layoutNameOf(const CutSettings& settings)
{
    return settings.name.empty() ? std::filesystem::path(settings.source).stem().string() : settings.name;
}

std::unique_ptr<CutJob> pixelLevelsJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
{
    return std::make_unique<PixelLevels>(settings, progress, options);
}

CutResult cutLayout(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
{
    return pixelLevelsJob(settings, progress, options)->run();
}

} // namespace pano
