// The cutter window driven as a user would, on the offscreen platform: the file comes
// from a stand-in for the open dialog (from the real one typed into, where what the
// dialog leaves behind matters), errors land in a recorder instead of a message box,
// and where the job's timing matters the job is held at a chosen tile. Every wait is
// for a signal, never a fixed delay, so the tests take as long as the window does.
#include "cutter_window.h"
#include "tiff_writer.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace pano {
namespace {

// Bounds every wait below, in milliseconds: reached only when the window fails.
constexpr int patience = 20000;

// Lets a test hold the job's thread at a point of its choosing. The wait is bounded
// so that a window that never releases it fails the test instead of hanging it.
class Gate {
public:
    // Takes one permit, sleeping until there is one, and returns false when none comes within
    // patience. The job functions below ignore the result: after a timeout they simply go on, and
    // the test's own checks then fail.
    bool wait()
    {
        // A unique_lock because wait_for has to give the mutex up while it sleeps; otherwise
        // release() could never get in to add the permit.
        std::unique_lock lock(m_mutex);
        // The predicate is tested before sleeping, so a release() that came first is not lost, and
        // a spurious wake-up does not let the job through.
        const bool released =
            m_changed.wait_for(lock, std::chrono::milliseconds(patience), [this] { return m_permits > 0; });
        // A permit is used up by the wait it ends. That is why one gate can hold two jobs in turn:
        // the release for the first does not let the second pass.
        if (released)
            --m_permits;
        return released;
    }
    // Lets one wait() through, whether it is already sleeping or comes later. Permits add up: two
    // releases let two waits pass.
    void release()
    {
        std::lock_guard lock(m_mutex);
        ++m_permits;
        m_changed.notify_all();
    }

private:
    // Guards m_permits, which the test's thread raises and the job's thread lowers.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_permits = 0;
};

// Answers in place of the open dialog without showing anything. An empty optional plays the user
// who cancels.
class FakeSourceChooser : public SourceChooser {
public:
    explicit FakeSourceChooser(std::optional<QString> answer) : m_answer(std::move(answer)) {}
    // Gives the same answer on every call, so a test can start several jobs on one source.
    std::optional<QString> chooseSource(QWidget*) override { return m_answer; }

private:
    std::optional<QString> m_answer;
};

// Collects messages in a list that belongs to the test. It keeps a reference, so the list has to
// outlive the window that owns this reporter.
class RecordingErrorReporter : public ErrorReporter {
public:
    explicit RecordingErrorReporter(QStringList& messages) : m_messages(messages) {}
    void showError(QWidget*, const QString& message) override { m_messages.append(message); }

private:
    QStringList& m_messages;
};

// What the job was given. Written on the job's thread and read once the window has
// seen the job finish, which comes after the thread is joined.
struct JobCalls {
    // One entry per job, in the order they ran. Tests check its size as well: one entry proves a
    // single job, none proves that no job's function was called.
    std::vector<CutSettings> settings;
};

// Borrowed pointers to the window's controls, looked up by object name. The window owns them, so
// they dangle once it is destroyed.
struct Controls {
    // findChild gives null for a name or type that does not match, so a renamed control shows up
    // as a null pointer here and not as a build error.
    explicit Controls(const QWidget& window)
        : size(window.findChild<QComboBox*>("ComboBoxSize")), quality(window.findChild<QSlider*>("TrackBarJpg")),
          projection(window.findChild<QComboBox*>("ComboBoxProjection")),
          horizon(window.findChild<QLineEdit*>("EditHorizon")), start(window.findChild<QPushButton*>("ButtonStart")),
          stop(window.findChild<QPushButton*>("ButtonStop")), progress(window.findChild<QProgressBar*>("ProgressBar1"))
    {
    }
    bool complete() const { return size && quality && projection && horizon && start && stop && progress; }
    // Uses isHidden() and not !isVisible(): it asks whether the control itself was hidden, so the
    // answer does not depend on the window being on screen.
    bool idle() const { return start->isEnabled() && stop->isHidden() && progress->isHidden(); }

    QComboBox* size;
    QSlider* quality;
    QComboBox* projection;
    QLineEdit* horizon;
    QPushButton* start;
    QPushButton* stop;
    QProgressBar* progress;
};

// A window whose dialogs are stand-ins; cut left empty runs the real builder.
struct TestWindow {
    // The members are built in the order they are declared, and each step needs the one before:
    // the reporter refers to errors, the controls and the worker are found in the finished window,
    // and the spy listens to that worker.
    explicit TestWindow(std::optional<QString> source, CutFunction cut = {})
        : window([&] {
              CutterWindow::Seams seams;
              seams.sourceChooser = std::make_unique<FakeSourceChooser>(std::move(source));
              seams.errorReporter = std::make_unique<RecordingErrorReporter>(errors);
              seams.cut = std::move(cut);
              return std::make_unique<CutterWindow>(std::move(seams));
          }()),
          controls(*window), worker(window->findChild<CutWorker*>("CutWorker")), jobsEnded(worker, &CutWorker::finished)
    {
        // Needed before any isVisible() check: a child of a window that was never shown counts as
        // not visible, whatever its own state.
        window->show();
    }

    // Until count jobs have ended in all. The window hears of the end before the
    // spy does (it connects first), so once this returns it has drawn the outcome.
    bool waitForJobs(qsizetype count = 1)
    {
        // The count includes jobs that ended before the call, so a quick job does not cause a wait
        // for a signal that has already gone by. If no worker was found the spy is invalid, and
        // the loop is skipped instead of waiting out patience.
        while (jobsEnded.isValid() && jobsEnded.count() < count)
            if (!jobsEnded.wait(patience))
                return false;
        // The loop also ends when the spy is invalid, and that must not pass for a finished job.
        return jobsEnded.isValid();
    }

