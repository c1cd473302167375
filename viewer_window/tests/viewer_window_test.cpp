// The viewer window as a user drives it, under the offscreen platform: menus, zoom
// keys and the wheel, drags, arrows, the initial view and the little planet, each
// shown to move the view by its step of view_steps (whose own cases, limits, wraps
// and clamps are view_steps_test's), opens that fail and opens that a later one
// supersedes, frames and repaints, full screen, the refine frame and the tile
// arrivals that restart its countdown, the proxy dialog, and the notes and links: drawn,
// edited step by step, placed from the context menu at the panorama point under the
// pointer, drawn as areas with Shift, moved under the pointer in every view, ringed
// while selected, saved, asked about before they are left, read-only from a server,
// and followed on a tour. The window's dialogs are answered through its modal runner
// and its context menu through its menu runner; remote panoramas come through the
// fake HTTP client, with the tiles of a small pyramid cut for these tests; the refine
// countdown runs on the tests' own clock. The window is seen only through its widgets,
// its signal and its read-only view.
#include "annotation_editing.h"
#include "cut_pyramid.h"
#include "description.h"
#include "errors.h"
#include "fake_http_client.h"
#include "paint_box.h"
#include "proxy_dialog.h"
#include "refine_timer.h"
#include "tiff_writer.h"
#include "view_steps.h"
#include "viewer_window.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <vector>

namespace pano {
namespace {

using testing::FakeHttpClient;
using testing::okBody;
using testing::TempDir;
using testing::writeFile;

constexpr double Root2 = std::numbers::sqrt2;

// The test picture: 512 x 256, its left half one colour and its right half another,
// so that a frame shows whether its channels and its sides are the right way round.
constexpr int Picture_width = 512;
constexpr int Picture_height = 256;
const QColor Left_colour(200, 100, 30);
const QColor Right_colour(30, 100, 200);

const std::string Base_url = "http://tiles.test/earth/";

// The refine countdown on a clock that moves only when a test says so. Like the Qt
// timer it stands for, it runs on after it ends, a full pause each time.
class FakeRefineTimer : public RefineTimer {
public:
    void start() override
    {
        m_remaining = Refine_pause_ms;
        ++m_starts;
    }
    void stop() override { m_remaining.reset(); }
    bool isActive() const override { return m_remaining.has_value(); }

