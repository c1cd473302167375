// The viewer window's notes and links: what it reads beside a panorama, the Edit menu
// and the paint box's context menu over annotation_editing, the clicks and drags on
// markers and the areas drawn, links followed and Back.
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

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace pano {

namespace {

struct MappedPixel {
    double x, y;
    bool shown; // the view shows the panorama there
};

// The panorama position the view maps the pixel at (sx, sy) of its frame to.
MappedPixel mappedPixel(const ViewProjection& projection, double sx, double sy)
{
    std::vector<float> xs(static_cast<std::size_t>(projection.viewWidth())),
        ys(static_cast<std::size_t>(projection.viewWidth()));
    projection.mapRow(static_cast<int>(sy), xs.data(), ys.data());
    const float x = xs[static_cast<std::size_t>(sx)], y = ys[static_cast<std::size_t>(sx)];
    return {x, y, projection.bounds().contains(x, y)};
}

} // namespace

const AnnotationPage& ViewerWindow::annotations() const
{
    return m_notes->page();
}

bool ViewerWindow::notesModified() const
{
    return m_notes->modified();
}

std::optional<AnnotationPage> ViewerWindow::readAnnotations(const QString& name, const TPanoContent& content)
{
    const bool remote = isHttpUrl(name.toStdString());
    try {
        AnnotationPage page = annotationsBeside(remote ? name.toStdString() : QFile::encodeName(name).toStdString(),
                                                m_http.get(), m_proxy.inUse(), content.Width(), content.Height());
        // New annotations name the panorama by its own descriptor.
        if (!remote)
            page.panoramaFile = QFileInfo(name).fileName().toStdString();
        return page;
    } catch (const std::exception& error) {
        qWarning("Cannot show the annotations: %s", error.what());
        return std::nullopt;
    }
}

std::optional<std::size_t> ViewerWindow::annotationIndexAt(int x, int y) const
{
    const auto on = framePointAt(x, y);
    if (m_markers.empty() || !on)
        return std::nullopt;
    return markerAt(viewProjection(frameWidth(), frameHeight()), m_markers, *on, 8 * PaintBox1->devicePixelRatioF())
        .index;
}

std::optional<ScreenPoint> ViewerWindow::framePointAt(int x, int y) const
{
    if (!PanoLoaded)
        return std::nullopt;
    const double ratio = PaintBox1->devicePixelRatioF();
    const double sx = x * ratio, sy = y * ratio;
    if (sx < 0 || sy < 0 || sx >= frameWidth() || sy >= frameHeight())
        return std::nullopt;
    return ScreenPoint{sx, sy};
}

std::optional<QPointF> ViewerWindow::panoramaPointAt(int x, int y, bool beyond) const
{
    const auto on = framePointAt(x, y);
    if (!on)
        return std::nullopt;
    const MappedPixel under = mappedPixel(viewProjection(frameWidth(), frameHeight()), on->sx, on->sy);
    // A sphere's bent view marks what it does not show by a row outside every panorama.
    if (!under.shown && !(beyond && Content->Projection() != Spherical))
        return std::nullopt;
    return QPointF(under.x, under.y);
}

double ViewerWindow::wrapped(double x) const
{
    if (!wrapsAround(Content->Projection()))
        return x;
    const double width = Content->Width();
    return x - std::floor(x / width) * width;
}

Marker ViewerWindow::areaBetween(QPointF from, QPointF to) const
{
    const double width = Content->Width(), height = Content->Height();
    const double turn = from.x() - wrapped(from.x());
    const auto edge = [](double at, double end) { return std::clamp(std::round(at), 0.0, end); };
    const double left = edge(std::min(from.x(), to.x()) - turn, width);
    const double right = edge(std::max(from.x(), to.x()) - turn, width);
    const double top = edge(std::min(from.y(), to.y()), height);
    const double bottom = edge(std::max(from.y(), to.y()), height);
    return {left, top, right - left, bottom - top};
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

void ViewerWindow::select(std::optional<std::size_t> index)
{
    const std::vector<Annotation>& items = m_notes->page().items;
    if (index && *index >= items.size())
        index.reset();
    m_selected = index;
    m_selectedId = index ? items[*index].id : std::string();
}

QString ViewerWindow::annotationAt(int x, int y) const
{
    const auto found = annotationIndexAt(x, y);
    if (!found)
        return {};
    const Annotation& a = m_notes->page().items[*found];
    return QString::fromStdString(a.kind == Annotation::Kind::Note ? a.text : a.url);
}

void ViewerWindow::updateEditMenu()
{
    const bool editable = PanoLoaded && m_notes->editable();
    // While a marker is dragged nothing else changes the notes: an undo would put back
    // a list the drag's marker may not be at the same place in.
    const bool idle = !m_notes->moving();
    MoveNotes1->setEnabled(editable);
    for (QAction* action : {AddNote1, AddLink1})
        action->setEnabled(editable && idle);
    EditNote1->setEnabled(editable && idle && m_selected.has_value());
    DeleteNote1->setEnabled(editable && idle && m_selected.has_value());
    Undo1->setEnabled(idle && m_notes->undoStack().canUndo());
    Redo1->setEnabled(idle && m_notes->undoStack().canRedo());
    SaveNotes1->setEnabled(editable && idle && m_notes->modified());
    Back1->setEnabled(!m_history.empty());
    setWindowTitle(m_notes->modified() ? "Vistrane *" : "Vistrane");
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
    if (!PanoLoaded || !m_notes->editable() || m_notes->moving())
        return false;
    const auto text = askAnnotationText(kind, {});
    if (!text)
        return false;
    Annotation added;
    added.kind = kind;
    if (kind == Annotation::Kind::Note) {
        added.text = *text;
    } else {
        added.url = *text;
        added.linksPanorama = linksPanorama(*text);
    }
    // On the pixel that holds the point, within the panorama's width on the projections
    // that wrap around.
    added.x = static_cast<std::int64_t>(std::floor(wrapped(x)));
    added.y = static_cast<std::int64_t>(std::floor(y));
    added.w = w;
    added.h = h;
    select(m_notes->add(std::move(added)));
    updateEditMenu();
    RenderView(0);
    return true;
}

void ViewerWindow::AddNote1Click()
{
    addAnnotation(Annotation::Kind::Note, m_view.centreX, m_view.centreY);
}

void ViewerWindow::AddLink1Click()
{
    addAnnotation(Annotation::Kind::Link, m_view.centreX, m_view.centreY);
}

void ViewerWindow::EditNote1Click()
{
    if (!PanoLoaded || !m_notes->editable() || !m_selected || m_notes->moving())
        return;
    const Annotation& edited = m_notes->page().items[*m_selected];
    const bool note = edited.kind == Annotation::Kind::Note;
    if (const auto text = askAnnotationText(edited.kind, QString::fromStdString(note ? edited.text : edited.url)))
        m_notes->setText(*m_selected, *text);
}

void ViewerWindow::DeleteNote1Click()
{
    if (!PanoLoaded || !m_notes->editable() || !m_selected || m_notes->moving())
        return;
    const std::size_t removed = *m_selected;
    select(std::nullopt);
    m_notes->remove(removed);
    updateEditMenu();
    RenderView(0);
}

void ViewerWindow::Undo1Click()
{
    if (m_notes->moving())
        return;
    m_notes->undoStack().undo();
    RenderView(0);
}

void ViewerWindow::Redo1Click()
{
    if (m_notes->moving())
        return;
    m_notes->undoStack().redo();
    RenderView(0);
}

void ViewerWindow::SaveNotes1Click()
{
    saveNotes();
}

bool ViewerWindow::saveNotes()
{
    if (!PanoLoaded || !m_notes->editable())
        return false;
    bool saved = false;
    reportErrors([&] {
        const std::string path = directoryOf(QFile::encodeName(m_panorama).toStdString()) + "annotations.json";
        // The directions written are those of the projection the panorama is described in.
        saveAnnotations(path, m_notes->page(), Content->Width(), Content->Height(), m_describedProjection,
                        m_describedHorizon);
        saved = true;
    });
    if (saved)
        m_notes->markSaved();
    return saved;
}

bool ViewerWindow::notesMayBeLeft()
{
    if (!m_notes->modified())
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
        m_notes->undoStack().setIndex(m_notes->undoStack().cleanIndex());
        return true;
    }
    return false;
}

bool ViewerWindow::openPanorama(const QString& name)
{
    m_touring = true;
    const bool opened = isHttpUrl(name.toStdString()) ? openRemote(name) : openLocal(name);
    m_touring = false;
    updateEditMenu();
    return opened;
}

void ViewerWindow::followLink(const Annotation& link)
{
    const QString target = QString::fromStdString(resolveLink(m_panorama.toStdString(), link.url));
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
    // The way back, also when the linked panorama fails to open: the one it was
    // followed from is gone from the window then.
    m_history.push_back({m_panorama, m_view});
    if (openPanorama(target) && link.view)
        setView(link.view->centreX, link.view->centreY, clampScale(link.view->scale, shape()));
}

void ViewerWindow::Back1Click()
{
    if (m_history.empty() || !notesMayBeLeft())
        return;
    const Visit previous = m_history.back();
    m_history.pop_back();
    if (!openPanorama(previous.panorama))
        return;
    m_view.centreX = previous.view.centreX;
    m_view.centreY = previous.view.centreY;
    m_view.scale = previous.view.scale;
    if (viewFits(Content->Projection(), previous.view.kind))
        m_view.kind = previous.view.kind;
    updateViewMenu();
    RenderView(0);
}

bool ViewerWindow::movingNotes() const
{
    // Still checked from an earlier panorama, Move does not hold for one whose notes cannot change.
    return MoveNotes1->isChecked() && PanoLoaded && m_notes->editable();
}

void ViewerWindow::Image1MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)
{
    if (Button != Qt::LeftButton)
        return;
    m_pressedAt = QPoint(X, Y);
    LastMouseX = X;
    LastMouseY = Y;
    m_draggedSincePress = false;
    m_areaDrawn.reset();
    // With Shift a drag from a point of the panorama draws an area, over a marker too.
    m_areaFrom.reset();
    if ((Shift & Qt::ShiftModifier) && PanoLoaded && m_notes->editable() && !MoveNotes1->isChecked())
        m_areaFrom = panoramaPointAt(X, Y);
    m_pressedOn = m_areaFrom ? std::nullopt : annotationIndexAt(X, Y);
    if (!m_pressedOn || !movingNotes())
        return;
    m_notes->beginMove(*m_pressedOn);
    updateEditMenu();
    // Held where it was grabbed, its point; a pin grabbed past a fisheye's rim by its
    // point itself. The grab is taken within half a turn of the marker's middle, so
    // that across the seam the offset is the few pixels it looks.
    const Annotation& grabbed = m_notes->page().items[*m_pressedOn];
    m_grabbedAt = QPointF();
    if (const auto at = panoramaPointAt(X, Y, true)) {
        double x = at->x();
        if (wrapsAround(Content->Projection())) {
            const double width = Content->Width();
            x -= std::round((x - static_cast<double>(grabbed.x) - static_cast<double>(grabbed.w) / 2) / width) * width;
        }
        m_grabbedAt = QPointF(static_cast<double>(grabbed.x) - x, static_cast<double>(grabbed.y) - at->y());
    }
}

