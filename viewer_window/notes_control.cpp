// The user's work on the open panorama's notes and links.
#include "notes_control.h"

#include "http_client.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <cmath>
#include <utility>
#include <vector>

namespace pano {

void followNotes(QObject& context, AnnotationEditing& notes, QAction& undo, QAction& redo,
                 const std::function<void()>& changed)
{
    QUndoStack& steps = notes.undoStack();
    // Off while a drag is under way, as the window's Edit menu says.
    QObject::connect(&steps, &QUndoStack::canUndoChanged, &context, changed);
    QObject::connect(&steps, &QUndoStack::canRedoChanged, &context, changed);
    QObject::connect(&steps, &QUndoStack::undoTextChanged, &undo, [&undo](const QString& step) {
        // A step named "Add note" gives "Undo add note"; with nothing left to undo the stack sends
        // an empty text, which gives the plain word.
        undo.setText(step.isEmpty() ? "Undo" : "Undo " + step.toLower());
    });
    QObject::connect(&steps, &QUndoStack::redoTextChanged, &redo, [&redo](const QString& step) {
        redo.setText(step.isEmpty() ? "Redo" : "Redo " + step.toLower());
    });
    QObject::connect(&notes, &AnnotationEditing::changed, &context, changed);
    // Marking the page saved changes no annotation, so the clean state is what tells the listener
    // of a save.
    QObject::connect(&steps, &QUndoStack::cleanChanged, &context, changed);
}

bool NotesControl::add(Annotation::Kind kind, double x, double y, std::int64_t w, std::int64_t h)
{
    if (!m_panorama.editable() || m_panorama.notes().moving())
        return false;
    const auto text = askAnnotationText(m_window.window, m_window.runModal, kind, {});
    if (!text)
        return false;
    m_panorama.add(kind, *text, x, y, w, h);
    m_window.editMenuChanged();
    m_window.paint();
    return true;
}

// The window is painted whatever the outcome: add paints when it adds, and this does when there is
// no area, when add declines and before an error is passed on. The sizes are rounded to whole
// pixels, 10.5 to 11.
void NotesControl::addArea(const std::optional<Marker>& area)
{
    bool added = false;
    try {
        added = area && add(Annotation::Kind::Note, area->x, area->y, std::llround(area->w), std::llround(area->h));
    } catch (...) {
        m_window.paint();
        throw;
    }
    if (!added)
        m_window.paint();
}

void NotesControl::editSelected()
{
    const auto selected = m_panorama.selected();
    if (!m_panorama.editable() || !selected || m_panorama.notes().moving())
        return;
    // Refers into the page's list, which setText replaces, so it is read just to fill the dialog.
    const Annotation& edited = m_panorama.notes().page().items[*selected];
    const bool note = edited.kind == Annotation::Kind::Note;
    if (const auto text = askAnnotationText(m_window.window, m_window.runModal, edited.kind,
                                            QString::fromStdString(note ? edited.text : edited.url)))
        m_panorama.notes().setText(*m_panorama.selected(), *text);
}

void NotesControl::removeSelected()
{
    if (m_panorama.removeSelected()) {
        m_window.editMenuChanged();
        m_window.paint();
    }
}

void NotesControl::undo()
{
    if (m_panorama.undo())
        m_window.paint();
}

void NotesControl::redo()
{
    if (m_panorama.redo())
        m_window.paint();
}

bool NotesControl::save()
{
    if (!m_panorama.editable())
        return false;
    bool saved = false;
    m_window.reportErrors([&] {
        // An error raised by saveNotes skips the assignment after it, so saved stays false and
        // mayBeLeft, which returns this result, keeps the panorama open.
        m_panorama.saveNotes();
        saved = true;
    });
    return saved;
}

// Asked before another panorama takes the place of this one. False means that the current one
// stays: the user chose to stay, or chose to save and the save failed.
bool NotesControl::mayBeLeft()
{
    if (!m_panorama.notes().modified())
        return true;
    switch (askUnsavedNotes(m_window.window, m_window.runModal, m_window.window->windowTitle())) {
    case UnsavedNotes::Save: return save();
    case UnsavedNotes::Discard:
        // Back to the notes as saved: the panorama may stay shown if the next one fails to open.
        m_panorama.discardNotes();
        return true;
    case UnsavedNotes::Stay: break;
    }
    return false;
}

bool NotesControl::openStep(const QString& name)
{
    m_panorama.setTouring(true);
    const bool opened = m_window.open(name);
    m_panorama.setTouring(false);
    m_window.editMenuChanged();
    return opened;
}

// link must not refer into the page's own list: opening the target can replace that list, and
// link.view is read afterwards. openMenuAt therefore passes a copy.
void NotesControl::follow(const Annotation& link)
{
    const QString target = m_panorama.linkTarget(link);
    // A link to anything but a panorama leaves the current one open, so unsaved notes raise no
    // question here.
    if (!link.linksPanorama) {
        if (askOpenInBrowser(m_window.window, m_window.runModal, m_window.window->windowTitle(), target))
            m_window.openUrl(QUrl(target));
        return;
    }
    if (!mayBeLeft())
        return;
    m_panorama.leave();
    if (openStep(target) && link.view) {
        m_panorama.showLinkView(*link.view);
        m_window.reportErrors(m_window.paint);
    }
}

void NotesControl::back()
{
    // Whether there is a way back is checked first, so that no question about unsaved notes comes
    // up for nothing. goBack is called only once leaving is agreed.
    if (!m_panorama.mayGoBack() || !mayBeLeft())
        return;
    const OpenPanorama::Visit previous = m_panorama.goBack();
    if (!openStep(previous.panorama))
        return;
    // The view belongs to the panorama just reopened, so it is restored only after the open
    // succeeds.
    m_panorama.returnTo(previous.view);
    m_window.viewMenuChanged();
    m_window.paint();
}

void NotesControl::openMenuAt(const GestureStep& step)
{
    QMenu menu(m_window.window);
    std::vector<std::pair<QAction*, std::function<void()>>> commands;
    const auto offer = [&](const char* name, const char* caption, std::function<void()> command) {
        QAction* action = menu.addAction(caption);
        action->setObjectName(name);
        commands.emplace_back(action, std::move(command));
    };
    const bool editable = m_panorama.notes().editable();
    if (const auto index = step.marker) {
        const Annotation pointed = m_panorama.notes().page().items[*index];
        if (editable) {
            offer("EditHere1", "Edit", [this, index] {
                // editSelected works on the selection, so the annotation under the pointer has to
                // be selected first.
                m_panorama.select(index);
                m_window.editMenuChanged();
                m_window.paint();
                editSelected();
            });
            offer("DeleteHere1", "Delete", [this, index] {
                m_panorama.select(index);
                removeSelected();
            });
        }
        if (pointed.kind == Annotation::Kind::Link)
            offer("OpenLink1", "Open link", [this, pointed] { follow(pointed); });
    }
    if (const auto at = step.point; at && editable) {
        // The separator divides the commands on an annotation from those on the point. With no
        // annotation there the menu is still empty, and it would otherwise start with a separator.
        if (!menu.isEmpty())
            menu.addSeparator();
        offer("AddNoteHere1", "Add note here", [this, at] { add(Annotation::Kind::Note, at->x, at->y); });
        offer("AddLinkHere1", "Add link here", [this, at] { add(Annotation::Kind::Link, at->x, at->y); });
    }
    if (menu.isEmpty())
        return;
    const QAction* chosen = m_window.runMenu(menu, m_window.paintBox->mapToGlobal(QPoint(step.x, step.y)));
    // The command runs after runMenu has returned, found by comparing actions. A result that is
    // none of the offered actions, such as null, runs nothing.
    for (const auto& [action, command] : commands)
        if (action == chosen)
            return command();
}

} // namespace pano
