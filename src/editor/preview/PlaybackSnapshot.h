#pragma once

#include "render/SceneRenderSnapshot.h"

#include <QList>
#include <QString>

#include <optional>

namespace ombrix::editor {

class EditorState;

// What the preview plays, flattened out of the editor state on the GUI thread: an
// immutable value handed to the worker that builds a PlaybackBundle from it.
//
// Times are seconds on the edited timeline. Clip and sound files are absolute paths;
// a clip whose file name leads out of the take's folder keeps an empty path (it
// opens nothing, so it shows no picture) but still takes its place on the timeline.
struct PlaybackSnapshot {
    // One screen clip: `sourceDuration` seconds of its file from `sourceStart`, after
    // `headOffset` seconds of gap.
    struct ClipSpec {
        QString sourcePath;
        double sourceStart = 0;
        double sourceDuration = 0; // never negative
        double headOffset = 0;
        friend bool operator==(const ClipSpec &, const ClipSpec &) = default;
    };

    enum class AudioKind { voice, music, video };

    // One extra sound source as laid on the timeline.
    struct AudioSpec {
        QString path;
        double startTime = 0;
        double sourceStart = 0;
        double duration = 0;
        AudioKind kind = AudioKind::voice;
        friend bool operator==(const AudioSpec &, const AudioSpec &) = default;
    };

    QList<ClipSpec> clips; // in timeline order
    // Overlays (every media kind), then voice clips, then the background music.
    QList<AudioSpec> audioOverlays;
    // The length the preview must play: the largest of the take's duration, the
    // timeline's, the out-point and the end of the last sound.
    double playableDuration = 0;
    float systemVolume = 1; // the recording's own sound
    float voiceVolume = 1; // voice clips and overlay sound
    float musicVolume = 1;

    // The take's sound settings as an export reads them, over the whole playable
    // timeline at 1x (the preview plays ramps at their timeline pace), with the three
    // levels above at 1 (the player applies them live); the voiceover panel's unsaved
    // audio, when given, is a voice clip from the in-point over the kept range, where an
    // export lays it. The bundle's sound plan is made from it.
    render::SceneRenderSnapshot sound;
    // Screen clips through the unified layer model; nothing: the user default.
    std::optional<bool> unifiedLayerModel;
};

struct PlaybackSnapshotOptions {
    // The layer-model switch; unset reads the user-defaults key at every snapshot.
    std::optional<bool> unifiedLayerModel;
    // The voiceover panel's generated audio not saved as a clip (a file), which exports
    // include: the preview plays it too.
    std::optional<QString> voiceoverAudio;
};

// GUI thread: reads the state once.
// - Clips come from the clip list, or with the switch on through the unified layer
//   model as export frames resolve them (a document without a screen layer keeps
//   the clips).
// - Sound specs: every overlay from the start of its file (its own `sourceStart`
//   aside), every voice clip as laid, the music from 0 for max(1, duration).
PlaybackSnapshot makePlaybackSnapshot(const EditorState &state, const PlaybackSnapshotOptions &options = {});

} // namespace ombrix::editor