    // Lets ms pass, ending the countdown whenever it reaches 0.
    void advance(int ms)
    {
        while (m_remaining && ms >= *m_remaining) {
            ms -= *m_remaining;
            m_remaining = Refine_pause_ms;
            timedOut(); // may stop or restart the countdown
        }
        if (m_remaining)
            *m_remaining -= ms;
    }
    // Milliseconds left until the countdown ends; none while it is stopped.
    std::optional<int> remaining() const { return m_remaining; }
    // How many times the countdown started from the full pause.
    int starts() const { return m_starts; }

private:
    std::optional<int> m_remaining;
    int m_starts = 0;
};

// The child of parent (the window or its proxy dialog) with the given class and
// object name. Their widgets are a given of every test here, so a missing one ends
// the run.
template <typename T>
T& childOf(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("%s has no %s named %s", parent.metaObject()->className(), T::staticMetaObject.className(), name);
    return *found;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A description without tiles: enough for the geometry of the view, every tile
// failing to load and painting mid-gray.
std::string writeDescription(const TempDir& dir, std::int32_t width, std::int32_t height, std::uint8_t projection)
{
    writeFile(dir.root() + "pano.txt", descriptionText(width, height, 8, projection, projection == 1 ? height / 2 : 0));
    return dir.root() + "pano.txt";
}

// Shows dialog modally, as the window does, and acts as the user once it is up. A
// dialog still open after 10 s is closed with -1, so a test fails instead of hanging.
int runModal(QDialog& dialog, const std::function<void()>& act)
{
    QTimer user;
    user.setSingleShot(true);
    QObject::connect(&user, &QTimer::timeout, act);
    user.start(0);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &dialog, [&dialog] {
        // Also a box the dialog itself opened, which would keep its loop waiting.
        if (auto* nested = qobject_cast<QDialog*>(QApplication::activeModalWidget()); nested && nested != &dialog)
            nested->reject();
        dialog.done(-1);
    });
    watchdog.start(10000);
    return dialog.exec();
}

using Answer = std::function<int(QDialog&)>;

// What a file dialog's filter lets through: the patterns of its last parenthesised
// group, which is how the dialog reads a filter.
QStringList filterPatterns(const QString& filter)
{
    const QRegularExpressionMatch last = QRegularExpression(R"(\(([^()]*)\)\s*$)").match(filter);
    return last.hasMatch() ? last.captured(1).split(' ', Qt::SkipEmptyParts) : QStringList();
}

// Types path into the open dialog's file name box and presses Enter, noting the
// filters as the user sees them and the name the box offered.
Answer chooseFile(const QString& path, QStringList* filters = nullptr, QString* offered = nullptr,
                  QStringList* patterns = nullptr)
{
    return [=](QDialog& dialog) {
        auto& files = dynamic_cast<QFileDialog&>(dialog);
        return runModal(files, [=, &files] {
            auto* name = files.findChild<QLineEdit*>("fileNameEdit");
            if (filters) {
                const auto* types = files.findChild<QComboBox*>("fileTypeCombo");
                filters->clear();
                for (int i = 0; types && i < types->count(); ++i)
                    filters->append(types->itemText(i));
            }
            if (patterns) {
                patterns->clear();
                for (const QString& filter : files.nameFilters())
                    patterns->append(filterPatterns(filter));
            }
            if (offered)
                *offered = name->text();
            // As typing does with the focus in the box: no earlier choice stays selected.
            files.selectFile(path);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
    };
}

struct UrlBox {
    QString title, prompt, offered;
};

// Types url into the URL box and presses Enter, noting what the box showed.
Answer typeUrl(const QString& url, UrlBox* seen = nullptr)
{
    return [=](QDialog& dialog) {
        auto& box = dynamic_cast<QInputDialog&>(dialog);
        return runModal(box, [=, &box] {
            if (seen)
                *seen = {box.windowTitle(), box.labelText(), box.textValue()};
            auto* line = box.findChild<QLineEdit*>();
            line->clear();
            QTest::keyClicks(line, url);
            QTest::keyClick(line, Qt::Key_Return);
        });
    };
}

// Writes text into a note's box, lines and all, and presses OK, noting what the box
// showed.
Answer typeNote(const QString& text, UrlBox* seen = nullptr)
{
    return [=](QDialog& dialog) {
        auto& box = dynamic_cast<QInputDialog&>(dialog);
        return runModal(box, [=, &box] {
            if (seen)
                *seen = {box.windowTitle(), box.labelText(), box.textValue()};
            auto* lines = box.findChild<QPlainTextEdit*>();
            if (!lines || !lines->isVisible())
                return void(box.done(-1)); // a one-line box would lose the note's line breaks
            lines->clear();
            lines->insertPlainText(text); // as pasted: key clicks have no line break
            box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    };
}

// Presses one of a message box's buttons.
Answer pressButton(QMessageBox::StandardButton which)
{
    return [=](QDialog& dialog) {
        auto& box = dynamic_cast<QMessageBox&>(dialog);
        return runModal(box, [=, &box] { box.button(which)->click(); });
    };
}

Answer pressEscape(UrlBox* seen = nullptr)
{
    return [=](QDialog& dialog) {
        return runModal(dialog, [=, &dialog] {
            if (seen)
                seen->offered = dynamic_cast<QInputDialog&>(dialog).textValue();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
    };
}

// Plays the user's part in the window's dialogs: each dialog takes the next answer;
// a dialog nobody expected is cancelled. Keeps the class of every dialog shown.
class User {
public:
    explicit User(ViewerWindow& window)
    {
        window.setModalRunner([this](QDialog& dialog) {
            m_seen << dialog.metaObject()->className();
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                m_messages << box->text();
            if (m_answers.empty())
                return int(QDialog::Rejected);
            const Answer next = std::move(m_answers.front());
            m_answers.pop_front();
            return next(dialog);
        });
    }
    void willAnswer(Answer answer) { m_answers.push_back(std::move(answer)); }
    const QStringList& dialogsSeen() const { return m_seen; }
    const QStringList& messages() const { return m_messages; }

private:
    std::deque<Answer> m_answers;
    QStringList m_seen;
    QStringList m_messages;
};

// The fake HTTP client whose descriptions take their time: while one is awaited, the
// test acts as the user may while the real client runs the event loop.
class SlowDescriptionClient : public FakeHttpClient {
public:
    HttpResponse get(const std::string& url, const ProxySettings& proxy, std::size_t maxBody) override
    {
        if (auto waiting = whileAwaiting.extract(url); !waiting.empty())
            waiting.mapped()();
        return FakeHttpClient::get(url, proxy, maxBody);
    }
    // What happens while the description at a URL is awaited, the next time only.
    std::map<std::string, std::function<void()>> whileAwaiting;
};

// The pages the window opens in the browser go to browsed.
ViewerWindow::Seams fakeSeams(FakeHttpClient* http, FakeRefineTimer* refine, const std::string& settingsFile,
                              QList<QUrl>* browsed)
{
    ViewerWindow::Seams seams;
    seams.openUrl = [browsed](const QUrl& url) { browsed->append(url); };
    seams.http.reset(http);
    seams.refineTimer.reset(refine);
    seams.settings = std::make_unique<QSettings>(QString::fromStdString(settingsFile), QSettings::IniFormat);
    return seams;
}

// The window as a user starts it, with a fake HTTP client, a refine countdown on the
// test's clock, a user for its dialogs and the Refine of every frame it paints. Its
// settings are in settingsFile, by default one of its own that starts empty.
struct Viewer {
    explicit Viewer(const std::string& settings = {})
        : settingsFile(settings.empty() ? ownSettings / "vistrane.conf" : settings)
    {
        QObject::connect(&window, &ViewerWindow::framePainted, [this](int painted) { frames << painted; });
        window.show();
    }
    QAction& action(const char* name) const { return childOf<QAction>(window, name); }
    PaintBox& paintBox() const { return childOf<PaintBox>(window, "PaintBox1"); }
    ProxyDialog& proxyDialog() const { return childOf<ProxyDialog>(window, "Dlg_proxy"); }

    void openLocal(const std::string& path)
    {
        user.willAnswer(chooseFile(QString::fromStdString(path)));
        action("Ouvrirlocal1").trigger();
    }
    void openRemote(const std::string& url)
    {
        user.willAnswer(typeUrl(QString::fromStdString(url)));
        action("Ouvrirdistant1").trigger();
    }
    // Serves the test pyramid's description with the given projection.
    void serve(std::uint8_t projection)
    {
        http->descriptions[Base_url + "pano.txt"] =
            okBody(descriptionText(Picture_width, Picture_height, 6, projection, 0));
    }
    // Completes the oldest tile request with the tile's file from the pyramid.
    bool completeOldestTile(const std::string& pyramidRoot)
    {
        if (http->pending.empty())
            return false;
        const std::size_t index = http->pending.front();
        http->pending.pop_front();
        auto& request = http->tileRequests[index];
        request.done(okBody(readFile(pyramidRoot + request.url.substr(Base_url.size()))));
        return true;
    }
    QColor pixel(int x, int y) const { return window.frame().pixelColor(x, y); }

    TempDir ownSettings;
    const std::string settingsFile;
    // Both owned by the window.
    SlowDescriptionClient* http = new SlowDescriptionClient;
    FakeRefineTimer* refine = new FakeRefineTimer;
    QList<QUrl> browsed; // the pages opened in the browser
    ViewerWindow window{fakeSeams(http, refine, settingsFile, &browsed)};
    User user{window};
    QList<int> frames;
};

// Runs the event loop until it is about to wait for events: the user has paused.
void runUntilIdle()
{
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop, waiting for events as the program does, until done() or the
// time is up. Returns done().
bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
    return done();
}

void moveMouse(QWidget& box, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    QMouseEvent move(QEvent::MouseMove, at, box.mapToGlobal(at), Qt::NoButton, buttons, keys);
    QApplication::sendEvent(&box, &move);
}

// The left button pressed at the first point of path, moved through the others and
// released at the last, as the window system delivers it, with keys held all along: a
// click when path is one point.
void pressMoveRelease(QWidget& box, const QList<QPoint>& path, Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    moveMouse(box, path.front(), Qt::NoButton, keys);
    QMouseEvent press(QEvent::MouseButtonPress, path.front(), box.mapToGlobal(path.front()), Qt::LeftButton,
                      Qt::LeftButton, keys);
    QApplication::sendEvent(&box, &press);
    for (const QPoint& at : path.mid(1))
        moveMouse(box, at, Qt::LeftButton, keys);
    QMouseEvent release(QEvent::MouseButtonRelease, path.back(), box.mapToGlobal(path.back()), Qt::LeftButton,
                        Qt::NoButton, keys);
    QApplication::sendEvent(&box, &release);
}

// A left-button drag that moves the view's centre to the panorama point centre, at
// the current scale. The points it passes through are within the panorama, so that
// it neither wraps nor stops at an edge.
void dragCentreTo(Viewer& viewer, QPointF centre)
{
    const ViewState view = viewer.window.view();
    moveMouse(viewer.paintBox(), {0, 0}, Qt::NoButton);
    moveMouse(viewer.paintBox(),
              QPointF((view.centreX - centre.x()) / view.scale, (view.centreY - centre.y()) / view.scale).toPoint(),
              Qt::LeftButton);
}

// A wheel turned over the paint box, as the window system delivers it.
void turnWheel(QWidget& box, int angle)
{
    const QPointF at = QRectF(box.rect()).center();
    QWheelEvent wheel(at, box.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(&box, &wheel);
}

// The addresses of the files the window asked for and awaited (the descriptions and
// the notes beside them), in order.
QStringList filesAsked(const FakeHttpClient& http)
{
    QStringList urls;
    for (const auto& request : http.descriptionRequests)
        urls << QString::fromStdString(request.url);
    return urls;
}

// A remote panorama's description, then the notes beside it.
QStringList descriptionAndNotes(const std::string& descriptionUrl)
{
    const std::string folder = descriptionUrl.substr(0, descriptionUrl.rfind('/') + 1);
    return {QString::fromStdString(descriptionUrl), QString::fromStdString(folder + "annotations.json")};
}

QStringList captions(const QWidget* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? "-" : action->text());
    return texts;
}

// The text of the tooltip shown, as its label renders it: the label takes for rich
// text what looks like it, so its text is read back through a text document.
QString tipShown()
{
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (const auto* tip = qobject_cast<const QLabel*>(widget);
            tip && tip->inherits("QTipLabel") && tip->isVisible()) {
            if (tip->textFormat() == Qt::PlainText ||
                (tip->textFormat() == Qt::AutoText && !Qt::mightBeRichText(tip->text())))
                return tip->text();
            QTextDocument rendered;
            rendered.setHtml(tip->text());
            return rendered.toPlainText();
        }
    return "(no tooltip)";
}

bool near(const QColor& actual, const QColor& expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

} // namespace

class ViewerWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void menusDialogsAndTheirTexts();
    void zoomKeys_data();
    void zoomKeys();
    void zoomMenusAndWheel_data();
    void zoomMenusAndWheel();
    void initialView_data();
    void initialView();
    void drag_data();
    void drag();
    void framesComeFromTheEngineAndSurviveRepaints();
    void failedOpenLeavesNoPanorama_data();
    void failedOpenLeavesNoPanorama();
    void remoteOpenOffersTheLastUrl();
    void recentPanoramasAreKeptBetweenRuns();
    void dropOpensAPanorama_data();
    void dropOpensAPanorama();
    void notesAndLinksAreDrawnOverThePanoramaAndTheirTextShownUnderThePointer();
    void aLaterOpenSupersedesARemoteOneStillAwaited_data();
    void aLaterOpenSupersedesARemoteOneStillAwaited();
    void anOpenFirstCancelsTheTransfersOfThePanoramaShown_data();
    void anOpenFirstCancelsTheTransfersOfThePanoramaShown();
    void theTileBudgetHoldsForThePanoramasOpenedAfter_data();
    void theTileBudgetHoldsForThePanoramasOpenedAfter();
    void copyViewGivesTheCommandLineOfTheView();
    void refineFrameOnceTheUserPauses();
    void tileArrivalRestartsTheCountdown();
    void theProgramsCountdownNeverCutsAPauseShort();
    void framesUseTheScreensOwnPixels();
    void keysPanAndZoomAsTheMenusDo();
    void arrowsWrapAroundASphereHoweverFarOut();
    void fullScreenTwiceGivesBackANormalWindow_data();
    void fullScreenTwiceGivesBackANormalWindow();
    void quitClosesTheWindow();
    void errorWhilePaintingGoesToAnErrorBox();
    void statusLineTellsTheZoomTheTilesAndAFailedOpen();
    void reloadAsksAgainForTheTilesThatFailed();
    void zoomingOutStopsWhereThePanoramaIsTwoPixels();
    void proxyDialogClosing_data();
    void proxyDialogClosing();
    void proxySettingsReachTheRemoteOpen();
    void viewMenuIsOfferedForSpheresOnly_data();
    void viewMenuIsOfferedForSpheresOnly();
    void everyViewPaintsDragsAndRefines();
    void littlePlanetLooksStraightDown();
    void projectionMenuFollowsTheOpenPanorama_data();
    void projectionMenuFollowsTheOpenPanorama();
    void aChosenProjectionPaintsAsThePanoramaDescribedSo();
    void notesAreAddedEditedMovedAndDeletedEachStepUndone();
    void notesStayWithinWhatTheReaderTakes();
    void savedNotesReadBackWithWhatTheyDoNotKnow();
    void unsavedNotesAreAskedAboutBeforeThePanoramaIsLeft_data();
    void unsavedNotesAreAskedAboutBeforeThePanoramaIsLeft();
    void remoteNotesAreShownReadOnly_data();
    void remoteNotesAreShownReadOnly();
    void aTourFollowsLinksAndBackReturns_data();
    void aTourFollowsLinksAndBackReturns();
    void aLinksViewIsHeldWithinTheZoomLimits();
    void theContextMenuActsWhereThePointerIs_data();
    void theContextMenuActsWhereThePointerIs();
    void aShiftDragDrawsAnAreaForANote_data();
    void aShiftDragDrawsAnAreaForANote();
    void aMovedMarkerGoesWhereThePointerIs_data();
    void aMovedMarkerGoesWhereThePointerIs();
    void theSelectedMarkerIsRingedUntilItIsGone();
    void theSelectedPinIsDrawnOverTheOthersAndItsStepNamedInTheMenu();
    void aDragIsOneStepWhateverKeysGoDownDuringIt_data();
    void aDragIsOneStepWhateverKeysGoDownDuringIt();
    void editsDuringADragComeAfterItAndUndoEndsIt();
    void aNoteIsShownUnderThePointerAsItsCharacters_data();
    void aNoteIsShownUnderThePointerAsItsCharacters();
    void namesAndMessagesAreShownAsTheirCharacters();
    void theOpenDialogLeavesNothingToSwallowTheNextClick();

private:
    std::unique_ptr<testing::CutPyramid> m_pyramid;
    std::unique_ptr<testing::CutPyramid> m_iiifPyramid; // the same picture as a IIIF service
    TempDir m_userSettings;
};

namespace {

// The test picture: its left half in one colour, its right half in another.
std::uint8_t halves(std::uint32_t x, std::uint32_t, std::uint16_t sample)
{
    const QColor& colour = x < Picture_width / 2 ? Left_colour : Right_colour;
    return static_cast<std::uint8_t>(sample == 0 ? colour.red() : sample == 1 ? colour.green() : colour.blue());
}

} // namespace

void ViewerWindowTest::initTestCase()
{
    // A window made without settings of the test's own keeps them here, not in the
    // user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_userSettings.root()));
    m_pyramid = std::make_unique<testing::CutPyramid>(
        testing::CutPyramid::Picture{Picture_width, Picture_height,
                                     halves},
        testing::CutPyramid::Cut{6, 95, Planar, 0});
    m_iiifPyramid = std::make_unique<testing::CutPyramid>(
        testing::CutPyramid::Picture{Picture_width, Picture_height,
                                     halves},
        testing::CutPyramid::Cut{6, 95, Planar, 0, LayoutKind::Iiif3});
}

void ViewerWindowTest::menusDialogsAndTheirTexts()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    const QMenu& file = childOf<QMenu>(window, "Fichier1");
    const QMenu& display = childOf<QMenu>(window, "Display1");
    QCOMPARE(window.windowTitle(), QString("Vistrane"));
    QCOMPARE(viewer.paintBox().size(), QSize(Default_view_width, Default_view_height));
    QCOMPARE(captions(window.menuBar()), QStringList({"File", "Edit", "Display"}));
    QCOMPARE(captions(&file), QStringList({"Local picture ...", "Remote picture ...", "Recent panoramas", "-",
                                           "Proxy ...", "-", "Quit"}));
    QCOMPARE(captions(&display), QStringList({"Zoom +", "Zoom -", "Zoom 100%", "Zoom initial", "Reload", "-",
                                              "Copy view", "Full Screen", "-", "Projection", "View", "-", "Back"}));
    const QMenu& edit = childOf<QMenu>(window, "Edit1");
    QCOMPARE(captions(&edit), QStringList({"Add note", "Add link", "Edit", "Move", "Delete", "-", "Undo", "Redo", "-",
                                           "Save notes"}));
    // Nothing to edit, undo or go back to before a panorama is open.
    for (const QAction* action : edit.actions())
        QVERIFY(action->isSeparator() || !action->isEnabled());
    QVERIFY(!viewer.action("Back1").isEnabled());
    // The keys desktop programs use, shown in the menus.
    const std::map<QString, QKeySequence> shortcuts = {{"Ouvrirlocal1", QKeySequence(QKeySequence::Open)},
                                                       {"Ouvrirdistant1", QKeySequence(Qt::CTRL | Qt::Key_L)},
                                                       {"Quitter1", QKeySequence(Qt::CTRL | Qt::Key_Q)},
                                                       {"Zoom1", QKeySequence(Qt::Key_PageUp)},
                                                       {"Zoom2", QKeySequence(Qt::Key_PageDown)},
                                                       {"Zoominitial1", QKeySequence(Qt::Key_Home)},
                                                       {"FullScreen1", QKeySequence(Qt::Key_F11)},
                                                       {"CopyView1", QKeySequence(QKeySequence::Copy)},
                                                       {"Reload1", QKeySequence(Qt::Key_F5)},
                                                       {"AddNote1", QKeySequence(Qt::CTRL | Qt::Key_N)},
                                                       {"DeleteNote1", QKeySequence(QKeySequence::Delete)},
                                                       {"Undo1", QKeySequence(Qt::CTRL | Qt::Key_Z)},
                                                       {"Redo1", QKeySequence(QKeySequence::Redo)},
                                                       {"SaveNotes1", QKeySequence(Qt::CTRL | Qt::Key_S)},
                                                       {"Back1", QKeySequence(Qt::ALT | Qt::Key_Left)}};
    for (const QMenu* menu : {&file, &edit, &display})
        for (const QAction* action : menu->actions()) {
            const auto found = shortcuts.find(action->objectName());
            QCOMPARE(action->shortcut(), found == shortcuts.end() ? QKeySequence() : found->second);
        }
    // Redo also answers to the other key desktop programs use for it.
    QVERIFY(viewer.action("Redo1").shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
    QVERIFY(viewer.action("FullScreen1").isCheckable() && !viewer.action("FullScreen1").isChecked());
    QVERIFY(!viewer.refine->isActive());
    QVERIFY(!window.view().loaded);
    QCOMPARE(window.view().scale, 0.0);

    ProxyDialog& dialog = viewer.proxyDialog();
    auto& ok = childOf<QPushButton>(dialog, "OKBtn");
    auto& cancel = childOf<QPushButton>(dialog, "CancelBtn");
    auto& server = childOf<QLineEdit>(dialog, "Edit_serveur");
    auto& port = childOf<QLineEdit>(dialog, "Edit_Port");
    auto& useProxy = childOf<QCheckBox>(dialog, "CheckBox_Proxy");
    auto& serverLabel = childOf<QLabel>(dialog, "Label1");
    auto& portLabel = childOf<QLabel>(dialog, "Label2");
    QCOMPARE(dialog.windowTitle(), QString("Proxy"));
    QCOMPARE(ok.text(), QString("OK"));
    QCOMPARE(cancel.text(), QString("Annuler"));
    QCOMPARE(useProxy.text(), QString("Utiliser un proxy"));
    QVERIFY(ok.isDefault());
    QCOMPARE(serverLabel.text(), QString("&Serveur"));
    QCOMPARE(serverLabel.buddy(), &server);
    QCOMPARE(portLabel.text(), QString("&Port"));
    QCOMPARE(portLabel.buddy(), &port);
    const QList<QWidget*> tabOrder = {&ok, &cancel, &server, &port, &useProxy};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i) {
        QWidget* next = tabOrder[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        QCOMPARE(next, tabOrder[i + 1]);
    }

    // The first opening of the proxy dialog shows the window's starting settings.
    bool ticked = true;
    QString shownServer = "?", shownPort;
    viewer.user.willAnswer([&](QDialog& shown) {
        return runModal(shown, [&] {
            ticked = useProxy.isChecked();
            shownServer = server.text();
            shownPort = port.text();
            QTest::keyClick(&server, Qt::Key_Escape);
        });
    });
    viewer.action("Proxy1").trigger();
    QVERIFY(!ticked);
    QCOMPARE(shownServer, QString());
    QCOMPARE(shownPort, QString("80"));
}

void ViewerWindowTest::zoomKeys_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("frames");
    // The steps' own cases, their limits included, are view_steps_test's; here each key
    // takes its step from full resolution on a 4000 x 2000 plane.
    const View full{2000, 1000, 1, ViewKind::Flat};
    const PanoramaShape plane{4000, 2000, Planar};
    const double in = zoomIn(full).scale, out = zoomOut(full, plane).scale;
    QTest::newRow("+ zooms in a step") << true << "+" << in << 1;
    QTest::newRow("= zooms in like +") << true << "=" << in << 1;
    QTest::newRow("- zooms out a step") << true << "-" << out << 1;
    QTest::newRow("one step after another") << true << "+--" << zoomOut(zoomOut(zoomIn(full), plane), plane).scale << 3;
    QTest::newRow("other characters do nothing") << true << "_a0 *" << 1.0 << 0;
    QTest::newRow("without a panorama + paints nothing") << false << "+" << in << 0;
    QTest::newRow("without a panorama - paints nothing") << false << "-" << zoomOut(full).scale << 0;
}

void ViewerWindowTest::zoomKeys()
{
    QFETCH(bool, open);
    QFETCH(QString, keys);
    QFETCH(double, scale);
    QFETCH(int, frames);
    TempDir dir;
    Viewer viewer;
    if (open)
        viewer.openLocal(writeDescription(dir, 4000, 2000, 0));
    QCOMPARE(viewer.window.view().loaded, open);
    // Zoom 100% sets the scale also without a panorama.
    viewer.action("Zoom1001").trigger();
    QCOMPARE(viewer.window.view().scale, 1.0);
    viewer.frames.clear();

    QTest::keyClicks(&viewer.window, keys);
    QCOMPARE(viewer.window.view().scale, scale);
    QVERIFY(viewer.window.view().scale >= 0.5);
    QCOMPARE(viewer.frames, QList<int>(frames, 0));
}

void ViewerWindowTest::zoomMenusAndWheel_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("fromFullResolution");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("frames");
    // Zoom 100% must show that it sets the scale, so its case starts from the initial
    // scale, 3.125.
    QTest::newRow("Zoom + zooms in") << "Zoom1" << true << 1 / Root2 << 1;
    QTest::newRow("Zoom - zooms out") << "Zoom2" << true << Root2 << 1;
    QTest::newRow("Zoom 100% shows full resolution") << "Zoom1001" << false << 1.0 << 1;
    QTest::newRow("a notch towards the user zooms in") << "wheel -120" << true << 1 / Root2 << 1;
    QTest::newRow("a notch away from the user zooms out") << "wheel 120" << true << Root2 << 1;
    QTest::newRow("two notches at once zoom twice") << "wheel -240" << true << 0.5 << 2;
    QTest::newRow("half a notch does nothing yet") << "wheel 60" << false << 3.125 << 0;
}

void ViewerWindowTest::zoomMenusAndWheel()
{
    QFETCH(QString, how);
    QFETCH(bool, fromFullResolution);
    QFETCH(double, scale);
    QFETCH(int, frames);
    TempDir dir;
    Viewer viewer;
    viewer.openLocal(writeDescription(dir, 4000, 2000, 1));
    if (fromFullResolution)
        viewer.action("Zoom1001").trigger();
    QCOMPARE(viewer.window.view().scale, fromFullResolution ? 1.0 : 3.125);
    viewer.frames.clear();

    if (how.startsWith("wheel"))
        turnWheel(viewer.paintBox(), how.section(' ', 1).toInt());
    else
        viewer.action(qPrintable(how)).trigger();
    QCOMPARE(viewer.window.view().scale, scale);
    QCOMPARE(viewer.frames, QList<int>(frames, 0));
}

void ViewerWindowTest::initialView_data()
{
    QTest::addColumn<int>("projection");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("centreX");
    QTest::addColumn<double>("centreY");
    // The initial view of each projection is view_steps_test's; here the window takes it
    // for the panorama it opened and its paint box's width.
    QTest::newRow("spherical: half the height across the width") << 2 << 4000 << 2000 << 1.5625 << 2000.0 << 1000.0;
    QTest::newRow("odd sizes: whole pixels at the centre") << 0 << 4001 << 1001 << 1001 / 640.0 << 2000.0 << 500.0;
}

void ViewerWindowTest::initialView()
{
    QFETCH(int, projection);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, scale);
    QFETCH(double, centreX);
    QFETCH(double, centreY);
    TempDir dir;
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    QCOMPARE(viewer.paintBox().width(), 640);

    QStringList filters, patterns;
    QString offered;
    viewer.user.willAnswer(
        chooseFile(QString::fromStdString(writeDescription(dir, width, height, static_cast<std::uint8_t>(projection))),
                   &filters, &offered, &patterns));
    viewer.action("Ouvrirlocal1").trigger();
    // The caption names the usual file; the dialog lists every description, whatever
    // its name, and the web's descriptors.
    QCOMPARE(filters, QStringList({"Pano description (pano.txt)"}));
    QVERIFY(QDir::match(patterns, "pano.txt"));
    QVERIFY(QDir::match(patterns, "alps-2026.txt"));
    for (const char* web : {"info.json", "alps.dzi", "ImageProperties.xml"})
        QVERIFY2(QDir::match(patterns, web), web);
    QVERIFY(!QDir::match(patterns, "square0.jpg"));
    QCOMPARE(offered, QString("pano.txt"));
    QVERIFY(window.view().loaded);
    QCOMPARE(window.view().scale, scale);
    QCOMPARE(window.view().centreX, centreX);
    QCOMPARE(window.view().centreY, centreY);
    QCOMPARE(viewer.frames, QList<int>({0}));
    QCOMPARE(window.frame().size(), QSize(640, 380));

    // Zoom initial finds the same scale again and leaves the centre where it is.
    viewer.action("Zoom1001").trigger();
    dragCentreTo(viewer, {123, centreY});
    QCOMPARE(window.view().centreX, 123.0);
    viewer.action("Zoominitial1").trigger();
    QCOMPARE(window.view().scale, scale);
    QCOMPARE(window.view().centreX, 123.0);
    QCOMPARE(window.view().centreY, centreY);
    QCOMPARE(viewer.frames, QList<int>({0, 0, 0, 0}));
}

void ViewerWindowTest::drag_data()
{
    QTest::addColumn<int>("projection");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPointF>("expected");
    QTest::addColumn<int>("frames");
    // The drag's own cases are view_steps_test's; here the window hands it the
    // panorama's projection, width and height and the pointer's moves.
    const int left = Qt::LeftButton;
    QTest::newRow("cylindrical wraps past column 0")
        << 1 << left << QPointF(100, 1000) << QPoint(300, 190) << QPoint(500, 190) << QPointF(3900, 1000) << 1;
    QTest::newRow("below the bottom stops at the height")
        << 0 << left << QPointF(2000, 1900) << QPoint(300, 300) << QPoint(300, 0) << QPointF(2000, 2000) << 1;
    QTest::newRow("the right button does not drag") << 1 << int(Qt::RightButton) << QPointF(100, 1000)
                                                    << QPoint(300, 190) << QPoint(500, 190) << QPointF(100, 1000) << 0;
    QTest::newRow("a move without a button only records")
        << 1 << int(Qt::NoButton) << QPointF(100, 1000) << QPoint(300, 190) << QPoint(500, 190) << QPointF(100, 1000)
        << 0;
}

void ViewerWindowTest::drag()
{
    QFETCH(int, projection);
    QFETCH(int, buttons);
    QFETCH(QPointF, centre);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QPointF, expected);
    QFETCH(int, frames);
    TempDir dir;
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(writeDescription(dir, 4000, 2000, static_cast<std::uint8_t>(projection)));
    viewer.action("Zoom1001").trigger();
    dragCentreTo(viewer, centre);
    QCOMPARE(QPointF(window.view().centreX, window.view().centreY), centre);
    viewer.frames.clear();

    // The drag measures from the last position seen before the button went down.
    moveMouse(viewer.paintBox(), from, Qt::NoButton);
    moveMouse(viewer.paintBox(), to, Qt::MouseButtons(buttons));
    QCOMPARE(QPointF(window.view().centreX, window.view().centreY), expected);
    QCOMPARE(viewer.frames, QList<int>(frames, 0));

    // Every move is recorded, with or without a drag: the next one measures from it.
    moveMouse(viewer.paintBox(), to - QPoint(10, 0), Qt::LeftButton);
    QCOMPARE(QPointF(window.view().centreX, window.view().centreY), expected + QPointF(10, 0));
}

void ViewerWindowTest::framesComeFromTheEngineAndSurviveRepaints()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    PaintBox& box = viewer.paintBox();
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    QCOMPARE(viewer.frames, QList<int>({0}));

    // The view shows 0.4 layer-0 pixels per screen pixel around (256, 128): screen
    // column 220 shows picture column 216, column 420 column 296.
    const QImage frame = window.frame();
    QCOMPARE(frame.size(), box.size());
    QVERIFY2(near(viewer.pixel(220, 190), Left_colour, 8), qPrintable(viewer.pixel(220, 190).name()));
    QVERIFY2(near(viewer.pixel(420, 190), Right_colour, 8), qPrintable(viewer.pixel(420, 190).name()));

    // The window system's repaints show the last frame again without painting a new one.
    box.repaint();
    QCOMPARE(box.grab().toImage().convertToFormat(frame.format()), frame);
    QCOMPARE(viewer.frames, QList<int>({0}));

    // A new size is a new frame of that size.
    window.resize(window.width() + 100, window.height());
    QVERIFY(runUntil([&] { return viewer.frames.size() == 2; }));
    QCOMPARE(window.frame().size(), QSize(740, 380));
}

void ViewerWindowTest::failedOpenLeavesNoPanorama_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("a file that is no description") << "dialog";
    QTest::addRow("a missing file named on the command line") << "command line";
    QTest::addRow("a URL that answers 404") << "remote";
    QTest::addRow("an info.json that is no pyramid") << "bad descriptor";
    QTest::addRow("a served .dzi whose tiles have no size") << "bad remote descriptor";
}

void ViewerWindowTest::failedOpenLeavesNoPanorama()
{
    QFETCH(QString, how);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    QVERIFY(window.view().loaded);
    const QImage before = window.frame();
    viewer.frames.clear();

    // No box in the window, but the reason is on stderr.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot open .+: .+"));
    if (how == "dialog")
        viewer.openLocal(m_pyramid->root() + "layer00/square0.jpg");
    else if (how == "command line")
        window.openLocal(QString::fromStdString(m_pyramid->root() + "missing/pano.txt"));
    else if (how == "bad descriptor") {
        writeFile(m_pyramid->root() + "bad/info.json",
                  "{\"@context\": \"http://iiif.io/api/image/3/context.json\", \"width\": -4}");
        viewer.openLocal(m_pyramid->root() + "bad/info.json");
    } else if (how == "bad remote descriptor") {
        viewer.http->descriptions[Base_url + "bad.dzi"] = okBody(
            "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"jpg\" Overlap=\"1\" TileSize=\"0\">"
            "<Size Width=\"100\" Height=\"100\"/></Image>");
        viewer.openRemote(Base_url + "bad.dzi");
    } else
        viewer.openRemote(Base_url + "nothing/pano.txt");
    QVERIFY(!window.view().loaded);
    QVERIFY(!viewer.user.dialogsSeen().contains("QMessageBox"));
    QVERIFY(viewer.frames.isEmpty());
    QCOMPARE(window.frame(), before);

    // Until the next open, zooms and drags paint nothing.
    QTest::keyClick(&window, '+');
    moveMouse(viewer.paintBox(), {100, 100}, Qt::NoButton);
    moveMouse(viewer.paintBox(), {200, 100}, Qt::LeftButton);
    QVERIFY(viewer.frames.isEmpty());
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    QVERIFY(window.view().loaded);
    QCOMPARE(viewer.frames, QList<int>({0}));
}

void ViewerWindowTest::remoteOpenOffersTheLastUrl()
{
    TempDir settings;
    const std::string settingsFile = settings / "vistrane.conf";
    UrlBox first;
    {
        Viewer viewer(settingsFile);
        ViewerWindow& window = viewer.window;
        viewer.serve(2);
        viewer.user.willAnswer(typeUrl(QString::fromStdString(Base_url + "pano.txt"), &first));
        viewer.action("Ouvrirdistant1").trigger();
        QCOMPARE(first.title, QString("Remote URL"));
        QCOMPARE(first.prompt, QString("Enter the URL of remote panorama"));
        QCOMPARE(first.offered, QString("http://example.com/grande/oiseaux/pano.txt"));
        QCOMPARE(filesAsked(*viewer.http), descriptionAndNotes(Base_url + "pano.txt"));
        QVERIFY(window.view().loaded);
        QCOMPARE(window.view().scale, Picture_height / 640.0 / 2);
        QCOMPARE(QPointF(window.view().centreX, window.view().centreY), QPointF(256, 128));
        QCOMPARE(viewer.frames, QList<int>({0}));

        // The box offers the address opened last; cancelling changes nothing.
        UrlBox second;
        viewer.user.willAnswer(pressEscape(&second));
        viewer.action("Ouvrirdistant1").trigger();
        QCOMPARE(second.offered, QString::fromStdString(Base_url + "pano.txt"));
        QCOMPARE(filesAsked(*viewer.http), descriptionAndNotes(Base_url + "pano.txt"));
        QVERIFY(window.view().loaded);
        QCOMPARE(viewer.frames, QList<int>({0}));

        // An address that failed is offered again, for the user to mend.
        viewer.openRemote("http://tiles.test/typo/pano.txt");
        QVERIFY(!window.view().loaded);
        UrlBox third;
        viewer.user.willAnswer(pressEscape(&third));
        viewer.action("Ouvrirdistant1").trigger();
        QCOMPARE(third.offered, QString("http://tiles.test/typo/pano.txt"));
    }
    // And so does the next run of the program.
    Viewer next(settingsFile);
    UrlBox again;
    next.user.willAnswer(pressEscape(&again));
    next.action("Ouvrirdistant1").trigger();
    QCOMPARE(again.offered, QString("http://tiles.test/typo/pano.txt"));
}

void ViewerWindowTest::recentPanoramasAreKeptBetweenRuns()
{
    TempDir settings;
    const std::string settingsFile = settings / "vistrane.conf";
    auto urlOf = [](int i) { return "http://tiles.test/pano" + std::to_string(i) + "/pano.txt"; };
    const std::string local = m_pyramid->root() + "pano.txt";
    {
        Viewer viewer(settingsFile);
        QVERIFY(!childOf<QMenu>(viewer.window, "Recent1").isEnabled());
        for (int i = 0; i < 10; ++i) {
            viewer.http->descriptions[urlOf(i)] = okBody(descriptionText(Picture_width, Picture_height, 6, 0, 0));
            viewer.openRemote(urlOf(i));
            QVERIFY(viewer.window.view().loaded);
        }
        viewer.openLocal(local);
        // A panorama that could not be opened is not remembered.
        viewer.openRemote("http://tiles.test/missing/pano.txt");
        QVERIFY(!viewer.window.view().loaded);
        // One opened again moves to the top, and is listed once.
        viewer.openRemote(urlOf(5));
    }
    const auto toList = [](const std::vector<std::string>& names) {
        QStringList list;
        for (const auto& name : names)
            list << QString::fromStdString(name);
        return list;
    };
    Viewer next(settingsFile);
    QMenu& recent = childOf<QMenu>(next.window, "Recent1");
    QVERIFY(recent.isEnabled());
    QCOMPARE(captions(&recent), toList({urlOf(5), local, urlOf(9), urlOf(8), urlOf(7), urlOf(6), urlOf(4), urlOf(3)}));

    // Choosing one opens it, remote or local, and puts it at the top.
    auto choose = [&](const std::string& name) {
        for (QAction* entry : recent.actions())
            if (entry->text() == QString::fromStdString(name))
                return entry->trigger(), true;
        return false;
    };
    next.http->descriptions[urlOf(3)] = okBody(descriptionText(Picture_width, Picture_height, 6, 2, 0));
    QVERIFY(choose(urlOf(3)));
    QCOMPARE(filesAsked(*next.http), descriptionAndNotes(urlOf(3)));
    QVERIFY(next.window.view().loaded);
    QCOMPARE(captions(&recent).front(), QString::fromStdString(urlOf(3)));
    QVERIFY(choose(local));
    QVERIFY(next.window.view().loaded);
    QCOMPARE(filesAsked(*next.http), descriptionAndNotes(urlOf(3)));
    QVERIFY(near(next.pixel(10, 190), Left_colour, 3));
    QCOMPARE(captions(&recent).mid(0, 3), toList({local, urlOf(3), urlOf(5)}));
}

void ViewerWindowTest::dropOpensAPanorama_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");
    const QString root = QString::fromStdString(m_pyramid->root());
    QTest::newRow("its pano.txt") << QList<QUrl>{QUrl::fromLocalFile(root + "pano.txt")} << QString() << true;
    QTest::newRow("its folder") << QList<QUrl>{QUrl::fromLocalFile(root.chopped(1))} << QString() << true;
    const QString iiif = QString::fromStdString(m_iiifPyramid->root()) + "source";
    QTest::newRow("a IIIF service's info.json") << QList<QUrl>{QUrl::fromLocalFile(iiif + "/info.json")} << QString()
                                                << true;
    QTest::newRow("a IIIF service's folder") << QList<QUrl>{QUrl::fromLocalFile(iiif)} << QString() << true;
    QTest::newRow("a link to it") << QList<QUrl>{QUrl(QString::fromStdString(Base_url + "pano.txt"))} << QString()
                                  << true;
    QTest::newRow("its URL as text") << QList<QUrl>{} << QString::fromStdString(" " + Base_url + "pano.txt\n") << true;
    QTest::newRow("other text") << QList<QUrl>{} << QString("a panorama of the bay") << false;
    QTest::newRow("another scheme") << QList<QUrl>{QUrl("ftp://tiles.test/earth/pano.txt")} << QString() << false;
}

