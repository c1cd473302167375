// The cutter window's worker thread: the window only draws what arrives through the
// signals; the job never touches a widget.
#include "cut_worker.h"

#include <QMetaObject>

#include <exception>
#include <new>
#include <utility>

namespace pano {

class CutWorker::SignallingProgress final : public CutProgress {
public:
    explicit SignallingProgress(CutWorker& worker) : m_worker(worker) {}

    bool keepGoing() override { return m_worker.m_keepGoing.load(); }
    void setMaximum(std::int64_t total) override { emit m_worker.maximumChanged(total); }
    void setPosition(std::int64_t written) override { emit m_worker.positionChanged(written); }

private:
    CutWorker& m_worker;
};

CutFunction builderCut()
{
    return [](const CutSettings& settings, CutProgress& progress) { cutPyramid(settings, progress); };
}

CutWorker::CutWorker(CutFunction cut, QObject* parent) : QObject(parent), m_cut(std::move(cut)) {}

CutWorker::~CutWorker()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void CutWorker::requestStop()
{
    m_keepGoing = false;
    emit stopRequested();
}

void CutWorker::start(CutSettings settings)
{
    m_keepGoing = true;
    m_thread = std::thread([this, settings = std::move(settings)] { run(settings); });
}

void CutWorker::run(const CutSettings& settings)
{
    bool failed = true;
    QString message;
    try {
        SignallingProgress progress(*this);
        m_cut(settings, progress);
        failed = false;
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Not enough memory to cut this picture");
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        // An exception escaping the thread would end the program without a word.
        message = QStringLiteral("The cut failed for an unknown reason");
    }
    // Queued behind the job's last progress signal, and dropped with this object if
    // the destructor has already joined the thread.
    QMetaObject::invokeMethod(
        this,
        [this, failed, message] {
            m_thread.join();
            emit finished(failed, message);
        },
        Qt::QueuedConnection);
}

} // namespace pano
