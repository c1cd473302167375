// A small starting corpus for each fuzz target, made from scratch (no files are
// copied): well-formed inputs of the layouts the programs meet, and a few that must
// be refused. The tests check the outcome of each; make_corpus writes them out for
// the fuzzers to start from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pano::fuzzing {

struct CorpusInput {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool accepted; // what the target's entry returns for it
};

inline const std::vector<std::string> Fuzz_targets = {"description", "tile_decoder",       "tiff_source",
                                                      "jpeg_source", "png_source",         "tile_completion",
                                                      "retry_after", "pyramid_descriptor", "annotations"};

std::vector<CorpusInput> startingCorpus(const std::string& target);

} // namespace pano::fuzzing