void ViewerWindowTest::dropOpensAPanorama()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(bool, opens);
    Viewer viewer;
    viewer.serve(0);
    QMimeData mime;
    if (!urls.isEmpty())
        mime.setUrls(urls);
    if (!text.isEmpty())
        mime.setText(text);
    const QPoint at(100, 100);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&viewer.window, &enter);
    QCOMPARE(enter.isAccepted(), opens);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&viewer.window, &drop);
    QCOMPARE(viewer.window.view().loaded, opens);
    // A remote panorama is asked of its server; a local one paints at once.
    const bool remote = !text.isEmpty() || (!urls.isEmpty() && !urls.front().isLocalFile());
    QCOMPARE(filesAsked(*viewer.http), opens && remote ? descriptionAndNotes(Base_url + "pano.txt") : QStringList());
    if (opens && !remote) {
        QVERIFY(near(viewer.pixel(10, 190), Left_colour, 3));
        QVERIFY(near(viewer.pixel(630, 190), Right_colour, 3));
    }
}

// The annotations.json beside a local panorama: a note's pin at its point and a link's
// border along its area, over the frame as the view moves; under the pointer, the
// note's text (as plain text) or the link's address. A file refused shows none.
void ViewerWindowTest::notesAndLinksAreDrawnOverThePanoramaAndTheirTextShownUnderThePointer()
{
    testing::CutPyramid pyramid({Picture_width, Picture_height, halves}, {6, 95, Planar, 0});
    writeFile(pyramid.root() + "annotations.json", R"({
  "@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage",
  "items": [
    {"type": "Annotation", "motivation": "commenting",
     "body": {"type": "TextualBody", "value": "<b>the middle</b> & more", "format": "text/plain"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}}},
    {"type": "Annotation", "motivation": "linking", "body": {"id": "https://example.org/"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=200,100,40,40"}}}
  ]})");
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pyramid.root() + "pano.txt");
    QCOMPARE(window.annotations().items.size(), std::size_t{2});
    // The picture's middle at the paint box's; its pixels a scale apart.
    const QPoint middle(viewer.paintBox().width() / 2, viewer.paintBox().height() / 2);
    const double scale = window.view().scale;
    const auto onScreen = [&](double x, double y) {
        return QPoint(middle.x() + static_cast<int>(std::lround((x - 256) / scale)),
                      middle.y() + static_cast<int>(std::lround((y - 128) / scale)));
    };
    const auto colour = [](MarkerColour c) { return QColor(c.red, c.green, c.blue); };
    QCOMPARE(viewer.pixel(middle.x(), middle.y()), colour(Note_colour));
    const QPoint linkLeft = onScreen(200, 120);
    QCOMPARE(viewer.pixel(linkLeft.x(), linkLeft.y()), colour(Link_colour));
    QVERIFY(near(viewer.pixel(middle.x() + 40, middle.y()), Right_colour, 3));

    QCOMPARE(window.annotationAt(middle.x() + 3, middle.y() - 2), QString("<b>the middle</b> & more"));
    const QPoint insideLink = onScreen(220, 120);
    QCOMPARE(window.annotationAt(insideLink.x(), insideLink.y()), QString("https://example.org/"));
    QCOMPARE(window.annotationAt(middle.x() + 40, middle.y()), QString());
    moveMouse(viewer.paintBox(), middle, Qt::NoButton);
    QCOMPARE(tipShown(), QString("<b>the middle</b> & more"));

    // A drag moves the pin with the picture.
    moveMouse(viewer.paintBox(), middle, Qt::LeftButton);
    moveMouse(viewer.paintBox(), middle + QPoint(20, 10), Qt::LeftButton);
    QCOMPARE(viewer.pixel(middle.x() + 20, middle.y() + 10), colour(Note_colour));
    QCOMPARE(window.annotationAt(middle.x() + 20, middle.y() + 10), QString("<b>the middle</b> & more"));

    // A file that is refused: no markers, and the reason on stderr.
    writeFile(pyramid.root() + "annotations.json", "{\"type\": \"AnnotationPage\", \"items\": [1]}");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot show the annotations: .+annotations.json: .+"));
    viewer.openLocal(pyramid.root() + "pano.txt");
    QVERIFY(window.annotations().items.empty());
    // Nor may a save overwrite the file refused.
    QVERIFY(!viewer.action("AddNote1").isEnabled());
    QVERIFY(near(viewer.pixel(middle.x(), middle.y()), Right_colour, 3) ||
            near(viewer.pixel(middle.x(), middle.y()), Left_colour, 3));
}

void ViewerWindowTest::aLaterOpenSupersedesARemoteOneStillAwaited_data()
{
    QTest::addColumn<QString>("later");     // how the later open is made
    QTest::addColumn<bool>("earlierFails"); // what the earlier description turns out to be
    QTest::addColumn<bool>("notesAwaited"); // the earlier open awaits its notes, its description come
    QTest::newRow("a local open") << "local" << false << false;
    QTest::newRow("a faster remote open") << "remote" << false << false;
    QTest::newRow("a drop") << "drop" << false << false;
    QTest::newRow("a local open, the earlier one failing") << "local" << true << false;
    QTest::newRow("a local open while the notes are awaited") << "local" << false << true;
    QTest::newRow("a faster remote open while the notes are awaited") << "remote" << false << true;
}

void ViewerWindowTest::aLaterOpenSupersedesARemoteOneStillAwaited()
{
    QFETCH(QString, later);
    QFETCH(bool, earlierFails);
    QFETCH(bool, notesAwaited);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    const std::string slow = "http://slow.test/bay/pano.txt";
    // Notes of the earlier panorama, which must not show over the later one.
    viewer.http->descriptions["http://slow.test/bay/annotations.json"] = okBody(R"({"type": "AnnotationPage", "items": [
      {"type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "the bay"},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=10,10,0,0"}}}]})");
    if (!earlierFails)
        viewer.http->descriptions[slow] = okBody(descriptionText(4000, 2000, 8, Spherical, 0));
    viewer.serve(Planar);
    const std::string local = m_pyramid->root() + "pano.txt";
    const std::string fast = later == "remote" ? Base_url + "pano.txt" : local;
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(local))});
    viewer.http->whileAwaiting[notesAwaited ? "http://slow.test/bay/annotations.json" : slow] = [&] {
        if (later == "local")
            viewer.openLocal(local);
        else if (later == "remote")
            viewer.openRemote(fast);
        else {
            QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&window, &enter);
            QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&window, &drop);
        }
        QVERIFY(window.view().loaded);
    };
    QTest::failOnWarning(QRegularExpression("Cannot open"));
    // As the command line opens it; it says the panorama it named is not the one shown,
    // so that the view the command line gives is not applied to another.
    QVERIFY(!window.openRemote(QString::fromStdString(slow)));

    // The later panorama is the one shown: the earlier one was dropped without a word.
    QVERIFY(viewer.http->whileAwaiting.empty());
    QVERIFY(window.view().loaded);
    QVERIFY(window.annotations().items.empty());
    QCOMPARE(window.view().scale, Picture_height / 640.0);
    QCOMPARE(viewer.frames, QList<int>({0}));
    QVERIFY(!viewer.user.dialogsSeen().contains("QMessageBox"));
    QCOMPARE(window.statusText().left(4), QString("Zoom"));
    QCOMPARE(captions(&childOf<QMenu>(window, "Recent1")), QStringList({QString::fromStdString(fast)}));
    viewer.action("CopyView1").trigger();
    QVERIFY(QGuiApplication::clipboard()->text().contains(QString::fromStdString(fast)));
    // Whatever the earlier open had asked for comes to nothing, and the later one's
    // tiles paint.
    viewer.http->completeAll([&](const std::string& url) {
        return url.starts_with(Base_url) ? okBody(readFile(m_pyramid->root() + url.substr(Base_url.size())))
                                         : HttpResponse{false, 404, "", "HTTP 404 Not Found"};
    });
    viewer.refine->advance(Refine_pause_ms);
    QVERIFY(near(viewer.pixel(10, 190), Left_colour, 3));
    QVERIFY(near(viewer.pixel(630, 190), Right_colour, 3));
    QCOMPARE(window.statusText(), QString("Zoom 250 %"));
}

void ViewerWindowTest::anOpenFirstCancelsTheTransfersOfThePanoramaShown_data()
{
    QTest::addColumn<bool>("opens"); // whether the new description is there
    QTest::newRow("an open") << true;
    QTest::newRow("a failed open") << false;
}

void ViewerWindowTest::anOpenFirstCancelsTheTransfersOfThePanoramaShown()
{
    QFETCH(bool, opens);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.serve(Planar);
    viewer.openRemote(Base_url + "pano.txt");
    std::vector<std::string> underWay;
    for (const std::size_t index : viewer.http->pending)
        underWay.push_back(viewer.http->tileRequests[index].url);
    QVERIFY(!underWay.empty());

    // The next description, maybe from the same server, is asked for with none of
    // the shown panorama's transfers ahead of it.
    const std::string next = "http://tiles.test/bay/pano.txt";
    if (opens)
        viewer.http->descriptions[next] = okBody(descriptionText(4000, 2000, 8, Spherical, 0));
    const std::size_t asked = viewer.http->descriptionRequests.size();
    viewer.openRemote(next);
    QCOMPARE(filesAsked(*viewer.http).mid(static_cast<qsizetype>(asked)),
             opens ? descriptionAndNotes(next) : QStringList({QString::fromStdString(next)}));
    QCOMPARE(viewer.http->descriptionRequests[asked].pendingAtStart, std::size_t{0});
    QCOMPARE(viewer.http->cancelledUrls(), underWay);
    QCOMPARE(window.view().loaded, opens);
}

void ViewerWindowTest::theTileBudgetHoldsForThePanoramasOpenedAfter_data()
{
    QTest::addColumn<bool>("budgetSet");
    QTest::newRow("24 tiles, as --cache-mb sets it before the open") << true;
    QTest::newRow("the default") << false;
}

void ViewerWindowTest::theTileBudgetHoldsForThePanoramasOpenedAfter()
{
    QFETCH(bool, budgetSet);
    Viewer viewer;
    // Room for the tiles one frame meets, those standing in for them while they load
    // included, not for two frames'.
    if (budgetSet)
        viewer.window.setTileBudget(24 * 3 * 64 * 64);
    viewer.serve(Planar);
    viewer.openRemote(Base_url + "pano.txt");
    // At twice full resolution the view holds 320 x 190 of the 512 x 256 panorama: the
    // first tile of layer 0 leaves it on the way right, and comes back on the way left.
    for (const double centreX : {64.0, 448.0, 64.0}) {
        viewer.window.setView(centreX, 128, 0.5);
        while (viewer.completeOldestTile(m_pyramid->root())) {
        }
    }
    const auto asked =
        std::count_if(viewer.http->tileRequests.begin(), viewer.http->tileRequests.end(),
                      [](const auto& request) { return request.url == Base_url + "layer00/square0.jpg"; });
    // Within that budget no tile of layer 0 outlives the frame that painted it.
    QCOMPARE(asked, budgetSet ? 2 : 1);
    viewer.refine->advance(Refine_pause_ms);
    QVERIFY(near(viewer.pixel(320, 190), Left_colour, 3));
}

