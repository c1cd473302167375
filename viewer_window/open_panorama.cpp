// The panorama open in the viewer window.
#include "open_panorama.h"

#include "errors.h"
#include "outside_text.h"
#include "view_command.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <utility>

namespace pano {

// The declaration order of the members matters here: m_newContent is set before m_content is
// initialised by calling it, and the parameter of the same purpose has been moved from by then.
// Making a content at once lets shape() and the other methods read m_content before a panorama is
// open.
OpenPanorama::OpenPanorama(ContentMaker newContent, HttpClient* http)
    : m_newContent(std::move(newContent)), m_http(http), m_content(m_newContent())
{
    QObject::connect(&m_notes, &AnnotationEditing::changed, [this] { notesChanged(); });
}

// The newest ticket equals the counter, so raising the counter makes isLatest false for every open
// still waiting, without those opens being told.
std::uint64_t OpenPanorama::beginOpen()
{
    const std::uint64_t opening = ++m_opensStarted;
    m_content->cancelTransfers();
    return opening;
}

// Works on locals until the new content and its notes are both in, and checks the ticket after
// each step that may have let a later open start. Only then are the members replaced, so a
// superseded open returns with the shown panorama untouched.
OpenPanorama::Outcome OpenPanorama::open(std::uint64_t ticket, const QString& name,
                                         const std::function<void(TPanoContent&)>& how,
                                         const std::function<ProxySettings()>& proxy,
                                         const std::function<int()>& frameWidth)
{
    try {
        std::unique_ptr<TPanoContent> opened = m_newContent();
        how(*opened);
        if (!isLatest(ticket))
            return Outcome::Superseded;
        // A remote panorama's notes are asked of its server, the event loop running.
        std::optional<AnnotationPage> notes = readAnnotations(name, *opened, proxy());
        if (!isLatest(ticket))
            return Outcome::Superseded;
        // The swap comes before initialView because shape() reads m_content. The frame's width is
        // asked only now, so a window resized during the wait is measured as it is.
        m_content = std::move(opened);
        m_view = initialView(shape(), frameWidth());
        m_loaded = true;
        m_failure.clear();
        m_name = name;
        // Taken while the content still has the projection it was opened with; chooseProjection
        // changes the content's later, and these two remain to compare against.
        m_describedProjection = m_content->Projection();
        m_describedHorizon = m_content->Horizon();
        // A remote page, and a file that was refused, are never written.
        m_notes.reset(notes.value_or(AnnotationPage{}), notes && !isHttpUrl(name.toStdString()), m_content->Width(),
                      m_content->Height());
    } catch (const std::exception& error) {
        // An open that fails after a later one has started must not clear what the later one
        // shows.
        if (!isLatest(ticket))
            return Outcome::Superseded;
        // No box: the failure shows as no panorama in the window, and the status
        // line and the terminal the program was started from say why.
        m_loaded = false;
        // m_content is left in place, not set to null: the methods that read it without asking
        // m_loaded still need an object there.
        m_name.clear();
        m_notes.reset({}, false, 0, 0);
        // The engine's message quotes what it read escaped already; the name is the user's.
        const std::string shownName = escapeOutsideText(name.toStdString());
        // Both values are filled in by one call, so a "%2" within the name is shown as it stands
        // and not replaced by the message.
        m_failure =
            QString("Cannot open %1: %2").arg(QString::fromStdString(shownName), QString::fromUtf8(error.what()));
        // Turns line breaks and runs of spaces into single spaces, as the status line has one
        // line.
        m_failure = m_failure.simplified();
        qWarning("Cannot open %s: %s", shownName.c_str(), error.what());
    }
    // Done after success and failure alike: the index and id selected belong to the notes of the
    // panorama before, and an equal id among the new notes must not keep the selection alive.
    select(std::nullopt);
    // An open of the user's own starts a new tour.
    if (!m_touring)
        m_history.clear();
    // Every panorama starts flat, the one view they all have.
    m_view.kind = ViewKind::Flat;
    return m_loaded ? Outcome::Shown : Outcome::Failed;
}

// An error here does not fail the open. It gives none, which open turns into an empty page that
// may not be edited, so that notes which could not be read are not overwritten by a save.
std::optional<AnnotationPage> OpenPanorama::readAnnotations(const QString& name, const TPanoContent& content,
                                                            const ProxySettings& proxy)
{
    const bool remote = isHttpUrl(name.toStdString());
    try {
        AnnotationPage page = annotationsBeside(remote ? name.toStdString() : QFile::encodeName(name).toStdString(),
                                                m_http, proxy, content.Width(), content.Height());
        // New annotations name the panorama by its own descriptor.
        if (!remote)
            page.panoramaFile = QFileInfo(name).fileName().toStdString();
        return page;
    } catch (const std::exception& error) {
        qWarning("Cannot show the annotations: %s", error.what());
        return std::nullopt;
    }
}

PanoramaShape OpenPanorama::shape() const
{
    return {m_content->Width(), m_content->Height(), m_content->Projection()};
}

View OpenPanorama::atInitialScale(int frameWidth) const
{
    return atScale(initialScale(m_content->Projection(), m_content->Height(), frameWidth));
}

// Built from the same centre, scale and kind that paint gives the engine, so markers and pointer
// positions agree with the pixels of the frame.
ViewProjection OpenPanorama::viewProjection(int width, int height) const
{
    return ViewProjection(m_content->Projection(), m_content->Width(), m_content->Height(), m_content->Horizon(), width,
                          height, m_view.centreX, m_view.centreY, m_view.scale, m_view.kind);
}

Bitmap OpenPanorama::paint(int width, int height, Sampling sampling, const std::optional<Marker>& drawing)
{
    Bitmap frame(width, height, PixelFormat::pf24bit);
    m_content->Render(frame, sampling, m_view.centreX, m_view.centreY, m_view.scale, m_view.kind);
    // The span returned may refer to this vector, so it has to live until drawMarkers is done.
    std::vector<Marker> marked;
    const std::span<const Marker> markers = markersAsDrawn(m_markers, m_selected, drawing, marked);
    if (!markers.empty())
        drawMarkers(frame, viewProjection(frame.width(), frame.height()), markers, m_content->renderer().helpers());
    return frame;
}

QString OpenPanorama::statusText() const
{
    if (!m_loaded)
        return m_failure;
    // 100 % shows one layer-0 pixel per screen pixel.
    const double zoom = 100 / m_view.scale;
    // Whole per cent from 10 up, two significant digits below: a scale of 8 gives 12.5 and shows
    // "13", a scale of 40 shows "2.5".
    QStringList parts = {"Zoom " + (zoom >= 10 ? QString::number(std::lround(zoom)) : QString::number(zoom, 'g', 2)) +
                         " %"};
    const auto tiles = [](std::int64_t count) { return QString::number(count) + (count == 1 ? " tile" : " tiles"); };
    if (const std::int64_t loading = m_content->tilesLoading(); loading > 0)
        parts << tiles(loading) + " loading";
    if (const std::int64_t failed = m_content->tilesFailed(); failed > 0)
        parts << tiles(failed) + " failed (F5 reloads)";
    return parts.join(", ");
}

// One view that does not fit withdraws the whole choice, not just that view.
bool OpenPanorama::offersViews() const
{
    return m_loaded && std::all_of(View_kinds.begin(), View_kinds.end(),
                                   [this](ViewKind kind) { return viewFits(m_content->Projection(), kind); });
}

void OpenPanorama::chooseView(ViewKind kind)
{
    // Checked before the assignment, so a refused kind leaves the view as it was.
    requireViewFits(m_content->Projection(), kind);
    m_view.kind = kind;
}

void OpenPanorama::chooseProjection(Projection projection, std::optional<std::int32_t> horizon)
{
    // The default horizon is worked out from the description, not from the projection now in use,
    // so switching to and fro does not shift it. fitView follows because shape() must already give
    // the new projection.
    m_content->setProjection(
        projection, horizon.value_or(defaultHorizon(m_describedProjection, m_describedHorizon, m_content->Height())));
    m_view = fitView(m_view, shape());
}

QString OpenPanorama::commandLine() const
{
    const Projection seen = m_content->Projection();
    // A horizon counts for a cylinder only. One that differs from the default makes the projection
    // count as chosen too, so the command line names both even when the projection is the
    // described one.
    const bool ownHorizon =
        seen == Cylindrical &&
        m_content->Horizon() != defaultHorizon(m_describedProjection, m_describedHorizon, m_content->Height());
    const bool ownProjection = seen != m_describedProjection || ownHorizon;
    return viewCommandLine(m_name, m_view.centreX, m_view.centreY, m_view.scale, m_view.kind,
                           ownProjection ? std::optional(seen) : std::nullopt,
                           ownHorizon ? std::optional(m_content->Horizon()) : std::nullopt);
}

std::optional<ScreenPoint> OpenPanorama::framePointAt(const FrameGeometry& frame, int x, int y) const
{
    if (!m_loaded)
        return std::nullopt;
    // At a ratio of 1.5, x = 99 becomes 148.5 and lies in a frame 150 wide, while x = 100 becomes
    // 150 and is outside: the right and bottom edges are exclusive.
    const double sx = x * frame.ratio, sy = y * frame.ratio;
    if (sx < 0 || sy < 0 || sx >= frame.width || sy >= frame.height)
        return std::nullopt;
    return ScreenPoint{sx, sy};
}

std::optional<std::size_t> OpenPanorama::markerAt(const FrameGeometry& frame, int x, int y) const
{
    const auto on = framePointAt(frame, x, y);
    if (m_markers.empty() || !on)
        return std::nullopt;
    return pano::markerAt(viewProjection(frame.width, frame.height), m_markers, *on, Pin_reach * frame.ratio).index;
}

std::optional<PanoramaPoint> OpenPanorama::pointAt(const FrameGeometry& frame, int x, int y, bool beyond) const
{
    const auto on = framePointAt(frame, x, y);
    if (!on)
        return std::nullopt;
    return panoramaPointAt(viewProjection(frame.width, frame.height), *on, beyond);
}

QString OpenPanorama::textAt(const FrameGeometry& frame, int x, int y) const
{
    const auto found = markerAt(frame, x, y);
    if (!found)
        return {};
    // The marker's index serves as the annotation's index, which holds as long as m_markers is
    // rebuilt from the page at each change, in the page's order.
    const Annotation& a = m_notes.page().items[*found];
    return QString::fromStdString(a.kind == Annotation::Kind::Note ? a.text : a.url);
}

double OpenPanorama::wrapped(double x) const
{
    if (!wrapsAround(m_content->Projection()))
        return x;
    const double width = m_content->Width();
    // Rounding down also brings negative positions in: with a width of 4000, -10 becomes 3990 and
    // 4000 becomes 0.
    return x - std::floor(x / width) * width;
}

Marker OpenPanorama::areaBetween(PanoramaPoint from, PanoramaPoint to) const
{
    const double width = m_content->Width(), height = m_content->Height();
    // The whole turns that from lies away from the panorama, taken off both ends so that their
    // order is kept. With a width of 4000, a drag from 4100 to 3900 becomes 100 to -100, and the
    // clamp leaves the area 0 to 100. It does not continue on the other side of the seam.
    const double turn = from.x - wrapped(from.x);
    const auto edge = [](double at, double end) { return std::clamp(std::round(at), 0.0, end); };
    const double left = edge(std::min(from.x, to.x) - turn, width);
    const double right = edge(std::max(from.x, to.x) - turn, width);
    const double top = edge(std::min(from.y, to.y), height);
    const double bottom = edge(std::max(from.y, to.y), height);
    return {left, top, right - left, bottom - top};
}

// An index past the end of the list selects none. The id is kept beside the index so that
// notesChanged can find the annotation again after the list has shifted.
void OpenPanorama::select(std::optional<std::size_t> index)
{
    const std::vector<Annotation>& items = m_notes.page().items;
    if (index && *index >= items.size())
        index.reset();
    m_selected = index;
    m_selectedId = index ? items[*index].id : std::string();
}

void OpenPanorama::notesChanged()
{
    const std::vector<Annotation>& items = m_notes.page().items;
    m_markers = markersOf(m_notes.page());
    // With an id the selection follows its annotation: selected at 2, it is found at 1 once item 0
    // is removed. Without an id only the index is left to go by, and it is dropped when it is past
    // the end.
    if (m_selected && !m_selectedId.empty()) {
        const auto found =
            std::find_if(items.begin(), items.end(), [this](const Annotation& a) { return a.id == m_selectedId; });
        select(found == items.end() ? std::nullopt : std::optional(static_cast<std::size_t>(found - items.begin())));
    } else if (m_selected && *m_selected >= items.size()) {
        select(std::nullopt);
    }
}

void OpenPanorama::add(Annotation::Kind kind, const std::string& text, double x, double y, std::int64_t w,
                       std::int64_t h)
{
    Annotation added;
    added.kind = kind;
    if (kind == Annotation::Kind::Note) {
        added.text = text;
    } else {
        added.url = text;
        added.linksPanorama = linksPanorama(text);
    }
    // On the pixel that holds the point, within the panorama's width on the projections
    // that wrap around.
    added.x = static_cast<std::int64_t>(std::floor(wrapped(x)));
    added.y = static_cast<std::int64_t>(std::floor(y));
    added.w = w;
    added.h = h;
    // Selected after the adding, by the index the list gave it, since select checks the index
    // against the items.
    select(m_notes.add(std::move(added)));
}

void OpenPanorama::beginMove(std::size_t index, std::optional<PanoramaPoint> at)
{
    m_notes.beginMove(index);
    // Held where it was grabbed, its point. The grab is taken within half a turn of the
    // marker's middle, so that across the seam the offset is the few pixels it looks.
    const Annotation& grabbed = m_notes.page().items[index];
    // Stays zero when no grab point is known, and the marker's own point then goes where the
    // pointer goes.
    m_grabbedAt = {};
    if (at) {
        double x = at->x;
        if (wrapsAround(m_content->Projection())) {
            const double width = m_content->Width();
            // With a width of 4000, a pin at 3990 grabbed at 5 has x moved to 4005, so the offset
            // is -15 and not 3985.
            x -= std::round((x - static_cast<double>(grabbed.x) - static_cast<double>(grabbed.w) / 2) / width) * width;
        }
        m_grabbedAt = {static_cast<double>(grabbed.x) - x, static_cast<double>(grabbed.y) - at->y};
    }
}

void OpenPanorama::moveTo(PanoramaPoint at)
{
    // Rounded before it is wrapped: at a width of 4000, 3999.7 becomes 4000 and then 0, where
    // wrapping first would give column 4000, one past the last.
    m_notes.moveTo(std::llround(wrapped(std::round(at.x + m_grabbedAt.x))), std::llround(at.y + m_grabbedAt.y));
}

bool OpenPanorama::undo()
{
    if (m_notes.moving())
        return false;
    m_notes.undoStack().undo();
    return true;
}

bool OpenPanorama::redo()
{
    if (m_notes.moving())
        return false;
    m_notes.undoStack().redo();
    return true;
}

bool OpenPanorama::removeSelected()
{
    // The index is copied because select clears m_selected, and it is cleared first so that
    // notesChanged has no vanished annotation to look for.
    const auto removed = m_selected;
    if (!editable() || !removed || m_notes.moving())
        return false;
    select(std::nullopt);
    m_notes.remove(*removed);
    return true;
}

// Changes the state itself and returns what is left for the window to do. BeginMove needs a step
// that carries a marker, as it is read unchecked.
OpenPanorama::Taken OpenPanorama::take(const GestureStep& step, double ratio, bool moveHolds)
{
    using Kind = GestureStep::Kind;
    Taken taken;
    switch (step.kind) {
    case Kind::Pan:
        // The scale counts panorama pixels per screen pixel; the pointer moves in logical ones.
        m_view = drag(m_view, shape(), ratio, step.fromX, step.fromY, step.x, step.y);
        taken.paint = true;
        break;
    case Kind::MoveMarker:
        if (step.point)
            moveTo(*step.point);
        taken.paint = true;
        break;
    case Kind::DrawArea: taken.paint = true; break;
    case Kind::BeginMove:
        beginMove(*step.marker, step.point);
        taken.menus = true;
        break;
    case Kind::EndMove:
        m_notes.endMove();
        select(step.marker);
        taken.menus = taken.paint = true;
        break;
    case Kind::Select:
        // A click on no marker selects none.
        if (!step.marker && !m_selected)
            break;
        select(step.marker);
        taken.menus = taken.paint = true;
        // The link is handed out as a copy, so it outlasts the notes being replaced when its
        // panorama opens.
        if (const auto clicked = step.marker;
            clicked && !moveHolds && m_notes.page().items[*clicked].kind == Annotation::Kind::Link)
            taken.follow = m_notes.page().items[*clicked];
        break;
    case Kind::None:
    case Kind::AddArea:
    case Kind::Hover:
    case Kind::OpenMenuAt: break;
    }
    return taken;
}

void OpenPanorama::saveNotes()
{
    const std::string path = directoryOf(QFile::encodeName(m_name).toStdString()) + "annotations.json";
    // markSaved comes after the write: if the writer raises, the notes still count as unsaved.
    saveAnnotations(path, m_notes.page(), m_content->Width(), m_content->Height(), m_describedProjection,
                    m_describedHorizon);
    m_notes.markSaved();
}

QString OpenPanorama::linkTarget(const Annotation& link) const
{
    // Resolved against the open panorama's name, so it has to be asked before the next open
    // changes or clears that name.
    return QString::fromStdString(resolveLink(m_name.toStdString(), link.url));
}

// Call only when mayGoBack() says so, as an empty history has no last entry. The visit is removed
// whether or not it can then be opened.
OpenPanorama::Visit OpenPanorama::goBack()
{
    Visit previous = m_history.back();
    m_history.pop_back();
    return previous;
}

void OpenPanorama::showLinkView(const AnnotationView& view)
{
    m_view.centreX = view.centreX;
    m_view.centreY = view.centreY;
    // Clamped to the limits of the panorama now shown, so the linked one must be open already.
    m_view.scale = clampScale(view.scale, shape());
}

void OpenPanorama::returnTo(const View& view)
{
    m_view.centreX = view.centreX;
    m_view.centreY = view.centreY;
    m_view.scale = view.scale;
    // Where the kind does not fit, the view keeps the flat one that open set.
    if (viewFits(m_content->Projection(), view.kind))
        m_view.kind = view.kind;
}

} // namespace pano
