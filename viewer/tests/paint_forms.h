// The forms of the paint paths as test parameters. A vector form runs the portable
// code where this build (PANO_PORTABLE_ONLY) or this processor has no vector path for
// it; its cases then report themselves skipped rather than pass in the portable
// form's name.
#pragma once

#include "renderer.h"
#include "row_kernels.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pano {

inline const char* formName(VectorPath vectors)
{
    return vectors == VectorPath::Widest ? "widest" : "portable";
}

inline const char* formName(PixelPaths paths)
{
    return paths == PixelPaths::Fastest ? "fastest" : paths == PixelPaths::Portable ? "portable" : "reference";
}

// The forms' names in test reports.
inline void PrintTo(VectorPath vectors, std::ostream* out)
{
    *out << formName(vectors);
}

inline void PrintTo(PixelPaths paths, std::ostream* out)
{
    *out << formName(paths);
}

namespace testing {

// Whether the form runs code of its own here.
inline bool runsHere(VectorPath vectors)
{
    return vectors == VectorPath::Portable || rowVectorsWiden();
}

inline bool runsHere(PixelPaths paths)
{
    return paths != PixelPaths::Fastest || rowVectorsWiden();
}

// Cases run once in each form; a form that does not run here skips them.
template <typename Form>
class EveryForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override
    {
        if (!runsHere(this->GetParam()))
            GTEST_SKIP() << formName(this->GetParam())
                         << " runs the portable code here: this build or this processor has no AVX2 path";
    }
};

template <typename Form>
std::string formNameOf(const ::testing::TestParamInfo<Form>& form)
{
    return formName(form.param);
}

} // namespace testing
} // namespace pano