    // Declared before window so that it is destroyed after it: the window's reporter writes here
    // through a reference, possibly until the window is gone.
    QStringList errors;
    // Held by pointer so that a test can destroy the window early and look at what the job did
    // meanwhile. After that, controls and worker must not be used.
    std::unique_ptr<CutterWindow> window;
    Controls controls;
    CutWorker* worker;
    // Listens from construction on, so its count covers every job of this window, and
    // waitForJobs(2) means the second job overall.
    QSignalSpy jobsEnded;
};

// Until the bar shows value; it must not pass it on the way.
bool waitForProgress(QProgressBar* bar, int value)
{
    // The value is read before the first wait, so a bar that already shows the value returns at
    // once. The limit applies to each change, not to the whole wait: a job that keeps reporting is
    // not cut off.
    QSignalSpy changes(bar, &QProgressBar::valueChanged);
    while (bar->value() != value)
        if (!changes.wait(patience))
            return false;
    return true;
}

// A job that notes its settings and returns at once. It never opens the source, so the tests using
// it can name a picture that need not exist. The record is shared, so the function and the test
// both keep it alive.
CutFunction recordingCut(std::shared_ptr<JobCalls> calls)
{
    return [calls](const CutSettings& settings, CutProgress&) { calls->settings.push_back(settings); };
}

// Returns the whole file, or an empty string if it can't be opened, which then fails the caller's
// comparison.
std::string readText(const std::filesystem::path& path)
{
    // Binary, so that line ends arrive as they were written; the pano.txt check compares the \r\n
    // pairs themselves.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Writes a real picture for the tests that run the real builder or the real dialog. The content is
// computed from the coordinates, so no test picture has to be kept on disk.
void writeRgbTiff(const QString& path, std::uint32_t width, std::uint32_t height)
{
    tools::TiffWriteOptions options;
    options.width = width;
    options.height = height;
    // The cast keeps the low eight bits, so the gradients wrap: x = 299 gives 43 in sample 0. At x
    // = 3, y = 5 the three samples are 3, 5 and 3 ^ 5 = 6.
    tools::writeTiff(path.toStdString(), options, [](std::uint32_t x, std::uint32_t y, std::uint16_t sample) {
        return static_cast<std::uint8_t>(sample == 0 ? x : sample == 1 ? y : x ^ y);
    });
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row. The tests build their own
// window, so no settings carry over from one to the next.
class CutterWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initialState();
    void startPassesTheSettings_data();
    void startPassesTheSettings();
    void layoutChoiceShowsItsControlsAndDefaults_data();
    void layoutChoiceShowsItsControlsAndDefaults();
    void startPassesTheLayoutSettingsAsTheCommandLine_data();
    void startPassesTheLayoutSettingsAsTheCommandLine();
    void unusableLayoutSettingsFailBeforeTheJobStarts_data();
    void unusableLayoutSettingsFailBeforeTheJobStarts();
    void deepZoomCutWritesTheSourcesNameBesideIt();
    void cancellingTheDialogChangesNothing();
    void projectionEnablesTheHorizonBoxAndKeepsItsText();
    void trackBarHintIsItsPosition();
    void badHorizonFailsBeforeTheJobStarts_data();
    void badHorizonFailsBeforeTheJobStarts();
    void builderErrorShowsItsMessage();
    void anotherPagesIndexHtmlShowsTheJobsMessage();
    void progressFollowsTheJobAndStartWaitsForIt();
    void stopLeavesTheTilesWrittenSoFarAndACompleteDescription();
    void closingWhileAJobRunsStopsItAndClosesWhenItEnds();
    void destroyingTheWindowWaitsForTheJob();
    void openDialogListsEveryKindOfPictureAndOffersThePreviousFile();
    void theOpenDialogLeavesNothingToSwallowTheFirstClickOnStop();
    void theErrorBoxShowsItsMessageAsPlainText();
};

void CutterWindowTest::initialState()
{
    // No source is needed, as this test never presses Start.
    TestWindow test(std::nullopt);
    const Controls& c = test.controls;
    QVERIFY(c.complete());
    QCOMPARE(test.window->windowTitle(), QString("Carvell"));
    // Equal limits mean that the user can't resize the window, which is what makes the fit checks
    // at the end of this test enough.
    QCOMPARE(test.window->minimumSize(), test.window->maximumSize());

    auto items = [](const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    // The sizes and defaults are those of the command line, which are the cutter's.
    QStringList sides;
    for (const int side : Offered_tile_sides)
        sides << QString::number(side);
    QCOMPARE(items(c.size), sides);
    // The box shows the side in pixels while the settings hold its power of two: an exponent of 6
    // is shown as 64.
    QCOMPARE(c.size->currentText(), QString::number(1 << Default_size_exponent));
    QVERIFY(!c.size->isEditable());
    QCOMPARE(items(c.projection), QStringList({"Planar", "Cylindrical", "Spherical"}));
    // The index in the box doubles as the value of the projection enum, so the order of the items
    // has to match the enum.
    QCOMPARE(c.projection->currentIndex(), static_cast<int>(Default_projection));
    QVERIFY(!c.projection->isEditable());
    QCOMPARE(c.quality->orientation(), Qt::Horizontal);
    QCOMPARE(std::make_pair(c.quality->minimum(), c.quality->maximum()),
             std::make_pair(Lowest_quality, Highest_quality));
    QCOMPARE(c.quality->value(), Default_quality);
    QCOMPARE(c.quality->pageStep(), 5);
    QCOMPARE(c.quality->tickInterval(), 10);
    QCOMPARE(c.quality->tickPosition(), QSlider::TicksBelow);
    QCOMPARE(c.horizon->text(), QString::number(Default_horizon));
    QVERIFY(!c.horizon->isEnabled());
    QCOMPARE(c.start->text(), QString("Start ..."));
    QCOMPARE(c.stop->text(), QString("Stop"));
    QVERIFY(c.idle());
    QCOMPARE(std::make_pair(c.progress->minimum(), c.progress->maximum()), std::make_pair(0, 100));

    // Each label's accelerator reaches the control below it, except the horizon's.
    const std::vector<std::pair<QString, QWidget*>> labels = {
        {"Thumbnail &size", c.size},
        {"&Jpeg Quality", c.quality},
        {"&Projection", c.projection},
        {"&Horizon position", nullptr},
    };
    for (const auto& [caption, buddy] : labels) {
        const QLabel* label = nullptr;
        // The caption is compared with its ampersand, so this also fixes the accelerator letter.
        for (const QLabel* candidate : test.window->findChildren<QLabel*>())
            if (candidate->text() == caption)
                label = candidate;
        QVERIFY2(label, qPrintable(caption));
        QCOMPARE(label->buddy(), buddy);
    }

    // Walks the focus chain from the size box and keeps the first seven widgets that accept Tab.
    // Disabled and hidden ones count too: EditHorizon is disabled here and ButtonStop hidden, yet
    // both are listed. The chain is a ring, so the limit of seven is what ends the walk.
    QStringList tabOrder;
    for (QWidget* w = c.size; tabOrder.size() < 7; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder << w->objectName();
    QCOMPARE(tabOrder, QStringList({"ComboBoxSize", "TrackBarJpg", "ComboBoxProjection", "EditHorizon",
                                    "CheckBoxWebPage", "ButtonStart", "ButtonStop"}));
    const auto* webPage = test.window->findChild<QCheckBox*>("CheckBoxWebPage");
    QVERIFY(webPage);
    QCOMPARE(webPage->text(), QString("&Web page"));
    QVERIFY2(!webPage->isChecked(), "the page is written only when asked for");

    // With this platform's font every caption and item fits its control, and every
    // control the window.
    for (QWidget* w : test.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A child's geometry is in its parent's coordinates, so it can be compared with the
        // window's rect for direct children alone. The inner widgets of a combo box or spin box
        // are left out for that reason.
        QVERIFY2(test.window->rect().contains(w->geometry()), qPrintable(w->objectName()));
        // These are the controls whose width hint follows their text. Sliders and edit boxes have
        // no caption that could be cut off.
        if (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QCheckBox*>(w))
            QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(w->objectName()));
    }
}

void CutterWindowTest::startPassesTheSettings_data()
{
    QTest::addColumn<int>("sizeIndex"); // -1: as the window opens
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("projection");
    QTest::addColumn<QString>("horizon");
    QTest::addColumn<int>("sizeExponent");
    QTest::addColumn<int>("expectedQuality");
    QTest::addColumn<int>("expectedProjection");
    QTest::addColumn<int>("expectedHorizon");
    QTest::addColumn<bool>("webPage");

    // What the command line cuts with when given no option.
    const CutSettings defaults;
    // With -1 the test leaves the controls alone, so the quality, projection and horizon given in
    // this row are not used. The expected values come from a default CutSettings and follow it
    // when the defaults change.
    QTest::newRow("as the window opens") << -1 << 0 << 0 << QString() << defaults.sizeExponent << defaults.quality
                                         << static_cast<int>(defaults.projection) << defaults.horizon
                                         << defaults.webPage;
    // The size index counts from an exponent of 6: index 0 is 6 (64 pixels), index 3 is 9 (512)
    // and index 4 is 10 (1024). The horizon may be negative, and quality 0 is a real choice, not a
    // sign for the default.
    QTest::newRow("smallest tiles, cylindrical above its top") << 0 << 0 << 1 << "-40" << 6 << 0 << 1 << -40 << false;
    // Spherical disables the horizon box, but its text is still read: the 1200 reaches the
    // settings.
    QTest::newRow("largest tiles, spherical keeps the horizon typed, with its web page")
        << 4 << 100 << 2 << "1200" << 10 << 100 << 2 << 1200 << true;
    // A leading $ marks a hexadecimal number, so $10 is 16.
    QTest::newRow("hexadecimal horizon") << 3 << 55 << 1 << "$10" << 9 << 55 << 1 << 16 << false;
}

void CutterWindowTest::startPassesTheSettings()
{
    QFETCH(int, sizeIndex);
    QFETCH(int, quality);
    QFETCH(int, projection);
    QFETCH(QString, horizon);
    QFETCH(bool, webPage);
    auto calls = std::make_shared<JobCalls>();
    TestWindow test(QString("/pictures/earth.tif"), recordingCut(calls));
    const Controls& c = test.controls;
    if (sizeIndex >= 0) {
        c.size->setCurrentIndex(sizeIndex);
        c.quality->setValue(quality);
        c.projection->setCurrentIndex(projection);
        // setText works on a disabled box too, which the spherical row needs: the projection set
        // just before has disabled it.
        c.horizon->setText(horizon);
        if (webPage) {
            auto* box = test.window->findChild<QCheckBox*>("CheckBoxWebPage");
            // The default click point is the middle of the widget, which can lie to the right of
            // the caption, where a check box ignores clicks.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); // on its square
        }
    }

    // The spy has been listening since the window was built, so a job that ends before waitForJobs
    // is called still counts.
    QTest::mouseClick(c.start, Qt::LeftButton);
    QVERIFY(test.waitForJobs());
    QVERIFY(c.idle());

    QCOMPARE(calls->settings.size(), std::size_t{1});
    const CutSettings& given = calls->settings.front();
    QCOMPARE(given.source, std::string("/pictures/earth.tif"));
    // QTEST compares with the column of that name in the current row, which is why the expected
    // values are not fetched at the top.
    QTEST(given.sizeExponent, "sizeExponent");
    QTEST(given.quality, "expectedQuality");
    // The column is an int, and QTEST needs both sides to be of the same type.
    QTEST(static_cast<int>(given.projection), "expectedProjection");
    QTEST(given.horizon, "expectedHorizon");
    QTEST(given.webPage, "webPage");
    QVERIFY2(test.errors.isEmpty(), "a completed job ends silently");
}

// The layout's own controls, found by name.
struct LayoutControls {
    // A missing control leaves a null pointer, so tests check complete() before they touch any of
    // these. The window keeps ownership.
    explicit LayoutControls(const QWidget& window)
        : layout(window.findChild<QComboBox*>("ComboBoxLayout")), side(window.findChild<QSpinBox*>("SpinBoxTileSide")),
          overlap(window.findChild<QSpinBox*>("SpinBoxOverlap")), baseUrl(window.findChild<QLineEdit*>("EditBaseUrl")),
          webPage(window.findChild<QCheckBox*>("CheckBoxWebPage"))
    {
    }
    bool complete() const { return layout && side && overlap && baseUrl && webPage; }

    QComboBox* layout;
    QSpinBox* side;
    QSpinBox* overlap;
    QLineEdit* baseUrl;
    QCheckBox* webPage;
};

// Finds a label by its text, ampersand included, because the accelerator is part of what the tests
// fix. Returns the first match, or null when there is none.
const QLabel* labelCaptioned(const QWidget& window, const QString& caption)
{
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->text() == caption)
            return label;
    return nullptr;
}

void CutterWindowTest::layoutChoiceShowsItsControlsAndDefaults_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("side"); // the side offered, vips dzsave's default
    QTest::addColumn<bool>("overlap");
    QTest::addColumn<bool>("baseUrl");
    // The own layout uses the size box, so its side of 0 is just a filler that the test does not
    // compare.
    QTest::newRow("own") << 0 << "Own (pano.txt)" << true << 0 << false << false;
    QTest::newRow("dz") << 1 << "Deep Zoom" << false << 254 << true << false;
    QTest::newRow("iiif") << 2 << "IIIF 2.1" << false << 512 << false << true;
    QTest::newRow("iiif3") << 3 << "IIIF 3.0" << false << 512 << false << true;
    QTest::newRow("zoomify") << 4 << "Zoomify" << false << 256 << false << false;
}

void CutterWindowTest::layoutChoiceShowsItsControlsAndDefaults()
{
    QFETCH(int, index);
    QFETCH(QString, caption);
    QFETCH(bool, own);
    QFETCH(int, side);
    QFETCH(bool, overlap);
    QFETCH(bool, baseUrl);
    TestWindow test(std::nullopt);
    const LayoutControls l(*test.window);
    QVERIFY(l.complete());
    QCOMPARE(l.layout->count(), 5);
    QCOMPARE(l.layout->currentIndex(), 0);
    QVERIFY(!l.layout->isEditable());
    QCOMPARE(labelCaptioned(*test.window, "&Layout")->buddy(), l.layout);
    // Ticked under the own layout, so that leaving it and coming back shows what it keeps.
    QTest::mouseClick(l.webPage, Qt::LeftButton, {}, QPoint(8, l.webPage->height() / 2));
    QVERIFY(l.webPage->isChecked());
    // An earlier web layout's side must not stay behind.
    l.layout->setCurrentIndex(index == 1 ? 4 : 1);
    // No row expects 77, so a side that survived the next switch would be noticed. The detour goes
    // through Deep Zoom, or through Zoomify when Deep Zoom is the layout under test, so the switch
    // that follows is a real change; setting the same index again would send no signal.
    l.side->setValue(77);

    l.layout->setCurrentIndex(index);
    QCOMPARE(l.layout->itemText(index), caption);
    QCOMPARE(test.controls.size->isVisible(), own);
    QCOMPARE(l.side->isVisible(), !own);
    const QLabel* sizeLabel = labelCaptioned(*test.window, "Thumbnail &size");
    // One label serves both boxes, and its accelerator has to lead to the one on show. The cast
    // gives the two branches a common type.
    QCOMPARE(sizeLabel->buddy(), own ? static_cast<QWidget*>(test.controls.size) : l.side);
    if (!own) {
        QCOMPARE(l.side->value(), side);
        QCOMPARE(std::make_pair(l.side->minimum(), l.side->maximum()), std::make_pair(1, 8192));
    }
    QCOMPARE(l.overlap->isVisible(), overlap);
    QCOMPARE(labelCaptioned(*test.window, "&Overlap")->isVisible(), overlap);
    // Range and starting value are checked under every layout, not just Deep Zoom: the box exists
    // all the time and is merely hidden.
    QCOMPARE(std::make_pair(l.overlap->minimum(), l.overlap->maximum()), std::make_pair(0, 8));
    QCOMPARE(l.overlap->value(), 1);
    QCOMPARE(l.baseUrl->isVisible(), baseUrl);
    QCOMPARE(labelCaptioned(*test.window, "Base &URL")->isVisible(), baseUrl);
    QCOMPARE(l.baseUrl->text(), QString());
    // The page belongs to the own layout. Elsewhere the box is disabled but keeps its tick, which
    // the return to the own layout below relies on.
    QCOMPARE(l.webPage->isEnabled(), own);

    // Back to the own layout: the size box, and the page box as it was left.
    l.layout->setCurrentIndex(0);
    QVERIFY(test.controls.size->isVisible());
    QVERIFY(!l.side->isVisible() && !l.overlap->isVisible() && !l.baseUrl->isVisible());
    QVERIFY(l.webPage->isEnabled());
    QVERIFY(l.webPage->isChecked());

    // With the layout's controls shown, every one still fits the window.
    l.layout->setCurrentIndex(index);
    for (QWidget* w : test.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QVERIFY2(test.window->rect().contains(w->geometry()), qPrintable(w->objectName()));
        // Buttons and the check box are left out here, as initialState has already measured them;
        // the labels and combo boxes are the ones measured again.
        if (qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w))
            QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(w->objectName()));
    }
}

