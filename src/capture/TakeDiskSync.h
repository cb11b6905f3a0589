#pragma once

#include "capture/SerialQueue.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <functional>

namespace ombrix::capture {

// Puts a take's files on the disk while it is recorded, so that a power cut keeps
// about what a crash keeps. The writers hand their fragments to the system every
// second; this queue ("<bundle id>.recorder.disk") has the system write them: every
// interval it syncs the data of each file in the take's folder (fdatasync) and then
// the folder itself (so that new and replaced names last too). Nobody waits for it
// while the take records. Jobs posted to it (the capture record) run between two
// rounds, in order.
class TakeDiskSync {
public:
    TakeDiskSync(QString folder, std::chrono::milliseconds interval, QString queueLabel);
    // Runs what was posted and joins the queue, so a round under way ends first: the
    // owner drops it on a worker.
    ~TakeDiskSync();
    TakeDiskSync(const TakeDiskSync &) = delete;
    TakeDiskSync &operator=(const TakeDiskSync &) = delete;

    void post(std::function<void()> job);
    // Ends the rounds and runs one more; the future ends when the folder is on the
    // disk. After the writers have finished and before the take's record is written,
    // so that a record on the disk names files that are whole there too.
    QFuture<void> finish();
    // Rounds run by the interval so far (the first one at once).
    qint64 rounds() const;

private:
    void round();

    const QString m_folder;
    bool m_warned = false; // the queue's thread only
    quint64 m_tick = 0;
    // Last: joined first, before what its jobs read goes away.
    SerialQueue m_queue;
};

} // namespace ombrix::capture
