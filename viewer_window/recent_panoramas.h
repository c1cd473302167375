// File > "Recent panoramas": the panoramas opened last, newest first, kept in the
// program's settings between runs, and the menu that opens them again; also the last
// URL opened, which the remote open offers.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QSettings;

namespace pano {

// How many panoramas the menu remembers.
inline constexpr int Recent_panorama_count = 8;

class RecentPanoramas {
public:
    // open opens a name the menu offers, a path or a URL.
    RecentPanoramas(QSettings& settings, QMenu& menu, std::function<void(const QString&)> open);
    // The panoramas, newest first, as the settings keep them.
    QStringList names() const;
    // name was opened: first in the menu.
    void remember(const QString& name);
    QString lastUrl(const QString& otherwise) const;
    void setLastUrl(const QString& url);

private:
    void fillMenu();

    QSettings& m_settings;
    QMenu& m_menu;
    std::function<void(const QString&)> m_open;
};

} // namespace pano
