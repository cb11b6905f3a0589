/*
 * Turns queued preview requests into pictures on one worker thread that lives as long as the
 * composer. request() numbers a request and puts it in the single slot of the shared Core; run()
 * takes it out, composes it without the lock and posts the picture back for `composed`.
 * PreviewFrameComposer does the drawing and keeps its compositor and pointer samples between
 * calls, which is why each thread needs an instance of its own. Core is shared by the composer and
 * the worker, so a compose that is still running keeps valid data after the composer is destroyed.
 */
#include "editor/screen/PreviewComposer.h"

#include "export/ExportSnapshot.h"
#include "foundation/WorkerPool.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/compose/FrameGeometry.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// Rounds to whole pixels and keeps each side at 1 or more: 0.3 by 1080.4 gives 1 by 1080.
QSize canvasPixels(const QSizeF &canvas)
{
    return { std::max(1, int(std::lround(canvas.width()))), std::max(1, int(std::lround(canvas.height()))) };
}

} // namespace

// What the worker keeps between pictures.
struct PreviewFrameComposer::Cache {
    std::shared_ptr<const exporting::SnapshotInputs> inputs;
    QSizeF canvas;
    std::unique_ptr<render::FrameCompositor> compositor;
    // The sampled pointer track and what it was sampled from.
    QList<render::CursorSample> cursorSamples;
    // Only compared, never read through. `inputs` above keeps the sampled list alive, so another
    // list can't turn up at the same address while this one is remembered.
    const library::CursorTelemetryPoint *cursorPointsData = nullptr;
    // No list has size -1, so the first compose samples the track.
    qsizetype cursorPointCount = -1;
    QList<model::Clip> cursorClips;
    double trimStart = 0;
    double trimEnd = 0;
};

PreviewFrameComposer::PreviewFrameComposer()
    : m_cache(std::make_unique<Cache>())
{
}

PreviewFrameComposer::~PreviewFrameComposer() = default;

PreviewComposer::PreviewComposer(QObject *parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>())
{
    // The thread starts here, so m_core must exist already. The lambda holds its own reference to
    // it, and just a QPointer to the composer.
    m_thread = std::jthread(
        [core = m_core, self = QPointer<PreviewComposer>(this)](std::stop_token stop) { run(core, self, stop); });
}

PreviewComposer::~PreviewComposer()
{
    m_thread.request_stop();
    m_core->wake.notify_all();
    // A compose under way (the first of a long take samples its whole pointer track)
    // ends on the worker; it is joined there, never here.
    if (QThreadPool *pool = workerPool())
        pool->start([thread = std::make_shared<std::jthread>(std::move(m_thread))] { thread->join(); });
    else if (m_thread.joinable())
        m_thread.join();
}

std::uint64_t PreviewComposer::request(PreviewFrameRequest request)
{
    const std::uint64_t number = ++m_requested;
    {
        std::lock_guard lock(m_core->mutex);
        // Overwrites a request the worker hasn't taken yet; that one is never composed, so its
        // number never reaches `composed`. With 4 composing and 5 waiting, request 6 drops 5.
        m_core->pending.emplace(number, std::move(request));
    }
    m_core->wake.notify_one();
    return number;
}

void PreviewComposer::run(const std::shared_ptr<Core> &core, QPointer<PreviewComposer> self, std::stop_token stop)
{
    for (;;) {
        std::pair<std::uint64_t, PreviewFrameRequest> job;
        {
            std::unique_lock lock(core->mutex);
            // False means a stop with nothing waiting. If a request is still waiting at the stop,
            // the wait returns true, the picture is composed, and the stop check after it discards
            // the result.
            if (!core->wake.wait(lock, stop, [&] { return core->pending.has_value(); }))
                return;
            job = std::move(*core->pending);
            // Emptied under the lock, which is released before composing, so request() never
            // blocks for the length of a compose.
            core->pending.reset();
        }
        QImage picture = core->frames.compose(job.second);
        if (stop.stop_requested())
            return;
        const std::uint64_t number = job.first;
        // Delivered on the GUI thread; dropped when the composer is gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, number, picture = std::move(picture)] {
                // Tested when the posted call runs, not on the worker: the composer may be deleted
                // between the posting and the delivery.
                if (self)
                    Q_EMIT self->composed(number, picture);
            },
            Qt::QueuedConnection);
    }
}

QImage PreviewComposer::composeNow(const PreviewFrameRequest &request)
{
    PreviewFrameComposer frames;
    return frames.compose(request);
}

QImage PreviewFrameComposer::compose(const PreviewFrameRequest &request)
{
    Cache &cache = *m_cache;
    // An unusable request returns a null image and leaves the cache as it was.
    if (!request.inputs || request.pixels.isEmpty() || request.canvas.isEmpty())
        return {};
    const exporting::SnapshotInputs &inputs = *request.inputs;
    const render::SceneRenderSnapshot &base = inputs.snapshot;
    // The pixel size is not part of the key, so resizing the shown canvas reuses the compositor.
    // Inputs are compared by pointer: a new object with equal content still rebuilds it.
    if (!cache.compositor || cache.inputs != request.inputs || cache.canvas != request.canvas) {
        // The pointer track is sampled again only when what it is sampled from changed.
        const QList<library::CursorTelemetryPoint> &points = inputs.camera.cursorPoints;
        // An implicitly shared copy of the points keeps its address, so new inputs with the same
        // track, clips and trim skip the sampling.
        if (cache.cursorPointsData != points.constData() || cache.cursorPointCount != points.size()
            || cache.cursorClips != inputs.camera.clips || cache.trimStart != base.trimStart
            || cache.trimEnd != base.trimEnd) {
            // Cleared first, so a trim range without a last index leaves no samples of the earlier
            // range behind.
            cache.cursorSamples.clear();
            if (const std::optional<int> last = render::snapshotSampleLastIndex(base.trimStart, base.trimEnd))
                cache.cursorSamples = exporting::sampleCursor(0, *last, inputs);
            cache.cursorPointsData = points.constData();
            cache.cursorPointCount = points.size();
            cache.cursorClips = inputs.camera.clips;
            cache.trimStart = base.trimStart;
            cache.trimEnd = base.trimEnd;
        }
        render::SceneRenderSnapshot snapshot = base;
        snapshot.cursorSamples = cache.cursorSamples;
        const QSize canvas = canvasPixels(request.canvas);
        // Frees the old compositor before the new one is built, so the two are never in memory
        // together.
        cache.compositor.reset();
        cache.compositor = std::make_unique<render::FrameCompositor>(
            snapshot, canvas, render::kSnapshotSampleRate, 0, 0, render::exportLayers(snapshot, canvas));
        cache.inputs = request.inputs;
        cache.canvas = request.canvas;
    }
    // Only a canvas without a background needs alpha; the others use the opaque format.
    const bool transparent = base.background == model::BackgroundStyle::none;
    QImage picture(request.pixels, transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    const render::CameraState camera { request.camera.scale, request.camera.focusX, request.camera.focusY };
    cache.compositor->renderScaled(picture, request.source.get(), request.t, camera, request.overlays.get());
    return picture;
}

} // namespace ombrix::editor
