// The carvell command line, parsed into the settings of one job.
#pragma once

#include "cut_settings.h"

#include <string>
#include <vector>

namespace pano {

struct CutCommand {
    enum class Action { Cut, Help, Version, Usage } action = Action::Usage;
    CutSettings settings;
    std::string outputRoot; // ends with "/" when given; empty for the source's directory
    bool quiet = false;
    std::string error; // why the command line is a usage error, when it is one
};

// Parses the arguments after the program name.
CutCommand parseCutCommandLine(const std::vector<std::string>& arguments);

// The usage text, which --help prints: its ranges and defaults are the cutter's.
std::string cutUsage();

} // namespace pano
