#pragma once

#include "editor/model/ZoomCamera.h"
#include "render/DecodedFrameImage.h"
#include "render/OverlayFrame.h"
#include "render/SceneRenderSnapshot.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSizeF>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ombrix::exporting {
struct SnapshotInputs;
}

namespace ombrix::editor {

// One picture of the preview canvas to compose.
struct PreviewFrameRequest {
    // The take as the export reads it (its pointer track sampled here, on the worker).
    std::shared_ptr<const exporting::SnapshotInputs> inputs;
    // The canvas in reference units: the aspect's canvas, or the recording's own
    // rectangle without a background.
    QSizeF canvas;
    // The picture's size in device pixels (the canvas as shown, times the pixel ratio).
    QSize pixels;
    double t = 0;
    ZoomCamera camera;
    render::DecodedFramePtr source;
    std::shared_ptr<const render::OverlayFrames> overlays;
};

// One thread's composing: the export's compositor for the take's inputs, its
// background and the sampled pointer track, kept while the inputs stay the same.
class PreviewFrameComposer {
public:
    PreviewFrameComposer();
    ~PreviewFrameComposer();
    PreviewFrameComposer(const PreviewFrameComposer &) = delete;
    PreviewFrameComposer &operator=(const PreviewFrameComposer &) = delete;

    // The picture at the request's pixel size; null for an empty request.
    QImage compose(const PreviewFrameRequest &request);

private:
    struct Cache;
    std::unique_ptr<Cache> m_cache;
};

// Composes the preview's pictures with the export's compositor on a thread of its
// own: the newest request wins (one waiting at most), and each finished picture is
// handed to the GUI thread through `composed`. The compositor, its background and the
// sampled pointer track are kept while the take's inputs stay the same.
class PreviewComposer final : public QObject {
    Q_OBJECT
public:
    explicit PreviewComposer(QObject *parent = nullptr);
    ~PreviewComposer() override;

    // Replaces the waiting request; returns its number.
    std::uint64_t request(PreviewFrameRequest request);
    // Composes on the calling thread (tests, screenshots), with caches of its own.
    static QImage composeNow(const PreviewFrameRequest &request);

    std::uint64_t lastRequested() const { return m_requested; }

Q_SIGNALS:
    // A picture for request `number`, at its pixel size; a newer one may be on its way.
    void composed(std::uint64_t number, const QImage &picture);

private:
    // What the worker uses; it may outlive the composer (its thread is joined on a
    // worker, a compose may take a moment).
    struct Core {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::optional<std::pair<std::uint64_t, PreviewFrameRequest>> pending;
        PreviewFrameComposer frames;
    };
    static void run(const std::shared_ptr<Core> &core, QPointer<PreviewComposer> self, std::stop_token stop);

    std::shared_ptr<Core> m_core;
    std::uint64_t m_requested = 0;
    std::jthread m_thread;
};

} // namespace ombrix::editor
