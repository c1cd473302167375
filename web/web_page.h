// The viewer page that the cutter can write beside a pyramid: index.html and
// vistrane.js (joined from the modules of src/), built into the program that writes them.
#pragma once

#include <span>
#include <string_view>

namespace pano {

struct WebPageFile {
    std::string_view name;  // the file's name, written beside pano.txt
    std::string_view bytes; // its whole content
};

// index.html first, then the script it loads.
std::span<const WebPageFile> webPageFiles();

} // namespace pano
