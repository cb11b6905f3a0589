#pragma once

#include "model/AudioEnhancerSettings.h"

#include <QString>

#include <optional>

namespace ombrix::library {
struct RecordingMeta;
}
namespace ombrix::exporting {
class ExportController;
}

namespace ombrix::editor {

class EditorScreenState;
class EditorState;

// The voice polish of the editor's "Enhance" chip: applying and reverting it on the
// take's voice clips, and telling the hosted video of the change so that its exports
// sound the same. GUI thread.

// The hosted video to tell: a share of this take made in this session first, else the
// take's own; each trimmed, none when blank. Another take's share never counts.
std::optional<QString> polishVideoID(const exporting::ExportController *exporter, const library::RecordingMeta &meta);

// The loudness the hosted service aims at for a preset (LUFS).
double polishTargetLoudness(model::AudioEnhancerSettings::Preset preset);
// "Natural", "Broadcast", "Punchy".
QString polishPresetTitle(model::AudioEnhancerSettings::Preset preset);
// "Punchy preset, 80% strength. The preview will update when the offline pass finishes."
QString polishToastDetail(const model::AudioEnhancerSettings &settings);

// The chip's help text for the state.
QString polishChipHelp(const EditorState &state);
// The chip takes no clicks: no voice clips, or a pass running.
bool polishChipDisabled(const EditorState &state);

// Apply from the panel: the popover closes, an active polish is removed first, the
// clips are polished with `settings`, a toast says so, and the hosted video is told.
void applyAudioPolish(EditorScreenState &screen, const model::AudioEnhancerSettings &settings);
// Revert from the panel: the popover closes, the raw clips come back, a toast says so,
// and the hosted video is told (also when no polish was active).
void revertAudioPolish(EditorScreenState &screen);

} // namespace ombrix::editor
