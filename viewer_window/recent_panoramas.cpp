// The recent panoramas of the viewer window.
#include "recent_panoramas.h"

#include "outside_text.h"

#include <QMenu>
#include <QSettings>

namespace pano {

namespace {

// Where the settings keep the recent panoramas (newest first) and the last URL opened.
const QString Recent_key = "recentPanoramas";
const QString Last_url_key = "lastUrl";

} // namespace

RecentPanoramas::RecentPanoramas(QSettings& settings, QMenu& menu, std::function<void(const QString&)> open)
    : m_settings(settings), m_menu(menu), m_open(std::move(open))
{
    fillMenu();
}

QStringList RecentPanoramas::names() const
{
    QStringList names = m_settings.value(Recent_key).toStringList();
    names.removeAll(QString());
    names.removeDuplicates();
    return names.mid(0, Recent_panorama_count);
}

void RecentPanoramas::remember(const QString& name)
{
    QStringList kept = names();
    kept.removeAll(name);
    kept.prepend(name);
    m_settings.setValue(Recent_key, kept.mid(0, Recent_panorama_count));
    fillMenu();
}

QString RecentPanoramas::lastUrl(const QString& otherwise) const
{
    return m_settings.value(Last_url_key, otherwise).toString();
}

void RecentPanoramas::setLastUrl(const QString& url)
{
    m_settings.setValue(Last_url_key, url);
}

void RecentPanoramas::fillMenu()
{
    m_menu.clear();
    const QStringList shown = names();
    for (const QString& name : shown) {
        // A name is the file system's: an & in it is no key of the menu's, a control no
        // character to show.
        QAction* entry =
            m_menu.addAction(QString::fromStdString(escapeOutsideText(name.toStdString())).replace('&', "&&"));
        QObject::connect(entry, &QAction::triggered, &m_menu, [this, name] { m_open(name); });
    }
    m_menu.setEnabled(!shown.isEmpty());
}

} // namespace pano
