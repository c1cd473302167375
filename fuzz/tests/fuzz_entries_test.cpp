// Every input of the starting corpora gives its expected outcome through the fuzzed
// entry points: the well-formed ones are read, the others refused cleanly.
#include "corpus.h"
#include "fuzz_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace pano::fuzzing {
namespace {

const std::map<std::string, std::function<bool(std::span<const std::uint8_t>)>> entries = {
    {"description", description}, {"tile_decoder", tileDecoder},
    {"tiff_source", tiffSource},  {"jpeg_source", jpegSource},
    {"png_source", pngSource},    {"tile_completion", tileCompletion},
    {"retry_after", retryAfter},  {"pyramid_descriptor", pyramidDescriptor},
    {"annotations", annotations},
};

class StartingCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(StartingCorpus, eachInputIsReadOrRefusedAsExpected)
{
    const auto& entry = entries.at(GetParam());
    for (const CorpusInput& input : startingCorpus(GetParam()))
        EXPECT_EQ(entry(input.bytes), input.accepted) << input.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, StartingCorpus, ::testing::ValuesIn(Fuzz_targets),
                         [](const auto& test) { return test.param; });

} // namespace
} // namespace pano::fuzzing
