// The writer of every layout: each file named by the layout, the levels written whole
// (IIIF's full/ files) encoded from their rows or put together from their tiles'
// coefficients, tiles built ahead kept under hidden names until their turn, and every
// file written through the folder's storage, whole or not at all.
#include "layout_writer.h"

#include "jpeg/coefficient_joiner.h"
#include "jpeg/row_writer.h"
#include "jpeg/tile_codec.h"

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

namespace pano {

namespace {

// Routes a cut's output to the folder. Tiles come in finished as JPEGs and are written at once, or
// wait under hidden names until publishTile or discardTile settles them. Levels written whole are
// encoded here, from rows or from coefficients, into the first of their paths, and copied to the
// others after the last row. Whole levels and tiles built ahead may come from worker threads, so
// each level has its own state and the hidden names a lock; the directory last made has none and
// belongs to the job's thread.
class LayoutFiles final : public LayoutWriter {
public:
    LayoutFiles(const Layout& layout, FolderStorage& storage, int quality, std::vector<TextFile> descriptors)
        : m_layout(layout), m_storage(storage), m_quality(quality), m_descriptors(std::move(descriptors)),
          m_wholeLevels(static_cast<std::size_t>(layout.levelCount()))
    {
        // Paths are grouped by level so that a level with several names is encoded once. A level
        // without any keeps an empty list, and rows or tiles given for it are accepted and
        // dropped.
        for (const WholeLevelFile& file : layout.wholeLevelFiles())
            m_wholeLevels[static_cast<std::size_t>(file.level)].paths.push_back(file.path);
    }

    bool writeWholeLevelRow(std::int32_t level, std::span<const std::uint8_t> row) override
    {
        WholeLevel& whole = m_wholeLevels[static_cast<std::size_t>(level)];
        if (whole.paths.empty())
            return true;
        // The encoder and its directory come with the first row, so a level that gets no rows
        // leaves no file begun.
        if (!whole.rows) {
            const LayoutLevel& size = m_layout.level(level);
            makeDirectoryOf(whole.paths.front(), false);
            whole.rows = std::make_unique<JpegRowWriter>(m_storage.path(whole.paths.front()), size.width, size.height,
                                                         m_quality, m_storage.run());
        }
        if (!whole.rows->writeRows(row.data(), 1, row.size()))
            return false;
        // True for every row before the last; the last one also answers for the copies.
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
            whole.tiles = std::make_unique<CoefficientJoiner>(m_storage.path(whole.paths.front()), size.width,
                                                              size.height, m_quality, side, side, m_storage.run());
        }
        if (!whole.tiles->writeTileRow(tiles))
            return false;
        return !whole.tiles->complete() || copyWholeLevel(whole);
    }

    bool writeTile(std::int32_t level, std::int32_t column, std::int32_t row,
                   std::span<const std::uint8_t> jpeg) override
    {
        // No paths means nothing to write and success. With two, a failure at the second leaves
        // the first in place.
        for (const std::string& path : m_layout.tilePaths(level, column, row)) {
            makeDirectoryOf(path);
            if (!m_storage.writeFile(path, jpeg, false))
                return false;
        }
        return true;
    }

    bool writeDescriptors() override
    {
        for (const TextFile& file : m_descriptors) {
            makeDirectoryOf(file.path);
            if (!m_storage.writeFile(file.path,
                                     {reinterpret_cast<const std::uint8_t*>(file.text.data()), file.text.size()}, true))
                return false;
        }
        return true;
    }

    bool makeLevel(std::int32_t level) override { return m_storage.makeDirectory(levelDirectory(level)); }

    void removeLevelIfEmpty(std::int32_t level) override { m_storage.removeEmptyDirectory(levelDirectory(level)); }

    bool writeTileAhead(std::int32_t level, std::int32_t column, std::int32_t row,
                        std::span<const std::uint8_t> jpeg) override
    {
        // Only the first path counts for a tile built ahead, so the layout must give it at least
        // one.
        const std::string name = m_storage.writeHidden(firstPath(level, column, row), jpeg);
        if (name.empty())
            return false;
        // The usual hidden name can be worked out again from the tile's position; one taken after
        // a clash cannot, so it is remembered.
        if (FolderStorage::takenHiddenName(name, m_storage.run())) {
            std::lock_guard lock(m_hiddenMutex);
            m_hiddenNames[{level, column, row}] = name;
            // Set after the map has the name and never cleared: until the first clash, lookups
            // skip the lock.
            m_hiddenClashes.store(true, std::memory_order_release);
        }
        return true;
    }

