/*
 * Flattens the editor state into the value a worker builds the playback bundle from. Screen clips
 * and extra sounds are listed first, and the ends of those sounds then help decide the playable
 * duration. That duration in turn bounds the export-style sound settings filled in last, so the
 * order of these steps matters. Live levels are kept apart from the sound settings.
 */
#include "editor/preview/PlaybackSnapshot.h"

#include "editor/model/EditorSidecar.h"
#include "editor/state/EditorState.h"
#include "editor/state/SnapshotSettings.h"
#include "foundation/UserDefaults.h"
#include "library/TakeFileReference.h"
#include "model/CompositionDocument.h"
#include "render/LayerModelClips.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// a - b, with a difference that is not a number (or negative) counting as 0.
double nonNegativeDifference(double a, double b)
{
    const double difference = a - b;
    // Any comparison with NaN is false, so a NaN difference takes the 0 branch.
    return difference > 0 ? difference : 0;
}

QString localPath(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

} // namespace

PlaybackSnapshot makePlaybackSnapshot(const EditorState &state, const PlaybackSnapshotOptions &options)
{
    PlaybackSnapshot snapshot;
    // An explicit option wins; the stored user default is consulted only when the option is unset.
    const bool layerModel = options.unifiedLayerModel.value_or(
        UserDefaults::standard().boolValue(QString::fromLatin1(model::kUnifiedLayerModelEnabledKey), false));
    snapshot.unifiedLayerModel = layerModel;
    const QString folder = takeFolderPath(state.videoURL());

    const QList<model::Clip> clips = layerModel ? render::resolveClipsThroughLayerModel(state.clips()) : state.clips();
    for (const model::Clip &clip : clips) {
        PlaybackSnapshot::ClipSpec spec;
        // An unresolved name gives an empty path instead of skipping the clip, so the clips after
        // it keep their positions.
        spec.sourcePath = library::resolveInTakeFolder(folder, clip.sourceFile).value_or(QString());
        spec.sourceStart = clip.sourceStart;
        spec.sourceDuration = nonNegativeDifference(clip.sourceEnd, clip.sourceStart);
        spec.headOffset = clip.headOffset;
        snapshot.clips.append(spec);
    }

    using Kind = PlaybackSnapshot::AudioKind;
    for (const model::VideoOverlayClip &overlay : state.videoOverlays())
        snapshot.audioOverlays.append({ localPath(overlay.url), overlay.startTime, 0, overlay.duration, Kind::video });
    for (const model::AudioClip &voice : state.voiceClips())
        snapshot.audioOverlays.append(
            { localPath(voice.url), voice.startTime, voice.sourceStart, voice.duration, Kind::voice });
    if (const std::optional<QUrl> &music = state.backgroundMusicURL())
        snapshot.audioOverlays.append({ localPath(*music), 0, 0, std::max(1.0, state.duration()), Kind::music });
    // The unsaved voiceover plays from the in-point over the kept range, as exported.
    std::optional<model::AudioClip> voiceover;
    if (options.voiceoverAudio && !options.voiceoverAudio->isEmpty()) {
        model::AudioClip clip;
        clip.id = QUuid::createUuid();
        clip.startTime = state.trimStart();
        clip.sourceStart = 0;
        // An in-point of 4 and an out-point of 10 give 6 s; equal or reversed points still give
        // 0.1 s.
        clip.duration = std::max(nonNegativeDifference(state.trimEnd(), state.trimStart()), 0.1);
        clip.url = QUrl::fromLocalFile(*options.voiceoverAudio);
        clip.volume = 1;
        // Listed here so that its end counts towards the playable duration; the clip itself is
        // kept for the sound settings below.
        snapshot.audioOverlays.append({ *options.voiceoverAudio, clip.startTime, 0, clip.duration, Kind::voice });
        voiceover = clip;
    }

    double audioEnd = 0;
    for (const PlaybackSnapshot::AudioSpec &spec : snapshot.audioOverlays) {
        // An end that is infinite or NaN is skipped, so one such sound cannot make the whole
        // preview endless.
        const double end = spec.startTime + spec.duration;
        if (std::isfinite(end))
            audioEnd = std::max(audioEnd, end);
    }
    // A take of 10 s, a timeline of 8, an out-point of 9 and a last sound ending at 12 give 12.
    // The result starts from 0, so it is never negative.
    const double candidates[] = { state.duration(), state.timelineDuration(), state.trimEnd(), audioEnd };
    for (const double candidate : candidates) {
        if (std::isfinite(candidate))
            snapshot.playableDuration = std::max(snapshot.playableDuration, candidate);
    }
    snapshot.systemVolume = state.originalAudioVolume();
    snapshot.voiceVolume = state.voiceTrackVolume();
    snapshot.musicVolume = state.backgroundMusicVolume();

    // The export's sound of the whole timeline, played at its own pace; the levels
    // of the three roles stay at 1 for the mixer to apply live.
    render::SceneRenderSnapshot &sound = snapshot.sound;
    // Runs before the assignments below so that they override whatever it copied into the same
    // fields.
    render::copyTakeSettings(state, model::MacWindowChromeStyle::light, sound);
    sound.videoURL = state.videoURL();
    sound.clipBaseDirectory = QUrl::fromLocalFile(folder);
    sound.videoSize = state.videoSize();
    sound.trimStart = 0;
    // Covers the whole playable length rather than the kept range, so playableDuration must be
    // final by now.
    sound.trimEnd = snapshot.playableDuration;
    sound.speedRamps.clear();
    // The voiceover goes in as an ordinary voice clip below, so this separate field stays empty.
    sound.aiVoiceoverURL.reset();
    sound.originalAudioVolume = 1;
    sound.backgroundMusicVolume = 1;
    sound.voiceClips = state.voiceClips();
    // Only the clip's own volume goes in here; the voice track's level travels in voiceVolume.
    for (model::AudioClip &voice : sound.voiceClips)
        voice.volume = render::snapshotGain(voice.volume);
    // Appended after the loop, so its volume stays at exactly 1.
    if (voiceover)
        sound.voiceClips.append(*voiceover);
    return snapshot;
}

} // namespace ombrix::editor
