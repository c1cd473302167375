// Which libjpeg-turbo this build saw and which one runs. The coefficient codec reaches
// into the codec's private interfaces, which only the version it was built against is
// sure to have, so its users check that the two are the same before they keep
// coefficients.
#pragma once

namespace pano {

// libjpeg-turbo's version number (2001005 for 2.1.5) as this build saw it, and as the
// library loaded at run time names itself (0 when it names none).
int builtJpegVersion();
int loadedJpegVersion();

} // namespace pano
