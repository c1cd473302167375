// What the user chooses for one cut, in the window or on the command line. These
// settings alone decide the tiles and the description; where they are written and
// how the work is spread over threads and memory are CutOptions.
#pragma once

#include "pano_common.h"

#include <cstdint>
#include <string>

namespace pano {

struct CutSettings {
    std::string source;   // path of the source picture (TIFF, JPEG or PNG)
    int sizeExponent = 8; // tiles of 2^sizeExponent pixels: 256
    int quality = 80;     // JPEG quality, 0 to 100
    Projection projection = Planar;
    std::int32_t horizon = 0; // horizon row; pano.txt carries it for a cylindrical panorama only
    bool webPage = false;     // also index.html and vistrane.js beside pano.txt, to view it in a browser
};

} // namespace pano
