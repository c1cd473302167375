// The command line that opens the viewer at a given view, for people to share a view:
// "vistrane PANO --centre X,Y --scale S", the panorama quoted for a POSIX shell where
// it needs to be.
#pragma once

#include <QString>

namespace pano {

QString viewCommandLine(const QString& panorama, double centreX, double centreY, double scale);

// text as one word of a POSIX shell: as it is when only characters no shell treats
// specially are in it, else in single quotes.
QString shellWord(const QString& text);

} // namespace pano
