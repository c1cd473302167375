// The user's work on the open panorama's notes and links in the viewer window: a note
// or a link added (its text or address asked), the one selected edited or deleted, an
// area drawn made a note, the notes saved, or saved or dropped as the user says before
// the panorama is left, a link followed (another panorama opened in the window, its
// way back kept, or a web page in the browser once the user agrees) and Back, and the
// paint box's context menu: over a marker "Edit", "Delete" and a link's "Open link",
// over the panorama "Add note here" and "Add link here", the notes being editable.
#pragma once

#include "open_panorama.h"
#include "viewer_dialogs.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace pano {

// Keeps the Edit menu in step with the notes: Undo and Redo named for the step they
// would take back or do again, changed called as what they allow may change.
void followNotes(QObject& context, AnnotationEditing& notes, QAction& undo, QAction& redo,
                 const std::function<void()>& changed);

// Shows a context menu at a point of the screen and returns the action the user chose,
// none when the menu was closed.
using MenuRunner = std::function<QAction*(QMenu&, const QPoint&)>;

class NotesControl {
public:
    // What the notes' work asks of the window it is done in.
    struct Window {
        QWidget* window;   // the dialogs' parent, whose title they bear
        QWidget* paintBox; // where the context menu opens
        const ModalRunner& runModal;
        const MenuRunner& runMenu;
        const std::function<void(const QUrl&)>& openUrl; // a web page in the browser
        std::function<void()> paint;                     // a frame of the view
        std::function<void()> editMenuChanged, viewMenuChanged;
        std::function<bool(const QString&)> open; // a panorama by its path or URL
        // Runs a step as an entry point of the event loop, an error it raises in a box.
        std::function<void(const std::function<void()>&)> reportErrors;
    };
    NotesControl(OpenPanorama& panorama, Window window) : m_panorama(panorama), m_window(std::move(window)) {}

    // Adds a note or a link at the panorama point (x, y), an area of w x h from it, as
    // the user names it; says whether one was added.
    bool add(Annotation::Kind kind, double x, double y, std::int64_t w = 0, std::int64_t h = 0);
    // A Shift drag ended: its area, when it has one, becomes a note; gone from the frame
    // when no text is given.
    void addArea(const std::optional<Marker>& area);
    void editSelected();
    void removeSelected();
    // A step undone or done again, none while a marker moves.
    void undo();
    void redo();
    // Writes the notes beside the panorama; says whether they were written, an error
    // box saying why not.
    bool save();
    // Before the panorama is left: whether to go on, the notes saved or discarded as the
    // user says when they are unsaved.
    bool mayBeLeft();
    void follow(const Annotation& link);
    // Returns to the panorama a link was followed from, at the view it had.
    void back();
    // The context menu where the step says: what it offers there, and the choice
    // carried out. No menu where it would offer nothing.
    void openMenuAt(const GestureStep& step);

private:
    // Opens a panorama by its path or URL as a tour's step: the way back is kept.
    bool openStep(const QString& name);

    OpenPanorama& m_panorama;
    Window m_window;
};

} // namespace pano