void CutterWindowTest::startPassesTheLayoutSettingsAsTheCommandLine_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("side");    // 0: as offered
    QTest::addColumn<int>("overlap"); // -1: as offered
    QTest::addColumn<QString>("baseUrl");
    // What carvell makes of the same choices given as its options, the source
    // /pictures/earth.tif and no --name: the fields that the options set.
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("tileSide");
    QTest::addColumn<int>("expectedOverlap");
    QTest::addColumn<QString>("expectedBaseUrl");

    // The own layout leaves the side at 0 and the overlap at -1, the values that mean not given.
    // The row names spell out the command line whose settings are expected.
    QTest::newRow("--layout own") << 0 << 0 << -1 << "" << static_cast<int>(LayoutKind::Own) << 0 << -1 << "";
    // Nothing is set in the boxes, so the expected 254 and 1 are what the window offers by itself
    // for Deep Zoom.
    QTest::newRow("--layout dz --size 254 --overlap 1")
        << 1 << 0 << -1 << "" << static_cast<int>(LayoutKind::DeepZoom) << 254 << 1 << "";
    QTest::newRow("--layout dz --size 1000 --overlap 0")
        << 1 << 1000 << 0 << "" << static_cast<int>(LayoutKind::DeepZoom) << 1000 << 0 << "";
    // Both boxes at their upper limits: neither value may be clipped on its way into the settings.
    QTest::newRow("--layout dz --size 8192 --overlap 8")
        << 1 << 8192 << 8 << "" << static_cast<int>(LayoutKind::DeepZoom) << 8192 << 8 << "";
    // The overlap stays at -1 although its hidden box holds 1: a layout without an overlap must
    // not pass one on.
    QTest::newRow("--layout iiif --size 512 --base-url http://localhost:8000/iiif")
        << 2 << 0 << -1 << "http://localhost:8000/iiif" << static_cast<int>(LayoutKind::Iiif2) << 512 << -1
        << "http://localhost:8000/iiif";
    // The smallest side the box takes, and a base URL whose closing slash has to arrive as typed.
    QTest::newRow("--layout iiif3 --size 1 --base-url https://example.org/")
        << 3 << 1 << -1 << "https://example.org/" << static_cast<int>(LayoutKind::Iiif3) << 1 << -1
        << "https://example.org/";
    QTest::newRow("--layout zoomify --size 256") << 4 << 0 << -1 << "" << static_cast<int>(LayoutKind::Zoomify) << 256
                                                 << -1 << "";
    QTest::newRow("--layout zoomify --size 300") << 4 << 300 << -1 << "" << static_cast<int>(LayoutKind::Zoomify)
                                                 << 300 << -1 << "";
}

