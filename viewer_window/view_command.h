// The command line that opens the viewer at a given view, for people to share a view:
// "vistrane PANO --centre X,Y --scale S", with the view projection when it is not the
// flat one, and the projection (and a cylinder's horizon) when the panorama is not seen
// through its description's, the panorama quoted for a POSIX shell where it needs to be.
#pragma once

#include "view_projection.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace pano {

QString viewCommandLine(const QString& panorama, double centreX, double centreY, double scale,
                        ViewKind kind = ViewKind::Flat, std::optional<Projection> projection = std::nullopt,
                        std::optional<std::int32_t> horizon = std::nullopt);

// text as one word of a POSIX shell: as it is when only characters no shell treats
// specially are in it, else in single quotes.
QString shellWord(const QString& text);

} // namespace pano
