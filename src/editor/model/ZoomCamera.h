#pragma once

#include "editor/model/CinematicFocusSource.h"
#include "editor/model/ZoomRegion.h"
#include "library/CursorTelemetry.h"
#include "model/Clip.h"

#include <QList>

#include <memory>

// The zoom camera: how far the picture is zoomed in, and where it looks, at any time
// of the edited timeline. The preview evaluates it every frame and the exporter
// samples it; both call these functions, which are pure and read only their
// arguments (safe on any thread given a copy of the inputs).
namespace ombrix::editor {

// (scale, focusX, focusY) for one timeline time. The neutral camera (1, 0.5, 0.5)
// does not zoom and looks at the centre. Neither the scale nor the focus is clamped.
struct ZoomCamera {
    double scale = 1;
    double focusX = 0.5;
    double focusY = 0.5;

    static constexpr ZoomCamera neutral() { return {}; }
    friend bool operator==(const ZoomCamera &, const ZoomCamera &) = default;
};

// The ease-in and ease-out lengths of a region, in seconds: 0.3...0.95 s in and
// 0.45...1.4 s out by easeSpeed (clamped to 0...1), both scaled down together when
// the region is shorter than their sum (to nothing for a zero-length region).
struct ZoomEaseRamps {
    double easeIn = 0;
    double easeOut = 0;
};
ZoomEaseRamps zoomEaseRamps(const ZoomRegion &region);

// How strongly one region applies at a timeline time, 0...1: 1 from start to end
// (both inclusive), a quintic smootherstep over the ramps outside the region, 0
// elsewhere. A region whose end lies before its start never applies.
double zoomRegionWeight(const ZoomRegion &region, double timelineTime);

// The largest weight of any region at a time; 0 without regions.
double zoomAmount(const QList<ZoomRegion> &regions, double timelineTime);

// Everything the camera reads. Lists are implicitly shared, so copying a bundle out
// of the editor state for another thread is cheap.
struct ZoomCameraInputs {
    QList<ZoomRegion> zoomRegions;
    QList<model::Clip> clips; // the main lane; empty = the timeline is the recording
    QList<library::CursorTelemetryPoint> cursorPoints; // empty = no pointer track
    double cameraSmoothing = 0.6;
    std::shared_ptr<const CinematicFocusSource> cinematicFocus; // null = not cinematic
};

// The camera at a timeline time. Every region with a weight above 0 adds to
// weighted means of scale and focus; the largest weight M alone decides how far the
// camera stands from neutral: scale = 1 + M (mean scale - 1), focus = 0.5 + M (mean
// focus - 0.5). A region following the cursor aims at the cinematic subject when a
// focus source is given (its fixed focus where the source has no frame or no tracked
// subject), else at the smoothed pointer at the source time of t (its fixed focus in
// a gap between clips or where no sample is near).
ZoomCamera zoomCamera(const ZoomCameraInputs &inputs, double timelineTime);

// The size factor of face-camera overlays at a zoom amount: 1 when the reactive
// face camera is off or its scale is 1 or more; otherwise it shrinks from 1 toward
// the scale (never below 0.1) as the zoom amount goes from 0 to 1.
double faceCamScale(double zoomAmount, bool zoomReactiveFaceCam, double zoomReactiveFaceCamScale);

} // namespace ombrix::editor
