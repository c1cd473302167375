// Menus made once from a table of actions, in the table's order: for each its object
// name, caption, shortcuts, check state and handler, so that a window keeps one place
// per action. Menus and separators are rows too; a choice of an exclusive group holds
// its value as its data.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <span>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QObject;

namespace pano {

struct ActionRow {
    enum class Kind { Menu, Item, Separator };
    Kind kind = Kind::Item;
    QString in;   // the object name of the menu it goes in; empty for one of the bar's
    QString name; // its object name
    QString caption;
    QList<QKeySequence> keys;
    bool checkable = false;
    // What it does when triggered, given the action itself; none for a check mark alone.
    std::function<void(QAction*)> handler;
    QString group; // an exclusive group it is a choice of, holding value; empty for none
    int value = 0;
};

// The rows of each kind: a menu, in the menu named in or in the bar; a separator; an
// action, which checkable makes a check mark; a choice of group, holding value.
ActionRow menuRow(const QString& in, const QString& name, const QString& caption);
ActionRow separatorRow(const QString& in, const QString& name);
ActionRow actionRow(const QString& in, const QString& name, const QString& caption, QList<QKeySequence> keys = {},
                    std::function<void(QAction*)> handler = {}, bool checkable = false);
ActionRow choiceRow(const QString& group, const QString& name, const QString& caption, int value,
                    std::function<void(QAction*)> handler);

struct ActionTable {
    QHash<QString, QAction*> actions;
    QHash<QString, QMenu*> menus;
    QHash<QString, QActionGroup*> groups;
    QAction* action(const QString& name) const { return actions.value(name); }
    QMenu* menu(const QString& name) const { return menus.value(name); }
};

// Makes the rows' menus in bar, their actions and groups owned by owner; each handler
// runs through run, the window's entry point for the event loop.
ActionTable makeMenus(QMenuBar& bar, QObject* owner, std::span<const ActionRow> rows,
                      const std::function<void(const std::function<void()>&)>& run);

} // namespace pano
