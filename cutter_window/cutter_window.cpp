// The cutter window: its controls, how they become a job's settings, and how the
// job's progress and outcome come back to them.
#include "cutter_window.h"

#include "errors.h"
#include "int_conversion.h"
#include "layout.h"
#include "layouts/layout_unit.h"
#include "layout_cut.h"
#include "pano_common.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace pano {

namespace {

// The layout was drawn in pixels for a font 13 pixels high; it grows with the
// platform's font so that every caption keeps room, and never shrinks.
class Placer {
public:
    explicit Placer(const QWidget& window) : m_scale(std::max(1.0, window.fontMetrics().height() / 13.0)) {}

    int operator()(int pixels) const { return static_cast<int>(std::lround(pixels * m_scale)); }
    void place(QWidget* widget, int left, int top, int width, int height) const
    {
        widget->setGeometry((*this)(left), (*this)(top), (*this)(width), (*this)(height));
    }
    template <class Label = QLabel>
    Label* label(QWidget* window, const QString& caption, int left, int top) const
    {
        auto* label = new Label(caption, window);
        label->move((*this)(left), (*this)(top));
        label->adjustSize();
        return label;
    }

private:
    double m_scale;
};

// A caption whose accelerator letter is drawn like the others' but reaches no
// control. QLabel hides the '&' only when it has a buddy, which would bind the key.
class UnboundCaption : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOption option;
        option.initFrom(this);
        int flags = static_cast<int>(alignment()) | Qt::TextShowMnemonic;
        if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this))
            flags |= Qt::TextHideMnemonic;
        style()->drawItemText(&painter, contentsRect(), flags, option.palette, isEnabled(), text(), foregroundRole());
    }
};

} // namespace

