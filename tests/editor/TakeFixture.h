/*
 * Builds a throwaway take folder and opens editor states on it, with the clock, preferences,
 * toasts, media lengths and pre-render under the test's control. A test puts files, lengths and
 * preferences in place, calls open(), then uses settle() or advance() to let background work reach
 * the state. The services carry plain pointers to fixture members, so the fixture must outlive the
 * states it opens.
 */
#pragma once

#include "EditorTestSupport.h"

#include "editor/state/BackgroundPreRender.h"
#include "editor/state/EditorServices.h"
#include "editor/state/EditorSidecarFile.h"
#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/Logging.h"
#include "foundation/ThreadPriority.h"
#include "foundation/UserDefaults.h"
#include "foundation/WorkerPool.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingMeta.h"
#include "model/CaptionSegment.h"
#include "services/ToastCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ombrix::editor::test {

using namespace std::chrono_literals;

// A pre-render that counts what it was asked to do. With `blocks`, a started render
// runs until it is asked to stop.
class FakePreRender final : public PreRenderService {
public:
    // The call itself only counts; the returned job does the rest when it is run. The job captures
    // this, so the fake must outlive it.
    Job prepare(const EditorState &) override
    {
        ++prepared;
        return [this](std::stop_token stop) {
            {
                std::lock_guard lock(mutex);
                ++started;
                // Taken inside the job, so it is the value of the thread that runs the render and
                // not of the one that called prepare().
                nices.push_back(currentThreadNice());
            }
            changed.notify_all();
            if (blocks) {
                std::unique_lock lock(mutex);
                std::stop_callback wake(stop, [this] { changed.notify_all(); });
                changed.wait(lock, [&stop] { return stop.stop_requested(); });
                ++stopped;
            }
            {
                std::lock_guard lock(mutex);
                ++finished;
            }
            changed.notify_all();
        };
    }

    // Blocks until `count` renders have started (or finished).
    void waitForStarted(int count)
    {
        // The count is a total since construction, so a second render is awaited with 2. There is
        // no time limit.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= count; });
    }
    void waitForFinished(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished >= count; });
    }
    int startedCount()
    {
        std::lock_guard lock(mutex);
        return started;
    }
    int stoppedCount()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }
    // The nice value of each started render's thread.
    std::vector<int> threadNices()
    {
        std::lock_guard lock(mutex);
        return nices;
    }

    // The job reads this without the mutex, hence the atomic. It looks once, just after it has
    // started, so set it before the render begins.
    std::atomic<bool> blocks = false;
    int prepared = 0;

private:
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    // Counts renders that ran with blocks set; the others raise started and finished alone.
    int stopped = 0;
    int finished = 0;
    std::vector<int> nices;
};

// One take folder with its collaborators: a virtual clock, user defaults of its own,
// a toast centre on that clock, measured media lengths by file name and a counting
// pre-render.
class TakeFixture {
public:
    TakeFixture()
        : defaults(dir.path() + QStringLiteral("/defaults.conf"))
        , toasts(clock)
        , preRender(std::make_shared<FakePreRender>())
        , m_durations(std::make_shared<Durations>())
    {
        folder = dir.path() + QStringLiteral("/take");
        QDir().mkpath(folder);
        // The video is an empty file: it exists, but has no length until setDuration() gives it
        // one.
        touch(QStringLiteral("screen.mp4"));
    }

