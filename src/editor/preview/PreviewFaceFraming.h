#pragma once

#include "model/VideoOverlayClip.h"
#include "render/ExportTimeMap.h"
#include "render/frames/OverlayFrameSources.h"

#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ombrix::editor {

// The export's timeline for the pictures a preview shows: which output frame shows a
// timeline time, at which frame rate.
struct PreviewExportTimeline {
    render::ExportTimeMap map;
    int fps = 30;

    // The output frame that shows timeline time `t`: the last one whose time is at or
    // before it, 0 before the first, the last one past the end.
    std::int64_t frameShowing(double t) const;

    friend bool operator==(const PreviewExportTimeline &, const PreviewExportTimeline &) = default;
};

// The crop an export draws a face-framed camera overlay with, for the canvas.
//
// The crop of an output frame eases over the faces found in a run of earlier frames,
// so it cannot be read off the picture on screen. A thread of its own works it out
// with the export's own overlay reader over the same frames, so the canvas shows the
// very crop the export will write. `cropAt` never waits: it answers the crops worked
// out already; for any other it asks for that frame, answers nothing, and `changed`
// (called on the worker) tells when it is ready. Frames after the last one asked are
// worked out ahead of time, so a playing preview finds them ready.
//
// GUI thread only; the worker is joined on a pool thread, never here.
class PreviewFaceFraming {
public:
    using FaceDetectorFactory = render::OverlayFrameSources::FaceDetectorFactory;

    // `detector` empty: the export's own cascade detector.
    PreviewFaceFraming(model::VideoOverlayClip clip, PreviewExportTimeline timeline, FaceDetectorFactory detector,
        std::function<void()> changed);
    ~PreviewFaceFraming();
    PreviewFaceFraming(const PreviewFaceFraming &) = delete;
    PreviewFaceFraming &operator=(const PreviewFaceFraming &) = delete;

    // Whether the crops worked out here hold for `clip` under `timeline`: the same
    // file, times and stored crop (its place and look on the canvas do not count).
    bool serves(const model::VideoOverlayClip &clip, const PreviewExportTimeline &timeline) const;

    // The crop of the frame that shows timeline time `t` once it is worked out (the
    // inner value is none where the whole picture shows); nothing before that.
    std::optional<std::optional<QRectF>> cropAt(double t);

    // Frames worked out so far (tests).
    int framesWorkedOut() const;

    struct Core;

private:
    const model::VideoOverlayClip m_clip;
    const PreviewExportTimeline m_timeline;
    std::shared_ptr<Core> m_core;
    std::thread m_thread;
};

} // namespace ombrix::editor
