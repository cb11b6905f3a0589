#pragma once

#include "editor/model/ZoomCamera.h"
#include "model/MacWindowChromeStyle.h"
#include "render/SceneRenderSnapshot.h"
#include "services/KovaTheme.h"

#include <QList>
#include <QUrl>

#include <optional>

namespace ombrix::editor {
class EditorState;
}

// Freezing the open take into the renderer's input, in two steps so that the GUI
// thread never waits for the sampling:
// 1. readSnapshotInputs() on the GUI thread reads the editor once: the take's
//    settings (through the settings table's copy), the video and its folder, the
//    pointer track and what the camera reads;
// 2. sampleSnapshot() on any thread samples the camera and the pointer 60 times a
//    second over the trimmed range (36,001 points for ten minutes) and gives the
//    finished snapshot.
// Because the inputs are values, edits made after step 1 never reach the export.
namespace ombrix::exporting {

struct SnapshotInputs {
    // Every member but the two sample tracks.
    render::SceneRenderSnapshot snapshot;
    // What the camera and the pointer read; its clips are the snapshot's.
    editor::ZoomCameraInputs camera;
};

// light, dark and translucent stay; automatic becomes dark under a dark appearance
// and light otherwise.
model::MacWindowChromeStyle resolveChromeStyle(model::MacWindowChromeStyle style, app::Appearance appearance);

// Step 1. `voiceoverAudio` is the voiceover panel's generated audio, when the editor
// has one; `appearance` decides an automatic window chrome.
SnapshotInputs readSnapshotInputs(
    const editor::EditorState &state, const std::optional<QUrl> &voiceoverAudio, app::Appearance appearance);

// The camera at trimStart + i/60 for every i in lo...hi (hi - lo + 1 samples),
// evaluated at the timeline time itself.
QList<render::CameraSample> sampleZoomCamera(int lo, int hi, const SnapshotInputs &inputs);
// The pointer at the same times: each time goes through the clips to the
// recording's time (none without clips); a time in no clip, or without a pointer
// position there, gives no sample. Samples carry the timeline time.
QList<render::CursorSample> sampleCursor(int lo, int hi, const SnapshotInputs &inputs);

// Step 2: the snapshot with both sample tracks over 0...n (n =
// render::snapshotSampleLastIndex). A trim that is not a finite number throws
// ExportError emptyTimeline ("Nothing to export."), before anything is sampled.
render::SceneRenderSnapshot sampleSnapshot(const SnapshotInputs &inputs);

} // namespace ombrix::exporting