void ViewerWindowTest::copyViewGivesTheCommandLineOfTheView()
{
    TempDir dir;
    std::filesystem::create_directory(dir / "bay's panorama");
    const std::string description = dir / "bay's panorama/pano.txt";
    writeFile(description, descriptionText(Picture_width, Picture_height, 8, 0, 0));
    Viewer viewer;
    QVERIFY(!viewer.action("CopyView1").isEnabled());
    viewer.openLocal(description);
    QVERIFY(viewer.action("CopyView1").isEnabled());
    viewer.window.setView(300.25, 17, 0.75);
    QCOMPARE(QPointF(viewer.window.view().centreX, viewer.window.view().centreY), QPointF(300.25, 17));
    QCOMPARE(viewer.window.view().scale, 0.75);
    QCOMPARE(viewer.frames.size(), 2);
    viewer.action("CopyView1").trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString::fromStdString("vistrane '" + dir.root() +
                                    "bay'\\''s panorama/pano.txt' --centre 300.25,17 --scale 0.75"));

    viewer.serve(0);
    viewer.openRemote(Base_url + "pano.txt");
    viewer.action("CopyView1").trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString::fromStdString("vistrane " + Base_url + "pano.txt --centre 256,128 --scale 0.4"));

    // A view projection other than the flat one goes with the view.
    viewer.serve(2);
    viewer.openRemote(Base_url + "pano.txt");
    viewer.window.chooseView(ViewKind::Stereographic);
    viewer.action("CopyView1").trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString::fromStdString("vistrane " + Base_url +
                                    "pano.txt --centre 256,128 --scale 0.2 --view-projection stereographic"));

    // So does a projection other than the description's, and a horizon other than the
    // one it would have.
    const auto copied = [&viewer] {
        viewer.action("CopyView1").trigger();
        return QGuiApplication::clipboard()->text().toStdString();
    };
    const std::string view = "vistrane " + Base_url + "pano.txt --centre 256,128 --scale 0.2";
    viewer.action("Cylindrical1").trigger();
    QCOMPARE(copied(), view + " --projection cylindrical");
    viewer.window.chooseProjection(Cylindrical, 40);
    QCOMPARE(copied(), view + " --projection cylindrical --horizon 40");
    viewer.action("Spherical1").trigger();
    QCOMPARE(copied(), view);
}

void ViewerWindowTest::refineFrameOnceTheUserPauses()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    FakeRefineTimer& countdown = *viewer.refine;
    viewer.serve(0);
    viewer.openRemote(Base_url + "pano.txt");
    QCOMPARE(viewer.frames, QList<int>({0}));
    QVERIFY(!countdown.isActive());

    // The loop falls idle: the countdown starts. Idle again while it runs leaves it
    // running on from where it was.
    runUntilIdle();
    QCOMPARE(countdown.remaining(), Refine_pause_ms);
    const int starts = countdown.starts();
    countdown.advance(60);
    runUntilIdle();
    QCOMPARE(countdown.remaining(), Refine_pause_ms - 60);
    QCOMPARE(countdown.starts(), starts);

    // Nothing before the whole pause has passed, then one bilinear frame.
    countdown.advance(Refine_pause_ms - 61);
    QCOMPARE(viewer.frames, QList<int>({0}));
    countdown.advance(1);
    QCOMPARE(viewer.frames, QList<int>({0, 1}));
    QVERIFY(window.view().refined);
    QVERIFY(!countdown.isActive());

    // Once per pause: the next idle starts the countdown again, and it runs on
    // without painting.
    runUntilIdle();
    countdown.advance(3 * Refine_pause_ms + 50);
    QCOMPARE(viewer.frames, QList<int>({0, 1}));
    QVERIFY(countdown.isActive());

    // A tile that arrives after the refine frame waits for the next change of view.
    const QColor gray(128, 128, 128);
    QCOMPARE(viewer.pixel(220, 190), gray);
    QVERIFY(viewer.completeOldestTile(m_pyramid->root()));
    countdown.advance(3 * Refine_pause_ms + 50);
    QCOMPARE(viewer.frames, QList<int>({0, 1}));
    QTest::keyClick(&window, '-');
    QCOMPARE(viewer.frames, QList<int>({0, 1, 0}));
    QVERIFY(!window.view().refined);
    QVERIFY2(near(viewer.pixel(220, 190), Left_colour, 24), qPrintable(viewer.pixel(220, 190).name()));
    // A change of view stops the countdown until the user pauses again.
    QVERIFY(!countdown.isActive());
}

void ViewerWindowTest::tileArrivalRestartsTheCountdown()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    FakeRefineTimer& countdown = *viewer.refine;
    viewer.serve(1);
    viewer.openRemote(Base_url + "pano.txt");
    QCOMPARE(viewer.frames, QList<int>({0}));

    // An arrival right after a frame, before the loop falls idle, starts the countdown.
    QVERIFY(!countdown.isActive());
    QVERIFY(viewer.completeOldestTile(m_pyramid->root()));
    QCOMPARE(countdown.remaining(), Refine_pause_ms);

    // An arrival while the countdown runs starts it again from the full pause.
    QTest::keyClick(&window, '-');
    QVERIFY(!countdown.isActive());
    runUntilIdle();
    QCOMPARE(countdown.remaining(), Refine_pause_ms);
    countdown.advance(60);
    QVERIFY(viewer.completeOldestTile(m_pyramid->root()));
    QCOMPARE(countdown.remaining(), Refine_pause_ms);
    countdown.advance(Refine_pause_ms - 1);
    QCOMPARE(viewer.frames, QList<int>({0, 0}));
    countdown.advance(1);
    QCOMPARE(viewer.frames, QList<int>({0, 0, 1}));
}

void ViewerWindowTest::theProgramsCountdownNeverCutsAPauseShort()
{
    QtRefineTimer timer;
    QElapsedTimer sinceStart;
    int timeouts = 0;
    qint64 firstEndNs = -1;
    timer.setTimeout([&] {
        if (++timeouts == 1)
            firstEndNs = sinceStart.nsecsElapsed();
    });
    QVERIFY(!timer.isActive());
    // Started afresh, as every action of the user starts it: each time the pause passes
    // whole before it ends, however late the loop gets to it (a coarse timer would end
    // some a few milliseconds early).
    for (int start = 0; start < 10; ++start) {
        timeouts = 0;
        sinceStart.start();
        timer.start();
        QVERIFY(timer.isActive());
        QVERIFY(runUntil([&] { return timeouts == 1; }));
        QVERIFY2(firstEndNs >= qint64{Refine_pause_ms} * 1000000, qPrintable(QString::number(firstEndNs)));
    }
    // It runs on until stopped.
    QVERIFY(runUntil([&] { return timeouts == 2; }));
    QVERIFY(timer.isActive());
    timer.stop();
    QVERIFY(!timer.isActive());

    // A window made without a countdown of the test's own gets this one, and pauses
    // end in the refine frame.
    ViewerWindow window;
    QList<int> frames;
    QObject::connect(&window, &ViewerWindow::framePainted, [&](int refine) { frames << refine; });
    window.show();
    window.openLocal(QString::fromStdString(m_pyramid->root() + "pano.txt"));
    QVERIFY(runUntil([&] { return window.view().refined; }));
    QCOMPARE(frames, QList<int>({0, 1}));
}

void ViewerWindowTest::framesUseTheScreensOwnPixels()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    const double ratio = viewer.paintBox().devicePixelRatioF();
    // ctest runs this once more at 200 %, and says so: the run must then be at 2.
    if (qEnvironmentVariableIsSet("PANO_EXPECTED_PIXEL_RATIO"))
        QCOMPARE(ratio, qEnvironmentVariable("PANO_EXPECTED_PIXEL_RATIO").toDouble());
    viewer.openLocal(m_pyramid->root() + "pano.txt");

    // Painted at the screen's pixels, shown at the box's size: nothing is blown up.
    QCOMPARE(window.frame().size(), viewer.paintBox().size() * ratio);
    QCOMPARE(window.frame().devicePixelRatio(), ratio);
    // The whole height across the width of the screen's pixels.
    QCOMPARE(window.view().scale, double(Picture_height) / (640 * ratio));

    // Zoom 100%: one panorama pixel per screen pixel, so the colour boundary at column
    // 256 falls between two neighbouring pixels of the frame's middle.
    viewer.action("Zoom1001").trigger();
    QCOMPARE(window.view().scale, 1.0);
    const QImage& frame = window.frame();
    const int middle = frame.width() / 2, row = frame.height() / 2;
    QVERIFY(near(QColor(frame.pixel(middle - 1, row)), Left_colour, 24));
    QVERIFY(near(QColor(frame.pixel(middle, row)), Right_colour, 24));

    // A drag of 10 of the box's pixels moves the view by 10 x ratio panorama pixels.
    const double before = window.view().centreX;
    window.Image1MouseMove(Qt::NoButton, Qt::NoModifier, 100, 100);
    window.Image1MouseMove(Qt::LeftButton, Qt::NoModifier, 90, 100);
    QCOMPARE(window.view().centreX, before + 10 * ratio);
}

void ViewerWindowTest::keysPanAndZoomAsTheMenusDo()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    const ViewState start = window.view();
    viewer.frames.clear();

    // The arrows move the view by a tenth of the 640 x 380 box.
    QTest::keyClick(&window, Qt::Key_Right);
    QCOMPARE(window.view().centreX, start.centreX + 64 * start.scale);
    QTest::keyClick(&window, Qt::Key_Left);
    QCOMPARE(window.view().centreX, start.centreX);
    // Alt+Left is Back, which has nowhere to go: it does not pan either.
    QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(window.view().centreX, start.centreX);
    QTest::keyClick(&window, Qt::Key_Down);
    QCOMPARE(window.view().centreY, start.centreY + 38 * start.scale);
    // Up stops at the top edge, as a drag does.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&window, Qt::Key_Up);
    QCOMPARE(window.view().centreY, 0.0);

    // Page Up and Page Down zoom as "+" and "-" do, Home is "Zoom initial".
    QTest::keyClick(&window, Qt::Key_PageDown);
    QTest::keyClick(&window, Qt::Key_PageDown);
    QCOMPARE(window.view().scale, start.scale * 2);
    QTest::keyClick(&window, Qt::Key_PageUp);
    QCOMPARE(window.view().scale, start.scale * Root2);
    QTest::keyClick(&window, Qt::Key_Home);
    QCOMPARE(window.view().scale, start.scale);
    QCOMPARE(viewer.frames, QList<int>(3 + 20 + 4, 0));
}

void ViewerWindowTest::arrowsWrapAroundASphereHoweverFarOut()
{
    TempDir dir;
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(writeDescription(dir, 4000, 2000, 2));
    // Zoomed out as far as it goes, a tenth of the view is several turns.
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(&window, Qt::Key_PageDown);
    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Right}) {
        QTest::keyClick(&window, key);
        QVERIFY2(window.view().centreX >= 0 && window.view().centreX < 4000,
                 qPrintable(QString::number(window.view().centreX)));
    }
}

void ViewerWindowTest::fullScreenTwiceGivesBackANormalWindow_data()
{
    QTest::addColumn<QString>("leaving");
    QTest::newRow("the menu item again") << "menu";
    QTest::newRow("F11") << "F11";
    QTest::newRow("Escape") << "Escape";
}

void ViewerWindowTest::fullScreenTwiceGivesBackANormalWindow()
{
    QFETCH(QString, leaving);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    QAction& fullScreen = viewer.action("FullScreen1");
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    window.showMaximized();
    QVERIFY(runUntil([&] { return viewer.paintBox().width() > 640; }));
    viewer.frames.clear();

    // Real full screen: no frame, no panels; the menu bar stays as the way back.
    fullScreen.trigger();
    QVERIFY(fullScreen.isChecked());
    QVERIFY(window.isFullScreen() && window.isVisible());
    QVERIFY(window.menuBar()->isVisible());

    if (leaving == "menu")
        fullScreen.trigger();
    else
        QTest::keyClick(&window, leaving == "F11" ? Qt::Key_F11 : Qt::Key_Escape);
    QVERIFY(!fullScreen.isChecked());
    QVERIFY(!window.isFullScreen());
    QCOMPARE(window.windowState(), Qt::WindowNoState);
    QVERIFY(window.isVisible());
    // The size changed back to the normal one, and the view was painted at that size.
    QVERIFY(runUntil([&] { return window.frame().size() == viewer.paintBox().size(); }));
    QVERIFY(!viewer.frames.isEmpty());
    QCOMPARE(viewer.paintBox().size(), QSize(640, 380));

    // Escape outside full screen is no way into it.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isFullScreen() && !fullScreen.isChecked());
}

void ViewerWindowTest::quitClosesTheWindow()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    viewer.action("Quitter1").trigger();
    QVERIFY(!window.isVisible());
    QVERIFY(!window.view().loaded);
    window.RenderView(0);
    QCOMPARE(viewer.frames, QList<int>({0}));
}

void ViewerWindowTest::errorWhilePaintingGoesToAnErrorBox()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.serve(0);
    viewer.openRemote(Base_url + "pano.txt");
    while (viewer.completeOldestTile(m_pyramid->root())) {
    }
    viewer.frames.clear();

    // The next frame needs finer tiles, and the client cannot even start a request.
    viewer.http->refusal = "No route to the tile server";
    std::optional<bool> countdownInTheBox;
    viewer.user.willAnswer([&](QDialog& box) {
        return runModal(box, [&] {
            // The box's own event loop has fallen idle: the refine cycle must not start,
            // or its frame would fail again and open a box inside this one.
            countdownInTheBox = viewer.refine->isActive();
            QTest::keyClick(&box, Qt::Key_Escape);
        });
    });
    QTest::keyClick(&window, '+');
    QCOMPARE(viewer.user.dialogsSeen().filter("QMessageBox").size(), 1);
    QCOMPARE(viewer.user.messages(), QStringList({"No route to the tile server"}));
    QCOMPARE(countdownInTheBox, std::optional<bool>(false));
    QVERIFY(viewer.frames.isEmpty());

    // Once the box is closed the window goes on as before: the next pause refines.
    viewer.http->refusal.clear();
    runUntilIdle();
    QVERIFY(viewer.refine->isActive());
}

void ViewerWindowTest::statusLineTellsTheZoomTheTilesAndAFailedOpen()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    QCOMPARE(window.statusText(), QString());
    QVERIFY(childOf<QLabel>(window, "StatusLine").isVisible());

    viewer.serve(0);
    viewer.openRemote(Base_url + "pano.txt");
    // 256 rows across 640 pixels: a scale of 0.4, 250 %.
    QCOMPARE(window.view().scale, 0.4);
    QVERIFY2(QRegularExpression("^Zoom 250 %, \\d+ tiles loading$").match(window.statusText()).hasMatch(),
             qPrintable(window.statusText()));
    // Every tile but one arrives; that one is not on the server.
    while (!viewer.http->pending.empty()) {
        auto& request = viewer.http->tileRequests[viewer.http->pending.front()];
        if (request.url.ends_with("layer00/square10.jpg")) {
            viewer.http->completeNext(HttpResponse{false, 404, "", "HTTP 404 Not Found"});
        } else {
            QVERIFY(viewer.completeOldestTile(m_pyramid->root()));
        }
    }
    QCOMPARE(window.statusText(), QString("Zoom 250 %, 1 tile failed (F5 reloads)"));

    const struct {
        const char* action;
        int times;
        QString zoom;
    } zooms[] = {{"Zoom1001", 1, "Zoom 100 %"}, {"Zoom2", 1, "Zoom 71 %"}, {"Zoom2", 1, "Zoom 50 %"},
                 {"Zoom2", 1, "Zoom 35 %"},     {"Zoom2", 1, "Zoom 25 %"}, {"Zoom2", 1, "Zoom 18 %"},
                 {"Zoom2", 2, "Zoom 8.8 %"},    {"Zoom2", 6, "Zoom 1.1 %"}};
    for (const auto& step : zooms) {
        for (int i = 0; i < step.times; ++i)
            viewer.action(step.action).trigger();
        QVERIFY2(window.statusText().startsWith(step.zoom + ","), qPrintable(window.statusText()));
    }

    // A failed open says why in one line, and what was open no longer counts.
    TempDir dir;
    writeFile(dir.root() + "pano.txt", "Width = 12x\r\n");
    viewer.openLocal(dir.root() + "pano.txt");
    QVERIFY(!window.view().loaded);
    QCOMPARE(window.statusText(),
             QString::fromStdString("Cannot open " + dir.root() +
                                    "pano.txt: '12x' n'est pas une valeur enti\xC3\xA8re correcte"));
    // What it quotes, the file's name and its content, shows with its controls escaped,
    // and markup as the characters it is.
    std::filesystem::create_directory(dir.root() + "\x1b[2J");
    writeFile(dir.root() + "\x1b[2J/pano.txt", "Width = <b>9\x1b]0;T\x07</b>\r\n");
    viewer.openLocal(dir.root() + "\x1b[2J/pano.txt");
    QCOMPARE(window.statusText(),
             QString::fromStdString("Cannot open " + dir.root() +
                                    "\\x1b[2J/pano.txt: '<b>9\\x1b]0;T\\x07</b>' n'est pas une valeur enti\xC3\xA8re "
                                    "correcte"));
    QCOMPARE(childOf<QLabel>(window, "StatusLine").textFormat(), Qt::PlainText);
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    QCOMPARE(window.statusText(), QString("Zoom 250 %"));
}

void ViewerWindowTest::reloadAsksAgainForTheTilesThatFailed()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.serve(0);
    viewer.openRemote(Base_url + "pano.txt");
    viewer.http->completeAll([](const std::string&) { return HttpResponse{false, 404, "", "HTTP 404 Not Found"}; });
    const std::size_t failed = viewer.http->tileRequests.size();
    QCOMPARE(window.statusText(), QString("Zoom 250 %, %1 tiles failed (F5 reloads)").arg(failed));
    viewer.frames.clear();
    viewer.action("Zoominitial1").trigger();            // the same view again
    QCOMPARE(viewer.http->tileRequests.size(), failed); // failed tiles are not asked for again

    QTest::keyClick(&window, Qt::Key_F5);
    QCOMPARE(viewer.frames, QList<int>({0, 0}));
    QVERIFY(viewer.http->tileRequests.size() > failed);
    while (viewer.completeOldestTile(m_pyramid->root())) {
    }
    QCOMPARE(window.statusText(), QString("Zoom 250 %"));
    viewer.refine->advance(Refine_pause_ms);
    QVERIFY(near(viewer.pixel(10, 10), Left_colour, 3));
}

void ViewerWindowTest::zoomingOutStopsWhereThePanoramaIsTwoPixels()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    // Small frames, for the steps below.
    window.resize(160, 100);
    QVERIFY(runUntil([&] { return window.frame().width() <= 160; }));
    viewer.frames.clear();

    // More steps than the scale has room for before it would overflow (some 2050).
    for (int step = 0; step < 2100; ++step)
        window.FormMouseWheelUp();
    QCOMPARE(window.view().scale, 2.0 * Picture_width);
    QVERIFY(viewer.user.dialogsSeen().filter("QMessageBox").isEmpty());
    QCOMPARE(viewer.frames.size(), 2100);
    // One step in from the bound is one step in.
    QTest::keyClick(&window, '+');
    QCOMPARE(window.view().scale, 2.0 * Picture_width / Root2);
}

