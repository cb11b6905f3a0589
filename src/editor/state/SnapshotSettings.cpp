/*
 * Fills a render snapshot from the editor state in two passes. The settings table first expands
 * into plain copies, then hand-written rules correct some of those values and compute the ones
 * that need more than a copy. The second pass reads snapshot fields back, so it has to run after
 * the table.
 */
#include "editor/state/SnapshotSettings.h"

#include "editor/state/EditorState.h"
#include "model/CursorIconSymbol.h"

#include <algorithm>

namespace ombrix::render {

namespace {

constexpr float kLargestSnapshotGain = 2;

model::MacWindowChromeStyle resolvedChrome(model::MacWindowChromeStyle style, model::MacWindowChromeStyle automatic)
{
    if (style != model::MacWindowChromeStyle::automatic)
        return style;
    return automatic == model::MacWindowChromeStyle::automatic ? model::MacWindowChromeStyle::light : automatic;
}

QList<model::AudioClip> voiceClipsWithTrackGain(QList<model::AudioClip> clips, float trackGain)
{
    // A clip at 1.5 on a track at 1.6 gives 2.4 and is stored as 2. The list is a by-value copy,
    // so the state's own clips keep their volumes.
    for (model::AudioClip &clip : clips)
        clip.volume = snapshotGain(clip.volume * trackGain);
    return clips;
}

} // namespace

float snapshotGain(float gain)
{
    // NaN fails the `>=` test and becomes 0 together with negative gains; std::min(gain, 2) alone
    // would hand a NaN through.
    return gain >= 0 ? std::min(gain, kLargestSnapshotGain) : 0.0f;
}

void copyTakeSettings(
    const editor::EditorState &state, model::MacWindowChromeStyle automaticChrome, SceneRenderSnapshot &snapshot)
{
#define OMBRIX_COPY_RENDER_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                        \
    OMBRIX_SETTING_IF(render, snapshot.name = state.name();)
    OMBRIX_TAKE_SETTINGS(OMBRIX_COPY_RENDER_SETTING)
#undef OMBRIX_COPY_RENDER_SETTING

    if (snapshot.background == model::BackgroundStyle::none)
        snapshot.recordingFrame.reset();
    snapshot.cursorIconSymbol = model::sanitizedCursorIconSymbol(snapshot.cursorIconSymbol);
    snapshot.cursorClickSoundVolume = snapshotGain(snapshot.cursorClickSoundVolume);

    snapshot.chromeStyle = resolvedChrome(state.chromeStyle(), automaticChrome);
    const model::CursorRingStyle &ring = state.cursorRingStyle();
    snapshot.cursorRingStyleName = model::CursorRingStyle::presetName(ring);
    snapshot.cursorRingColor = ring.color;
    snapshot.cursorRingSize = ring.size;
    snapshot.voiceClips = voiceClipsWithTrackGain(state.voiceClips(), state.voiceTrackVolume());
    snapshot.videoOverlays = model::sortOverlaysByLane(state.videoOverlays());
}

} // namespace ombrix::render
