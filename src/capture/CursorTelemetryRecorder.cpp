#include "capture/CursorTelemetryRecorder.h"

#include "capture/CaptureLog.h"
#include "library/CursorTrackJournal.h"
#include "platform/ScreenCapture.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace ombrix::capture {

CursorTelemetryRecorder::CursorTelemetryRecorder(
    QRectF displayFrame, int sampleHz, std::unique_ptr<platform::PointerSampler> sampler, QString queueLabel)
    : m_displayFrame(displayFrame)
    , m_sampleHz(std::max(sampleHz, 1))
    , m_sampler(std::move(sampler))
    , m_queue(std::move(queueLabel))
{
}

CursorTelemetryRecorder::~CursorTelemetryRecorder()
{
    // Jobs and ticks never overlap: once this job has run, what was posted before it
    // (a stop) has ended, no tick is under way and none comes, so nothing reaches the
    // samples or the journal while they are destroyed.
    QFuture<void> settled = m_queue.run([this] {
        std::lock_guard lock(m_mutex);
        m_queue.stopTicking(m_tickToken);
    });
    settled.waitForFinished();
    // Then the journal's queue: nothing of it runs once its file is closed.
    m_journalQueue.reset();
    closeJournal();
    if (m_running) {
        m_queue.post([this] {
            if (m_sampler)
                m_sampler->stopClickMonitor();
        });
    }
    // The sampler belongs to the queue's thread while it runs; the queue runs what was
    // posted and is joined (member order) before the sampler is destroyed.
}

void CursorTelemetryRecorder::keepJournal(
    QString path, std::chrono::milliseconds interval, std::function<std::optional<qint64>()> timeZero)
{
    std::lock_guard journalLock(m_journalMutex);
    Journal journal;
    journal.path = std::move(path);
    journal.intervalNs = std::max<qint64>(qint64(interval.count()), 1) * 1'000'000;
    journal.timeZero = std::move(timeZero);
    m_journal = std::move(journal);
    if (!m_journalQueue)
        m_journalQueue = std::make_unique<SerialQueue>(m_queue.label() + QStringLiteral(".journal"));
}

