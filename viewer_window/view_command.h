// The command line that opens the viewer at a given view, for people to share a view:
// "vistrane PANO --centre X,Y --scale S", with the view projection when it is not the
// flat one, the panorama quoted for a POSIX shell where it needs to be.
#pragma once

#include "view_projection.h"

#include <QString>

namespace pano {

QString viewCommandLine(const QString& panorama, double centreX, double centreY, double scale,
                        ViewKind kind = ViewKind::Flat);

// text as one word of a POSIX shell: as it is when only characters no shell treats
// specially are in it, else in single quotes.
QString shellWord(const QString& text);

} // namespace pano
