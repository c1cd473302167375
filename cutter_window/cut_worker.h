// Runs one cutting job on a thread of its own for the cutter window, and carries its
// progress and its outcome back to the window's thread as queued signals.
#pragma once

#include "cut_it.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace pano {

// The job itself; the window's tests put a stand-in here. Runs on the worker thread.
using CutFunction = std::function<void(const CutSettings&, CutProgress&)>;

// The pyramid builder with the settings as its arguments.
CutFunction builderCut();

class CutWorker : public QObject {
    Q_OBJECT

public:
    explicit CutWorker(CutFunction cut, QObject* parent = nullptr);
    // Asks a running job to stop and waits for it: the job finishes its description
    // first, so this can take as long as reading the rest of the picture.
    ~CutWorker() override;

    // From start until finished has been emitted.
    bool isRunning() const { return m_thread.joinable(); }
    // Only when no job is running.
    void start(CutSettings settings);
    // The job writes no further tile; it returns once its description is written.
    void requestStop();

signals:
    // Emitted on the worker thread: receivers on the window's thread get them queued.
    void maximumChanged(qint64 total);
    void positionChanged(qint64 written);
    // Emitted on the window's thread once the job has returned and its thread is
    // joined, after every progress signal of the job. message is the text of the
    // job's error when failed, empty otherwise; a stopped job has not failed.
    void finished(bool failed, const QString& message);
    // Emitted on the window's thread once a stop has been asked for, whether by Stop,
    // by closing the window or by the destructor, before any wait for the job.
    void stopRequested();

private:
    class SignallingProgress;

    void run(const CutSettings& settings);

    CutFunction m_cut;
    std::atomic<bool> m_keepGoing{true};
    std::thread m_thread;
};

} // namespace pano
