// What a drop on the viewer window opens.
#include "dropped_panorama.h"

#include "http_client.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

namespace pano {

std::optional<DroppedPanorama> droppedPanorama(const QMimeData& mime)
{
    for (const QUrl& url : mime.urls()) {
        if (url.isLocalFile()) {
            const QFileInfo file(url.toLocalFile());
            if (!file.isDir())
                return DroppedPanorama{file.absoluteFilePath(), false};
            // A folder opens by the description it holds: a pano.txt, else a web
            // pyramid's descriptor (the one a Deep Zoom folder holds is beside it).
            const QDir folder(file.absoluteFilePath());
            for (const char* name : {"pano.txt", "info.json", "ImageProperties.xml"})
                if (folder.exists(name))
                    return DroppedPanorama{folder.filePath(name), false};
            return DroppedPanorama{folder.filePath("pano.txt"), false};
        }
        if (isHttpUrl(url.toString().toStdString()))
            return DroppedPanorama{url.toString(), true};
    }
    if (mime.hasText()) {
        const QString text = mime.text().trimmed();
        if (!text.contains(QRegularExpression(R"(\s)")) && isHttpUrl(text.toStdString()))
            return DroppedPanorama{text, true};
    }
    return std::nullopt;
}

} // namespace pano
