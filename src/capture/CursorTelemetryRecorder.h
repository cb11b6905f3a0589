#pragma once

#include "capture/SerialQueue.h"
#include "library/CursorTelemetry.h"
#include "platform/PointerSampler.h"

#include <QFuture>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ombrix::capture {

// Samples the pointer of a take at a fixed rate on its own serial queue
// ("<bundle id>.cursor") and turns each sample into a point normalised to the
// captured area, with the left button's state. The editor draws its cursor, clicks
// and zooms from this track, so the video itself may leave the system pointer out.
//
// Timing: every sample is stamped on CLOCK_MONOTONIC, the clock of the screen frames.
// stop() measures `t` from the time it is given, the file's first sample, so that a
// point at t lines up with the video at t; without one, from start().
// The button state is sampled, and every press the click monitor saw since the
// previous sample marks the next one as pressed: a press and release between two
// samples (a synthetic click) still leaves a pressed point, at the pointer's place.
//
// Presses on the application's own floating panels are not the take's: a press that
// begins with the pointer on one (the control bar's Stop, a drag of the bar) leaves
// its points released for as long as it is held, while the points still follow the
// pointer there. A press also counts as the panel's when the reading before it was on
// a panel and the pointer has not moved since: a panel that goes away on its own
// click (before this queue reads the press) still keeps the press out.
//
// start() and stop() never wait for the display: the click monitor is started and
// stopped on the recorder's queue, and their futures end when it is done, so that a
// slow X server never holds up the caller's (GUI) thread.
class CursorTelemetryRecorder {
public:
    // `displayFrame`: the captured area in the sampler's (root-window) pixels. A null
    // `sampler` (no display) records nothing and reports no click monitor.
    CursorTelemetryRecorder(QRectF displayFrame, int sampleHz, std::unique_ptr<platform::PointerSampler> sampler,
        QString queueLabel = QStringLiteral("ombrix.cursor"));
    ~CursorTelemetryRecorder();
    CursorTelemetryRecorder(const CursorTelemetryRecorder &) = delete;
    CursorTelemetryRecorder &operator=(const CursorTelemetryRecorder &) = delete;

    QRectF displayFrame() const { return m_displayFrame; }
    int sampleHz() const { return m_sampleHz; }

    // Begins sampling: the first point once the click monitor has started, then every
    // 1 / sampleHz seconds. A second start restarts the clock and empties the track.
    // The future ends when sampling has begun.
    QFuture<void> start();
    // Keeps the track on disk while it is sampled, so that a take cut off by a forced
    // quit keeps its clicks: every `interval`, on a queue of its own (the sampler never
    // waits for the disk), the points taken since the last time are appended to `path`
    // in the journal form of library/CursorTrackJournal.h and the file is synced; the
    // last ones go out when stop() runs. `t` counts from what `timeZero` gives (the
    // screen file's first sample; called on that queue); while it gives nothing,
    // nothing is written. Call before start(). A failed write is logged once and ends
    // the journal; the track in memory is not affected.
    void keepJournal(QString path, std::chrono::milliseconds interval, std::function<std::optional<qint64>()> timeZero);
    // Whether the system accepted the click monitor at start (known once start()'s
    // future has ended).
    bool clickMonitorActive() const;
    qint64 startTimeNs() const;
    // Ends sampling; the future carries every point taken, in order. `t` is whole
    // milliseconds from `timeZeroNs` (or from start()); points before the zero are
    // left out. Calling it again gives the same track.
    QFuture<library::CursorTelemetry> stop(std::optional<qint64> timeZeroNs = std::nullopt);

    // One point: (position − frame origin) ÷ frame size, each at least 1, clamped to 0…1.
    static library::CursorTelemetryPoint normalisedPoint(QPointF position, const QRectF &frame, qint64 t, bool pressed);

private:
    struct RawSample {
        qint64 timestampNs = 0;
        QPointF position;
        bool pressed = false;
    };
    struct Journal {
        QString path;
        qint64 intervalNs = 0;
        std::function<std::optional<qint64>()> timeZero;
        int fd = -1;
        size_t handled = 0; // samples written (or before the zero)
        bool ended = false;
    };
    void sampleOnce();
    library::CursorTelemetry track(std::optional<qint64> timeZeroNs) const;
    // On the journal's queue or, at the stop, the sampler's.
    void appendToJournal();
    void endJournal();
    void closeJournal();

    const QRectF m_displayFrame;
    const int m_sampleHz;
    std::unique_ptr<platform::PointerSampler> m_sampler;
    SerialQueue m_queue;
    // The caller's thread only.
    bool m_running = false;

    mutable std::mutex m_mutex;
    std::vector<RawSample> m_samples;
    qint64 m_startNs = 0;
    bool m_clickMonitorActive = false;
    quint64 m_tickToken = 0;
    // The queue's thread only.
    bool m_pressPending = false;
    // The last point written: held (before presses on our panels are dropped), on one
    // of our panels, and where.
    bool m_lastHeld = false;
    bool m_lastOnOwnPanel = false;
    QPointF m_lastPosition;
    // The press held now began on one of our panels.
    bool m_dropsPress = false;

    std::mutex m_journalMutex; // before m_mutex when both are held
    std::optional<Journal> m_journal;
    quint64 m_journalTick = 0;
    // Last: joined first, before anything it writes from goes away.
    std::unique_ptr<SerialQueue> m_journalQueue;
};

} // namespace ombrix::capture