CutterWindow::CutterWindow(Seams seams, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_sourceChooser(seams.sourceChooser ? std::move(seams.sourceChooser) : std::make_unique<DialogSourceChooser>()),
      m_errorReporter(seams.errorReporter ? std::move(seams.errorReporter)
                                          : std::make_unique<MessageBoxErrorReporter>()),
      m_job(std::make_unique<CutWorker>(seams.cut ? std::move(seams.cut) : builderCut(), this))
{
    setObjectName(QStringLiteral("Form1"));
    // A child only so that it can be found by name; m_job still decides when it goes.
    m_job->setObjectName(QStringLiteral("CutWorker"));
    setWindowTitle(QStringLiteral("Carvell"));
    createControls();

    // Queued even though the worker object lives here: its signals are emitted on
    // the job's thread, and only this thread may touch the controls. A tile count
    // fits an int: 2^31 tiles would take a picture of some 10^13 pixels.
    connect(
        m_job.get(), &CutWorker::maximumChanged, this,
        [this](qint64 total) { ProgressBar1->setMaximum(static_cast<int>(total)); }, Qt::QueuedConnection);
    connect(
        m_job.get(), &CutWorker::positionChanged, this,
        [this](qint64 written) { ProgressBar1->setValue(static_cast<int>(written)); }, Qt::QueuedConnection);
    connect(m_job.get(), &CutWorker::finished, this, &CutterWindow::jobFinished);
}

CutterWindow::~CutterWindow() = default;

void CutterWindow::createControls()
{
    const Placer placer(*this);

    // The layout's row is the first, and everything below it stands this much lower
    // than the own layout's controls were first drawn.
    constexpr int below = 64;

    // Created in tab order.
    ComboBoxLayout = new QComboBox(this);
    ComboBoxLayout->setObjectName(QStringLiteral("ComboBoxLayout"));
    // The table's layouts, in the command line's order, the own one first and chosen.
    for (const LayoutUnit& layout : layoutUnits())
        ComboBoxLayout->addItem(
            QString::fromLatin1(layout.caption.data(), static_cast<qsizetype>(layout.caption.size())));
    ComboBoxLayout->setCurrentIndex(0);
    placer.place(ComboBoxLayout, 16, 40, 145, 21);

    const LayoutSettings deepZoom = defaultLayoutSettings(LayoutKind::DeepZoom);
    SpinBoxOverlap = new QSpinBox(this);
    SpinBoxOverlap->setObjectName(QStringLiteral("SpinBoxOverlap"));
    SpinBoxOverlap->setRange(0, Largest_layout_overlap);
    SpinBoxOverlap->setValue(deepZoom.overlap);
    SpinBoxOverlap->setToolTip(QStringLiteral("Pixels each Deep Zoom tile shares with each neighbour"));
    placer.place(SpinBoxOverlap, 208, 40, 137, 21);

    EditBaseUrl = new QLineEdit(this);
    EditBaseUrl->setObjectName(QStringLiteral("EditBaseUrl"));
    EditBaseUrl->setPlaceholderText(QStringLiteral("https://"));
    EditBaseUrl->setToolTip(QStringLiteral("Where NAME/info.json will be served from, without /NAME"));
    placer.place(EditBaseUrl, 208, 40, 137, 21);

    // Both tile boxes share one place: the own layout's offered sides, or any side.
    SpinBoxTileSide = new QSpinBox(this);
    SpinBoxTileSide->setObjectName(QStringLiteral("SpinBoxTileSide"));
    SpinBoxTileSide->setRange(1, Largest_layout_tile_side);
    placer.place(SpinBoxTileSide, 16, 48 + below, 145, 21);

    ComboBoxSize = new QComboBox(this);
    ComboBoxSize->setObjectName(QStringLiteral("ComboBoxSize"));
    for (const int side : Offered_tile_sides)
        ComboBoxSize->addItem(QString::number(side));
    ComboBoxSize->setCurrentIndex(Default_size_exponent - Smallest_offered_size_exponent);
    placer.place(ComboBoxSize, 16, 48 + below, 145, 21);

    TrackBarJpg = new QSlider(Qt::Horizontal, this);
    TrackBarJpg->setObjectName(QStringLiteral("TrackBarJpg"));
    TrackBarJpg->setRange(Lowest_quality, Highest_quality);
    TrackBarJpg->setValue(Default_quality);
    TrackBarJpg->setPageStep(5);
    TrackBarJpg->setTickInterval(10);
    TrackBarJpg->setTickPosition(QSlider::TicksBelow);
    placer.place(TrackBarJpg, 200, 48 + below, 150, 45);

    ComboBoxProjection = new QComboBox(this);
    ComboBoxProjection->setObjectName(QStringLiteral("ComboBoxProjection"));
    for (const std::string_view name : Projection_names)
        ComboBoxProjection->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    ComboBoxProjection->setCurrentIndex(Default_projection);
    placer.place(ComboBoxProjection, 16, 120 + below, 145, 21);

    EditHorizon = new QLineEdit(QString::number(Default_horizon), this);
    EditHorizon->setObjectName(QStringLiteral("EditHorizon"));
    EditHorizon->setEnabled(false);
    placer.place(EditHorizon, 208, 120 + below, 137, 21);

    CheckBoxWebPage = new QCheckBox(QStringLiteral("&Web page"), this);
    CheckBoxWebPage->setObjectName(QStringLiteral("CheckBoxWebPage"));
    CheckBoxWebPage->setToolTip(QStringLiteral("Also write index.html and vistrane.js beside pano.txt, so that any "
                                               "web server shows the panorama in a browser"));
    placer.place(CheckBoxWebPage, 208, 162 + below, 137, 21);

    ButtonStart = new QPushButton(QStringLiteral("Start ..."), this);
    ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
    placer.place(ButtonStart, 32, 160 + below, 75, 25);

    ButtonStop = new QPushButton(QStringLiteral("Stop"), this);
    ButtonStop->setObjectName(QStringLiteral("ButtonStop"));
    ButtonStop->hide();
    placer.place(ButtonStop, 120, 160 + below, 75, 25);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    placer.place(ProgressBar1, 16, 200 + below, 337, 19);

    setTabOrder(ComboBoxLayout, SpinBoxOverlap);
    setTabOrder(SpinBoxOverlap, EditBaseUrl);
    setTabOrder(EditBaseUrl, SpinBoxTileSide);
    setTabOrder(SpinBoxTileSide, ComboBoxSize);
    setTabOrder(ComboBoxSize, TrackBarJpg);
    setTabOrder(TrackBarJpg, ComboBoxProjection);
    setTabOrder(ComboBoxProjection, EditHorizon);
    setTabOrder(EditHorizon, CheckBoxWebPage);
    setTabOrder(CheckBoxWebPage, ButtonStart);
    setTabOrder(ButtonStart, ButtonStop);

    placer.label(this, QStringLiteral("&Layout"), 16, 16)->setBuddy(ComboBoxLayout);
    LabelOverlap = placer.label(this, QStringLiteral("&Overlap"), 208, 16);
    LabelOverlap->setBuddy(SpinBoxOverlap);
    LabelBaseUrl = placer.label(this, QStringLiteral("Base &URL"), 208, 16);
    LabelBaseUrl->setBuddy(EditBaseUrl);
    LabelSize = placer.label(this, QStringLiteral("Thumbnail &size"), 16, 16 + below);
    LabelSize->setBuddy(ComboBoxSize);
    placer.label(this, QStringLiteral("&Jpeg Quality"), 208, 16 + below)->setBuddy(TrackBarJpg);
    placer.label(this, QStringLiteral("&Projection"), 16, 96 + below)->setBuddy(ComboBoxProjection);
    placer.label<UnboundCaption>(this, QStringLiteral("&Horizon position"), 208, 96 + below);
    ComboBoxLayoutChange(ComboBoxLayout->currentIndex());

    // Connected after the initial values are set: the track bar has no hint until
    // the user first moves it.
    connect(ButtonStart, &QPushButton::clicked, this, &CutterWindow::ButtonStartClick);
    connect(ButtonStop, &QPushButton::clicked, this, &CutterWindow::ButtonStopClick);
    connect(TrackBarJpg, &QSlider::valueChanged, this, &CutterWindow::TrackBarJpgChange);
    connect(ComboBoxProjection, &QComboBox::currentIndexChanged, this, &CutterWindow::ComboBoxProjectionChange);
    connect(ComboBoxLayout, &QComboBox::currentIndexChanged, this, &CutterWindow::ComboBoxLayoutChange);

    setFixedSize(placer(388), placer(255 + below));
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
}

void CutterWindow::ButtonStartClick()
{
    // Start is disabled while a job runs, but this slot can still be called: a second
    // job must never take the place of a running one.
    if (m_job->isRunning())
        return;
    const std::optional<QString> source = m_sourceChooser->chooseSource(this);
    if (!source)
        return;
    showRunning();
    try {
        m_job->start(readSettings(*source));
    } catch (const std::exception& error) {
        showIdle();
        m_errorReporter->showError(this, QString::fromUtf8(error.what()));
    }
}

void CutterWindow::ButtonStopClick()
{
    ButtonStop->hide();
    m_job->requestStop();
}

void CutterWindow::TrackBarJpgChange(int position)
{
    // A slider shows no hint of its own while it moves; its tooltip carries the
    // position instead.
    TrackBarJpg->setToolTip(QString::number(position));
}

void CutterWindow::ComboBoxProjectionChange(int index)
{
    EditHorizon->setEnabled(index == Cylindrical);
}

void CutterWindow::ComboBoxLayoutChange(int index)
{
    if (index < 0 || index >= static_cast<int>(layoutUnits().size()))
        return;
    const LayoutUnit& unit = layoutUnits()[static_cast<std::size_t>(index)];
    const bool own = unit.panoTxt;
    // Each web layout is offered its own default side, whatever an earlier one had.
    if (!own)
        SpinBoxTileSide->setValue(unit.defaults.tileSide);
    ComboBoxSize->setVisible(own);
    SpinBoxTileSide->setVisible(!own);
    LabelSize->setBuddy(own ? static_cast<QWidget*>(ComboBoxSize) : SpinBoxTileSide);
    LabelOverlap->setVisible(unit.takesOverlap);
    SpinBoxOverlap->setVisible(unit.takesOverlap);
    LabelBaseUrl->setVisible(unit.takesBaseUrl);
    EditBaseUrl->setVisible(unit.takesBaseUrl);
    // The page reads the own layout only; its box keeps its tick for when that comes back.
    CheckBoxWebPage->setEnabled(own);
}

void CutterWindow::closeEvent(QCloseEvent* event)
{
    if (!m_job->isRunning()) {
        event->accept();
        return;
    }
    // The job still reads the rest of the picture and writes pano.txt, which the
    // window waits for without freezing; it closes when the job has returned.
    m_closeWhenDone = true;
    ButtonStopClick();
    event->ignore();
}

CutSettings CutterWindow::readSettings(const QString& source) const
{
    CutSettings settings;
    settings.source = QFile::encodeName(source).toStdString();
    settings.sizeExponent = ComboBoxSize->currentIndex() + Smallest_offered_size_exponent;
    settings.quality = TrackBarJpg->value();
    const int projection = ComboBoxProjection->currentIndex();
    if (projection < 0 || projection >= static_cast<int>(Projection_names.size()))
        throw Error("Unknown projection");
    settings.projection = static_cast<Projection>(projection);
    // Converted whatever the projection, so a bad horizon fails even when unused.
    settings.horizon = strToInt(EditHorizon->text().toStdString());
    settings.layout = chosenLayout();
    const LayoutUnit& unit = layoutUnit(settings.layout);
    if (unit.panoTxt) {
        settings.webPage = CheckBoxWebPage->isChecked();
        return settings;
    }
    // As the command line makes them with --layout, --size and --overlap or
    // --base-url: NAME is left to the source's, the own layout's settings to theirs.
    settings.sizeExponent = Default_size_exponent;
    settings.tileSide = SpinBoxTileSide->value();
    LayoutSettings chosen = unit.defaults;
    chosen.tileSide = settings.tileSide;
    if (unit.takesOverlap) {
        settings.overlap = SpinBoxOverlap->value();
        chosen.overlap = settings.overlap;
        if (chosen.overlap >= chosen.tileSide)
            throw Error("The overlap (" + std::to_string(chosen.overlap) + ") must be less than the tile size (" +
                        std::to_string(chosen.tileSide) + ")");
    }
    if (unit.takesBaseUrl) {
        settings.baseUrl = EditBaseUrl->text().trimmed().toStdString();
        if (settings.baseUrl.empty())
            throw Error("IIIF needs a base URL, where NAME/info.json will be served from");
        chosen.baseUrl = settings.baseUrl;
    }
    // Judged by the layout's own rules, the source's name included, on a picture of a
    // pixel, before any file is written.
    Layout(settings.layout, 1, 1, layoutNameOf(settings), chosen);
    return settings;
}

LayoutKind CutterWindow::chosenLayout() const
{
    const int index = ComboBoxLayout->currentIndex();
    if (index < 0 || index >= static_cast<int>(layoutUnits().size()))
        throw Error("Unknown layout");
    return layoutUnits()[static_cast<std::size_t>(index)].kind;
}

void CutterWindow::showRunning()
{
    ButtonStart->setEnabled(false);
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    ButtonStop->show();
}

void CutterWindow::showIdle()
{
    ButtonStart->setEnabled(true);
    ProgressBar1->hide();
    ButtonStop->hide();
}

void CutterWindow::jobFinished(bool failed, const QString& message)
{
    showIdle();
    if (failed)
        m_errorReporter->showError(this, message);
    if (std::exchange(m_closeWhenDone, false))
        close();
}

} // namespace pano
