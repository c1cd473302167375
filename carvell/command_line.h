// The carvell command line, parsed into the settings of one job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pano {

struct CutCommand {
    enum class Action { Cut, Help, Version, Usage } action = Action::Usage;
    std::string source;
    int sizeExponent = 8; // 256-pixel tiles
    int quality = 80;
    std::uint8_t projection = 0;
    std::int32_t horizon = 0;
    std::string outputRoot; // ends with "/" when given
    bool quiet = false;
    std::string error; // why the command line is a usage error, when it is one
};

// Parses the arguments after the program name.
CutCommand parseCutCommandLine(const std::vector<std::string>& arguments);

extern const char* const Cut_usage;

} // namespace pano
