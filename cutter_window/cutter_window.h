// The cutter's window: the settings of one job, Start and Stop, and the job's
// progress. The job itself runs on a CutWorker; this class only turns clicks into
// settings and draws what the worker reports.
#pragma once

#include "cut_worker.h"
#include "window_seams.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;

namespace pano {

class CutterWindow : public QWidget {
    Q_OBJECT

public:
    // What the window reaches outside itself; anything left empty gets the real one
    // (the file dialog, the message box, the pyramid builder).
    struct Seams {
        std::unique_ptr<SourceChooser> sourceChooser;
        std::unique_ptr<ErrorReporter> errorReporter;
        CutFunction cut;
    };

    explicit CutterWindow(Seams seams = {}, QWidget* parent = nullptr);
    // Stops a running job and waits for it before any control goes away.
    ~CutterWindow() override;

public slots:
    void ButtonStartClick();
    void ButtonStopClick();
    void TrackBarJpgChange(int position);
    void ComboBoxProjectionChange(int index);
    void ComboBoxLayoutChange(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    // The settings of the job as the controls give them; raises the error the user
    // sees when the projection or the horizon is not usable.
    CutSettings readSettings(const QString& source) const;
    LayoutKind chosenLayout() const;
    void showRunning();
    void showIdle();
    void jobFinished(bool failed, const QString& message);

    QComboBox* ComboBoxLayout = nullptr;
    QLabel* LabelOverlap = nullptr;
    QSpinBox* SpinBoxOverlap = nullptr; // Deep Zoom only
    QLabel* LabelBaseUrl = nullptr;
    QLineEdit* EditBaseUrl = nullptr; // IIIF only
    QLabel* LabelSize = nullptr;
    QSpinBox* SpinBoxTileSide = nullptr; // in the size box's place for the web's layouts, which take any side
    QComboBox* ComboBoxSize = nullptr;
    QSlider* TrackBarJpg = nullptr;
    QComboBox* ComboBoxProjection = nullptr;
    QLineEdit* EditHorizon = nullptr;
    QCheckBox* CheckBoxWebPage = nullptr; // also the page that shows the pyramid in a browser
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonStop = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    std::unique_ptr<SourceChooser> m_sourceChooser;
    std::unique_ptr<ErrorReporter> m_errorReporter;
    bool m_closeWhenDone = false;
    // Last member: destroyed first, so the job ends while everything it reports to exists.
    std::unique_ptr<CutWorker> m_job;
};

// TForm1 names the main form in the scheme of its handlers and controls (ButtonStartClick, ProgressBar1);
// it lives in the window's own namespace so that it never meets the viewer's.
namespace cutter_window {
using TForm1 = CutterWindow;
} // namespace cutter_window

} // namespace pano