    ~TakeFixture()
    {
        // A blocking render ends only on a stop request, so the request goes out before settle()
        // waits for the remaining work.
        BackgroundPreRenderer::shared().stopAll();
        settle();
    }

    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }
    QUrl videoURL() const { return QUrl::fromLocalFile(path(QStringLiteral("screen.mp4"))); }
    QUrl cursorURL() const { return QUrl::fromLocalFile(path(QStringLiteral("cursor.json"))); }

    void touch(const QString &name, const QByteArray &bytes = {}) const
    {
        // A failed assertion leaves this helper but not the calling test, which goes on.
        ASSERT_TRUE(files::writeAtomically(path(name), bytes));
    }
    // A missing file and an empty one both read as empty bytes; exists() tells them apart.
    QByteArray read(const QString &name) const { return files::readRegularFile(path(name)).value_or(QByteArray()); }
    bool exists(const QString &name) const { return QFile::exists(path(name)); }

    // The media layer's answer for a file of the folder; nothing for others.
    void setDuration(const QString &fileName, double seconds)
    {
        QMutexLocker lock(&m_durations->mutex);
        m_durations->seconds.insert(path(fileName), seconds);
    }

    EditorServices services() const
    {
        EditorServices s;
        s.clock = &clock;
        s.defaults = &defaults;
        s.toasts = &toasts;
        // The lookup shares ownership of the table, so a late call from a worker finds it even
        // after the fixture is gone. A file without an entry gives nullopt, which stands for media
        // that cannot be measured.
        s.mediaDuration = [durations = m_durations](const QString &file) -> std::optional<double> {
            QMutexLocker lock(&durations->mutex);
            const auto it = durations->seconds.constFind(file);
            if (it == durations->seconds.constEnd())
                return std::nullopt;
            return *it;
        };
        s.cinematicLoader = cinematicLoader;
        s.preRender = preRender;
        return s;
    }

    // With settled false the caller gets the state before results are delivered, and can check its
    // first values or change it ahead of them.
    std::unique_ptr<EditorState> open(const std::optional<library::RecordingMeta> &meta,
        std::optional<QUrl> cursor = std::nullopt, bool settled = true)
    {
        auto state = std::make_unique<EditorState>(QUuid::createUuid(), videoURL(), cursor, meta, services());
        if (settled)
            settle();
        return state;
    }

    // Lets every background result and queued write land.
    static void settle()
    {
        // One pass is not enough, since delivering a result can start another read or write.
        // Workers finish first, then writes, then the posted events that carry results to the
        // state.
        for (int round = 0; round < 4; ++round) {
            ombrix::workerPool()->waitForDone();
            EditorState::waitForPendingWrites();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
        }
    }

    // Advances the virtual clock, letting results land before and after.
    void advance(std::chrono::milliseconds by)
    {
        // Timers started by a landing result must exist before time moves, or this step would miss
        // them.
        settle();
        clock.advance(by);
        settle();
    }

    void writeSidecar(const EditorState &edited) const
    {
        ASSERT_TRUE(library::writeProjectSidecar(edited.makeSidecar(), path(QStringLiteral("sidecar.json"))));
    }
    // A bare state of this take to build a sidecar from.
    std::unique_ptr<EditorState> bareState() const
    {
        auto state = std::make_unique<EditorState>(QUuid::createUuid(), videoURL(), std::nullopt);
        // Matches the 12000 ms that takeMeta() gives by default.
        state->setDuration(12);
        return state;
    }
    std::optional<library::ProjectSidecar> savedSidecar() const
    {
        return library::readProjectSidecar(path(QStringLiteral("sidecar.json")));
    }
    void writeCaptions(const QList<model::CaptionSegment> &captions) const
    {
        touch(QStringLiteral("captions.json"), model::encodeCaptionsFile(captions));
    }
    void writeCursor(const library::CursorTelemetry &track) const
    {
        ASSERT_TRUE(library::writeCursorTelemetry(track, path(QStringLiteral("cursor.json"))));
    }

    // Declared ahead of defaults, whose initialiser needs its path. Members are destroyed in
    // reverse order, so the folder is removed after everything declared below it.
    QTemporaryDir dir;
    QString folder;
    mutable VirtualClock clock;
    mutable UserDefaults defaults;
    mutable app::ToastCenter toasts;
    std::shared_ptr<FakePreRender> preRender;
    std::shared_ptr<const CinematicTrackerLoader> cinematicLoader;

private:
    struct Durations {
        QMutex mutex;
        QHash<QString, double> seconds;
    };
    std::shared_ptr<Durations> m_durations;
};

inline library::RecordingMeta takeMeta(qint64 durationMs = 12000)
{
    library::RecordingMeta meta;
    meta.id = QUuid::createUuid();
    meta.durationMs = durationMs;
    return meta;
}

inline model::CaptionSegment caption(double start, double end, const QString &text)
{
    // The inner list holds a single timed entry that spans the whole segment.
    return { QUuid::createUuid(), start, end, text, { { start, end, text } } };
}

} // namespace ombrix::editor::test
