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

} // namespace pano
