// The viewer window's actions.
#include "viewer_actions.h"

#include "viewer_window.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <map>

namespace pano {

// Builds the window's table of menu rows, then keeps the menus made from it in step with the open
// panorama. The window passes viewerActions to makeMenus, and the two show functions afterwards
// find actions and menus by the object names given here, so a renamed row must be renamed in them
// too. They set the enabled and checked states from the panorama, and keyAction relies on those
// states when it chooses the action for a key. arrowPan stands apart and maps an arrow key to a
// direction.
std::vector<ActionRow> viewerActions(ViewerWindow& window)
{
    // The returned function outlives this call and holds the window by reference, so the window
    // must outlast the actions made from the rows. The triggering action is dropped, for handlers
    // that need no sender.
    const auto call = [&window](void (ViewerWindow::*handler)()) {
        return [&window, handler](QAction*) { (window.*handler)(); };
    };
    // Hands the triggering action on, so that one handler can serve several rows: Zoom1 and Zoom2
    // share Zoom1Click, and each projection choice is told apart by the value it holds.
    const auto with = [&window](void (ViewerWindow::*handler)(QObject*)) {
        return [&window, handler](QAction* sender) { (window.*handler)(sender); };
    };
    // A list of a single shortcut; Undo and Redo use keyBindings instead, to take every binding
    // the platform has for them.
    const auto key = [](QKeySequence sequence) { return QList<QKeySequence>{sequence}; };
    // The keys desktop programs use for these; the menus show them.
    std::vector<ActionRow> rows = {
        menuRow("", "Fichier1", "File"),
        actionRow("Fichier1", "Ouvrirlocal1", "Local picture ...", key(QKeySequence::Open),
                  call(&ViewerWindow::Ouvrirlocal1Click)),
        actionRow("Fichier1", "Ouvrirdistant1", "Remote picture ...", key(Qt::CTRL | Qt::Key_L),
                  call(&ViewerWindow::Ouvrirdistant1Click)),
        menuRow("Fichier1", "Recent1", "Recent panoramas"),
        separatorRow("Fichier1", "N1"),
        actionRow("Fichier1", "Proxy1", "Proxy ...", {}, call(&ViewerWindow::Proxy1Click)),
        separatorRow("Fichier1", "N3"),
        actionRow("Fichier1", "Quitter1", "Quit", key(Qt::CTRL | Qt::Key_Q), call(&ViewerWindow::Quitter1Click)),
        menuRow("", "Edit1", "Edit"),
        actionRow("Edit1", "AddNote1", "Add note", key(Qt::CTRL | Qt::Key_N), call(&ViewerWindow::AddNote1Click)),
        actionRow("Edit1", "AddLink1", "Add link", {}, call(&ViewerWindow::AddLink1Click)),
        actionRow("Edit1", "EditNote1", "Edit", {}, call(&ViewerWindow::EditNote1Click)),
        actionRow("Edit1", "MoveNotes1", "Move", {}, {}, true),
        actionRow("Edit1", "DeleteNote1", "Delete", key(QKeySequence::Delete), call(&ViewerWindow::DeleteNote1Click)),
        separatorRow("Edit1", "N6"),
        actionRow("Edit1", "Undo1", "Undo", QKeySequence::keyBindings(QKeySequence::Undo),
                  call(&ViewerWindow::Undo1Click)),
        actionRow("Edit1", "Redo1", "Redo", QKeySequence::keyBindings(QKeySequence::Redo),
                  call(&ViewerWindow::Redo1Click)),
        separatorRow("Edit1", "N7"),
        actionRow("Edit1", "SaveNotes1", "Save notes", key(QKeySequence::Save), call(&ViewerWindow::SaveNotes1Click)),
        menuRow("", "Display1", "Display"),
        actionRow("Display1", "Zoom1", "Zoom +", key(Qt::Key_PageUp), with(&ViewerWindow::Zoom1Click)),
        actionRow("Display1", "Zoom2", "Zoom -", key(Qt::Key_PageDown), with(&ViewerWindow::Zoom1Click)),
        actionRow("Display1", "Zoom1001", "Zoom 100%", {}, call(&ViewerWindow::Zoom1001Click)),
        actionRow("Display1", "Zoominitial1", "Zoom initial", key(Qt::Key_Home),
                  call(&ViewerWindow::Zoominitial1Click)),
        actionRow("Display1", "Reload1", "Reload", key(Qt::Key_F5), call(&ViewerWindow::Reload1Click)),
        separatorRow("Display1", "N2"),
        actionRow("Display1", "CopyView1", "Copy view", key(QKeySequence::Copy), call(&ViewerWindow::CopyView1Click)),
        actionRow("Display1", "FullScreen1", "Full Screen", key(Qt::Key_F11), call(&ViewerWindow::FullScreen1Click),
                  true),
        separatorRow("Display1", "N4"),
        menuRow("Display1", "Projection1", "Projection"),
    };
    // Each choice is named for its caption and holds its value.
    const auto choice = [&](const char* menu, std::string_view caption, int value,
                            void (ViewerWindow::*handler)(QObject*)) {
        // The size is passed because a string_view need not end in a null character.
        const QString text = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
        rows.push_back(choiceRow(menu, text + "1", text, value, with(handler)));
    };
    // The index is the value stored, and it is later cast back to Projection, so the names must
    // stand in the enumeration's order.
    for (std::size_t i = 0; i < Projection_names.size(); ++i)
        choice("Projection1", Projection_names[i], static_cast<int>(i), &ViewerWindow::Projection1Click);
    rows.push_back(menuRow("Display1", "View1", "View"));
    for (ViewKind kind : View_kinds)
        choice("View1", viewKindCaption(kind), static_cast<int>(kind), &ViewerWindow::View1Click);
    // Added after the loops because the rows follow the menus' order: Little planet comes below
    // the view choices, and Back ends the Display menu.
    rows.insert(
        rows.end(),
        {
            separatorRow("View1", "N5"),
            actionRow("View1", "Littleplanet1", "Little planet", {}, call(&ViewerWindow::Littleplanet1Click)),
            separatorRow("Display1", "N8"),
            actionRow("Display1", "Back1", "Back", key(Qt::ALT | Qt::Key_Left), call(&ViewerWindow::Back1Click)),
        });
    return rows;
}

void showViewState(const ActionTable& actions, const OpenPanorama& panorama)
{
    const bool loaded = panorama.loaded();
    // Offered only where there is a choice.
    const bool offered = panorama.offersViews();
    // menuAction is the entry in Display that opens the submenu; disabling it greys the whole
    // submenu.
    actions.menu("View1")->menuAction()->setEnabled(offered);
    for (QAction* choice : actions.groups.value("View1")->actions()) {
        choice->setEnabled(offered);
        // The integer stored by viewerActions is cast back to its ViewKind here, so both ends must
        // use the same numbering.
        choice->setChecked(static_cast<ViewKind>(choice->data().toInt()) == panorama.view().kind);
    }
    actions.action("Littleplanet1")->setEnabled(offered);
    actions.menu("Projection1")->menuAction()->setEnabled(loaded);
    for (QAction* choice : actions.groups.value("Projection1")->actions()) {
        choice->setEnabled(loaded);
        // Without a panorama the test stops at loaded, so content() is not asked and no projection
        // stays checked.
        choice->setChecked(loaded &&
                           static_cast<Projection>(choice->data().toInt()) == panorama.content().Projection());
    }
}

// The window runs this through updateEditMenu after an open, a change to the notes or a gesture
// that asks for it. The states set here also decide which edit keys keyAction accepts.
void showEditState(const ActionTable& actions, const OpenPanorama& panorama)
{
    const AnnotationEditing& notes = panorama.notes();
    const bool editable = panorama.editable();
    // While a marker is dragged nothing else changes the notes: an undo would put back
    // a list the drag's marker may not be at the same place in.
    const bool idle = !notes.moving();
    const bool selected = panorama.selected().has_value();
    // Not tied to idle: Move is a checked mode without a handler, whose check mark the window
    // reads to know whether markers may be dragged.
    actions.action("MoveNotes1")->setEnabled(editable);
    for (const char* name : {"AddNote1", "AddLink1"})
        actions.action(name)->setEnabled(editable && idle);
    actions.action("EditNote1")->setEnabled(editable && idle && selected);
    actions.action("DeleteNote1")->setEnabled(editable && idle && selected);
    // Undo and Redo ask the stack and not editable; during a drag they stay off even if the stack
    // has steps.
    actions.action("Undo1")->setEnabled(idle && panorama.notes().undoStack().canUndo());
    actions.action("Redo1")->setEnabled(idle && panorama.notes().undoStack().canRedo());
    actions.action("SaveNotes1")->setEnabled(editable && idle && notes.modified());
    actions.action("Back1")->setEnabled(panorama.mayGoBack());
}

// keyPressEvent triggers the action returned. On nullptr it goes on to the arrows and then to the
// typed characters, so a key claimed here never reaches those.
QAction* keyAction(const ActionTable& actions, QKeyCombination key)
{
    const QKeySequence pressed(key);
    // The sequence includes the modifiers, so they must match the shortcut exactly. A disabled
    // action is passed over: Delete with no note selected matches nothing further down and ends in
    // nullptr.
    for (const char* name : {"AddNote1", "DeleteNote1", "Undo1", "Redo1", "SaveNotes1", "Back1"})
        if (QAction* item = actions.action(name); item->isEnabled() && item->shortcuts().contains(pressed))
            return item;
    QAction* fullScreen = actions.action("FullScreen1");
    // key() leaves out the modifiers, so F11 counts with or without them. Escape counts only while
    // the action is checked, and triggering it then unchecks it, which leaves full screen.
    if (key.key() == Qt::Key_F11 || (key.key() == Qt::Key_Escape && fullScreen->isChecked()))
        return fullScreen;
    // These keys repeat shortcuts given in viewerActions, and a change to one must be made in
    // both.
    static const std::map<int, const char*> plain = {{Qt::Key_PageUp, "Zoom1"},
                                                     {Qt::Key_PageDown, "Zoom2"},
                                                     {Qt::Key_Home, "Zoominitial1"},
                                                     {Qt::Key_F5, "Reload1"}};
    // The modifiers must be exactly none: Page Up zooms, while Ctrl+Page Up falls through to
    // nullptr.
    if (const auto found = plain.find(key.key()); found != plain.end() && key.keyboardModifiers() == Qt::NoModifier)
        return actions.action(found->second);
    return nullptr;
}

// The window multiplies each part by the paint box's size and divides by ten: in a box 800 wide,
// Left gives -1 * 800 / 10 = -80 across and 0 down.
std::optional<std::pair<int, int>> arrowPan(int key)
{
    static const std::map<int, std::pair<int, int>> arrows = {
        {Qt::Key_Left, {-1, 0}}, {Qt::Key_Right, {1, 0}}, {Qt::Key_Up, {0, -1}}, {Qt::Key_Down, {0, 1}}};
    const auto found = arrows.find(key);
    return found == arrows.end() ? std::nullopt : std::optional(found->second);
}

} // namespace pano
