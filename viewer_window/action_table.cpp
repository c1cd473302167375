// Menus made from a table of actions.
#include "action_table.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

namespace pano {

ActionRow menuRow(const QString& in, const QString& name, const QString& caption)
{
    ActionRow row;
    row.kind = ActionRow::Kind::Menu;
    row.in = in;
    row.name = name;
    row.caption = caption;
    return row;
}

ActionRow separatorRow(const QString& in, const QString& name)
{
    ActionRow row;
    row.kind = ActionRow::Kind::Separator;
    row.in = in;
    row.name = name;
    return row;
}

ActionRow actionRow(const QString& in, const QString& name, const QString& caption, QList<QKeySequence> keys,
                    std::function<void(QAction*)> handler, bool checkable)
{
    ActionRow row;
    row.in = in;
    row.name = name;
    row.caption = caption;
    row.keys = std::move(keys);
    row.handler = std::move(handler);
    row.checkable = checkable;
    return row;
}

// The group's name doubles as the name of the menu the choice goes in, so a set of choices needs a
// menu row of that same name.
ActionRow choiceRow(const QString& group, const QString& name, const QString& caption, int value,
                    std::function<void(QAction*)> handler)
{
    ActionRow row = actionRow(group, name, caption, {}, std::move(handler), true);
    row.group = group;
    row.value = value;
    return row;
}

ActionTable makeMenus(QMenuBar& bar, QObject* owner, std::span<const ActionRow> rows,
                      const std::function<void(const std::function<void()>&)>& run)
{
    ActionTable table;
    // Rows are taken in order and table.menu finds just the menus made so far, so a menu's row
    // must come before the rows placed in it. An action or a separator needs its menu to be there;
    // a menu row whose in is not found goes to the bar.
    for (const ActionRow& row : rows) {
        QMenu* in = table.menu(row.in);
        if (row.kind == ActionRow::Kind::Menu) {
            QMenu* menu = in ? in->addMenu(row.caption) : bar.addMenu(row.caption);
            menu->setObjectName(row.name);
            table.menus.insert(row.name, menu);
            continue;
        }
        if (row.kind == ActionRow::Kind::Separator) {
            in->addSeparator()->setObjectName(row.name);
            continue;
        }
        QAction* action = in->addAction(row.caption);
        action->setObjectName(row.name);
        table.actions.insert(row.name, action);
        if (row.checkable)
            action->setCheckable(true);
        if (!row.group.isEmpty()) {
            // The reference is to the hash's own slot, which the lookup creates as null for a new
            // name. The first choice of a group fills it, and later ones with the same name join
            // that group.
            QActionGroup*& group = table.groups[row.group];
            if (!group) {
                group = new QActionGroup(owner);
                group->setExclusive(true);
            }
            action->setData(row.value);
            group->addAction(action);
        }
        if (!row.keys.isEmpty())
            action->setShortcuts(row.keys);
        // The connected closure outlives this call, so it keeps copies of the handler and of run
        // instead of referring into rows. With owner as the context, the connection ends when
        // owner is destroyed.
        if (row.handler)
            QObject::connect(action, &QAction::triggered, owner,
                             [action, handler = row.handler, run] { run([&] { handler(action); }); });
    }
    return table;
}

} // namespace pano