void ViewerWindow::Image1MouseUp(Qt::MouseButton Button, int, int)
{
    if (Button != Qt::LeftButton)
        return;
    const auto pressedOn = std::exchange(m_pressedOn, std::nullopt);
    if (std::exchange(m_areaFrom, std::nullopt)) {
        // Still shown while its text is asked, and gone from the frame when none is given.
        const std::optional<Marker> area = std::exchange(m_areaDrawn, std::nullopt);
        bool added = false;
        try {
            added =
                area && area->w > 0 && area->h > 0 &&
                addAnnotation(Annotation::Kind::Note, area->x, area->y, std::llround(area->w), std::llround(area->h));
        } catch (...) {
            RenderView(0);
            throw;
        }
        if (!added)
            RenderView(0);
        return;
    }
    if (m_notes->moving()) {
        m_notes->endMove();
        select(pressedOn);
        updateEditMenu();
        RenderView(0);
        return;
    }
    if (m_draggedSincePress)
        return;
    // A click on no marker selects none.
    if (!pressedOn) {
        if (m_selected) {
            select(std::nullopt);
            updateEditMenu();
            RenderView(0);
        }
        return;
    }
    // Pressed on one that is gone since (the key of an undo went down meanwhile), it is no click.
    if (*pressedOn >= m_notes->page().items.size())
        return;
    select(pressedOn);
    updateEditMenu();
    RenderView(0);
    const Annotation clicked = m_notes->page().items[*pressedOn];
    if (!movingNotes() && clicked.kind == Annotation::Kind::Link)
        followLink(clicked);
}