void CutterWindowTest::startPassesTheLayoutSettingsAsTheCommandLine()
{
    QFETCH(int, index);
    QFETCH(int, side);
    QFETCH(int, overlap);
    QFETCH(QString, baseUrl);
    auto calls = std::make_shared<JobCalls>();
    TestWindow test(QString("/pictures/earth.tif"), recordingCut(calls));
    const Controls& c = test.controls;
    const LayoutControls l(*test.window);
    QVERIFY(l.complete());
    // The own layout's choices that the web's layouts have no use for: the command line
    // refuses --web with a layout, and --size there is the side.
    c.size->setCurrentIndex(4);
    // Has to come before the layout is chosen, because the web's layouts disable this box and a
    // click would then do nothing.
    QTest::mouseClick(l.webPage, Qt::LeftButton, {}, QPoint(8, l.webPage->height() / 2));
    c.quality->setValue(65);
    l.layout->setCurrentIndex(index);
    // Set after the layout, since choosing a layout puts its own default into the side box and
    // would overwrite the value.
    if (side)
        l.side->setValue(side);
    // Zero is a real overlap, so the sign for leaving the box alone is -1 here and not 0 as for
    // the side.
    if (overlap >= 0)
        l.overlap->setValue(overlap);
    // The rows whose layout hides this box have an empty URL, so no key is sent to it there.
    QTest::keyClicks(l.baseUrl, baseUrl);

    QTest::mouseClick(c.start, Qt::LeftButton);
    QVERIFY(test.waitForJobs());
    QVERIFY2(test.errors.isEmpty(), qPrintable(test.errors.join('\n')));
    QCOMPARE(calls->settings.size(), std::size_t{1});
    const CutSettings& given = calls->settings.front();
    QCOMPARE(given.source, std::string("/pictures/earth.tif"));
    QTEST(static_cast<int>(given.layout), "layout");
    QTEST(static_cast<int>(given.tileSide), "tileSide");
    QTEST(static_cast<int>(given.overlap), "expectedOverlap");
    QTEST(QString::fromStdString(given.baseUrl), "expectedBaseUrl");
    QCOMPARE(given.name, std::string()); // the source's file name without its extension
    QCOMPARE(given.quality, 65);
    const bool own = given.layout == LayoutKind::Own;
    // The size box was set to its last entry, 1024 = 2^10. Under the own layout that arrives as
    // 10; under the others the exponent stays at its default, which shows that the hidden size box
    // is not read.
    QCOMPARE(given.sizeExponent, own ? 10 : Default_size_exponent);
    QCOMPARE(given.webPage, own);
}

