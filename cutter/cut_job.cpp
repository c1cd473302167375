// The skeleton every cut runs, in the order its refusals and its files come.
#include "cut_job.h"

#include "available_memory.h"
#include "errors.h"
#include "file_io.h"
#include "jpeg/library_version.h"
#include "jpeg/tile_codec.h"
#include "page_ownership.h"

#include <algorithm>
#include <thread>

namespace pano {

CutJob::CutJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
    : m_settings(settings), m_progress(progress), m_options(options),
      m_root(options.root.empty() ? directoryOf(settings.source) : options.root),
      m_memoryLimit(options.memoryLimit ? options.memoryLimit : availableMemory()),
      m_codecKnown((options.loadedJpegVersion ? options.loadedJpegVersion : loadedJpegVersion()) == builtJpegVersion())
{
}

CutResult CutJob::run()
{
    checkSettings();
    // The page goes with the own layout only: it reads that one.
    const bool webPage = m_settings.webPage && m_settings.layout == LayoutKind::Own;
    try {
        {
            OpenSource source = openSource(m_settings.source, m_memoryLimit);
            plan(source.picture);
            m_progress.setMaximum(layout().tileCount());
            if (webPage)
                checkWebPageCanBeWritten(m_root);

            // The picture's width and the tile side decide every buffer: they are weighed
            // before anything is allocated, and before the folder is touched.
            const unsigned threads =
                m_options.threads ? m_options.threads : usableProcessors();
            const std::size_t bytes = weigh(threads, source.picture);
            if (bytes > m_memoryLimit)
                throw Error("Not enough memory to cut this picture: a row of tiles takes " + mebibytes(bytes) +
                            " MiB, and " + mebibytes(m_memoryLimit) + " MiB are available");
            m_folder.emplace(m_root, m_options.run);
            checkNames(*m_folder);
            m_folder->removeLitter();
            m_storage.emplace(*m_folder);
            m_writer = layoutFiles(layout(), *m_storage, m_settings.quality, descriptors());

            // What the bound leaves may hold the source's rows decoded ahead: a TIFF's
            // strips on threads of their own, a format of one decoder on its own thread.
            source.rows->decodeAhead(threads, sourceStripRows(), m_memoryLimit - bytes);
            m_pool.emplace(threads);
            cut(*source.rows, source.picture);
        } // the source is closed before the tiles built ahead take their names
        m_pool.reset();
        finish();
    } catch (...) {
        m_pool.reset(); // no worker writes any more
        cleanUp(true);
        throw;
    }
    cleanUp(false); // what a Stop left

    if (webPage)
        writeWebPage(*m_storage, m_root);
    if (!m_writer->writeDescriptors())
        throw WriteError("Error writing description to file");
    CutResult result{m_written, layout().tileCount(), 0};
    addCounts(result);
    return result;
}

std::unique_ptr<CutJob> makeCutJob(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
{
    // Only the own grid rounds its levels down, so that each upper tile is exactly its
    // four children halved; the others' levels round up and straddle their children.
    if (settings.layout == LayoutKind::Own)
        return mergedLevelsJob(settings, progress, options);
    return pixelLevelsJob(settings, progress, options);
}

} // namespace pano