    bool publishTile(std::int32_t level, std::int32_t column, std::int32_t row) override
    {
        // The hidden name is used as the storage gave it, while the final one is still the
        // layout's own path.
        return m_storage.publish(hiddenFile(level, column, row), firstPath(level, column, row));
    }

    void discardTile(std::int32_t level, std::int32_t column, std::int32_t row) override
    {
        m_storage.remove(hiddenFile(level, column, row));
    }

    bool readTile(std::int32_t level, std::int32_t column, std::int32_t row, bool ahead, std::size_t limit,
                  std::vector<std::uint8_t>& bytes) const override
    {
        return m_storage.read(tileName(level, column, row, ahead), limit, bytes);
    }

    std::string tileName(std::int32_t level, std::int32_t column, std::int32_t row, bool ahead) const override
    {
        return ahead ? hiddenFile(level, column, row) : m_storage.path(firstPath(level, column, row));
    }

private:
    struct WholeLevel {
        std::vector<std::string> paths; // the first encoded, the others copied
        std::unique_ptr<JpegRowWriter> rows;
        std::unique_ptr<CoefficientJoiner> tiles;
    };

    std::string firstPath(std::int32_t level, std::int32_t column, std::int32_t row) const
    {
        return m_layout.tilePaths(level, column, row).front();
    }

    // Taken from the level's first tile: a path "a/3/0_0.jpg" gives "a/3", and one without a slash
    // gives the empty string.
    std::string levelDirectory(std::int32_t level) const
    {
        const std::string path = firstPath(level, 0, 0);
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }

    // Where a tile built ahead waits: its hidden name, or the one it took when someone
    // else had that one.
    std::string hiddenFile(std::int32_t level, std::int32_t column, std::int32_t row) const
    {
        if (m_hiddenClashes.load(std::memory_order_acquire)) {
            std::lock_guard lock(m_hiddenMutex);
            const auto found = m_hiddenNames.find({level, column, row});
            if (found != m_hiddenNames.end())
                return found->second;
        }
        return m_storage.hiddenPath(firstPath(level, column, row));
    }

    // The level's other names get copies, read back from the file just written.
    bool copyWholeLevel(WholeLevel& whole)
    {
        // Both encoders are let go before their file is read back. A further row for this level
        // would then begin the file again, which is why each row may come only once.
        whole.rows.reset();
        whole.tiles.reset();
        // Starts at 1, since path 0 is the file being copied.
        for (std::size_t i = 1; i < whole.paths.size(); ++i) {
            makeDirectoryOf(whole.paths[i], false);
            if (!m_storage.copy(whole.paths.front(), whole.paths[i]))
                return false;
        }
        return true;
    }

    // cached: on the job's thread, where tiles come a level's row at a time and most
    // share the last one's directory; whole levels are written on the workers.
    void makeDirectoryOf(const std::string& path, bool cached = true)
    {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return;
        // For "tiles/4/7.jpg" the last slash is at 7 and the directory is "tiles/4". The view
        // points into path, so the member below keeps a copy.
        const std::string_view directory(path.data(), slash);
        if (cached && directory == m_lastDirectory)
            return;
        // A directory that cannot be made surfaces as the write error of its first file.
        m_storage.makeDirectory(directory);
        // Remembered even when making it failed, so the next files there go straight to their own
        // write error.
        if (cached)
            m_lastDirectory = directory;
    }

    // Held by reference, as the storage is: both must outlive the writer.
    const Layout& m_layout;
    FolderStorage& m_storage;
    const int m_quality;
    const std::vector<TextFile> m_descriptors;
    // Indexed by level and never resized after the constructor, so workers on different levels
    // touch different elements and need no lock.
    std::vector<WholeLevel> m_wholeLevels;
    std::string m_lastDirectory;
    // Mutable because the const lookups, readTile and tileName among them, lock it too.
    mutable std::mutex m_hiddenMutex;
    std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, std::string> m_hiddenNames; // those that clashed
    std::atomic<bool> m_hiddenClashes = false;
};

} // namespace

std::unique_ptr<LayoutWriter> layoutFiles(const Layout& layout, FolderStorage& storage, int quality,
                                          std::vector<TextFile> descriptors)
{
    return std::make_unique<LayoutFiles>(layout, storage, quality, std::move(descriptors));
}

} // namespace pano