void ViewerWindowTest::proxyDialogClosing_data()
{
    QTest::addColumn<QString>("closing");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Escape keeps the stored settings") << "Escape" << false;
    QTest::newRow("Annuler keeps them") << "Annuler" << false;
    QTest::newRow("the close box keeps them") << "close box" << false;
    QTest::newRow("OK stores the three values") << "OK" << true;
    QTest::newRow("Enter in Serveur stores them") << "Enter in Serveur" << true;
    QTest::newRow("Enter in Port stores them") << "Enter in Port" << true;
}

void ViewerWindowTest::proxyDialogClosing()
{
    QFETCH(QString, closing);
    QFETCH(bool, kept);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    ProxyDialog& dialog = viewer.proxyDialog();
    auto& server = childOf<QLineEdit>(dialog, "Edit_serveur");
    auto& port = childOf<QLineEdit>(dialog, "Edit_Port");
    auto& useProxy = childOf<QCheckBox>(dialog, "CheckBox_Proxy");
    viewer.user.willAnswer([&](QDialog& shown) {
        return runModal(shown, [&] {
            QTest::keyClick(&useProxy, Qt::Key_Space);
            server.clear();
            QTest::keyClicks(&server, "proxy.test");
            port.clear();
            QTest::keyClicks(&port, "3128");
            if (closing == "Escape")
                QTest::keyClick(&port, Qt::Key_Escape);
            else if (closing == "Annuler")
                QTest::mouseClick(&childOf<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
            else if (closing == "close box")
                dialog.close();
            else if (closing == "OK")
                QTest::mouseClick(&childOf<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
            else
                QTest::keyClick(closing.endsWith("Port") ? &port : &server, Qt::Key_Return);
        });
    });
    viewer.action("Proxy1").trigger();
    const ProxyChoice& choice = window.proxy();
    const QStringList stored = {choice.enabled ? "ticked" : "cleared", QString::fromStdString(choice.settings.host),
                                QString::fromStdString(choice.settings.port)};
    QCOMPARE(stored, kept ? QStringList({"ticked", "proxy.test", "3128"}) : QStringList({"cleared", "", "80"}));

    // The next opening shows what the window holds, not what was abandoned.
    QStringList shownAgain;
    viewer.user.willAnswer([&](QDialog& shown) {
        return runModal(shown, [&] {
            shownAgain = {useProxy.isChecked() ? "ticked" : "cleared", server.text(), port.text()};
            QTest::keyClick(&server, Qt::Key_Escape);
        });
    });
    viewer.action("Proxy1").trigger();
    QCOMPARE(shownAgain, stored);
}

void ViewerWindowTest::proxySettingsReachTheRemoteOpen()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    ProxyDialog& dialog = viewer.proxyDialog();
    auto& server = childOf<QLineEdit>(dialog, "Edit_serveur");
    auto& port = childOf<QLineEdit>(dialog, "Edit_Port");
    auto& useProxy = childOf<QCheckBox>(dialog, "CheckBox_Proxy");
    viewer.serve(0);
    auto setProxy = [&](bool ticked, const QString& host, const QString& portNumber) {
        viewer.user.willAnswer([&, ticked, host, portNumber](QDialog& shown) {
            return runModal(shown, [&, ticked, host, portNumber] {
                if (useProxy.isChecked() != ticked)
                    QTest::keyClick(&useProxy, Qt::Key_Space);
                server.setText(host);
                port.setText(portNumber);
                QTest::keyClick(&port, Qt::Key_Return);
            });
        });
        viewer.action("Proxy1").trigger();
    };

    setProxy(true, "proxy.test", "3128");
    viewer.openRemote(Base_url + "pano.txt");
    QCOMPARE(viewer.http->descriptionRequests.back().proxy.host, std::string("proxy.test"));
    QCOMPARE(viewer.http->descriptionRequests.back().proxy.port, std::string("3128"));
    QVERIFY(!viewer.http->tileRequests.empty());
    QCOMPARE(viewer.http->tileRequests.back().proxy.host, std::string("proxy.test"));
    QCOMPARE(viewer.http->tileRequests.back().proxy.port, std::string("3128"));

    // With the box cleared the server and port stay in the dialog but are not used.
    setProxy(false, "proxy.test", "3128");
    QCOMPARE(server.text(), QString("proxy.test"));
    QCOMPARE(window.proxy().settings.host, std::string("proxy.test"));
    viewer.openRemote(Base_url + "pano.txt");
    // Both opens asked for the description and the notes beside it, each through the proxy chosen then.
    QCOMPARE(viewer.http->descriptionRequests.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        QCOMPARE(viewer.http->descriptionRequests[i].proxy.host, std::string(i < 2 ? "proxy.test" : ""));
        QCOMPARE(viewer.http->descriptionRequests[i].proxy.port, std::string(i < 2 ? "3128" : ""));
    }
    QCOMPARE(viewer.http->tileRequests.back().proxy.host, std::string());
    QVERIFY(window.view().loaded);
}

const char* const View_actions[] = {"Flat1", "Stereographic1", "Fisheye1", "Pannini1", "Littleplanet1"};

// The test pyramid seen as a sphere: 512 x 256 is a full turn.
std::string sphereOf(const testing::CutPyramid& pyramid)
{
    writeFile(pyramid.root() + "sphere.txt", descriptionText(Picture_width, Picture_height, 6, Spherical, 0));
    return pyramid.root() + "sphere.txt";
}

void ViewerWindowTest::viewMenuIsOfferedForSpheresOnly_data()
{
    QTest::addColumn<int>("projection"); // -1: no panorama open
    QTest::addColumn<bool>("offered");
    QTest::newRow("no panorama") << -1 << false;
    QTest::newRow("planar") << 0 << false;
    QTest::newRow("cylindrical") << 1 << false;
    QTest::newRow("spherical") << 2 << true;
}

void ViewerWindowTest::viewMenuIsOfferedForSpheresOnly()
{
    QFETCH(int, projection);
    QFETCH(bool, offered);
    TempDir dir;
    Viewer viewer;
    if (projection >= 0)
        viewer.openLocal(writeDescription(dir, 4000, 2000, static_cast<std::uint8_t>(projection)));
    const QMenu& view = childOf<QMenu>(viewer.window, "View1");
    QCOMPARE(captions(&view), QStringList({"Flat", "Stereographic", "Fisheye", "Pannini", "-", "Little planet"}));
    QCOMPARE(view.menuAction()->isEnabled(), offered);
    for (const char* name : View_actions)
        QVERIFY2(viewer.action(name).isEnabled() == offered, name);
    QVERIFY(viewer.action("Flat1").isChecked());
    QCOMPARE(viewer.window.view().kind, ViewKind::Flat);
    if (projection >= 0 && !offered) {
        QVERIFY_THROWS_EXCEPTION(Error, viewer.window.chooseView(ViewKind::Fisheye));
        QCOMPARE(viewer.window.view().kind, ViewKind::Flat);
    }
}

void ViewerWindowTest::everyViewPaintsDragsAndRefines()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(sphereOf(*m_pyramid));
    const struct {
        const char* action;
        ViewKind kind;
    } choices[] = {{"Pannini1", ViewKind::Pannini},
                   {"Fisheye1", ViewKind::Fisheye},
                   {"Stereographic1", ViewKind::Stereographic},
                   {"Flat1", ViewKind::Flat}};
    for (const auto& choice : choices) {
        viewer.frames.clear();
        viewer.action(choice.action).trigger();
        QCOMPARE(window.view().kind, choice.kind);
        for (const char* name : View_actions)
            QVERIFY2(viewer.action(name).isChecked() == (name == std::string_view(choice.action)), name);
        QCOMPARE(viewer.frames, QList<int>({0}));
        // The screen centre shows the panorama's centre, the boundary between its halves:
        // the colours lie on either side of it.
        QVERIFY2(near(viewer.pixel(300, 190), Left_colour, 8), choice.action);
        QVERIFY2(near(viewer.pixel(340, 190), Right_colour, 8), choice.action);

        dragCentreTo(viewer, {200, 100});
        QCOMPARE(QPointF(window.view().centreX, window.view().centreY), QPointF(200, 100));
        QCOMPARE(window.view().kind, choice.kind);
        runUntilIdle();
        viewer.refine->advance(Refine_pause_ms);
        QCOMPARE(viewer.frames, QList<int>({0, 0, 1}));
        dragCentreTo(viewer, {256, 128});
    }

    // Another panorama starts flat, and a planar one offers no views.
    viewer.action("Pannini1").trigger();
    viewer.openLocal(m_pyramid->root() + "pano.txt");
    QCOMPARE(window.view().kind, ViewKind::Flat);
    QVERIFY(viewer.action("Flat1").isChecked());
    QVERIFY(!viewer.action("Pannini1").isEnabled());
}

void ViewerWindowTest::littlePlanetLooksStraightDown()
{
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(sphereOf(*m_pyramid));
    viewer.frames.clear();
    viewer.action("Littleplanet1").trigger();
    QCOMPARE(window.view().kind, ViewKind::Stereographic);
    QVERIFY(viewer.action("Stereographic1").isChecked());
    QCOMPARE(window.view().centreY, double(Picture_height));
    // The horizon at 0.4 of the paint box's height, 380 pixels.
    QCOMPARE(window.view().scale, 5 * (Picture_height / std::numbers::pi) / 380);
    QCOMPARE(viewer.frames, QList<int>({0}));
    // Looking down with heading 256 at the top of the screen, the right of the
    // ground lies a quarter turn on, at column 384, the left at column 128.
    QVERIFY2(near(viewer.pixel(420, 190), Right_colour, 8), qPrintable(viewer.pixel(420, 190).name()));
    QVERIFY2(near(viewer.pixel(220, 190), Left_colour, 8), qPrintable(viewer.pixel(220, 190).name()));
}

const char* const Projection_actions[] = {"Planar1", "Cylindrical1", "Spherical1"};

void ViewerWindowTest::projectionMenuFollowsTheOpenPanorama_data()
{
    QTest::addColumn<int>("projection"); // -1: no panorama open
    QTest::newRow("no panorama") << -1;
    QTest::newRow("planar") << 0;
    QTest::newRow("cylindrical") << 1;
    QTest::newRow("spherical") << 2;
}

void ViewerWindowTest::projectionMenuFollowsTheOpenPanorama()
{
    QFETCH(int, projection);
    TempDir dir;
    Viewer viewer;
    if (projection >= 0)
        viewer.openLocal(writeDescription(dir, 4000, 2000, static_cast<std::uint8_t>(projection)));
    const bool open = projection >= 0;
    const QMenu& menu = childOf<QMenu>(viewer.window, "Projection1");
    QCOMPARE(captions(&menu), QStringList({"Planar", "Cylindrical", "Spherical"}));
    QCOMPARE(menu.menuAction()->isEnabled(), open);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(viewer.action(Projection_actions[i]).isEnabled(), open);
        QCOMPARE(viewer.action(Projection_actions[i]).isChecked(), i == projection);
    }
    if (!open) {
        viewer.window.chooseProjection(Spherical);
        QVERIFY(!viewer.window.view().loaded);
        QVERIFY(viewer.frames.isEmpty());
        return;
    }
    // Another choice, then another open: the panorama opened takes its own again.
    const char* other = Projection_actions[(projection + 1) % 3];
    viewer.action(other).trigger();
    QVERIFY(viewer.action(other).isChecked());
    QVERIFY(!viewer.action(Projection_actions[projection]).isChecked());
    viewer.openLocal(writeDescription(dir, 4000, 2000, static_cast<std::uint8_t>(projection)));
    QVERIFY(viewer.action(Projection_actions[projection]).isChecked());
    QVERIFY(!viewer.action(other).isChecked());
}

void ViewerWindowTest::aChosenProjectionPaintsAsThePanoramaDescribedSo()
{
    // A picture whose every pixel differs from its neighbours, so that each projection
    // shows it otherwise.
    const testing::CutPyramid pyramid({Picture_width, Picture_height,
                                       [](std::uint32_t x, std::uint32_t y, std::uint16_t sample) {
                                           return static_cast<std::uint8_t>(x * 3 + y * (5 + sample) + sample * 80);
                                       }},
                                      {6, 95, Planar, 0});
    writeFile(pyramid.root() + "cylinder.txt",
              descriptionText(Picture_width, Picture_height, 6, Cylindrical, Picture_height / 2));
    Viewer given, sphere, cylinder;
    given.openLocal(pyramid.root() + "pano.txt");
    sphere.openLocal(sphereOf(pyramid));
    cylinder.openLocal(pyramid.root() + "cylinder.txt");
    // Each painted twice, so that every tile the frame needs is there.
    auto show = [](Viewer& viewer, double centreX, double centreY, double scale) {
        viewer.window.setView(centreX, centreY, scale);
        viewer.window.setView(centreX, centreY, scale);
        return viewer.window.frame();
    };
    const QImage planar = show(given, 256, 128, 0.2);

    given.frames.clear();
    given.action("Spherical1").trigger();
    QCOMPARE(given.frames, QList<int>({0}));
    QVERIFY(given.action("Spherical1").isChecked());
    QVERIFY2(given.action("Pannini1").isEnabled(), "a sphere's views are offered");
    QCOMPARE(given.window.view().scale, 0.2);
    QVERIFY(given.window.frame() != planar);
    QCOMPARE(show(given, 256, 128, 0.2), show(sphere, 256, 128, 0.2));

    // A Pannini view of the sphere, its centre a turn and more to the right and below
    // the panorama: as a cylinder, the view is flat and its centre within the turn.
    given.action("Pannini1").trigger();
    given.window.setView(1100, 300, 0.3);
    given.action("Cylindrical1").trigger();
    QCOMPARE(given.window.view().kind, ViewKind::Flat);
    QCOMPARE(QPointF(given.window.view().centreX, given.window.view().centreY), QPointF(76, 256));
    QVERIFY(given.action("Flat1").isChecked());
    QVERIFY(!given.action("Pannini1").isEnabled());
    QCOMPARE(show(given, 200, 60, 0.3), show(cylinder, 200, 60, 0.3));

    // A horizon outside the panorama changes nothing.
    QVERIFY_THROWS_EXCEPTION(Error, given.window.chooseProjection(Spherical, Picture_height));
    QVERIFY(given.action("Cylindrical1").isChecked());
    QCOMPARE(show(given, 200, 60, 0.3), show(cylinder, 200, 60, 0.3));

    // Home after the choice shows the panorama as it opens when described so.
    given.action("Spherical1").trigger();
    given.action("Zoominitial1").trigger();
    QCOMPARE(given.window.view().scale, sphere.window.view().scale);
}

namespace {

// A page written by hand: a note at the picture's middle and a link's area near its
// top left corner, with members of another program's at the page and in a note.
const char* const Hand_written_notes = R"({
  "@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage", "my:author": "Ann",
  "items": [
    {"id": "#1", "type": "Annotation", "motivation": "commenting", "my:colour": "red",
     "body": {"type": "TextualBody", "value": "the\nmiddle", "format": "text/plain"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}}},
    {"id": "#2", "type": "Annotation", "motivation": "linking", "body": {"id": "https://example.org/"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=40,40,30,20"}}}
  ]})";

// Note A at the test picture's middle, note B 44 pixels to its right.
const char* const Notes_A_and_B = R"({"type": "AnnotationPage", "items": [
  {"id": "#1", "type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "A"},
   "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}}},
  {"id": "#2", "type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "B"},
   "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=300,128,0,0"}}}]})";

QColor colourOf(MarkerColour c)
{
    return {c.red, c.green, c.blue};
}

// The annotations without the objects they were read from, which only a file gives.
std::vector<Annotation> withoutSources(std::vector<Annotation> items)
{
    for (Annotation& a : items)
        a.source = Json::object();
    return items;
}

QString newestRecent(const ViewerWindow& window)
{
    return childOf<QMenu>(window, "Recent1").actions().front()->text();
}

QPoint middleOf(const QWidget& box)
{
    return {box.width() / 2, box.height() / 2};
}

// A right click on the paint box as the window system delivers it: the press, the
// release and the context menu asked for. The entry captioned pick is chosen from the
// menu shown, if any (else the menu is closed). Returns the captions shown, none when
// no menu was shown, and a caption "elsewhere" added when it was not at the pointer.
std::optional<QStringList> rightClick(Viewer& viewer, QPoint at, const QString& pick = {})
{
    PaintBox& box = viewer.paintBox();
    std::optional<QStringList> shown;
    viewer.window.setMenuRunner([&](QMenu& menu, const QPoint& where) -> QAction* {
        shown = captions(&menu);
        if (where != box.mapToGlobal(at))
            shown->append("elsewhere");
        for (QAction* action : menu.actions())
            if (action->text() == pick)
                return action;
        return nullptr;
    });
    moveMouse(box, at, Qt::NoButton);
    QMouseEvent press(QEvent::MouseButtonPress, at, box.mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, box.mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&box, &release);
    QContextMenuEvent asked(QContextMenuEvent::Mouse, at, box.mapToGlobal(at));
    QApplication::sendEvent(&box, &asked);
    viewer.window.setMenuRunner([](QMenu&, const QPoint&) -> QAction* { return nullptr; });
    return shown;
}

// The engine's mapping of the window's view of the test picture seen through
// projection, at the frame's size.
ViewProjection mappingOf(const Viewer& viewer, Projection projection)
{
    const ViewState view = viewer.window.view();
    const QImage& frame = viewer.window.frame();
    return ViewProjection(projection, Picture_width, Picture_height, 0, frame.width(), frame.height(), view.centreX,
                          view.centreY, view.scale, view.kind);
}

// The panorama position the mapping gives the pixel at.
QPointF mappedAt(const ViewProjection& mapping, QPoint at)
{
    std::vector<float> xs(static_cast<std::size_t>(mapping.viewWidth())),
        ys(static_cast<std::size_t>(mapping.viewWidth()));
    mapping.mapRow(at.y(), xs.data(), ys.data());
    return {xs[static_cast<std::size_t>(at.x())], ys[static_cast<std::size_t>(at.x())]};
}

// x within the test picture's width, as a panorama that wraps around takes it.
double wrappedX(double x, Projection projection)
{
    return projection == Planar ? x : x - std::floor(x / Picture_width) * Picture_width;
}

