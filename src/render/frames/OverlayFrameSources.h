#pragma once

#include "media/HardwareDecoding.h"
#include "render/OverlayFrame.h"

#include <QSize>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ombrix::media {
class FaceDetector;
}

namespace ombrix::render {

struct SceneRenderSnapshot;

// The overlay pictures of one render of the frames lower ..< upper: one source per
// overlay that can be opened, in the snapshot's lane order; an overlay whose file
// cannot be read gets none (it is not drawn, and the sources after it move up).
//
// - Stills are decoded once, animated images once (or forward on demand when their
//   frames would take too much memory, see AnimatedOverlayFrames), both fitted to
//   the largest size they are drawn at.
// - Videos are read forward by a sequential decoder over the source times that the
//   range's frames show (through the export's time map, speed ramps included),
//   widened by max(two frames, 0.1 s) on each side and a frame at the end; a time
//   outside that window is a miss, answered by a random-access extractor.
// - An overlay is shown from its local time 0 to its duration, both ends included.
//
// Face auto-framing (video overlays that ask for it): each picture is searched for
// faces once; the crop of frame n eases over the detections of the frames from
// autoFrameEasingStart(n) to n, so a frame's crop never depends on what else a
// render covers. A render that starts past such a run's first frame reads and
// searches the run's earlier pictures itself.
//
// Each video's pictures are read (and searched, when auto-framed), in frame order, on
// a thread of its own that runs a few frames ahead of the asked frame; the easing
// stays with the caller, in frame order. The thread is stopped and joined when the
// sources go, and ends its waits for pictures when the options' stop token is set.
//
// Used by one thread (the decode stage) with ascending frame indices, each shown at
// `frameTime(index)`; the pictures it answers may be read by any number of threads.
class OverlayFrameSources {
public:
    using FrameTime = std::function<double(std::int64_t frame)>;
    using FaceDetectorFactory = std::function<std::unique_ptr<media::FaceDetector>()>;

    struct Options {
        // Fit of video pictures (empty: the natural size).
        QSize maxSize;
        // Pictures of one video decoder alive at once.
        int livePictures = 6;
        int decoderThreads = 1;
        std::stop_token stop;
        media::HardwareDecoding hardware;
        // Made once per auto-framed overlay when first needed; empty: the cascade
        // detector. A factory that gives nothing leaves the overlays unframed.
        FaceDetectorFactory faceDetector;
        // Bytes an animated image may keep decoded.
        qint64 animationMemoryBudget = 256ll * 1024 * 1024;
    };

    // `frameTime` gives the timeline time of an output frame (it is called from the
    // reading threads too); `canvas` is the output size in pixels (it decides the size
    // images are fitted to).
    OverlayFrameSources(const SceneRenderSnapshot &snapshot, QSize canvas, int fps, std::int64_t lower,
        std::int64_t upper, FrameTime frameTime, Options options);
    OverlayFrameSources(const SceneRenderSnapshot &snapshot, QSize canvas, int fps, std::int64_t lower,
        std::int64_t upper, FrameTime frameTime);
    ~OverlayFrameSources();
    OverlayFrameSources(const OverlayFrameSources &) = delete;
    OverlayFrameSources &operator=(const OverlayFrameSources &) = delete;

    // The visible overlays of output frame `index`, shown at timeline time `t` (a
    // frame before the range shows no video).
    // Throws ExportError(cancelled) when the stop token ends a wait for pictures.
    OverlayFrames frames(std::int64_t index, double t);

    int sourceCount() const { return int(m_sources.size()); }
    // Pictures searched for faces so far (tests: each distinct picture once).
    int faceSearches() const { return m_faceSearches.load(); }

    // Frames an auto-framed video is read and searched ahead of the asked one, and
    // frames another video is read ahead.
    static constexpr int kSearchAhead = 6;
    static constexpr int kReadAhead = 3;

private:
    struct Source;
    struct AheadFrame;
    DecodedFramePtr picture(Source &source, double local);
    std::optional<QRectF> desiredCrop(Source &source, const DecodedFramePtr &picture);
    void readAhead(Source &source, std::stop_token stop);
    DecodedFramePtr handedOver(Source &source, std::int64_t index, std::optional<QRectF> &crop);

    int m_fps = 30;
    std::int64_t m_lower = 0;
    FrameTime m_frameTime;
    Options m_options;
    std::atomic<int> m_faceSearches = 0;
    // Set by the options' token or when the sources go: ends the decoders' waits.
    std::stop_source m_stop;
    std::optional<std::stop_callback<std::function<void()>>> m_stopLink;
    // Last: the reading threads are joined before anything they use goes.
    std::vector<std::unique_ptr<Source>> m_sources;
};

} // namespace ombrix::render
