/*
 * Produces takes from drawn or given pictures instead of a filmed screen. Both public coroutines
 * prepare two callbacks, one for the first frame and one for the frame at a given time, and hand
 * them to makeVirtualTake(), which renders and encodes on a worker, then resumes to save the meta
 * in the library. The first-frame callback has to run before the provider, because it fixes the
 * video's size and, for a still take, fills the picture that the provider returns.
 */
#include "agent/VirtualAgentRecording.h"

#include "agent/VirtualDemoScreens.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "library/LibraryError.h"
#include "library/RecordingLibrary.h"

#include <QDir>
#include <QPointer>

#include <cmath>
#include <functional>

namespace ombrix::agent {

namespace {

// Writes the take's video on a worker and saves its meta; removes the folder when
// either fails.
QCoro::Task<library::RecordingMeta> makeVirtualTake(library::RecordingLibrary &library,
    std::function<QImage()> firstFrame, FrameProvider provider, double duration, QString title,
    StillFrameWriteOptions writer, VirtualRecordingErrorKind noFrame)
{
    // The library may be destroyed while the worker writes; the guarded pointer shows that after
    // the co_await, where the plain reference could dangle.
    QPointer<library::RecordingLibrary> owner(&library);
    const QUuid id = QUuid::createUuid();
    const QString folder = library.takeFolder(id);
    // Captures copies, so the worker touches neither the library nor this coroutine's frame. What
    // it throws comes out of the co_await below.
    auto writing = runOnWorker([=]() -> QSize {
        const QImage first = firstFrame();
        if (first.isNull())
            throw VirtualRecordingError(noFrame);
        if (!QDir().mkpath(folder))
            throw library::LibraryError(library::LibraryError::Kind::folderCreationFailed, folder,
                QStringLiteral("the folder could not be created"));
        // The folder exists from here on, so a failed or stopped write has to remove it. A null
        // first frame throws earlier and leaves nothing on disk.
        try {
            StillFrameVideoWriter::writeFrames(first, duration, kVirtualTakeFPS,
                QDir(folder).filePath(QStringLiteral("screen.mp4")), provider, writer);
        } catch (...) {
            QDir(folder).removeRecursively();
            throw;
        }
        return first.size();
    });
    const QSize size = co_await std::move(writing);

    // The error is kept and rethrown later because co_await is not allowed inside a catch handler,
    // and the folder has to be removed on a worker first.
    std::exception_ptr failure;
    library::RecordingMeta meta;
    if (!owner) {
        failure = std::make_exception_ptr(library::LibraryError(
            library::LibraryError::Kind::notAvailable, folder, QStringLiteral("the library went away")));
    } else {
        meta = virtualTakeMeta(id, size, duration, title, owner->clock().wallNow());
        try {
            owner->saveMeta(meta);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        auto removing = runOnWorker([folder] { QDir(folder).removeRecursively(); });
        co_await std::move(removing);
        std::rethrow_exception(failure);
    }
    co_return meta;
}

} // namespace

VirtualRecordingError::VirtualRecordingError(Kind kind)
    : KindedError(kind,
        kind == Kind::snapshotFailed
            ? QStringLiteral("Could not snapshot the Ombrix window for virtual composition.")
            : QStringLiteral("Could not render the Ombrix clone frame for virtual composition."))
{
}

QString virtualTakeTitle(const std::optional<QString> &title)
{
    const QString trimmed = title ? title->trimmed() : QString();
    return trimmed.isEmpty() ? QStringLiteral("Ombrix agent demo") : trimmed;
}

double virtualTakeDuration(double requested)
{
    // std::max(NaN, 1.0) would return NaN, hence the separate test. A request of 0.2 gives 1.0 and
    // one of 12 stays 12.
    return std::isnan(requested) ? 1.0 : std::max(requested, 1.0);
}

library::RecordingMeta virtualTakeMeta(
    const QUuid &id, QSize firstFrame, double duration, const QString &title, const QDateTime &createdAt)
{
    library::RecordingMeta meta;
    meta.id = id;
    meta.createdAt = createdAt;
    meta.displayWidth = firstFrame.width();
    meta.displayHeight = firstFrame.height();
    meta.fps = kVirtualTakeFPS;
    // Rounded to the nearest millisecond: 2.5 s is stored as 2500.
    meta.durationMs = std::llround(duration * 1000);
    meta.hasSystemAudio = false;
    meta.hasWebcam = false;
    meta.hasCursor = false;
    meta.hasMicrophone = false;
    meta.sourceKind = QStringLiteral("window");
    meta.sourceTitle = title;
    return meta;
}

QCoro::Task<library::RecordingMeta> recordScriptedVirtualDemo(library::RecordingLibrary &library,
    KovaDeepLink::AgentRecordingRequest request, std::optional<AgentActionPlan> plan, QString title,
    VirtualTakeOptions options)
{
    const double duration = virtualTakeDuration(request.duration);
    const DemoPhases phases = demoPhases(timedAgentActions(plan, request));
    // Both callbacks share this one object, so the window frame drawn for the first picture is
    // reused for the later ones, and it lives as long as either callback does.
    auto frames = std::make_shared<VirtualDemoFrames>(title, phases, duration, options.pixelRatio);
    std::function<QImage()> first = [frames] { return frames->frame(0); };
    FrameProvider provider = [frames](double t) { return frames->frame(t); };
    // Named: GCC 12 destroys the temporaries of a co_await expression twice.
    auto making = makeVirtualTake(library, std::move(first), std::move(provider), duration, title, options.writer,
        VirtualRecordingErrorKind::cloneFrameFailed);
    co_return co_await std::move(making);
}

QCoro::Task<library::RecordingMeta> recordStillFrameVirtualTake(
    library::RecordingLibrary &library, QImage picture, QString title, double duration, VirtualTakeOptions options)
{
    // Fitted once, on the worker; the same picture then serves every frame.
    auto fitted = std::make_shared<QImage>();
    // Stores the fitted picture as a side effect; a provider call made before this one would
    // return a null image. A null picture stays null through the fitting and ends as
    // snapshotFailed.
    std::function<QImage()> first = [picture, fitted] {
        *fitted = fitVirtualVideoFrame(picture, kVirtualVideoMaxWidth, kVirtualVideoMaxHeight);
        return *fitted;
    };
    FrameProvider provider = [fitted](double) { return *fitted; };
    auto making = makeVirtualTake(library, std::move(first), std::move(provider), virtualTakeDuration(duration), title,
        options.writer, VirtualRecordingErrorKind::snapshotFailed);
    co_return co_await std::move(making);
}

} // namespace ombrix::agent