QPoint roundedPoint(ScreenPoint at)
{
    return {static_cast<int>(std::lround(at.sx)), static_cast<int>(std::lround(at.sy))};
}

// A view of the test picture: the projection it is seen through, the view, the centre
// and the scale.
struct PictureView {
    Projection projection = Planar;
    ViewKind kind = ViewKind::Flat;
    QPointF centre;
    double scale = 1;
};

// Opens the test picture without tiles, described in dir, as view shows it, and gives
// the engine's mapping of the view.
ViewProjection openPicture(Viewer& viewer, const TempDir& dir, const PictureView& view)
{
    viewer.openLocal(writeDescription(dir, Picture_width, Picture_height, view.projection));
    viewer.window.chooseView(view.kind);
    viewer.window.setView(view.centre.x(), view.centre.y(), view.scale);
    return mappingOf(viewer, view.projection);
}

} // namespace
} // namespace pano

Q_DECLARE_METATYPE(pano::PictureView)

namespace pano {
namespace {

} // namespace

// Each edit of the notes is one step: a note and a link added at the view's centre (a
// link refused with the reason), a link's address edited, a note moved by two drags
// (kept inside the panorama), a link deleted; every step undone gives back the very
// list before it, and redone the list after it.
void ViewerWindowTest::notesAreAddedEditedMovedAndDeletedEachStepUndone()
{
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    writeFile(dir.root() + "annotations.json", Hand_written_notes);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pano);
    const QPoint middle = middleOf(viewer.paintBox());
    std::vector<std::vector<Annotation>> states = {window.annotations().items};
    QCOMPARE(states.back().size(), std::size_t{2});
    for (const char* offered : {"AddNote1", "AddLink1", "MoveNotes1"})
        QVERIFY(viewer.action(offered).isEnabled());
    for (const char* idle : {"EditNote1", "DeleteNote1", "Undo1", "Redo1", "SaveNotes1"})
        QVERIFY(!viewer.action(idle).isEnabled());

    window.setView(100, 60, 0.4);
    UrlBox asked;
    viewer.user.willAnswer(typeNote("a new note", &asked));
    viewer.action("AddNote1").trigger();
    QCOMPARE(asked.title, QString("Note"));
    QCOMPARE(asked.prompt, QString("Text of the note"));
    states.push_back(window.annotations().items);
    QCOMPARE(states.back().size(), std::size_t{3});
    const Annotation added = states.back().back();
    QCOMPARE(added.id, std::string("#3"));
    QVERIFY(added.kind == Annotation::Kind::Note);
    QCOMPARE(added.text, std::string("a new note"));
    QCOMPARE(QList<std::int64_t>({added.x, added.y, added.w, added.h}), QList<std::int64_t>({100, 60, 0, 0}));
    QCOMPARE(viewer.pixel(middle.x(), middle.y()), colourOf(Note_colour));
    QCOMPARE(window.windowTitle(), QString("Vistrane *"));
    QVERIFY(window.notesModified() && viewer.action("SaveNotes1").isEnabled());

    // Links that cannot be followed from a page on the disk are refused with the
    // reason; a cancelled box adds nothing either.
    for (const QString refused : {"javascript:alert(1)", "about.html"}) {
        viewer.user.willAnswer(typeUrl(refused));
        viewer.action("AddLink1").trigger();
        QVERIFY2(viewer.user.messages().back().contains(refused), qPrintable(viewer.user.messages().back()));
    }
    viewer.user.willAnswer(pressEscape());
    viewer.action("AddLink1").trigger();
    QVERIFY(window.annotations().items == states.back());

    window.setView(400, 200, 0.4);
    viewer.user.willAnswer(typeUrl("../next/pano.txt"));
    viewer.action("AddLink1").trigger();
    states.push_back(window.annotations().items);
    QCOMPARE(states.back().back().id, std::string("#4"));
    QCOMPARE(states.back().back().url, std::string("../next/pano.txt"));
    QVERIFY(states.back().back().linksPanorama);
    QCOMPARE(QPoint(int(states.back().back().x), int(states.back().back().y)), QPoint(400, 200));
    QCOMPARE(viewer.pixel(middle.x(), middle.y()), colourOf(Link_colour));

    // Edit changes the one added last, offering what it says.
    viewer.user.willAnswer(typeUrl("https://example.org/tour", &asked));
    viewer.action("EditNote1").trigger();
    QCOMPARE(asked.title, QString("Link"));
    QCOMPARE(asked.offered, QString("../next/pano.txt"));
    states.push_back(window.annotations().items);
    QCOMPARE(states.back().back().url, std::string("https://example.org/tour"));
    QVERIFY(!states.back().back().linksPanorama);
    QCOMPARE(states.back().back().id, std::string("#4"));
    // A click on a note selects it; its lines are offered as they are.
    window.setView(256, 128, 0.4);
    pressMoveRelease(viewer.paintBox(), {middle});
    viewer.user.willAnswer(typeNote("the\nmiddle, edited", &asked));
    viewer.action("EditNote1").trigger();
    QCOMPARE(asked.offered, QString("the\nmiddle"));
    states.push_back(window.annotations().items);
    QCOMPARE(states.back()[0].text, std::string("the\nmiddle, edited"));
    QCOMPARE(states.back()[0].id, std::string("#1"));

    // With Move checked a drag that starts on a marker moves it, by the pixels of the
    // scale, the view staying; one step however many moves it makes.
    window.setView(100, 60, 0.4);
    viewer.action("MoveNotes1").trigger();
    const ViewState before = window.view();
    pressMoveRelease(viewer.paintBox(), {middle, middle + QPoint(5, 5), middle + QPoint(20, -10)});
    QCOMPARE(QPointF(window.view().centreX, window.view().centreY), QPointF(before.centreX, before.centreY));
    states.push_back(states.back());
    states.back()[2].x = 108;
    states.back()[2].y = 56;
    QVERIFY(window.annotations().items == states.back());
    QCOMPARE(viewer.pixel(middle.x() + 20, middle.y() - 10), colourOf(Note_colour));
    // Dragged beyond the corner, it stops at the panorama's first pixel.
    pressMoveRelease(viewer.paintBox(), {middle + QPoint(20, -10), QPoint(0, 0)});
    states.push_back(states.back());
    states.back()[2].x = 0;
    states.back()[2].y = 0;
    QVERIFY(window.annotations().items == states.back());

    // A click selects the link's area without following it, while Move is checked;
    // Delete removes it.
    pressMoveRelease(viewer.paintBox(), {middle + QPoint(-112, -25)});
    QVERIFY(viewer.user.dialogsSeen().count("QMessageBox") == 2);
    QVERIFY(viewer.action("DeleteNote1").isEnabled());
    viewer.action("DeleteNote1").trigger();
    states.push_back(states.back());
    states.back().erase(states.back().begin() + 1);
    QVERIFY(window.annotations().items == states.back());
    QVERIFY(!viewer.action("DeleteNote1").isEnabled());

    for (std::size_t k = states.size() - 1; k > 0; --k) {
        QVERIFY(viewer.action("Undo1").isEnabled());
        // Ctrl+Z is Undo.
        if (k == 1)
            QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        else
            viewer.action("Undo1").trigger();
        QVERIFY2(window.annotations().items == states[k - 1], qPrintable(QString::number(k)));
    }
    QVERIFY(!viewer.action("Undo1").isEnabled());
    QVERIFY(!window.notesModified());
    QCOMPARE(window.windowTitle(), QString("Vistrane"));
    for (std::size_t k = 1; k < states.size(); ++k) {
        viewer.action("Redo1").trigger();
        QVERIFY2(window.annotations().items == states[k], qPrintable(QString::number(k)));
    }
    QVERIFY(!viewer.action("Redo1").isEnabled());
    QCOMPARE(window.windowTitle(), QString("Vistrane *"));
}

// What is added stays within what a reader takes back: a note's text of at most
// Longest_annotation_text bytes, at most Most_annotations notes and links, a file of at
// most Largest_annotation_page bytes. Beyond, an error box says why and the file stays.
void ViewerWindowTest::notesStayWithinWhatTheReaderTakes()
{
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    const std::string file = dir.root() + "annotations.json";
    // As many notes of the longest text as a file read holds, give or take one.
    const std::string item = R"({"type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody",
      "value": ")" + std::string(Longest_annotation_text, 'x') + R"("}, "target": {"source": "pano.txt",
      "selector": {"type": "FragmentSelector", "value": "xywh=1,1,0,0"}}})";
    const std::size_t count = (Largest_annotation_page - 100) / (item.size() + 1);
    std::string page = R"({"type": "AnnotationPage", "items": [)" + item;
    for (std::size_t i = 1; i < count; ++i)
        page += "," + item;
    page += "]}";
    writeFile(file, page);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pano);
    QCOMPARE(window.annotations().items.size(), count);

    viewer.user.willAnswer(typeNote(QString(Longest_annotation_text + 1, 'x')));
    viewer.action("AddNote1").trigger();
    QCOMPARE(window.annotations().items.size(), count);
    QCOMPARE(viewer.user.messages(), QStringList({"A note holds at most 4096 bytes of text"}));
    viewer.user.willAnswer(typeNote(QString(Longest_annotation_text, 'x')));
    viewer.action("AddNote1").trigger();
    QCOMPARE(window.annotations().items.size(), count + 1);
    viewer.action("SaveNotes1").trigger();
    QVERIFY2(viewer.user.messages().back().contains("more than the 1048576 read"),
             qPrintable(viewer.user.messages().back()));
    QVERIFY(window.notesModified());
    QCOMPARE(readFile(file), page);

    AnnotationEditing editing;
    AnnotationPage full;
    full.items.assign(Most_annotations, Annotation{});
    editing.reset(full, true, Picture_width, Picture_height);
    try {
        editing.add(Annotation{});
        QFAIL("one more added");
    } catch (const Error& error) {
        QCOMPARE(QString(error.what()), QString("A panorama holds at most 10000 notes and links"));
    }
    QCOMPARE(editing.page().items.size(), Most_annotations);
    QVERIFY(!editing.modified());
}

// Ctrl+S writes the notes beside the panorama: read back, they are those shown, and
// what the hand that wrote the file added that this program does not know is still
// there. A write that fails says so and leaves the notes unsaved.
void ViewerWindowTest::savedNotesReadBackWithWhatTheyDoNotKnow()
{
    TempDir dir;
    // A description of another name, which the new notes name as their panorama.
    const std::string pano = dir.root() + "bay.txt";
    writeFile(pano, descriptionText(Picture_width, Picture_height, 8, Planar, 0));
    const std::string file = dir.root() + "annotations.json";
    writeFile(file, Hand_written_notes);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pano);
    viewer.user.willAnswer(typeNote("saved"));
    viewer.action("AddNote1").trigger();
    QVERIFY(window.notesModified());

    // The file cannot replace a folder of its name.
    std::filesystem::rename(file, dir.root() + "kept.json");
    std::filesystem::create_directories(file + "/inside");
    viewer.action("SaveNotes1").trigger();
    QCOMPARE(viewer.user.dialogsSeen(), QStringList({"QFileDialog", "QInputDialog", "QMessageBox"}));
    QVERIFY2(viewer.user.messages().back().contains("annotations.json"), qPrintable(viewer.user.messages().back()));
    QVERIFY(window.notesModified());
    QCOMPARE(window.windowTitle(), QString("Vistrane *"));

    std::filesystem::remove_all(file);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!window.notesModified());
    QCOMPARE(window.windowTitle(), QString("Vistrane"));
    QVERIFY(!viewer.action("SaveNotes1").isEnabled());
    const std::string text = readFile(file);
    const AnnotationPage read =
        parseAnnotations(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false);
    QCOMPARE(read.items.size(), std::size_t{3});
    QVERIFY(withoutSources(read.items) == withoutSources(window.annotations().items));
    QCOMPARE(read.source.member("my:author")->text, std::string("Ann"));
    QCOMPARE(read.items[0].source.member("my:colour")->text, std::string("red"));
    QCOMPARE(read.items[1].source.member("target")->member("source")->text, std::string("pano.txt"));
    QCOMPARE(read.items[2].source.member("target")->member("source")->text, std::string("bay.txt"));

    // Undone after the save, the notes differ from the file again.
    viewer.action("Undo1").trigger();
    QVERIFY(window.notesModified());
    QCOMPARE(window.windowTitle(), QString("Vistrane *"));
}

void ViewerWindowTest::unsavedNotesAreAskedAboutBeforeThePanoramaIsLeft_data()
{
    QTest::addColumn<QString>("leaving"); // by closing the window or opening another panorama
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<bool>("written");
    QTest::newRow("close, Save") << "close" << int(QMessageBox::Save) << false << true << true;
    QTest::newRow("close, Discard") << "close" << int(QMessageBox::Discard) << false << true << false;
    QTest::newRow("close, Cancel") << "close" << int(QMessageBox::Cancel) << false << false << false;
    QTest::newRow("close, Save failing") << "close" << int(QMessageBox::Save) << true << false << false;
    QTest::newRow("open, Save") << "open" << int(QMessageBox::Save) << false << true << true;
    QTest::newRow("open, Discard") << "open" << int(QMessageBox::Discard) << false << true << false;
    QTest::newRow("open, Cancel") << "open" << int(QMessageBox::Cancel) << false << false << false;
}

void ViewerWindowTest::unsavedNotesAreAskedAboutBeforeThePanoramaIsLeft()
{
    QFETCH(QString, leaving);
    QFETCH(int, answer);
    QFETCH(bool, writeFails);
    QFETCH(bool, leaves);
    QFETCH(bool, written);
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    const std::string file = dir.root() + "annotations.json";
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pano);
    viewer.user.willAnswer(typeNote("unsaved"));
    viewer.action("AddNote1").trigger();
    if (writeFails)
        std::filesystem::create_directories(file + "/inside");

    const Answer prompt = pressButton(QMessageBox::StandardButton(answer));
    if (leaving == "close") {
        viewer.user.willAnswer(prompt);
        window.close();
        QCOMPARE(window.isVisible(), !leaves);
    } else {
        // The file is chosen first, then the notes are asked about.
        const QString other = QString::fromStdString(m_pyramid->root() + "pano.txt");
        viewer.user.willAnswer(chooseFile(other));
        viewer.user.willAnswer(prompt);
        viewer.action("Ouvrirlocal1").trigger();
        QCOMPARE(newestRecent(window) == other, leaves);
    }
    QVERIFY(viewer.user.messages().contains("Save the changes to the notes?"));
    QCOMPARE(std::filesystem::is_regular_file(file), written);
    if (written)
        QVERIFY(readFile(file).find("unsaved") != std::string::npos);
    QCOMPARE(viewer.user.messages().size(), writeFails ? 2 : 1);
    if (!leaves) {
        QVERIFY(window.notesModified());
        QCOMPARE(window.annotations().items.size(), std::size_t{1});
    }
}

void ViewerWindowTest::remoteNotesAreShownReadOnly_data()
{
    QTest::addColumn<QString>("served"); // the answer to the notes' request
    QTest::addColumn<int>("shown");
    QTest::newRow("a page") << "page" << 1;
    QTest::newRow("404: none") << "404" << 0;
    QTest::newRow("a page refused") << "refused" << 0;
}

void ViewerWindowTest::remoteNotesAreShownReadOnly()
{
    QFETCH(QString, served);
    QFETCH(int, shown);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.serve(Planar);
    if (served == "page")
        viewer.http->descriptions[Base_url + "annotations.json"] = okBody(R"({"type": "AnnotationPage", "items": [
          {"type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "from afar"},
           "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}}}]})");
    if (served == "refused") {
        viewer.http->descriptions[Base_url + "annotations.json"] = okBody(R"({"type": "AnnotationPage", "items": [1]})");
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Cannot show the annotations: " +
                                                QRegularExpression::escape(QString::fromStdString(Base_url)) +
                                                "annotations.json: .+"));
    } else {
        QTest::failOnWarning(QRegularExpression("annotations"));
    }
    viewer.openRemote(Base_url + "pano.txt");
    QVERIFY(window.view().loaded);
    QCOMPARE(filesAsked(*viewer.http), descriptionAndNotes(Base_url + "pano.txt"));
    QCOMPARE(window.annotations().items.size(), std::size_t(shown));
    const QPoint middle = middleOf(viewer.paintBox());
    if (shown) {
        QCOMPARE(viewer.pixel(middle.x(), middle.y()), colourOf(Note_colour));
        QCOMPARE(window.annotationAt(middle.x(), middle.y()), QString("from afar"));
    }
    for (const char* action :
         {"AddNote1", "AddLink1", "EditNote1", "MoveNotes1", "DeleteNote1", "Undo1", "Redo1", "SaveNotes1"})
        QVERIFY2(!viewer.action(action).isEnabled(), action);
    // A click selects nothing to change, and a drag from the note moves the view.
    pressMoveRelease(viewer.paintBox(), {middle});
    QVERIFY(!viewer.action("DeleteNote1").isEnabled());
    // Its context menu offers nothing to change: none is shown.
    QVERIFY(!rightClick(viewer, middle));
    QVERIFY(!rightClick(viewer, middle + QPoint(40, 0)));
    const ViewState before = window.view();
    pressMoveRelease(viewer.paintBox(), {middle, middle + QPoint(20, 0)});
    QCOMPARE(window.view().centreX, before.centreX - 20 * before.scale);
    QVERIFY(!viewer.user.dialogsSeen().contains("QMessageBox"));
}

void ViewerWindowTest::aTourFollowsLinksAndBackReturns_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("on the disk") << false;
    QTest::newRow("from a server") << true;
}