void CutterWindowTest::unusableLayoutSettingsFailBeforeTheJobStarts_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("message");
    const QString noUrl = "IIIF needs a base URL, where NAME/info.json will be served from";
    QTest::newRow("iiif without a base URL") << 2 << 0 << "" << noUrl;
    QTest::newRow("iiif3 without a base URL") << 3 << 0 << "" << noUrl;
    // Blanks count as no URL at all, so the message is the one for a missing URL and not the one
    // about the scheme.
    QTest::newRow("iiif3 with blanks only") << 3 << 0 << "   " << noUrl;
    QTest::newRow("iiif with no scheme")
        << 2 << 0 << "example.com/iiif"
        << "The IIIF base URL must start with http:// or https://: 'example.com/iiif'";
    QTest::newRow("iiif3 over ftp") << 3 << 0 << "ftp://example.com/iiif"
                                    << "The IIIF base URL must start with http:// or https://: 'ftp://example.com/iiif'";
    // The smallest side together with the overlap the window offers: 1 is not less than 1, so the
    // pair is refused. A side of 2 would meet the rule.
    QTest::newRow("dz whose overlap is the whole tile")
        << 1 << 1 << "" << "The overlap (1) must be less than the tile size (1)";
}

void CutterWindowTest::unusableLayoutSettingsFailBeforeTheJobStarts()
{
    QFETCH(int, index);
    QFETCH(int, side);
    QFETCH(QString, baseUrl);
    auto calls = std::make_shared<JobCalls>();
    TestWindow test(QString("/pictures/earth.tif"), recordingCut(calls));
    const LayoutControls l(*test.window);
    QVERIFY(l.complete());
    l.layout->setCurrentIndex(index);
    if (side)
        l.side->setValue(side);
    QTest::keyClicks(l.baseUrl, baseUrl);

    QTest::mouseClick(test.controls.start, Qt::LeftButton);
    // Checked straight after the click, with no wait: the settings are read and refused inside the
    // click handler, before the window switches to its running state.
    QVERIFY(test.controls.idle());
    // value(0) gives an empty string when no error came, so the test fails with a readable
    // comparison instead of reading past the end of the list.
    QTEST(test.errors.value(0), "message");
    QCOMPARE(test.errors.size(), 1);
    // Lets anything still queued run first, so that the empty record below does not merely mean
    // that it was looked at too early.
    QCoreApplication::processEvents();
    QVERIFY(calls->settings.empty());
}

void CutterWindowTest::deepZoomCutWritesTheSourcesNameBesideIt()
{
    // The real builder: the window's choices reach the layout's cut.
    QTemporaryDir directory;
    const QString source = directory.filePath("earth.tif");
    writeRgbTiff(source, 40, 30);
    TestWindow test(source);
    const LayoutControls l(*test.window);
    QVERIFY(l.complete());
    l.layout->setCurrentIndex(1);
    // A side of 16 and an overlap of 2 differ from the 254 and 1 offered, so finding them in the
    // description proves that they came from the boxes.
    l.side->setValue(16);
    l.overlap->setValue(2);

    QTest::mouseClick(test.controls.start, Qt::LeftButton);
    QVERIFY(test.waitForJobs());
    QVERIFY2(test.errors.isEmpty(), qPrintable(test.errors.join('\n')));
    const std::string dzi = readText(directory.filePath("earth.dzi").toStdString());
    // The search text spans a line break and so also fixes the order and the indentation of the
    // two attributes.
    QVERIFY2(dzi.find("Overlap=\"2\"\n  TileSize=\"16\"") != std::string::npos, dzi.c_str());
    // Level 0 is Deep Zoom's smallest, a single pixel. A picture of 40 x 30 needs levels 0 to 6,
    // as 2^6 = 64 is the first power of two that covers 40, so this tile comes from the far end of
    // the pyramid.
    QVERIFY(QFileInfo::exists(directory.filePath("earth_files/0/0_0.jpeg")));
    // pano.txt is the own layout's description; finding it here would mean that the choice of
    // layout had not reached the builder.
    QVERIFY(!QFileInfo::exists(directory.filePath("pano.txt")));
}

void CutterWindowTest::cancellingTheDialogChangesNothing()
{
    auto calls = std::make_shared<JobCalls>();
    TestWindow test(std::nullopt, recordingCut(calls));
    // The chooser answers with nothing, so the click has to end there: no job, no error and no
    // change in the controls.
    QTest::mouseClick(test.controls.start, Qt::LeftButton);
    QVERIFY(test.controls.idle());
    QCoreApplication::processEvents();
    QVERIFY(calls->settings.empty());
    QVERIFY(test.errors.isEmpty());
}

void CutterWindowTest::projectionEnablesTheHorizonBoxAndKeepsItsText()
{
    TestWindow test(std::nullopt);
    const Controls& c = test.controls;
    c.projection->setCurrentIndex(1);
    QVERIFY(c.horizon->isEnabled());
    // Typed rather than set, which works only while the box is enabled, so this comes after the
    // switch to cylindrical.
    c.horizon->clear();
    QTest::keyClicks(c.horizon, "1200");

    // Each step changes the index, starting from 1. Cylindrical is left for either of the other
    // two and entered again from planar, so the box has to be switched in both directions while
    // its text stays.
    const std::vector<std::pair<int, bool>> steps = {{2, false}, {0, false}, {1, true}, {0, false}};
    for (const auto& [index, enabled] : steps) {
        c.projection->setCurrentIndex(index);
        QCOMPARE(c.horizon->isEnabled(), enabled);
        QCOMPARE(c.horizon->text(), QString("1200"));
    }
}

