// The notes and links of the open panorama as the user edits them: every change is a
// step of an undo stack that holds the annotations before and after it, so that Undo
// and Redo give back the very list each step started from, unknown members and all.
// The stack's clean state is the page as saved (or as read): anything else is unsaved.
//
// A drag moves an annotation as the pointer goes, and makes one step when it ends. Any
// other edit, and a save, ends the drag first, so that it comes after the drag's step;
// a step undone or done again, or a return to the page as saved, ends the drag without
// a step: the list it was moving in is gone, its positions with it. New annotations
// get their ids (newAnnotationId) when they are added, so that an id, once shown,
// stays the annotation's. A page read from a server is shown read-only: nothing
// changes it.
#pragma once

#include "annotations.h"

#include <QObject>
#include <QUndoStack>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pano {

class AnnotationEditing : public QObject {
    Q_OBJECT

public:
    explicit AnnotationEditing(QObject* parent = nullptr);

    // Starts over with page, of a panorama of width x height: nothing to undo, nothing
    // unsaved. Only an editable page changes.
    void reset(AnnotationPage page, bool editable, std::int64_t width, std::int64_t height);

    const AnnotationPage& page() const { return m_page; }
    bool editable() const { return m_editable; }
    // Changed since it was read or saved last.
    bool modified() const { return !m_stack.isClean(); }
    QUndoStack& undoStack() { return m_stack; }
    const QUndoStack& undoStack() const { return m_stack; }

    // Adds annotation, with a fresh id, at the end (drawn over the others), clamped
    // inside the panorama; returns its place. Raises an Error when the page holds
    // Most_annotations already.
    std::size_t add(Annotation annotation);
    // Gives the annotation at index another text (a note's) or URL (a link's, which
    // also says again whether it leads to a panorama).
    void setText(std::size_t index, const std::string& text);
    void remove(std::size_t index);

    // A drag of the annotation at index: moveTo puts its point (an area's top left
    // corner) at (x, y) in layer-0 pixels, kept inside the panorama; endMove makes the
    // drag one step, none when it ended where it began.
    void beginMove(std::size_t index);
    void moveTo(std::int64_t x, std::int64_t y);
    void endMove();
    bool moving() const { return m_moving.has_value(); }

    // The page was saved as it is now.
    void markSaved()
    {
        endMove();
        m_stack.setClean();
    }

signals:
    // After every change of the page, undo and redo included.
    void changed();

private:
    friend class PageStep;
    void replaceItems(const std::vector<Annotation>& items);
    // One step from the items as they are now to after, named caption.
    void step(const QString& caption, std::vector<Annotation> before, std::vector<Annotation> after);
    // Annotation moved to (x, y) and kept inside the panorama.
    void clampInside(Annotation& annotation, std::int64_t x, std::int64_t y) const;

    AnnotationPage m_page;
    bool m_editable = false;
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    QUndoStack m_stack;
    struct Move {
        std::size_t index;
        std::vector<Annotation> before;
    };
    std::optional<Move> m_moving;
};

} // namespace pano
