#pragma once

// The objects of one take, shared by the start, the stop and the operations still
// running after a time limit. Only the screen recorder's own files include this.

#include "capture/CaptureOutput.h"
#include "capture/CursorTelemetryRecorder.h"
#include "capture/ScreenRecorder.h"
#include "capture/SideRecorders.h"
#include "capture/TakeDiskSync.h"
#include "library/RecordingSession.h"
#include "services/AppAnalytics.h"

#include <memory>
#include <optional>

namespace ombrix::capture {

// How often a take's files are put on the disk while it records, and how long the
// stop waits for the last time.
inline constexpr Milliseconds kDiskSyncInterval { 2000 };
inline constexpr Milliseconds kDiskSyncLimit { 5000 };

struct ScreenRecorder::Take {
    // The engine's count of accepted starts when this one was accepted.
    quint64 generation = 0;
    int frameRate = 60;
    // The properties of every event of the start.
    app::AppAnalytics::Properties properties;
    std::shared_ptr<library::RecordingSession> session;
    std::shared_ptr<CaptureOutput> output;
    std::unique_ptr<CursorTelemetryRecorder> cursor;
    // Shared: a stop that runs out of time leaves the camera's own stop running.
    std::shared_ptr<WebcamRecording> webcam;
    // Shared with the worker that starts or stops it.
    std::shared_ptr<MicrophoneRecording> microphone;
    // Puts the take's folder on the disk while it records. Shared: a stop that runs
    // out of time leaves it to end on a worker.
    std::shared_ptr<TakeDiskSync> diskSync;
    // The clock's time at which the capture began.
    std::optional<qint64> startedAtMs;
    // A stream failure reported before the start had finished.
    std::optional<app::AppAnalytics::ErrorInfo> pendingStreamFailure;
};

} // namespace ombrix::capture