void CutterWindowTest::trackBarHintIsItsPosition()
{
    auto calls = std::make_shared<JobCalls>();
    TestWindow test(QString("/pictures/earth.tif"), recordingCut(calls));
    QSlider* bar = test.controls.quality;
    // The hint is written when the slider moves, so there is none before the first move.
    QVERIFY(bar->toolTip().isEmpty());

    // Page Down takes off one page step of 5, so 75 follows from a default of 80. Home goes to the
    // minimum.
    const std::vector<std::pair<Qt::Key, QString>> moves = {{Qt::Key_PageDown, "75"}, {Qt::Key_Home, "0"}};
    for (const auto& [key, hint] : moves) {
        QTest::keyClick(bar, key);
        QCOMPARE(bar->toolTip(), hint);
    }
    QTest::mouseClick(test.controls.start, Qt::LeftButton);
    QVERIFY(test.waitForJobs());
    QVERIFY(test.controls.idle());
    QCOMPARE(calls->settings.size(), std::size_t{1});
    // The hint and the job read the same position: the 0 last shown is the 0 cut with.
    QCOMPARE(calls->settings.front().quality, 0);
}

void CutterWindowTest::badHorizonFailsBeforeTheJobStarts_data()
{
    QTest::addColumn<QString>("horizon");
    QTest::newRow("letters after the digits") << "12a";
    QTest::newRow("empty") << "";
    // 2147483648 is 2^31, one more than the largest signed 32-bit number.
    QTest::newRow("beyond 32 bits") << "2147483648";
    QTest::newRow("a fraction") << "1.5";
}

void CutterWindowTest::badHorizonFailsBeforeTheJobStarts()
{
    QFETCH(QString, horizon);
    auto calls = std::make_shared<JobCalls>();
    TestWindow test(QString("/pictures/earth.tif"), recordingCut(calls));
    const Controls& c = test.controls;
    // Typed while the box is enabled; the projection then set back to one without a horizon.
    c.projection->setCurrentIndex(1);
    c.horizon->clear();
    QTest::keyClicks(c.horizon, horizon);
    c.projection->setCurrentIndex(0);

    // The projection is planar again and has no use for a horizon, yet the text is still read and
    // a bad one stops the start.
    QTest::mouseClick(c.start, Qt::LeftButton);
    QVERIFY(c.idle());
    // The text is quoted as typed, so the empty row gives a message that begins with two quotes.
    // Comparing the whole list also proves that the error is shown once.
    QCOMPARE(test.errors, QStringList({"'" + horizon + "' n'est pas une valeur enti\u00e8re correcte"}));
    QCoreApplication::processEvents();
    QVERIFY(calls->settings.empty());
}

void CutterWindowTest::builderErrorShowsItsMessage()
{
    QTemporaryDir directory;
    const QString source = directory.filePath("notes.tif");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The name ends in .tif but the content is no picture, so the failure has to come from the
    // builder on the job's thread and travel back to the window as a message.
    file.write("not a picture\n");
    file.close();

    TestWindow test(source);
    QTest::mouseClick(test.controls.start, Qt::LeftButton);
    QVERIFY(test.waitForJobs());
    QVERIFY(test.controls.idle());
    QCOMPARE(test.errors.size(), 1);
    // The message ends with a source line, matched here as any number so that an edit to that
    // source does not break the test.
    QVERIFY2(QRegularExpression(R"(^Source File Missing \(cut_it\.cpp, ligne \d+\)$)").match(test.errors[0]).hasMatch(),
             qPrintable(test.errors[0]));
    // The failure comes before any output: no layer folder may be left beside the source.
    QVERIFY(!QFileInfo::exists(directory.filePath("layer00")));
}

void CutterWindowTest::anotherPagesIndexHtmlShowsTheJobsMessage()
{
    // The job refuses it before cutting, for the window as for the command line.
    QTemporaryDir directory;
    const QString source = directory.filePath("earth.tif");
    writeRgbTiff(source, 40, 30);
    QFile page(directory.filePath("index.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<p>the site's own page</p>\n");
    page.close();

    TestWindow test(source);
    auto* box = test.window->findChild<QCheckBox*>("CheckBoxWebPage");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QTest::mouseClick(test.controls.start, Qt::LeftButton);
    QVERIFY(test.waitForJobs());
    QVERIFY(test.controls.idle());
    QCOMPARE(test.errors, QStringList{directory.filePath("index.html") +
                                      " was not written by carvell: move it away, or cut into another folder"});
    // Hidden entries are listed as well, so a temporary or half-written file would be noticed. The
    // list comes sorted by name, which gives the order expected here.
    QCOMPARE(QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"earth.tif", "index.html"}));
}

void CutterWindowTest::progressFollowsTheJobAndStartWaitsForIt()
{
    auto gate = std::make_shared<Gate>();
    // Raised on the job's thread and read on the test's, hence atomic.
    auto jobs = std::make_shared<std::atomic<int>>(0);
    TestWindow test(QString("/pictures/earth.tif"), [gate, jobs](const CutSettings&, CutProgress& progress) {
        ++*jobs;
        progress.setMaximum(10);
        progress.setPosition(1);
        progress.setPosition(2);
        // Holds the job after its reports, so the running state can be examined for as long as the
        // checks take.
        gate->wait();
    });
    const Controls& c = test.controls;

    QTest::mouseClick(c.start, Qt::LeftButton);
    QVERIFY(waitForProgress(c.progress, 2));
    QCOMPARE(c.progress->maximum(), 10);
    QVERIFY(!c.start->isEnabled());
    QVERIFY(c.stop->isVisible());
    QVERIFY(c.progress->isVisible());
    // The window answers while the job holds its thread, and starts no second job.
    c.projection->setCurrentIndex(1);
    QVERIFY(c.horizon->isEnabled());
    // Called directly because the button is disabled and would ignore a click. The handler itself
    // must refuse to start while a job runs; the job count below shows whether it did.
    test.window->ButtonStartClick();

    gate->release();
    QVERIFY(test.waitForJobs(1));
    QVERIFY(c.idle());
    QVERIFY2(test.errors.isEmpty(), "a completed job ends silently");
    // The bar is hidden at the end, not reset: it keeps the last position until the next start.
    QCOMPARE(c.progress->value(), 2);
    QCOMPARE(jobs->load(), 1);

    // The next job starts from an empty bar.
    QTest::mouseClick(c.start, Qt::LeftButton);
    // The bar showed 2 when the first job ended, so 0 proves that the start emptied it. Without
    // that, the wait for 2 below would be met at once by the old value.
    QCOMPARE(c.progress->value(), 0);
    QVERIFY(!c.start->isEnabled());
    QVERIFY(waitForProgress(c.progress, 2));
    // The first job used up its own permit, so the second is held until this one.
    gate->release();
    QVERIFY(test.waitForJobs(2));
    QVERIFY(c.idle());
    QCOMPARE(jobs->load(), 2);
}

