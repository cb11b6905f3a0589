#pragma once

#include "foundation/FileUtil.h"
#include "library/ProjectSidecarEntries.h"
#include "model/MacWindowChromeStyle.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// The project sidecar: one JSON document describing everything the editor made of a
// take. It is the take's "sidecar.json" (written by the editor on every save, read
// when the take opens or reloads), the companion beside every export, and the edit
// description uploaded with editable shares and read back by the import.
//
// A plain value, usable from any thread. Fields mirror the editor's but in a form of
// their own: file references are paths relative to the take's folder ("screen.mp4",
// "voice/take.m4a"), most style values are plain strings that any text decodes into
// (a reader maps them and falls back), and the lists hold the entry records of
// ProjectSidecarEntries.h.
//
// Wire form: keys are the member names. The eleven required members (version,
// exportKind, sourceVideo, duration, trimStart, trimEnd, background, zooms, mutes,
// voiceClips, videoOverlays) are always written; an optional member only when it
// holds a value, never as null; a reader takes missing and null alike as absent and
// skips keys it does not know. Times are seconds as numbers; gains single precision
// (written with their shortest digits); rectangles [[x, y], [width, height]]; UUIDs
// upper-case text (either case read); `lastAppliedRemoteUpdatedAt` is seconds since
// 2001-01-01T00:00:00Z as a number. `version` is a whole number; `chromeStyle` and,
// inside entries, `mediaKind`, `color` and `borderStyle` are decoded strictly.
// Decoding gives the whole document or a json::DecodeError naming the failing path;
// there is no partial result.
namespace ombrix::library {

// The preset and strength of the voice polish. The preset is a plain string, mapped
// by the reader ("natural", "broadcast", "punchy"); an unknown one is ignored.
struct SidecarAudioEnhancement {
    QString preset;
    float strength = 1;

    friend bool operator==(const SidecarAudioEnhancement &, const SidecarAudioEnhancement &) = default;
};

struct ProjectSidecar {
    using Zoom = SidecarZoom;
    using Range = SidecarRange;
    using VoiceClip = SidecarVoiceClip;
    using VideoOverlay = SidecarVideoOverlay;
    using TimelineClip = SidecarTimelineClip;
    using Caption = SidecarCaption;
    using Annotation = SidecarAnnotation;
    using CursorInteraction = SidecarCursorInteraction;
    using CursorStyleOverride = SidecarCursorStyleOverride;
    using SpeedRampPayload = SidecarSpeedRampPayload;

    static constexpr int kVersion = 1;
    // The export kind of the editor's own sidecar.
    static constexpr const char *kDraftExportKind = "draft";

    std::optional<float> originalAudioVolume;
    std::optional<float> voiceTrackVolume;
    qint64 version = kVersion; // not consulted by readers
    QString exportKind; // "draft", or the export preset of an export's companion
    QString sourceVideo; // file reference of the take's screen video
    double duration = 0;
    double trimStart = 0;
    double trimEnd = 0;
    QString background; // BackgroundStyle raw value ("custom" for an image)
    std::optional<QString> backgroundImageFile;
    std::optional<bool> automaticZoomsSuppressed;
    std::optional<QRectF> cropRect; // fractions of the captured frame
    std::optional<QString> cursorTrackFile;
    std::optional<bool> showCursorRing;
    std::optional<QString> cursorRingStyle; // ring preset name
    std::optional<bool> drawsSyntheticCursor;
    std::optional<QString> cursorVisualStyle;
    std::optional<QString> cursorClickAnimationStyle;
    std::optional<QString> cursorIconSymbol;
    std::optional<bool> showAnnotations;
    std::optional<QList<Annotation>> annotations;
    std::optional<QList<CursorInteraction>> cursorInteractions;
    QList<Zoom> zooms;
    QList<Range> mutes;
    QList<VoiceClip> voiceClips;
    QList<VideoOverlay> videoOverlays;
    std::optional<QList<TimelineClip>> clips;
    std::optional<bool> showCaptions;
    std::optional<QList<Caption>> captions;
    std::optional<bool> showWindowChrome;
    std::optional<model::MacWindowChromeStyle> chromeStyle;
    std::optional<QString> windowTitle;
    std::optional<QRectF> recordingFrame; // fractions of the output canvas
    std::optional<QString> exportAspect;
    std::optional<QDateTime> lastAppliedRemoteUpdatedAt;
    std::optional<bool> zoomReactiveFaceCam;
    std::optional<double> zoomReactiveFaceCamScale;
    std::optional<QList<CursorStyleOverride>> cursorStyleOverrides;
    std::optional<bool> cursorMotionBlur;
    std::optional<QList<SpeedRampPayload>> speedRamps;
    std::optional<bool> cursorClickSounds;
    std::optional<float> cursorClickSoundVolume;

    // Settings the editor lets the user change that the format above has no key for.
    // Added by this application; readers that predate them skip them, and documents
    // without them read as before.
    std::optional<double> inset; // margin around the recording, fraction of the canvas
    std::optional<double> cornerRadius; // of the recording on the canvas, points
    std::optional<double> cameraSmoothing; // 0...1
    std::optional<QString> backgroundMusicFile;
    std::optional<float> backgroundMusicVolume;
    std::optional<bool> audioEnhancementActive;
    std::optional<SidecarAudioEnhancement> audioEnhancementSettings;
    // The spans the filler-word pass has handled, so that a mute removed by hand is
    // not added again after the take is reopened.
    std::optional<QList<Range>> cutRegions;
};

// How the bytes are laid out: the editor's "sidecar.json" is compact, an export's
// companion indented. Keys are sorted and "/" is written "\/" in both.
enum class SidecarLayout { compact, pretty };

// Encodes the document; throws json::EncodeError for a number that is not finite or
// a date that is not valid.
QByteArray encodeProjectSidecar(const ProjectSidecar &sidecar, SidecarLayout layout = SidecarLayout::compact);
// Decodes a whole document; throws json::DecodeError.
ProjectSidecar decodeProjectSidecar(const QByteArray &data);

// Reads a sidecar file. Missing, unreadable, a symbolic link, larger than 64 MiB or
// undecodable gives nothing, without a message: the take then opens with its defaults.
std::optional<ProjectSidecar> readProjectSidecar(const QString &path);
// Encodes and writes the document whole and atomically (owner-only), replacing any
// earlier file; on failure the earlier file stays as it was. False, with `error`
// filled when given, when it cannot be encoded or written. `sync` as for
// files::writeAtomically (a take's own document waits for the disk).
bool writeProjectSidecar(const ProjectSidecar &sidecar, const QString &path,
    SidecarLayout layout = SidecarLayout::compact, QString *error = nullptr, files::Sync sync = files::Sync::toDisk);

// Dates of the sidecar: seconds since 2001-01-01T00:00:00Z as a number, kept to the
// millisecond. Decoding refuses anything but a number, and a number of seconds
// whose date cannot be represented.
QJsonValue encodeReferenceDate(const QDateTime &date, const QString &path = {});
QDateTime decodeReferenceDate(const QJsonValue &value, const QString &path);

} // namespace ombrix::library

namespace ombrix::json {
template <> struct JsonCodec<library::SidecarAudioEnhancement> {
    static library::SidecarAudioEnhancement decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const library::SidecarAudioEnhancement &settings);
};
template <> struct JsonCodec<library::ProjectSidecar> {
    static library::ProjectSidecar decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const library::ProjectSidecar &sidecar);
};
} // namespace ombrix::json