// A click on a link to a panorama opens it at the link's view; Back (Alt+Left) opens
// the one before at the view it had. A link to a web page opens in the browser once the
// user says yes. A click on a note, or one that ends a drag, stays.
void ViewerWindowTest::aTourFollowsLinksAndBackReturns()
{
    QFETCH(bool, remote);
    const std::string firstNotes = R"({"type": "AnnotationPage", "items": [
      {"type": "Annotation", "motivation": "linking", "body": {"id": "../second/pano.txt"},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}},
       "pano:view": {"centre": [700, 300], "scale": 0.5}},
      {"type": "Annotation", "motivation": "linking", "body": {"id": "https://example.org/about"},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=0,0,100,50"}}},
      {"type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "a note"},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=400,200,0,0"}}},
      {"type": "Annotation", "motivation": "linking", "body": {"id": "../missing/pano.txt"},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=456,28,0,0"}}}]})";
    TempDir dir;
    const std::string root = remote ? "http://tiles.test/tour/" : dir.root();
    const QString first = QString::fromStdString(root + "first/pano.txt");
    const QString second = QString::fromStdString(root + "second/pano.txt");
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    if (remote) {
        viewer.http->descriptions[first.toStdString()] = okBody(descriptionText(512, 256, 8, Planar, 0));
        viewer.http->descriptions[root + "first/annotations.json"] = okBody(firstNotes);
        viewer.http->descriptions[second.toStdString()] = okBody(descriptionText(1024, 512, 8, Planar, 0));
    } else {
        writeFile(first.toStdString(), descriptionText(512, 256, 8, Planar, 0));
        writeFile(root + "first/annotations.json", firstNotes);
        writeFile(second.toStdString(), descriptionText(1024, 512, 8, Planar, 0));
    }
    const auto open = [&](const QString& name) {
        if (remote)
            viewer.openRemote(name.toStdString());
        else
            viewer.openLocal(name.toStdString());
    };
    open(first);
    QCOMPARE(window.annotations().items.size(), std::size_t{4});
    QVERIFY(!viewer.action("Back1").isEnabled());
    // With Move checked a click on a link of notes that can change only selects it; the
    // notes from a server cannot change, and their links are followed all the same.
    viewer.action("MoveNotes1").setChecked(true);
    if (!remote) {
        pressMoveRelease(viewer.paintBox(), {middleOf(viewer.paintBox())});
        QCOMPARE(newestRecent(window), first);
        QVERIFY(viewer.action("EditNote1").isEnabled());
        viewer.action("MoveNotes1").setChecked(false);
    }
    window.setView(256, 128, 0.8);
    const QPoint middle = middleOf(viewer.paintBox());
    const auto viewIs = [&](double x, double y, double scale) {
        return window.view().centreX == x && window.view().centreY == y && window.view().scale == scale;
    };

    // A drag that starts on the link moves the view.
    pressMoveRelease(viewer.paintBox(), {middle, middle + QPoint(30, 0)});
    QCOMPARE(newestRecent(window), first);
    QVERIFY(viewIs(256 - 30 * 0.8, 128, 0.8));
    // A click on the note leaves all as it is.
    window.setView(256, 128, 0.8);
    pressMoveRelease(viewer.paintBox(), {middle + QPoint(180, 90)});
    QCOMPARE(newestRecent(window), first);
    QVERIFY(viewIs(256, 128, 0.8));

    // Away from where the panorama opens, so that Back shows the view it had.
    window.setView(236, 118, 0.8);
    pressMoveRelease(viewer.paintBox(), {middle + QPoint(25, 12)});
    QCOMPARE(newestRecent(window), second);
    QVERIFY(viewIs(700, 300, 0.5));
    QVERIFY(viewer.action("Back1").isEnabled());
    QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(newestRecent(window), first);
    QVERIFY(viewIs(236, 118, 0.8));
    QVERIFY(!viewer.action("Back1").isEnabled());

    // An open of the user's own starts afresh: nothing to go back to.
    pressMoveRelease(viewer.paintBox(), {middle + QPoint(25, 12)});
    QCOMPARE(newestRecent(window), second);
    open(first);
    QVERIFY(!viewer.action("Back1").isEnabled());

    // The web page: asked first, opened only after Yes.
    window.setView(256, 128, 0.8);
    const QPoint webLink = middle + QPoint(-250, -120);
    QCOMPARE(window.annotationAt(webLink.x(), webLink.y()), QString("https://example.org/about"));
    viewer.user.willAnswer(pressButton(QMessageBox::No));
    pressMoveRelease(viewer.paintBox(), {webLink});
    QCOMPARE(viewer.user.messages().back(), QString("Open https://example.org/about in the browser?"));
    QVERIFY(viewer.browsed.isEmpty());
    viewer.user.willAnswer(pressButton(QMessageBox::Yes));
    pressMoveRelease(viewer.paintBox(), {webLink});
    QCOMPARE(viewer.browsed, QList<QUrl>({QUrl("https://example.org/about")}));
    QCOMPARE(newestRecent(window), first);
    QVERIFY(viewIs(256, 128, 0.8));

    // A linked panorama that fails to open leaves none shown, and the way back.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot open .*missing/pano.txt: "));
    pressMoveRelease(viewer.paintBox(), {middle + QPoint(250, -125)});
    QVERIFY(!window.view().loaded);
    viewer.action("Back1").trigger();
    QVERIFY(window.view().loaded);
    QCOMPARE(newestRecent(window), first);
    QVERIFY(viewIs(256, 128, 0.8));
    if (remote)
        return;

    // Unsaved notes are asked about before a link leaves them.
    window.setView(100, 200, 0.8);
    viewer.user.willAnswer(typeNote("unsaved"));
    viewer.action("AddNote1").trigger();
    window.setView(256, 128, 0.8);
    viewer.user.willAnswer(pressButton(QMessageBox::Cancel));
    pressMoveRelease(viewer.paintBox(), {middle});
    QCOMPARE(newestRecent(window), first);
    QVERIFY(window.notesModified());
    QVERIFY(!viewer.action("Back1").isEnabled());
    viewer.user.willAnswer(pressButton(QMessageBox::Discard));
    pressMoveRelease(viewer.paintBox(), {middle});
    QCOMPARE(newestRecent(window), second);
    QVERIFY(!window.notesModified());
    QCOMPARE(readFile(root + "first/annotations.json"), firstNotes);
}

// A link's view from the file is outside input: a scale no zoom step reaches is held
// to the nearest limit, as the page holds it.
void ViewerWindowTest::aLinksViewIsHeldWithinTheZoomLimits()
{
    const auto link = [](const std::string& scale) {
        return R"({"type": "Annotation", "motivation": "linking", "body": {"id": "../second/pano.txt"},
         "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}},
         "pano:view": {"centre": [700, 300], "scale": )" +
               scale + "}}";
    };
    const struct {
        const char* scale;
        double held;
    } cases[] = {{"1e-300", Zoom_in_limit}, {"0.0000001", Zoom_in_limit}, {"1e300", 2048}, {"3", 3}};
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir.root() + "first/pano.txt", descriptionText(512, 256, 8, Planar, 0));
        writeFile(dir.root() + "first/annotations.json",
                  R"({"type": "AnnotationPage", "items": [)" + link(c.scale) + "]}");
        writeFile(dir.root() + "second/pano.txt", descriptionText(1024, 512, 8, Planar, 0));
        Viewer viewer;
        viewer.openLocal(dir.root() + "first/pano.txt");
        viewer.window.setView(256, 128, 0.8);
        pressMoveRelease(viewer.paintBox(), {middleOf(viewer.paintBox())});
        QCOMPARE(newestRecent(viewer.window), QString::fromStdString(dir.root() + "second/pano.txt"));
        QCOMPARE(viewer.window.view().scale, c.held);
        QCOMPARE(viewer.window.view().centreX, 700.0);
    }
}

void ViewerWindowTest::theContextMenuActsWhereThePointerIs_data()
{
    QTest::addColumn<PictureView>("view");
    QTest::addColumn<QPoint>("outside"); // a point of the paint box that shows no panorama, if any
    QTest::newRow("plane") << PictureView{Planar, ViewKind::Flat, {100, 60}, 0.5} << QPoint(20, 190);
    QTest::newRow("sphere through a fisheye looking up")
        << PictureView{Spherical, ViewKind::Fisheye, {200, 60}, 2.0} << QPoint(10, 10);
    QTest::newRow("sphere through Pannini across the seam")
        << PictureView{Spherical, ViewKind::Pannini, {500, 128}, 1.0} << QPoint(-1, -1);
}

// A right click on the panorama offers to add a note or a link there, and adds it at the
// panorama point the view's own mapping gives the pixel under the pointer; over a
// marker it also offers Edit and Delete of it, and Open link of a link. Where the view
// shows no panorama and no marker it shows no menu; a menu closed does nothing.
void ViewerWindowTest::theContextMenuActsWhereThePointerIs()
{
    QFETCH(PictureView, view);
    QFETCH(QPoint, outside);
    TempDir dir;
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    const ViewProjection mapping = openPicture(viewer, dir, view);
    const ViewState shown = window.view();
    const auto pixelOf = [&](const QPointF& at) {
        return QPoint(static_cast<int>(std::floor(wrappedX(at.x(), view.projection))),
                      static_cast<int>(std::floor(at.y())));
    };
    const auto placeOf = [](const Annotation& a) { return QPoint(int(a.x), int(a.y)); };
    const QStringList adding = {"Add note here", "Add link here"};
    const QStringList overMarker = QStringList({"Edit", "Delete", "-"}) + adding;
    const QStringList overLink = QStringList({"Edit", "Delete", "Open link", "-"}) + adding;

    const QPoint here = middleOf(viewer.paintBox()) + QPoint(37, -23);
    viewer.user.willAnswer(typeNote("here"));
    QCOMPARE(rightClick(viewer, here, "Add note here"), adding);
    QCOMPARE(window.annotations().items.size(), std::size_t{1});
    QCOMPARE(window.annotations().items[0].text, std::string("here"));
    QCOMPARE(placeOf(window.annotations().items[0]), pixelOf(mappedAt(mapping, here)));
    QCOMPARE(viewer.pixel(here.x(), here.y()), colourOf(Note_colour));
    QCOMPARE(QPointF(window.view().centreX, window.view().centreY), QPointF(shown.centreX, shown.centreY));

    viewer.user.willAnswer(typeNote("edited"));
    QCOMPARE(rightClick(viewer, here, "Edit"), overMarker);
    QCOMPARE(window.annotations().items[0].text, std::string("edited"));

    const QPoint there = here + QPoint(-30, 20);
    viewer.user.willAnswer(typeUrl("https://example.org/there"));
    QCOMPARE(rightClick(viewer, there, "Add link here"), adding);
    QCOMPARE(window.annotations().items.size(), std::size_t{2});
    QCOMPARE(placeOf(window.annotations().items[1]), pixelOf(mappedAt(mapping, there)));
    viewer.user.willAnswer(pressButton(QMessageBox::Yes));
    QCOMPARE(rightClick(viewer, there, "Open link"), overLink);
    QCOMPARE(viewer.browsed, QList<QUrl>({QUrl("https://example.org/there")}));

    // Closed without a choice, and where nothing is offered, nothing changes.
    const std::vector<Annotation> before = window.annotations().items;
    QCOMPARE(rightClick(viewer, here + QPoint(60, 0)), adding);
    if (outside.x() >= 0) {
        QVERIFY(!mapping.bounds().contains(static_cast<float>(mappedAt(mapping, outside).x()),
                                           static_cast<float>(mappedAt(mapping, outside).y())));
        QVERIFY(!rightClick(viewer, outside, "Add note here"));
    }
    QVERIFY(window.annotations().items == before);
    QCOMPARE(viewer.user.dialogsSeen().count("QInputDialog"), 3);

    QCOMPARE(rightClick(viewer, here, "Delete"), overMarker);
    QCOMPARE(window.annotations().items.size(), std::size_t{1});
    QCOMPARE(window.annotations().items[0].url, std::string("https://example.org/there"));
    viewer.action("Undo1").trigger();
    QVERIFY(window.annotations().items == before);
}

void ViewerWindowTest::aShiftDragDrawsAnAreaForANote_data()
{
    QTest::addColumn<PictureView>("view");
    QTest::addColumn<QPoint>("to");           // where the drag ends, from the paint box's middle
    QTest::addColumn<bool>("toTheRightEdge"); // the area is clamped at the panorama's right edge
    QTest::newRow("plane, beyond its corner")
        << PictureView{Planar, ViewKind::Flat, {256, 128}, 1.0} << QPoint(310, 180) << true;
    QTest::newRow("sphere, across the seam")
        << PictureView{Spherical, ViewKind::Flat, {500, 128}, 0.5} << QPoint(50, 20) << true;
    QTest::newRow("sphere through a fisheye looking up")
        << PictureView{Spherical, ViewKind::Fisheye, {200, 60}, 2.0} << QPoint(50, 20) << false;
}

// With Shift held a drag draws an area from the panorama point where it starts to the
// one under the pointer, as the engine maps them, clamped inside the panorama (on a
// sphere, within the turn it starts in), its outline shown while the note's text is
// asked; the note is one step. Cancelled, nothing is added and the outline is gone; a
// Shift+click adds nothing. A drag without Shift moves the view.
void ViewerWindowTest::aShiftDragDrawsAnAreaForANote()
{
    QFETCH(PictureView, view);
    QFETCH(QPoint, to);
    QFETCH(bool, toTheRightEdge);
    TempDir dir;
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    const ViewProjection mapping = openPicture(viewer, dir, view);
    const ViewState shown = window.view();
    const QPoint middle = middleOf(viewer.paintBox());
    const QPoint from = middle + QPoint(-40, -30), end = middle + to;
    const QPointF start = mappedAt(mapping, from), stop = mappedAt(mapping, end);
    const double turn = start.x() - wrappedX(start.x(), view.projection);
    const auto edge = [](double at, double last) {
        return static_cast<std::int64_t>(std::clamp(std::round(at), 0.0, last));
    };
    const std::int64_t left = edge(std::min(start.x(), stop.x()) - turn, Picture_width),
                       right = edge(std::max(start.x(), stop.x()) - turn, Picture_width),
                       top = edge(std::min(start.y(), stop.y()), Picture_height),
                       bottom = edge(std::max(start.y(), stop.y()), Picture_height);
    QCOMPARE(right == Picture_width, toTheRightEdge);
    const auto topMiddle = mapping.toScreen(static_cast<double>(left + right) / 2, static_cast<double>(top));
    QVERIFY(topMiddle);
    const QPoint onTop = roundedPoint(*topMiddle);

    QColor whileAsked;
    viewer.user.willAnswer([&](QDialog& dialog) {
        whileAsked = viewer.pixel(onTop.x(), onTop.y());
        return typeNote("an area")(dialog);
    });
    pressMoveRelease(viewer.paintBox(), {from, middle, end}, Qt::ShiftModifier);
    QCOMPARE(whileAsked, colourOf(Note_colour));
    QCOMPARE(QPointF(window.view().centreX, window.view().centreY), QPointF(shown.centreX, shown.centreY));
    QCOMPARE(window.annotations().items.size(), std::size_t{1});
    const Annotation& area = window.annotations().items[0];
    QCOMPARE(area.text, std::string("an area"));
    QCOMPARE(QList<std::int64_t>({area.x, area.y, area.w, area.h}),
             QList<std::int64_t>({left, top, right - left, bottom - top}));
    // Selected as it is added.
    QCOMPARE(viewer.pixel(onTop.x(), onTop.y()), colourOf(Selection_colour));
    viewer.action("Undo1").trigger();
    QVERIFY(window.annotations().items.empty());
    QVERIFY(!viewer.action("Undo1").isEnabled());

    viewer.user.willAnswer(pressEscape());
    pressMoveRelease(viewer.paintBox(), {from, middle, end}, Qt::ShiftModifier);
    QVERIFY(window.annotations().items.empty());
    QVERIFY(!viewer.action("Undo1").isEnabled());
    QVERIFY(viewer.pixel(onTop.x(), onTop.y()) != colourOf(Note_colour));

    // A Shift+click asks nothing, and no outline of no size shows as a pin meanwhile.
    QList<QColor> shownAtStart;
    const auto painted = QObject::connect(&window, &ViewerWindow::framePainted,
                                          [&] { shownAtStart << viewer.pixel(from.x(), from.y()); });
    pressMoveRelease(viewer.paintBox(), {from, from}, Qt::ShiftModifier);
    QObject::disconnect(painted);
    QVERIFY(!shownAtStart.isEmpty() && !shownAtStart.contains(colourOf(Note_colour)));
    QVERIFY(window.annotations().items.empty());

    pressMoveRelease(viewer.paintBox(), {from, end});
    QVERIFY(window.view().centreX != shown.centreX);
    QVERIFY(window.annotations().items.empty());
    QCOMPARE(viewer.user.dialogsSeen().count("QInputDialog"), 2);
}

void ViewerWindowTest::aMovedMarkerGoesWhereThePointerIs_data()
{
    QTest::addColumn<PictureView>("view");
    QTest::addColumn<QPoint>("grab"); // the pin's place on the paint box, from its middle
    QTest::addColumn<QPoint>("to");   // where the pointer leaves it, from the middle
    QTest::newRow("plane") << PictureView{Planar, ViewKind::Flat, {256, 128}, 2.0} << QPoint(-60, 30)
                           << QPoint(70, -40);
    QTest::newRow("sphere through a fisheye near the pole")
        << PictureView{Spherical, ViewKind::Fisheye, {200, 40}, 2.0} << QPoint(-60, 30) << QPoint(70, -40);
    QTest::newRow("sphere across the seam")
        << PictureView{Spherical, ViewKind::Flat, {500, 128}, 2.0} << QPoint(-20, 0) << QPoint(60, 10);
}

// With Move checked a pin dragged goes to the panorama point under the pointer, held
// where it was grabbed, in every view: re-projected it lies within a pixel of where
// the pointer left it, across a sphere's seam within the panorama's width. One step.
void ViewerWindowTest::aMovedMarkerGoesWhereThePointerIs()
{
    QFETCH(PictureView, view);
    QFETCH(QPoint, grab);
    QFETCH(QPoint, to);
    TempDir dir;
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    const ViewProjection mapping = openPicture(viewer, dir, view);
    const QPoint middle = middleOf(viewer.paintBox());
    viewer.user.willAnswer(typeNote("moved"));
    rightClick(viewer, middle + grab, "Add note here");
    QCOMPARE(window.annotations().items.size(), std::size_t{1});
    const std::vector<Annotation> before = window.annotations().items;
    const auto pinOnScreen = [&] {
        const Annotation& pin = window.annotations().items[0];
        return mapping.toScreen(static_cast<double>(pin.x), static_cast<double>(pin.y));
    };
    const auto grabbed = pinOnScreen();
    QVERIFY(grabbed);
    const QPoint pressed = roundedPoint(*grabbed);

    viewer.action("MoveNotes1").trigger();
    pressMoveRelease(viewer.paintBox(), {pressed, middle, middle + to});
    QCOMPARE(window.view().centreX, view.centre.x());
    const Annotation& moved = window.annotations().items[0];
    QVERIFY(moved.x >= 0 && moved.x < Picture_width && moved.y >= 0 && moved.y < Picture_height);
    const auto landed = pinOnScreen();
    QVERIFY(landed);
    const double missed = std::hypot(landed->sx - (middle + to).x() - (grabbed->sx - pressed.x()),
                                     landed->sy - (middle + to).y() - (grabbed->sy - pressed.y()));
    QVERIFY2(missed <= 1, qPrintable(QString::number(missed)));
    viewer.action("Undo1").trigger();
    QVERIFY(window.annotations().items == before);
}