void ViewerWindow::Image1ContextPopup(int X, int Y)
{
    // Nothing to offer while a marker is dragged, whose edits would end the drag.
    if (!PanoLoaded || m_notes->moving())
        return;
    QMenu menu(this);
    std::vector<std::pair<QAction*, std::function<void()>>> commands;
    const auto offer = [&](const char* name, const char* caption, std::function<void()> command) {
        QAction* action = menu.addAction(caption);
        action->setObjectName(name);
        commands.emplace_back(action, std::move(command));
    };
    const bool editable = m_notes->editable();
    if (const auto index = annotationIndexAt(X, Y)) {
        const Annotation pointed = m_notes->page().items[*index];
        if (editable) {
            offer("EditHere1", "Edit", [this, index] {
                select(index);
                updateEditMenu();
                RenderView(0);
                EditNote1Click();
            });
            offer("DeleteHere1", "Delete", [this, index] {
                select(index);
                DeleteNote1Click();
            });
        }
        if (pointed.kind == Annotation::Kind::Link)
            offer("OpenLink1", "Open link", [this, pointed] { followLink(pointed); });
    }
    if (const auto at = panoramaPointAt(X, Y); at && editable) {
        if (!menu.isEmpty())
            menu.addSeparator();
        offer("AddNoteHere1", "Add note here", [this, at] { addAnnotation(Annotation::Kind::Note, at->x(), at->y()); });
        offer("AddLinkHere1", "Add link here", [this, at] { addAnnotation(Annotation::Kind::Link, at->x(), at->y()); });
    }
    if (menu.isEmpty())
        return;
    const QAction* chosen = m_runMenu(menu, PaintBox1->mapToGlobal(QPoint(X, Y)));
    for (const auto& [action, command] : commands)
        if (action == chosen)
            return command();
}

} // namespace pano
