// The version check the cutter makes before it keeps coefficients.
#include "jpeg/library_version.h"

#include <gtest/gtest.h>

namespace pano {
namespace {

// The loaded library names its version, and it is the one the build saw, as the
// tests run where they were built: the cutter builds upper tiles from kept
// coefficients only then.
TEST(JpegCoefficients, theLoadedLibraryIsTheVersionTheBuildSaw)
{
    EXPECT_GT(builtJpegVersion(), 0);
    EXPECT_EQ(loadedJpegVersion(), builtJpegVersion());
}

} // namespace
} // namespace pano
