// Writes the starting corpus of every fuzz target: DIR/<target>/<input name>.
#include "corpus.h"

#include <filesystem>
#include <fstream>
#include <iostream>

// Walks the list of targets and saves each input's raw bytes to its own file, overwriting one of
// the same name and leaving other files alone.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_corpus DIR\n";
        return 2;
    }
    for (const std::string& target : pano::fuzzing::Fuzz_targets) {
        const std::filesystem::path directory = std::filesystem::path(argv[1]) / target;
        std::filesystem::create_directories(directory);
        for (const auto& input : pano::fuzzing::startingCorpus(target)) {
            std::string name = input.name;
            // Names must still differ after this within a target: "a, b" becomes "a__b".
            for (char& c : name)
                if (c == ' ' || c == ',')
                    c = '_';
            // Binary mode keeps newline bytes unchanged; the temporary stream closes as the
            // statement ends.
            std::ofstream(directory / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(input.bytes.data()),
                       static_cast<std::streamsize>(input.bytes.size()));
        }
    }
    return 0;
}
