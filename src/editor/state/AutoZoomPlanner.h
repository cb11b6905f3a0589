#pragma once

#include "editor/model/ZoomRegion.h"
#include "library/CursorTelemetry.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"

#include <QList>

// The automatic zooms of a take: clicks close in time form one zoom, padded before
// and after, merged with its neighbours, and ended early where the smoothed pointer
// wanders far from the point the zoom aims at. Pure; safe on any thread.
namespace ombrix::editor {

struct AutoZoomPlanInputs {
    // Click marks in source time; a mark whose time is not finite is skipped.
    QList<model::ClickAnnotation> clicks;
    // The main lane. A single clip whose length is not measured yet (source end 0)
    // stands for the whole recording, as no clips do: times map to themselves.
    QList<model::Clip> clips;
    double duration = 0; // the take's length, seconds; must be finite and > 0
    QList<library::CursorTelemetryPoint> cursorPoints;
    double cameraSmoothing = 0.6;
};

// The zooms in timeline time, sorted by start: clicks are moved onto the timeline
// first (those in cut-away source make none). Every region has a new id, scale 1.6,
// a fixed focus and ease speed 0.5. Empty without clicks or without a usable
// duration.
QList<ZoomRegion> planAutomaticZooms(const AutoZoomPlanInputs &inputs);

} // namespace ombrix::editor
