#pragma once

#include "model/MacWindowChromeStyle.h"
#include "render/SceneRenderSnapshot.h"

namespace ombrix::editor {
class EditorState;
}

// The take's settings copied out of an editor state into a render snapshot: every
// setting the table of TakeSettings.h marks `render` as it stands, and the
// `derived` ones through the rules below. Reads the state, so it runs on the GUI
// thread; the snapshot's other members (the video, its size, the pointer track and
// the sample tracks) are the builder's.
namespace ombrix::render {

// Copies the settings and applies the snapshot's rules:
// - chromeStyle: automatic becomes `automaticChrome`, the style the application's
//   appearance gives (light when that is automatic too);
// - recordingFrame: absent when the background is none;
// - cursorIconSymbol: an accepted symbol ("sparkle" for any other);
// - the ring: its preset name, colour and size;
// - voiceClips: each volume multiplied by the voice track's gain, within 0...2;
//   cursorClickSoundVolume within 0...2 (a value that is not a number reads 0);
// - videoOverlays: ordered by lane, the editor's order kept within a lane.
void copyTakeSettings(
    const editor::EditorState &state, model::MacWindowChromeStyle automaticChrome, SceneRenderSnapshot &snapshot);

// A gain within 0...2; a value that is not a number reads 0.
float snapshotGain(float gain);

} // namespace ombrix::render
