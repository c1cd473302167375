// The compressor's settings every tile is encoded with, for the writers that use the
// codec's own interface: the same bytes as TurboJPEG's encoder, and whole pictures
// that are the ones their tiles make. Only the JPEG layer's sources include this.
#pragma once

#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace pano {

// As TurboJPEG sets up its compressor for 4:2:0 colour at this quality, the fast
// transform below 96, once the picture's size and colour space are set.
inline void setUpAsTiles(jpeg_compress_struct& info, int quality)
{
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&info, JCS_YCbCr);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
}

// A created compressor readied to write an RGB picture of width x height into file, set
// up as the tiles are.
inline void setUpFileAsTiles(jpeg_compress_struct& info, FILE* file, int width, int height, int quality)
{
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    setUpAsTiles(info, quality);
}

} // namespace pano