void CutterWindowTest::stopLeavesTheTilesWrittenSoFarAndACompleteDescription()
{
    QTemporaryDir directory;
    const QString source = directory.filePath("strip.tif");
    writeRgbTiff(source, 300, 200);

    // The real builder, held once its third tile is on disk until Stop has been
    // clicked, so that the click lands at a known tile.
    class HeldProgress : public CutProgress {
    public:
        HeldProgress(CutProgress& window, Gate& gate) : m_window(window), m_gate(gate) {}
        // Passes the window's answer on unchanged, so the builder learns of the stop as it would
        // without this wrapper.
        bool keepGoing() override { return m_window.keepGoing(); }
        void setMaximum(std::int64_t total) override { m_window.setMaximum(total); }
        void setPosition(std::int64_t written) override
        {
            // Reported before the wait, so the bar can reach 3 while the job's thread is held. The
            // other way round, the test would wait for a position not yet sent.
            m_window.setPosition(written);
            if (written == 3)
                m_gate.wait();
        }

    private:
        // References are enough: the wrapper lives on the stack of the job's call, and both
        // objects outlast that call.
        CutProgress& m_window;
        Gate& m_gate;
    };
    auto gate = std::make_shared<Gate>();
    TestWindow test(source, [gate](const CutSettings& settings, CutProgress& progress) {
        HeldProgress held(progress, *gate);
        builderCut()(settings, held);
    });
    const Controls& c = test.controls;
    // From 300 x 200 down, halving gives 150 x 100, 75 x 50 and about 38 x 25. Cut at 64 pixels,
    // with part tiles counted whole, that is 5 x 4, 3 x 2, 2 x 1 and 1.
    c.size->setCurrentIndex(0); // 64-pixel tiles: 5 x 4 + 3 x 2 + 2 + 1 = 29 tiles in 4 layers

    QTest::mouseClick(c.start, Qt::LeftButton);
    QVERIFY(waitForProgress(c.progress, 3));
    QTest::mouseClick(c.stop, Qt::LeftButton);
    // Stop disappears at the click, but Start stays disabled and the bar visible until the job has
    // really ended, because it may still be writing.
    QVERIFY(c.stop->isHidden());
    QVERIFY(!c.start->isEnabled());
    QVERIFY(c.progress->isVisible());
    // Released after the click, so the builder finds the stop request when it next asks whether to
    // go on.
    gate->release();
    QVERIFY(test.waitForJobs());
    QVERIFY(c.idle());

    QVERIFY2(test.errors.isEmpty(), "a stopped job ends silently");
    // Still 3: no further tile was written after the stop, although the maximum stays at the full
    // 29.
    QCOMPARE(c.progress->value(), 3);
    QCOMPARE(c.progress->maximum(), 29);
    const std::filesystem::path root = directory.path().toStdString();
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.insert(std::filesystem::relative(entry.path(), root).string());
    // Exactly these files: three tiles, the source and the description, with no part-written tile
    // beside them.
    QCOMPARE(files, (std::set<std::string>{"strip.tif", "pano.txt", "layer00/square0.jpg", "layer00/square1.jpg",
                                           "layer00/square2.jpg"}));
    for (const char* layer : {"layer00", "layer01", "layer02", "layer03"})
        QVERIFY2(std::filesystem::is_directory(root / layer), layer);
    // The description is the one of a full cut. Size is the exponent, so 6 stands for the 64-pixel
    // tiles chosen above.
    QCOMPARE(readText(root / "pano.txt"), std::string("Width = 300\r\nHeight = 200\r\nSize = 6\r\n"
                                                      "Projection = Planar\r\n"));
}

void CutterWindowTest::closingWhileAJobRunsStopsItAndClosesWhenItEnds()
{
    struct Job {
        Gate gate;
        // Starts as true, the failing answer, so a job that never gets to ask can't pass the check
        // at the end.
        std::atomic<bool> keptGoing{true};
    };
    auto job = std::make_shared<Job>();
    TestWindow test(QString("/pictures/earth.tif"), [job](const CutSettings&, CutProgress& progress) {
        progress.setMaximum(10);
        progress.setPosition(1);
        job->gate.wait();
        // Asked after the gate opens, hence after the close request, so it records what the window
        // answers from then on.
        job->keptGoing = progress.keepGoing();
    });
    const Controls& c = test.controls;
    QTest::mouseClick(c.start, Qt::LeftButton);
    QVERIFY(waitForProgress(c.progress, 1));

    // close() returns false because the window declines the event while its job runs. It stays on
    // screen and remembers to close later.
    QVERIFY(!test.window->close());
    QVERIFY(test.window->isVisible());
    QVERIFY(c.stop->isHidden());
    job->gate.release();
    QVERIFY(test.waitForJobs());
    // Nobody called close() again: the window closed itself on hearing of the job's end, which it
    // does before the spy counts that end.
    QVERIFY(!test.window->isVisible());
    QVERIFY2(!job->keptGoing, "closing asks the job to stop");
    QVERIFY(test.errors.isEmpty());
}

void CutterWindowTest::destroyingTheWindowWaitsForTheJob()
{
    struct Job {
        Gate stopAsked;
        std::atomic<bool> stopSeen{false};
        std::atomic<bool> returned{false};
    };
    auto job = std::make_shared<Job>();
    TestWindow test(QString("/pictures/earth.tif"), [job](const CutSettings&, CutProgress& progress) {
        progress.setPosition(1);
        // Busy, as the builder would be, until the window asks it to stop. A window
        // that never asks makes the gate give up and the test fail.
        job->stopAsked.wait();
        job->stopSeen = !progress.keepGoing();
        // Still reports after the stop, as the builder does while it finishes.
        progress.setPosition(2);
        // The job's last act, so seeing it set right after the destructor proves that the
        // destructor waited for the whole function.
        job->returned = true;
    });
    QVERIFY(test.worker);
    // No receiver is given, so the function runs directly in the thread that emits the signal. It
    // has to: while the destructor waits for the job, no event loop is there to deliver a queued
    // call.
    QObject::connect(test.worker, &CutWorker::stopRequested, [job] { job->stopAsked.release(); });
    QTest::mouseClick(test.controls.start, Qt::LeftButton);
    QVERIFY(waitForProgress(test.controls.progress, 1));

    // Runs the destructor while the job is held. The window's controls and worker are gone after
    // this line, so the checks below look at the shared job record alone.
    test.window.reset();
    QVERIFY(job->returned);
    QVERIFY(job->stopSeen);
    // Runs whatever is still queued, so that a late report meant for the destroyed window would
    // show itself here.
    QCoreApplication::processEvents();
}

