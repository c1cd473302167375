// The cutter's front: a cut of any layout is the one job skeleton (cut_job.h), with the
// level strategy its grid takes. The checks that once stood here (the source's, the
// tile size's) still name this file and their lines in their messages.
#include "cut_it.h"

#include "cut_job.h"

namespace pano {

CutResult cutPyramid(const CutSettings& settings, CutProgress& progress, const CutOptions& options)
{
    return makeCutJob(settings, progress, options)->run();
}

CutResult Cut_picture(const std::string& fileName, int size, int quality, std::uint8_t projection, std::int32_t horizon,
                      CutProgress& progress, const CutOptions& options)
{
    // Every byte is a Projection value: the job refuses the ones without a name.
    return cutPyramid(CutSettings{fileName, size, quality, static_cast<Projection>(projection), horizon}, progress,
                      options);
}

} // namespace pano
