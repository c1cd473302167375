// The viewer window's notes and links: the Edit menu and the paint box's context menu
// over the open panorama's notes, the pointer's gestures carried out, links followed
// and Back.
#include "viewer_window.h"

#include "annotation_editing.h"
#include "errors.h"
#include "outside_text.h"
#include "paint_box.h"

#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace pano {

const AnnotationPage& ViewerWindow::annotations() const
{
    return m_pano.notes().page();
}

bool ViewerWindow::notesModified() const
{
    return m_pano.notes().modified();
}

std::optional<std::size_t> ViewerWindow::annotationIndexAt(int x, int y) const
{
    const auto on = framePointAt(x, y);
    if (m_pano.markers().empty() || !on)
        return std::nullopt;
    return markerAt(m_pano.viewProjection(frameWidth(), frameHeight()), m_pano.markers(), *on,
                    Pin_reach * PaintBox1->devicePixelRatioF())
        .index;
}

std::optional<ScreenPoint> ViewerWindow::framePointAt(int x, int y) const
{
    if (!m_pano.loaded())
        return std::nullopt;
    const double ratio = PaintBox1->devicePixelRatioF();
    const double sx = x * ratio, sy = y * ratio;
    if (sx < 0 || sy < 0 || sx >= frameWidth() || sy >= frameHeight())
        return std::nullopt;
    return ScreenPoint{sx, sy};
}

std::optional<PanoramaPoint> ViewerWindow::panoramaPointAt(int x, int y, bool beyond) const
{
    const auto on = framePointAt(x, y);
    if (!on)
        return std::nullopt;
    return pano::panoramaPointAt(m_pano.viewProjection(frameWidth(), frameHeight()), *on, beyond);
}

QString ViewerWindow::noteTip(const QString& text)
{
    QString shown;
    const QList<uint> characters = text.toUcs4();
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        // A line break from a file may be CR LF.
        if (c == '\r' && i + 1 < characters.size() && characters[i + 1] == '\n')
            continue;
        const QString one = QString::fromUcs4(&c, 1);
        const std::string bytes = one.toStdString();
        // Line breaks and tabs show as what they are, a backslash is the note's own.
        if (c == '\n' || c == '\t' || c == '\\' || escapeOutsideText(bytes) == bytes)
            shown += one;
        else
            shown += QString::fromStdString(escapeOutsideText(bytes));
    }
    // Rich text made from the plain, which the tooltip cannot take for markup, its
    // spaces and empty lines kept (the plain's own conversion merges them), long lines
    // wrapped.
    return "<p style=\"white-space:pre-wrap\">" + shown.toHtmlEscaped().replace('\n', "<br>") + "</p>";
}

QString ViewerWindow::annotationAt(int x, int y) const
{
    const auto found = annotationIndexAt(x, y);
    if (!found)
        return {};
    const Annotation& a = m_pano.notes().page().items[*found];
    return QString::fromStdString(a.kind == Annotation::Kind::Note ? a.text : a.url);
}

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

std::optional<std::string> ViewerWindow::askAnnotationText(Annotation::Kind kind, const QString& text)
{
    const bool note = kind == Annotation::Kind::Note;
    QInputDialog box(this);
    box.setInputMode(QInputDialog::TextInput);
    box.setWindowTitle(note ? "Note" : "Link");
    box.setLabelText(note ? "Text of the note"
                          : "Address of the link: a web page (http:// or https://) or a panorama's pano.txt, "
                            "info.json, .dzi or ImageProperties.xml");
    // A note may have several lines, which a one-line box would lose.
    if (note)
        box.setOption(QInputDialog::UsePlainTextEditForTextInput);
    box.setTextValue(text);
    if (auto* line = box.findChild<QLineEdit*>(); line && !note)
        line->setMinimumWidth(line->fontMetrics().horizontalAdvance(QString(Default_remote_URL)) * 3 / 2);
    if (m_runModal(box) != QDialog::Accepted)
        return std::nullopt;
    if (note) {
        const std::string value = box.textValue().toStdString();
        if (value.empty())
            throw Error("A note needs a text");
        if (value.size() > Longest_annotation_text)
            throw Error("A note holds at most " + std::to_string(Longest_annotation_text) + " bytes of text");
        return value;
    }
    const std::string url = box.textValue().trimmed().toStdString();
    // This page lies on the disk: a web page must be linked by its absolute URL.
    checkAnnotationLink(url, linksPanorama(url), false);
    return url;
}

bool ViewerWindow::addAnnotation(Annotation::Kind kind, double x, double y, std::int64_t w, std::int64_t h)
{
    if (!m_pano.editable() || m_pano.notes().moving())
        return false;
    const auto text = askAnnotationText(kind, {});
    if (!text)
        return false;
    m_pano.add(kind, *text, x, y, w, h);
    updateEditMenu();
    RenderView(0);
    return true;
}

void ViewerWindow::AddNote1Click()
{
    addAnnotation(Annotation::Kind::Note, m_pano.view().centreX, m_pano.view().centreY);
}

void ViewerWindow::AddLink1Click()
{
    addAnnotation(Annotation::Kind::Link, m_pano.view().centreX, m_pano.view().centreY);
}

void ViewerWindow::EditNote1Click()
{
    const auto selected = m_pano.selected();
    if (!m_pano.editable() || !selected || m_pano.notes().moving())
        return;
    const Annotation& edited = m_pano.notes().page().items[*selected];
    const bool note = edited.kind == Annotation::Kind::Note;
    if (const auto text = askAnnotationText(edited.kind, QString::fromStdString(note ? edited.text : edited.url)))
        m_pano.notes().setText(*selected, *text);
}