// A click on a pin rings it in the selection's colour, and no other; a click on no
// marker, a delete, an undo that takes it away and another panorama opened leave none
// ringed. The selection follows its note through an undone delete of one before it.
void ViewerWindowTest::theSelectedMarkerIsRingedUntilItIsGone()
{
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    writeFile(dir.root() + "annotations.json", Notes_A_and_B);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pano);
    window.setView(256, 128, 1);
    const QPoint a = middleOf(viewer.paintBox()), b = a + QPoint(44, 0), nothing = a + QPoint(0, 60);
    const QColor white = colourOf(Selection_colour);
    const auto ringed = [&](QPoint pin) {
        bool all = true;
        for (const QPoint d : {QPoint(8, 0), QPoint(-8, 0), QPoint(0, 8), QPoint(0, -8)})
            all = all && viewer.pixel(pin.x() + d.x(), pin.y() + d.y()) == white;
        return all;
    };
    const auto whitePixels = [&] {
        const QImage& frame = window.frame();
        int count = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                count += frame.pixelColor(x, y) == white;
        return count;
    };
    const auto selectionShown = [&] { return viewer.action("EditNote1").isEnabled() || whitePixels() > 0; };
    QVERIFY(!selectionShown());

    pressMoveRelease(viewer.paintBox(), {a});
    QVERIFY(ringed(a) && viewer.action("EditNote1").isEnabled());
    const int ring = whitePixels();
    QVERIFY(!ringed(b));
    pressMoveRelease(viewer.paintBox(), {nothing});
    QVERIFY(!selectionShown());

    pressMoveRelease(viewer.paintBox(), {b});
    QVERIFY(ringed(b) && !ringed(a));
    QCOMPARE(whitePixels(), ring);
    viewer.action("DeleteNote1").trigger();
    QVERIFY(!selectionShown());
    viewer.action("Undo1").trigger();
    QCOMPARE(window.annotations().items.size(), std::size_t{2});
    QVERIFY(!selectionShown());

    pressMoveRelease(viewer.paintBox(), {a});
    viewer.action("DeleteNote1").trigger();
    pressMoveRelease(viewer.paintBox(), {b});
    QVERIFY(ringed(b));
    viewer.action("Undo1").trigger();
    QCOMPARE(window.annotations().items.size(), std::size_t{2});
    QVERIFY(ringed(b) && !ringed(a));
    QCOMPARE(whitePixels(), ring);

    window.setView(256, 60, 1);
    viewer.user.willAnswer(typeNote("C"));
    viewer.action("AddNote1").trigger();
    QVERIFY(ringed(a));
    viewer.action("Undo1").trigger();
    QVERIFY(!selectionShown());

    window.setView(256, 128, 1);
    pressMoveRelease(viewer.paintBox(), {b});
    QVERIFY(ringed(b));
    viewer.openLocal(pano);
    window.setView(256, 128, 1);
    QVERIFY(!selectionShown());
}

// A selected pin that a later one covers in part is drawn over it, its ring whole; Undo
// and Redo name the step they would take back or do again.
void ViewerWindowTest::theSelectedPinIsDrawnOverTheOthersAndItsStepNamedInTheMenu()
{
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    writeFile(dir.root() + "annotations.json", R"({"type": "AnnotationPage", "items": [
      {"id": "#1", "type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "A"},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}}},
      {"id": "#2", "type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": "B"},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=262,128,0,0"}}}]})");
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pano);
    window.setView(256, 128, 1);
    const QPoint a = middleOf(viewer.paintBox());
    // Within reach of A only: B lies 6 pixels to the right of A.
    pressMoveRelease(viewer.paintBox(), {a - QPoint(7, 0)});
    QCOMPARE(window.annotationAt(a.x() - 7, a.y()), QString("A"));
    QVERIFY(viewer.action("EditNote1").isEnabled());
    // Where B's disc would cover A's ring.
    QCOMPARE(viewer.pixel(a.x() + 8, a.y()), colourOf(Selection_colour));
    QCOMPARE(viewer.pixel(a.x(), a.y()), colourOf(Note_colour));

    QCOMPARE(viewer.action("Undo1").text(), QString("Undo"));
    viewer.action("DeleteNote1").trigger();
    QCOMPARE(viewer.action("Undo1").text(), QString("Undo delete"));
    viewer.action("Undo1").trigger();
    QCOMPARE(viewer.action("Undo1").text(), QString("Undo"));
    QCOMPARE(viewer.action("Redo1").text(), QString("Redo delete"));
}

void ViewerWindowTest::aDragIsOneStepWhateverKeysGoDownDuringIt_data()
{
    // Steps: "click X" and "press X" on note A, B or C; "drag" 100 pixels to the right,
    // the button held; "release"; "move" ticks Edit > Move; "add C" adds note C with
    // Ctrl+N; "delete", "undo", "redo" and "save" are their keys.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("saved"); // the notes in the file at the end, id@x,y
    QTest::addColumn<QString>("undo");      // Undo's and Redo's captions at the end
    QTest::addColumn<QString>("redo");
    const QString a = "#1@256,128", b = "#2@300,128", bMoved = "#2@400,128";
    QTest::newRow("an undo during the drag of another note than the one deleted")
        << QStringList{"click A", "delete", "move", "press B", "undo", "drag", "release", "save"} << QStringList{bMoved}
        << "Undo move"
        << "Redo";
    QTest::newRow("an undo during the drag of the note just added")
        << QStringList{"add C", "move", "press C", "undo", "drag", "release", "save"} << QStringList{a, b, "#3@356,60"}
        << "Undo move"
        << "Redo";
    QTest::newRow("a redo during a drag")
        << QStringList{"click A", "delete", "undo", "move", "press B", "redo", "drag", "release", "save"}
        << QStringList{a, bMoved} << "Undo move"
        << "Redo";
    QTest::newRow("a delete during the drag of another note")
        << QStringList{"click A", "move", "press B", "delete", "drag", "release", "save"} << QStringList{a, bMoved}
        << "Undo move"
        << "Redo";
    QTest::newRow("a save during a drag, the drag undone after it")
        << QStringList{"add C", "move", "press B", "drag", "save", "release", "undo", "save"}
        << QStringList{a, b, "#3@256,60"} << "Undo add note"
        << "Redo move";
    QTest::newRow("the added note dragged, every step undone and done again")
        << QStringList{"add C", "move", "press C", "drag", "release", "undo", "undo", "redo", "redo", "save"}
        << QStringList{a, b, "#3@356,60"} << "Undo move"
        << "Redo";
    QTest::newRow("a drag undone after it ends")
        << QStringList{"move", "press B", "drag", "release", "undo", "save"} << QStringList{a, b} << "Undo"
        << "Redo move";
}

// Whatever keys go down while a marker is dragged, the drag moves the marker grabbed
// and makes one step, Undo and Redo are off until it ends, and the file saved holds what
// the user did, as the window shows it.
void ViewerWindowTest::aDragIsOneStepWhateverKeysGoDownDuringIt()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, saved);
    QFETCH(QString, undo);
    QFETCH(QString, redo);
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    const std::string file = dir.root() + "annotations.json";
    writeFile(file, Notes_A_and_B);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    viewer.openLocal(pano);
    window.setView(256, 128, 1);
    PaintBox& box = viewer.paintBox();
    const QPoint middle = middleOf(box);
    const std::map<QString, QPoint> notes = {
        {"A", middle}, {"B", middle + QPoint(44, 0)}, {"C", middle + QPoint(0, -68)}};
    QPoint pointer = middle;
    const auto mouse = [&](QEvent::Type type, Qt::MouseButtons held) {
        QMouseEvent event(type, pointer, box.mapToGlobal(pointer), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&box, &event);
    };
    const auto key = [&](Qt::Key pressed, Qt::KeyboardModifiers keys) { QTest::keyClick(&window, pressed, keys); };
    bool dragging = false;
    QStringList onWhileDragging;
    for (const QString& step : script) {
        const QStringList words = step.split(' ');
        if (words[0] == "click" || words[0] == "press") {
            pointer = notes.at(words[1]);
            moveMouse(box, pointer, Qt::NoButton);
            mouse(QEvent::MouseButtonPress, Qt::LeftButton);
            dragging = words[0] == "press";
            if (!dragging)
                mouse(QEvent::MouseButtonRelease, Qt::NoButton);
        } else if (step == "drag") {
            for (int k = 0; k < 2; ++k)
                moveMouse(box, pointer += QPoint(50, 0), Qt::LeftButton);
        } else if (step == "release") {
            mouse(QEvent::MouseButtonRelease, Qt::NoButton);
            dragging = false;
        } else if (step == "move") {
            viewer.action("MoveNotes1").trigger();
        } else if (step == "add C") {
            window.setView(256, 60, 1);
            viewer.user.willAnswer(typeNote("C"));
            key(Qt::Key_N, Qt::ControlModifier);
            window.setView(256, 128, 1);
        } else if (step == "delete") {
            key(Qt::Key_Delete, Qt::NoModifier);
        } else if (step == "undo") {
            key(Qt::Key_Z, Qt::ControlModifier);
        } else if (step == "redo") {
            key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        } else if (step == "save") {
            key(Qt::Key_S, Qt::ControlModifier);
        } else {
            QFAIL(qPrintable("no such step: " + step));
        }
        if (dragging)
            for (const char* off : {"Undo1", "Redo1", "DeleteNote1", "AddNote1", "SaveNotes1"})
                if (viewer.action(off).isEnabled() && !onWhileDragging.contains(off))
                    onWhileDragging << off;
    }

    const std::string text = readFile(file);
    const AnnotationPage read =
        parseAnnotations(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false);
    QStringList inFile;
    for (const Annotation& note : read.items)
        inFile << QString("%1@%2,%3").arg(QString::fromStdString(note.id)).arg(note.x).arg(note.y);
    QCOMPARE(inFile, saved);
    QVERIFY(!window.notesModified());
    QVERIFY(withoutSources(window.annotations().items) == withoutSources(read.items));
    QCOMPARE(viewer.action("Undo1").text(), undo);
    QCOMPARE(viewer.action("Redo1").text(), redo);
    QCOMPARE(onWhileDragging, QStringList());
}

// Below the window, the notes keep the same rule for what the window leaves off during
// a drag: an edit or a save ends the drag first, as a step of its own; a step undone,
// or a return to the notes as saved, ends it without one, and the drag's marker is
// where that step left it.
void ViewerWindowTest::editsDuringADragComeAfterItAndUndoEndsIt()
{
    Annotation a, b;
    a.text = "A";
    b.text = "B";
    b.x = 10;
    AnnotationEditing editing;
    const auto captions = [&] { return QStringList{editing.undoStack().undoText(), editing.undoStack().redoText()}; };
    const auto start = [&] {
        AnnotationPage page;
        page.items = {a, b};
        editing.reset(page, true, 100, 100);
        editing.remove(0);
        editing.beginMove(0);
        editing.moveTo(50, 50);
    };

    start();
    editing.undoStack().undo();
    editing.moveTo(70, 70);
    editing.endMove();
    QVERIFY(!editing.moving());
    QCOMPARE(editing.page().items.size(), std::size_t{2});
    QCOMPARE(QPoint(int(editing.page().items[0].x), int(editing.page().items[0].y)), QPoint(0, 0));
    QCOMPARE(captions(), QStringList({"", "Delete"}));

    start();
    editing.undoStack().setIndex(editing.undoStack().cleanIndex());
    editing.moveTo(70, 70);
    editing.endMove();
    QCOMPARE(editing.page().items.size(), std::size_t{2});
    QCOMPARE(captions(), QStringList({"", "Delete"}));

    start();
    editing.setText(0, "B, edited");
    editing.moveTo(70, 70);
    editing.endMove();
    QCOMPARE(editing.page().items[0].text, std::string("B, edited"));
    QCOMPARE(QPoint(int(editing.page().items[0].x), int(editing.page().items[0].y)), QPoint(50, 50));
    QCOMPARE(captions(), QStringList({"Edit", ""}));
    editing.undoStack().undo();
    QCOMPARE(captions(), QStringList({"Move", "Edit"}));

    start();
    editing.markSaved();
    QVERIFY(!editing.moving() && !editing.modified());
    QCOMPARE(captions(), QStringList({"Move", ""}));
}

void ViewerWindowTest::aNoteIsShownUnderThePointerAsItsCharacters_data()
{
    QTest::addColumn<QString>("value"); // the note's text in the file, as JSON writes it
    QTest::addColumn<QString>("shown");
    QTest::newRow("what markup escapes") << R"(Tom & Jerry say \"hi\" > 3)"
                                         << R"(Tom & Jerry say "hi" > 3)";
    QTest::newRow("markup and its lines") << R"(<b>bold</b>\nthe next line)"
                                          << "<b>bold</b>\nthe next line";
    QTest::newRow("an empty line, spaces, a tab, a backslash") << R"(one\n\nthree  spaces\tand \\ a backslash)"
                                                               << "one\n\nthree  spaces\tand \\ a backslash";
    QTest::newRow("an escape already written") << R"(&lt; &amp;)"
                                               << "&lt; &amp;";
    QTest::newRow("lines ended by CR LF") << R"(one\r\ntwo)"
                                          << "one\ntwo";
    QTest::newRow("controls and a mark that reorders text") << R"(bell\u0007 \u001b[2J \u202eevil\rend)"
                                                            << R"(bell\x07 \x1b[2J \u{202E}evil\x0dend)";
    QTest::newRow("other letters") << "élan 日本 🙂"
                                   << "élan 日本 🙂";
}

// The tooltip of the note under the pointer shows its characters exactly, lines as
// lines, markup as the characters it is made of; only what would not show (controls,
// the marks that reorder text) as its escape.
void ViewerWindowTest::aNoteIsShownUnderThePointerAsItsCharacters()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    writeFile(dir.root() + "annotations.json", R"({"type": "AnnotationPage", "items": [
      {"id": "#1", "type": "Annotation", "motivation": "commenting",
       "body": {"type": "TextualBody", "value": ")" +
                                                   value.toStdString() + R"("},
       "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": "xywh=256,128,0,0"}}}]})");
    Viewer viewer;
    viewer.openLocal(pano);
    QCOMPARE(viewer.window.annotations().items.size(), std::size_t{1});
    viewer.window.setView(256, 128, 1);
    QToolTip::hideText();
    moveMouse(viewer.paintBox(), middleOf(viewer.paintBox()) + QPoint(2, 1), Qt::NoButton);
    QCOMPARE(tipShown(), shown);
}

// What quotes a file's name or a refused address, the status line, the error box and
// the recent panoramas, shows its characters: markup in it is never rendered, an & is
// no key of the menu's.
void ViewerWindowTest::namesAndMessagesAreShownAsTheirCharacters()
{
    TempDir dir;
    const std::string folder = dir.root() + "<b>Tom & Jerry</b>/";
    std::filesystem::create_directories(folder);
    writeFile(folder + "pano.txt", descriptionText(Picture_width, Picture_height, 8, Planar, 0));
    writeFile(folder + "<i>bad</i>.txt", "Width = <b>wide</b>\r\n");
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    const QString pano = QString::fromStdString(folder + "pano.txt");
    QVERIFY(window.openLocal(pano));
    QCOMPARE(childOf<QMenu>(window, "Recent1").actions().front()->iconText(), pano);

    QVERIFY(!window.openLocal(QString::fromStdString(folder + "<i>bad</i>.txt")));
    const auto& status = childOf<QLabel>(window, "StatusLine");
    QVERIFY2(status.text().contains("<i>bad</i>.txt"), qPrintable(status.text()));
    QCOMPARE(status.textFormat(), Qt::PlainText);

    QVERIFY(window.openLocal(pano));
    std::optional<Qt::TextFormat> format;
    viewer.user.willAnswer(typeUrl("<b>x</b>"));
    viewer.user.willAnswer([&](QDialog& box) {
        format = dynamic_cast<QMessageBox&>(box).textFormat();
        return int(QDialog::Accepted);
    });
    viewer.action("AddLink1").trigger();
    QVERIFY2(viewer.user.messages().back().contains("<b>x</b>"), qPrintable(viewer.user.messages().back()));
    QCOMPARE(format, std::optional(Qt::PlainText));
}

// The panorama's path typed into the open dialog and Enter pressed, as a user does:
// once the dialog is closed nothing of it is left, no completion list pops up when the
// folder typed changes, and the next click, delivered as the window system delivers
// it, reaches the panorama.
void ViewerWindowTest::theOpenDialogLeavesNothingToSwallowTheNextClick()
{
    TempDir dir;
    const std::string pano = writeDescription(dir, Picture_width, Picture_height, Planar);
    writeFile(dir.root() + "annotations.json", Hand_written_notes);
    Viewer viewer;
    ViewerWindow& window = viewer.window;
    bool typed = false;
    viewer.user.willAnswer([&](QDialog& dialog) {
        return runModal(dialog, [&] {
            auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
            if (!name)
                return dialog.reject();
            QApplication::setActiveWindow(&dialog);
            name->setFocus();
            name->clear();
            QTest::keyClicks(name, QString::fromStdString(pano));
            typed = true;
            QTest::keyClick(name, Qt::Key_Return);
            // Enter taken by anything else than the dialog fails the test, not hangs it.
            if (dialog.isVisible())
                dialog.reject();
        });
    });
    viewer.action("Ouvrirlocal1").trigger();
    QVERIFY(typed);
    QVERIFY(window.view().loaded);
    QVERIFY(window.findChildren<QFileDialog*>().isEmpty());

    QFileSystemWatcher watcher({QString::fromStdString(dir.root())});
    QSignalSpy folderChanged(&watcher, &QFileSystemWatcher::directoryChanged);
    std::filesystem::create_directories(dir.root() + "next");
    QVERIFY(folderChanged.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activePopupWidget(), nullptr);

    // A click on the note at the picture's middle selects it.
    window.setView(256, 128, 1);
    const QPoint note = viewer.paintBox().mapTo(&window, middleOf(viewer.paintBox()));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, note);
    QVERIFY(viewer.action("EditNote1").isEnabled());
}

} // namespace pano

QTEST_MAIN(pano::ViewerWindowTest)
#include "viewer_window_test.moc"
