// The one skeleton of every cut, whatever its layout: the source opened and checked,
// the grid planned, every buffer weighed against the memory bound before anything is
// written, the folder claimed (its lock, its names, its litter), the workers, the
// levels made by one of two strategies, then the page and the descriptors written last,
// every file through the layout's writer. Stop and the progress count tiles written
// under their names, in the cut's order.
//
// The strategies differ only in how the levels above the picture are made: from the
// picture's rows in the pixel domain (layout_cut.cpp), or, where the grid has each
// upper tile exactly its four children halved, from the children's kept coefficients
// (merged_levels.cpp).
#pragma once

#include "cut_it.h"
#include "layout.h"
#include "layout_writer.h"
#include "open_source.h"
#include "thread_pool.h"

#include <memory>
#include <optional>

namespace pano {

class CutJob {
public:
    CutJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options);
    virtual ~CutJob() = default;
    CutJob(const CutJob&) = delete;
    CutJob& operator=(const CutJob&) = delete;

    CutResult run();

protected:
    // Refuses settings before the source is opened.
    virtual void checkSettings() {}
    // The grid of the picture; raises its refusals. Leaves layout() set.
    virtual void plan(const SourcePicture& picture) = 0;
    virtual const Layout& layout() const = 0;
    // The bytes the cut keeps at most with that many workers.
    virtual std::size_t weigh(unsigned threads, const SourcePicture& picture) = 0;
    // The rows cut() asks the source for at a time, the last strip excepted.
    virtual std::uint32_t sourceStripRows() const = 0;
    // Every name the cut writes, checked against the folder's limits before the first.
    virtual void checkNames(CutFolder& folder) const = 0;
    // The texts the writer writes last.
    virtual std::vector<TextFile> descriptors() const { return layout().textFiles(); }
    // Reads the picture and writes the tiles, on the workers.
    virtual void cut(PictureSource& rows, const SourcePicture& picture) = 0;
    // Once the source is closed and the workers have ended.
    virtual void finish() {}
    // After the cut and finish, or when either failed: what is left to take away.
    virtual void cleanUp(bool /*failed*/) {}
    virtual void addCounts(CutResult& /*result*/) const {}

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
    ThreadPool& pool() { return *m_pool; }
    LayoutWriter& writer() { return *m_writer; }
    // Ends the workers; a strategy's destructor calls it, as no task may outlive the
    // buffers the strategy owns.
    void endWorkers() { m_pool.reset(); }

    const CutSettings m_settings;
    CutProgress& m_progress;
    const CutOptions m_options;
    const std::string m_root;
    const std::size_t m_memoryLimit;
    // The JPEG library loaded is the one built against, whose private interfaces the
    // coefficient codec knows.
    const bool m_codecKnown;
    std::int64_t m_written = 0;
    bool m_stopped = false;

private:
    std::optional<CutFolder> m_folder; // held until the workers have ended
    std::optional<FolderStorage> m_storage;
    std::unique_ptr<LayoutWriter> m_writer;
    std::optional<ThreadPool> m_pool;
};

// The job for the settings' layout: the own layout's upper tiles come from their
// children's coefficients, the others' levels from the picture's rows.
std::unique_ptr<CutJob> makeCutJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options);
std::unique_ptr<CutJob> mergedLevelsJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options);
std::unique_ptr<CutJob> pixelLevelsJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options);

} // namespace pano