void ViewerWindow::DeleteNote1Click()
{
    const auto selected = m_pano.selected();
    if (!m_pano.editable() || !selected || m_pano.notes().moving())
        return;
    m_pano.select(std::nullopt);
    m_pano.notes().remove(*selected);
    updateEditMenu();
    RenderView(0);
}

void ViewerWindow::Undo1Click()
{
    if (m_pano.notes().moving())
        return;
    m_pano.notes().undoStack().undo();
    RenderView(0);
}

void ViewerWindow::Redo1Click()
{
    if (m_pano.notes().moving())
        return;
    m_pano.notes().undoStack().redo();
    RenderView(0);
}

void ViewerWindow::SaveNotes1Click()
{
    saveNotes();
}

bool ViewerWindow::saveNotes()
{
    if (!m_pano.editable())
        return false;
    bool saved = false;
    reportErrors([&] {
        m_pano.saveNotes();
        saved = true;
    });
    return saved;
}

bool ViewerWindow::notesMayBeLeft()
{
    if (!m_pano.notes().modified())
        return true;
    QMessageBox box(QMessageBox::Question, windowTitle(), "Save the changes to the notes?",
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Save);
    m_runModal(box);
    // A box closed otherwise than by a button, Escape included, cancels.
    const QAbstractButton* answer = box.clickedButton();
    if (answer && answer == box.button(QMessageBox::Save))
        return saveNotes();
    if (answer && answer == box.button(QMessageBox::Discard)) {
        // Back to the notes as saved: the panorama may stay shown if the next one fails to open.
        m_pano.discardNotes();
        return true;
    }
    return false;
}

bool ViewerWindow::openPanorama(const QString& name)
{
    m_pano.setTouring(true);
    const bool opened = isHttpUrl(name.toStdString()) ? openRemote(name) : openLocal(name);
    m_pano.setTouring(false);
    updateEditMenu();
    return opened;
}

void ViewerWindow::followLink(const Annotation& link)
{
    const QString target = m_pano.linkTarget(link);
    if (!link.linksPanorama) {
        const QString shown = QString::fromStdString(escapeOutsideText(target.toStdString()));
        QMessageBox box(QMessageBox::Question, windowTitle(), "Open " + shown + " in the browser?",
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        m_runModal(box);
        if (box.clickedButton() && box.clickedButton() == box.button(QMessageBox::Yes))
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
    if (!m_pano.mayGoBack() || !notesMayBeLeft())
        return;
    const OpenPanorama::Visit previous = m_pano.goBack();
    if (!openPanorama(previous.panorama))
        return;
    m_pano.returnTo(previous.view);
    updateViewMenu();
    RenderView(0);
}

bool ViewerWindow::movingNotes() const
{
    // Still checked from an earlier panorama, Move does not hold for one whose notes cannot change.
    return action("MoveNotes1")->isChecked() && m_pano.editable();
}

void ViewerWindow::Image1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    take(m_gestures.press(Button == Qt::LeftButton, Shift & Qt::ShiftModifier, X, Y));
}

void ViewerWindow::Image1MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers, int X, int Y)
{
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
    using Kind = GestureStep::Kind;
    switch (step.kind) {
    case Kind::None:
        return;
    case Kind::Pan:
        // The scale counts panorama pixels per screen pixel; the pointer moves in logical ones.
        m_pano.setView(drag(m_pano.view(), m_pano.shape(), PaintBox1->devicePixelRatioF(), step.fromX, step.fromY,
                            step.x, step.y));
        return RenderView(0);
    case Kind::DrawArea:
        return RenderView(0);
    case Kind::MoveMarker:
        if (step.point)
            m_pano.moveTo(*step.point);
        return RenderView(0);
    case Kind::BeginMove:
        m_pano.beginMove(*step.marker, step.point);
        return updateEditMenu();
    case Kind::EndMove:
        m_pano.notes().endMove();
        m_pano.select(step.marker);
        updateEditMenu();
        return RenderView(0);
    case Kind::AddArea: {
        // Gone from the frame when no text is given.
        bool added = false;
        try {
            added = step.area && addAnnotation(Annotation::Kind::Note, step.area->x, step.area->y,
                                               std::llround(step.area->w), std::llround(step.area->h));
        } catch (...) {
            RenderView(0);
            throw;
        }
        if (!added)
            RenderView(0);
        return;
    }
    case Kind::Select: {
        // A click on no marker selects none.
        if (!step.marker) {
            if (m_pano.selected()) {
                m_pano.select(std::nullopt);
                updateEditMenu();
                RenderView(0);
            }
            return;
        }
        m_pano.select(step.marker);
        updateEditMenu();
        RenderView(0);
        const Annotation clicked = m_pano.notes().page().items[*step.marker];
        if (!movingNotes() && clicked.kind == Annotation::Kind::Link)
            followLink(clicked);
        return;
    }
    case Kind::Hover:
        if (m_pano.markers().empty())
            return;
        if (const QString text = annotationAt(step.x, step.y); !text.isEmpty())
            QToolTip::showText(PaintBox1->mapToGlobal(QPoint(step.x, step.y)), noteTip(text), PaintBox1);
        else
            QToolTip::hideText();
        return;
    case Kind::OpenMenuAt:
        return openMenuAt(step);
    }
}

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
        const Annotation pointed = m_pano.notes().page().items[*index];
        if (editable) {
            offer("EditHere1", "Edit", [this, index] {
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
    for (const auto& [action, command] : commands)
        if (action == chosen)
            return command();
}

} // namespace pano
