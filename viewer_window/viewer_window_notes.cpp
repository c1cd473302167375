// The viewer window's notes and links: the Edit menu and the paint box's context menu
// over the open panorama's notes, the pointer's gestures carried out, links followed
// and Back.
#include "viewer_window.h"

#include "annotation_editing.h"
#include "paint_box.h"

#include <QMenu>
#include <QToolTip>

#include <cmath>
#include <functional>
#include <utility>

namespace pano {

// frameGeometry here is the window's own frame of the paint box, which hides
// QWidget::frameGeometry. markerAt gives an index into the page's items, so it is used at once,
// before anything can change the list. A note yields its text and a link its address.
QString ViewerWindow::annotationAt(int x, int y) const
{
    const auto found = m_pano.markerAt(frameGeometry(), x, y);
    if (!found)
        return {};
    const Annotation& a = m_pano.notes().page().items[*found];
    return QString::fromStdString(a.kind == Annotation::Kind::Note ? a.text : a.url);
}

// Sets the actions and the title from the state of m_pano, so it has to run after a change to the
// notes, the selection or the open panorama. Undo and Redo depend on the stack and on no drag
// being under way, not on editable. For example, with an editable page, nothing selected and one
// unsaved change, Save is enabled while Edit and Delete are not.
void ViewerWindow::updateEditMenu()
{
    const AnnotationEditing& notes = m_pano.notes();
    const bool editable = m_pano.editable();
    // While a marker is dragged nothing else changes the notes: an undo would put back
    // a list the drag's marker may not be at the same place in.
    const bool idle = !notes.moving();
    const bool selected = m_pano.selected().has_value();
    action("MoveNotes1")->setEnabled(editable);
    for (const char* name : {"AddNote1", "AddLink1"})
        action(name)->setEnabled(editable && idle);
    action("EditNote1")->setEnabled(editable && idle && selected);
    action("DeleteNote1")->setEnabled(editable && idle && selected);
    action("Undo1")->setEnabled(idle && m_pano.notes().undoStack().canUndo());
    action("Redo1")->setEnabled(idle && m_pano.notes().undoStack().canRedo());
    action("SaveNotes1")->setEnabled(editable && idle && notes.modified());
    action("Back1")->setEnabled(m_pano.mayGoBack());
    setWindowTitle(notes.modified() ? "Vistrane *" : "Vistrane");
}

// Returns true only when the annotation was added, and the frame is then already painted; take
// relies on this to know whether it must repaint. The state is checked here as well because
// gestures and the context menu reach this method without passing through the Edit menu's actions.
bool ViewerWindow::addAnnotation(Annotation::Kind kind, double x, double y, std::int64_t w, std::int64_t h)
{
    if (!m_pano.editable() || m_pano.notes().moving())
        return false;
    const auto text = askAnnotationText(this, m_runModal, kind, {});
    if (!text)
        return false;
    m_pano.add(kind, *text, x, y, w, h);
    // The menus come before the painting: RenderView may raise, and they then already match the
    // changed notes.
    updateEditMenu();
    RenderView(0);
    return true;
}

void ViewerWindow::EditNote1Click()
{
    const auto selected = m_pano.selected();
    if (!m_pano.editable() || !selected || m_pano.notes().moving())
        return;
    const Annotation& edited = m_pano.notes().page().items[*selected];
    // A link keeps its editable string in url and a note in text; setText takes the new string for
    // either kind.
    const bool note = edited.kind == Annotation::Kind::Note;
    if (const auto text =
            askAnnotationText(this, m_runModal, edited.kind, QString::fromStdString(note ? edited.text : edited.url)))
        m_pano.notes().setText(*selected, *text);
}

void ViewerWindow::DeleteNote1Click()
{
    if (m_pano.removeSelected()) {
        updateEditMenu();
        RenderView(0);
    }
}

bool ViewerWindow::saveNotes()
{
    if (!m_pano.editable())
        return false;
    // Set only once saveNotes has returned without raising. reportErrors shows the error and
    // swallows it, so this flag is how notesMayBeLeft learns that the notes must not be left yet.
    bool saved = false;
    reportErrors([&] {
        m_pano.saveNotes();
        saved = true;
    });
    return saved;
}

// Asks only when there are unsaved changes. False, from Stay or from a save that failed, means the
// caller must give up leaving the panorama.
bool ViewerWindow::notesMayBeLeft()
{
    if (!m_pano.notes().modified())
        return true;
    switch (askUnsavedNotes(this, m_runModal, windowTitle())) {
    case UnsavedNotes::Save:
        return saveNotes();
    case UnsavedNotes::Discard:
        // Back to the notes as saved: the panorama may stay shown if the next one fails to open.
        m_pano.discardNotes();
        return true;
    case UnsavedNotes::Stay:
        break;
    }
    return false;
}

bool ViewerWindow::openPanorama(const QString& name)
{
    m_pano.setTouring(true);
    const bool opened = isHttpUrl(name.toStdString()) ? openRemote(name) : openLocal(name);
    m_pano.setTouring(false);
    // Runs whether or not the open succeeded, since after a failure no panorama is open and the
    // actions must show that.
    updateEditMenu();
    return opened;
}

// The link is read again after the next panorama has been opened, so it must not refer into the
// open page's items, which are replaced by then.
void ViewerWindow::followLink(const Annotation& link)
{
    // Worked out while the panorama that holds the link is still the open one.
    const QString target = m_pano.linkTarget(link);
    if (!link.linksPanorama) {
        if (askOpenInBrowser(this, m_runModal, windowTitle(), target))
            m_openUrl(QUrl(target));
        return;
    }
    if (!notesMayBeLeft())
        return;
    m_pano.leave();
    if (openPanorama(target) && link.view) {
        m_pano.showLinkView(*link.view);
        reportErrors([this] { RenderView(0); });
    }
}

void ViewerWindow::Back1Click()
{
    // The question about unsaved notes comes before goBack, so an answer of Stay returns with
    // goBack not yet called.
    if (!m_pano.mayGoBack() || !notesMayBeLeft())
        return;
    const OpenPanorama::Visit previous = m_pano.goBack();
    if (!openPanorama(previous.panorama))
        return;
    m_pano.returnTo(previous.view);
    updateViewMenu();
    RenderView(0);
}

void ViewerWindow::Image1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    take(m_gestures.press(Button == Qt::LeftButton, Shift & Qt::ShiftModifier, X, Y));
}

