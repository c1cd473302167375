// What a drop on the viewer window opens: a local file (a folder stands for the
// description it holds) or an http(s) URL, as a link or as text.
#pragma once

#include <QString>

#include <optional>

class QMimeData;

namespace pano {

struct DroppedPanorama {
    QString name;
    bool remote = false;
};

// Nothing for anything else.
std::optional<DroppedPanorama> droppedPanorama(const QMimeData& mime);

} // namespace pano