void CutterWindowTest::openDialogListsEveryKindOfPictureAndOffersThePreviousFile()
{
    QTemporaryDir directory;
    const QString picture = directory.filePath("earth.tif");
    writeRgbTiff(picture, 2, 2);

    // One chooser for both dialogs, since the second has to offer the file picked in the first.
    DialogSourceChooser chooser;
    QStringList filters;
    QString suffix;
    // chooseSource blocks in the dialog's own event loop. A zero timer set beforehand fires inside
    // that loop, when the dialog is already the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        dialog->setDirectory(directory.path());
        dialog->selectFile(picture);
        // Called through the base class, where accept() is public; being virtual, it still runs
        // the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog keeps its override protected
    });
    QCOMPARE(chooser.chooseSource(nullptr), std::optional<QString>(picture));
    QCOMPARE(filters, QStringList({"Pictures (*.tif *.tiff *.jpg *.jpeg *.png)", "Image Tiff (*.tif *.tiff)",
                                   "JPEG (*.jpg *.jpeg)", "PNG (*.png)"}));
    QCOMPARE(suffix, QString("tif"));

    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // Read before anything is selected, so it shows what the dialog offers by itself.
        // Rejecting it then has to give an empty answer, not the earlier file.
        offered = dialog->selectedFiles();
        dialog->reject();
    });
    QCOMPARE(chooser.chooseSource(nullptr), std::nullopt);
    QCOMPARE(offered, QStringList({picture}));
}

// The source's path typed into the real open dialog and Enter pressed, as a user does:
// once the dialog is closed nothing of it is left, no completion list pops up when the
// cut makes its folders beside the source, and the first click on Stop, delivered as
// the window system delivers it, stops the job.
void CutterWindowTest::theOpenDialogLeavesNothingToSwallowTheFirstClickOnStop()
{
    QTemporaryDir directory;
    const QString source = directory.filePath("earth.tif");
    writeRgbTiff(source, 2, 2);
    struct Job {
        Gate stopAsked;
        std::atomic<bool> stopSeen{false};
    };
    auto job = std::make_shared<Job>();
    QStringList errors;
    CutterWindow::Seams seams; // the real open dialog
    seams.errorReporter = std::make_unique<RecordingErrorReporter>(errors);
    seams.cut = [job](const CutSettings&, CutProgress& progress) {
        progress.setMaximum(10);
        progress.setPosition(1);
        // Waits for the request itself and not for a moment the test picks, so a click that never
        // reaches Stop runs into the time limit and the checks below fail.
        job->stopAsked.wait();
        job->stopSeen = !progress.keepGoing();
    };
    CutterWindow window(std::move(seams));
    window.show();
    const Controls c(window);
    auto* worker = window.findChild<CutWorker*>("CutWorker");
    QVERIFY(worker);
    QSignalSpy jobsEnded(worker, &CutWorker::finished);
    QObject::connect(worker, &CutWorker::stopRequested, [job] { job->stopAsked.release(); });

    // Set once the path has been typed. A QVERIFY inside the timer's function would leave just
    // that function, so the outcome is checked after the dialog has closed.
    bool typed = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // This is the name Qt gives the edit box of its own dialog; a dialog drawn by the system
        // would have no such child.
        auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        // Without the edit box the dialog is closed, so that the click below returns and the test
        // fails on typed instead of hanging.
        if (!name)
            return void(QApplication::activeModalWidget() && QApplication::activeModalWidget()->close());
        QApplication::setActiveWindow(dialog);
        name->setFocus();
        // Typed key by key, because it is typing that brings up the dialog's completion list.
        QTest::keyClicks(name, source);
        typed = true;
        QTest::keyClick(name, Qt::Key_Return);
        // Enter taken by anything else than the dialog fails the test, not hangs it.
        if (dialog->isVisible())
            dialog->reject();
    });
    // Does not return until the dialog is closed: the timer's function runs during this call.
    QTest::mouseClick(c.start, Qt::LeftButton);
    QVERIFY(typed);
    QVERIFY(waitForProgress(c.progress, 1));
    QVERIFY(window.findChildren<QFileDialog*>().isEmpty());

    // The cut's first folder beside the source, seen by a watcher of the test's own.
    QFileSystemWatcher watcher({directory.path()});
    QSignalSpy folderChanged(&watcher, &QFileSystemWatcher::directoryChanged);
    // The job in this test makes no folders, so the test makes the one a cut would make, and with
    // it the change in the folder that a leftover completion list would react to.
    QVERIFY(QDir(directory.path()).mkdir("layer00"));
    QVERIFY(folderChanged.wait(patience));
    // The test's own watcher has heard of the change; this lets other queued reactions to it run
    // as well before looking for a popup.
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    for (const QCompleter* completer : qApp->findChildren<QCompleter*>())
        QVERIFY(!completer->popup() || !completer->popup()->isVisible());

    // Sent to the native window and not to the button, so that it takes the usual way through Qt,
    // on which an open popup would catch it. A click sent straight to the button would bypass the
    // popup and prove nothing. The position is therefore mapped to the window's coordinates.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, c.stop->mapTo(&window, c.stop->rect().center()));
    QVERIFY2(c.stop->isHidden(), "the first click on Stop reached it");
    // The job may have ended while the click was handled, before the wait.
    QVERIFY(!jobsEnded.isEmpty() || jobsEnded.wait(patience));
    QVERIFY(job->stopSeen);
    QVERIFY(c.idle());
    QVERIFY(errors.isEmpty());
}

// An error's message is shown as the characters it holds: a file name or a line of a
// file that looks like markup is not rendered as markup.
void CutterWindowTest::theErrorBoxShowsItsMessageAsPlainText()
{
    // Holds a tag and a bare ampersand, which rich text would swallow or change.
    const QString message = "Cannot read <b>x</b>.tif & more";
    QString shown;
    // Starts with a format other than the one expected, so the test fails if the box is never
    // found.
    Qt::TextFormat format = Qt::AutoText;
    // Fires inside the box's own event loop, while showError below is blocked. Accepting the box
    // is what lets that call return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown = box->text();
        format = box->textFormat();
        box->accept();
    });
    MessageBoxErrorReporter().showError(nullptr, message);
    QCOMPARE(shown, message);
    QCOMPARE(format, Qt::PlainText);
}

} // namespace pano

// Creates the QApplication that widgets need and runs the tests. The .moc file is included below
// because a class with Q_OBJECT declared in a .cpp needs its generated code in the same file.
QTEST_MAIN(pano::CutterWindowTest)
#include "cutter_window_test.moc"