QFuture<void> CursorTelemetryRecorder::start()
{
    m_running = true;
    return m_queue.run([this] {
        const bool active = m_sampler && m_sampler->startClickMonitor();
        {
            std::lock_guard journalLock(m_journalMutex);
            std::lock_guard lock(m_mutex);
            m_clickMonitorActive = active;
            m_samples.clear();
            m_pressPending = false;
            m_lastHeld = false;
            m_lastOnOwnPanel = false;
            m_dropsPress = false;
            m_startNs = platform::monotonicNowNs();
            // A new track: the journal starts again.
            if (m_journal) {
                if (m_journal->fd >= 0)
                    ::close(m_journal->fd);
                m_journal->fd = -1;
                m_journal->handled = 0;
                m_journal->ended = false;
            }
        }
        if (m_journalQueue) {
            qint64 interval = 0;
            {
                std::lock_guard journalLock(m_journalMutex);
                interval = m_journal ? m_journal->intervalNs : 0;
            }
            const quint64 journalTick = m_journalQueue->startTicking(interval, [this] { appendToJournal(); });
            std::lock_guard journalLock(m_journalMutex);
            m_journalTick = journalTick;
        }
        // Replaces the tick of an earlier start. A stop posted meanwhile runs after this
        // job: it finds this tick and ends it.
        const quint64 token = m_queue.startTicking(1'000'000'000LL / m_sampleHz, [this] { sampleOnce(); });
        std::lock_guard lock(m_mutex);
        m_tickToken = token;
    });
}

bool CursorTelemetryRecorder::clickMonitorActive() const
{
    std::lock_guard lock(m_mutex);
    return m_clickMonitorActive;
}

qint64 CursorTelemetryRecorder::startTimeNs() const
{
    std::lock_guard lock(m_mutex);
    return m_startNs;
}

void CursorTelemetryRecorder::sampleOnce()
{
    if (!m_sampler)
        return;
    // A press reported by a read whose position could not be taken waits for the next
    // point that is written.
    m_pressPending = m_sampler->leftButtonDown() || m_pressPending;
    const auto sample = m_sampler->sample();
    if (!sample)
        return;
    const bool held = std::exchange(m_pressPending, false);
    if (held && !m_lastHeld) {
        // A pointer within this distance of the last reading has not moved since.
        constexpr double kStill = 4;
        const QPointF moved = sample->position - m_lastPosition;
        const bool stayed = std::abs(moved.x()) <= kStill && std::abs(moved.y()) <= kStill;
        m_dropsPress = sample->onOwnPanel || (m_lastOnOwnPanel && stayed);
    }
    m_lastHeld = held;
    m_lastOnOwnPanel = sample->onOwnPanel;
    m_lastPosition = sample->position;
    std::lock_guard lock(m_mutex);
    m_samples.push_back({ sample->timestampNs, sample->position, held && !m_dropsPress });
}

library::CursorTelemetryPoint CursorTelemetryRecorder::normalisedPoint(
    QPointF position, const QRectF &frame, qint64 t, bool pressed)
{
    const double width = std::max(frame.width(), 1.0);
    const double height = std::max(frame.height(), 1.0);
    const auto clamp = [](double v) {
        v = std::min(v, 1.0);
        return v < 0 || std::isnan(v) ? 0.0 : v;
    };
    library::CursorTelemetryPoint point;
    point.t = t;
    point.cx = clamp((position.x() - frame.x()) / width);
    point.cy = clamp((position.y() - frame.y()) / height);
    point.pressed = pressed;
    return point;
}

QFuture<library::CursorTelemetry> CursorTelemetryRecorder::stop(std::optional<qint64> timeZeroNs)
{
    const bool wasRunning = m_running;
    m_running = false;
    // On the queue, after the start's job and every sample already taken.
    return m_queue.run([this, wasRunning, timeZeroNs] {
        if (wasRunning) {
            quint64 tick = 0;
            {
                std::lock_guard lock(m_mutex);
                tick = m_tickToken;
            }
            m_queue.stopTicking(tick);
            if (m_sampler)
                m_sampler->stopClickMonitor();
            endJournal();
        }
        return track(timeZeroNs);
    });
}

library::CursorTelemetry CursorTelemetryRecorder::track(std::optional<qint64> timeZeroNs) const
{
    std::lock_guard lock(m_mutex);
    const qint64 zero = timeZeroNs.value_or(m_startNs);
    library::CursorTelemetry track;
    track.sampleHz = m_sampleHz;
    track.points.reserve(qsizetype(m_samples.size()));
    for (const RawSample &s : m_samples) {
        if (s.timestampNs < zero)
            continue;
        const qint64 t = (s.timestampNs - zero) / 1'000'000;
        track.points.append(normalisedPoint(s.position, m_displayFrame, t, s.pressed));
    }
    return track;
}

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

void CursorTelemetryRecorder::appendToJournal()
{
    std::lock_guard journalLock(m_journalMutex);
    if (!m_journal || m_journal->ended)
        return;
    Journal &journal = *m_journal;
    const std::optional<qint64> zero = journal.timeZero ? journal.timeZero() : std::nullopt;
    if (!zero)
        return;
    QList<library::CursorTelemetryPoint> points;
    {
        std::lock_guard lock(m_mutex);
        for (size_t i = journal.handled; i < m_samples.size(); ++i) {
            const RawSample &s = m_samples[i];
            if (s.timestampNs < *zero)
                continue;
            points.append(normalisedPoint(s.position, m_displayFrame, (s.timestampNs - *zero) / 1'000'000, s.pressed));
        }
        journal.handled = m_samples.size();
    }
    QByteArray bytes;
    if (journal.fd < 0) {
        const QByteArray path = QFile::encodeName(journal.path);
        journal.fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (journal.fd < 0) {
            qCWarning(lcCaptureEngine).noquote() << QStringLiteral("the pointer track's journal could not be made: %1")
                                                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            journal.ended = true;
            return;
        }
        bytes = library::cursorJournalHeader(m_sampleHz);
    }
    if (points.isEmpty() && bytes.isEmpty())
        return;
    try {
        bytes += library::cursorJournalLines(points);
    } catch (const std::exception &) {
        // A position that is not a number: the points of this round are left out.
    }
    // Whole lines reach the disk, then the next round appends after them.
    if (!writeAll(journal.fd, bytes) || ::fdatasync(journal.fd) != 0) {
        qCWarning(lcCaptureEngine).noquote() << QStringLiteral("the pointer track's journal could not be written: %1")
                                                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(journal.fd);
        journal.fd = -1;
        journal.ended = true;
    }
}

void CursorTelemetryRecorder::endJournal()
{
    if (m_journalQueue) {
        quint64 tick = 0;
        {
            std::lock_guard journalLock(m_journalMutex);
            tick = m_journalTick;
        }
        m_journalQueue->stopTicking(tick);
    }
    appendToJournal();
    closeJournal();
}

void CursorTelemetryRecorder::closeJournal()
{
    std::lock_guard journalLock(m_journalMutex);
    if (!m_journal)
        return;
    if (m_journal->fd >= 0)
        ::close(m_journal->fd);
    m_journal->fd = -1;
    m_journal->ended = true;
}

} // namespace ombrix::capture