void ViewerWindow::Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers, int X, int Y)
{
    // Buttons is the set of buttons held, hence the mask: a drag with left and right both down
    // still counts as left. Press and release name a single button and compare it instead.
    take(m_gestures.move(Buttons & Qt::LeftButton, X, Y));
}

void ViewerWindow::Image1MouseUp(Qt::MouseButton Button, int X, int Y)
{
    take(m_gestures.release(Button == Qt::LeftButton, X, Y));
}

void ViewerWindow::Image1ContextPopup(int X, int Y)
{
    take(m_gestures.contextMenu(X, Y));
}

void ViewerWindow::take(const GestureStep& step)
{
    if (step.kind == GestureStep::Kind::AddArea) {
        // Gone from the frame when no text is given.
        bool added = false;
        try {
            // The position keeps its fractions while the size is rounded to whole numbers, so a
            // width of 12.5 becomes 13. A step without an area counts as nothing added.
            added = step.area && addAnnotation(Annotation::Kind::Note, step.area->x, step.area->y,
                                               std::llround(step.area->w), std::llround(step.area->h));
        } catch (...) {
            // An error must not leave the drawn area on the frame, so it is painted afresh before
            // the error goes on to the caller.
            RenderView(0);
            throw;
        }
        if (!added)
            RenderView(0);
    } else if (step.kind == GestureStep::Kind::Hover && !m_pano.markers().empty()) {
        if (const QString text = annotationAt(step.x, step.y); !text.isEmpty())
            QToolTip::showText(PaintBox1->mapToGlobal(QPoint(step.x, step.y)), noteTip(text), PaintBox1);
        else
            QToolTip::hideText();
    } else if (step.kind == GestureStep::Kind::OpenMenuAt) {
        openMenuAt(step);
    } else {
        // The remaining gestures end here, as does a hover when the panorama has no markers.
        const auto taken = m_pano.take(step, PaintBox1->devicePixelRatioF(), m_scene.movesMarkers());
        if (taken.menus)
            updateEditMenu();
        if (taken.paint)
            RenderView(0);
        // Comes last, because following a link may run a dialog or replace the panorama that the
        // steps above work on.
        if (taken.follow)
            followLink(*taken.follow);
    }
}

// Collects each entry with its command, shows the menu, then runs the chosen command once the menu
// runner has returned. The commands capture their values by copy. Without editing, a link offers
// only "Open link", and a note or bare ground gives an empty menu, which is not shown.
void ViewerWindow::openMenuAt(const GestureStep& step)
{
    QMenu menu(this);
    std::vector<std::pair<QAction*, std::function<void()>>> commands;
    const auto offer = [&](const char* name, const char* caption, std::function<void()> command) {
        QAction* action = menu.addAction(caption);
        action->setObjectName(name);
        commands.emplace_back(action, std::move(command));
    };
    const bool editable = m_pano.notes().editable();
    if (const auto index = step.marker) {
        // A copy, because followLink goes on reading the link after the notes it came from have
        // been replaced.
        const Annotation pointed = m_pano.notes().page().items[*index];
        if (editable) {
            offer("EditHere1", "Edit", [this, index] {
                // EditNote1Click works on the selection, so the marker is selected first, and
                // painted so before the dialog covers the window.
                m_pano.select(index);
                updateEditMenu();
                RenderView(0);
                EditNote1Click();
            });
            offer("DeleteHere1", "Delete", [this, index] {
                m_pano.select(index);
                DeleteNote1Click();
            });
        }
        if (pointed.kind == Annotation::Kind::Link)
            offer("OpenLink1", "Open link", [this, pointed] { followLink(pointed); });
    }
    if (const auto at = step.point; at && editable) {
        if (!menu.isEmpty())
            menu.addSeparator();
        offer("AddNoteHere1", "Add note here", [this, at] { addAnnotation(Annotation::Kind::Note, at->x, at->y); });
        offer("AddLinkHere1", "Add link here", [this, at] { addAnnotation(Annotation::Kind::Link, at->x, at->y); });
    }
    if (menu.isEmpty())
        return;
    const QAction* chosen = m_runMenu(menu, PaintBox1->mapToGlobal(QPoint(step.x, step.y)));
    // A menu closed without a choice gives null, which matches no entry, so nothing runs.
    for (const auto& [action, command] : commands)
        if (action == chosen)
            return command();
}

} // namespace pano
