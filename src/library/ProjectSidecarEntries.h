#pragma once

#include "foundation/Json.h"
#include "model/AnnotationColor.h"
#include "model/VideoOverlayClip.h"

#include <QHashFunctions>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

// The list entries of the project sidecar ("sidecar.json" and the companions of
// exports): one record per kind of timeline item, each in a form of its own. Most
// kinds carry no identity (a reader gives every item a new one), media are named by
// file references relative to the take's folder, and most style values are plain
// strings that any text decodes into; a reader maps them and falls back.
//
// Coding: keys are the member names; required members are always written, optional
// ones only when they hold a value; a reader takes a missing optional member and a
// null one alike as absent. Members that are not listed are skipped. Decoding is
// strict about forms: a missing or null required member, a wrong JSON type, an `id`
// that is not UUID text, or an unknown `mediaKind`, `color` or `borderStyle` fails
// the entry, and with it the whole document.
namespace ombrix::library {

// A zoom segment (timeline seconds, focus in fractions of the frame); a missing
// ease speed reads as 0.5.
struct SidecarZoom {
    static constexpr double kDefaultEaseSpeed = 0.5;

    double start = 0;
    double end = 0;
    double scale = 1;
    double focusX = 0.5;
    double focusY = 0.5;
    bool followCursor = false;
    std::optional<double> easeSpeed;

    friend bool operator==(const SidecarZoom &, const SidecarZoom &) = default;
};

// A span of timeline seconds (a muted span of the take's own audio, or a span the
// filler-word pass handled).
struct SidecarRange {
    double start = 0;
    double end = 0;

    friend bool operator==(const SidecarRange &, const SidecarRange &) = default;
};

// A clip of the voice lane. `file` and `scriptFile` are file references; `script`
// is the text a voiceover was spoken from. `originalFile` names the recorded file
// of a clip that plays its voice-polished copy (an addition of this application;
// readers that predate it skip it).
struct SidecarVoiceClip {
    double startTime = 0;
    double duration = 0;
    QString file;
    std::optional<double> sourceStart;
    float volume = 1;
    QString label;
    std::optional<QString> script;
    std::optional<QString> scriptFile;
    std::optional<QString> originalFile;

    friend bool operator==(const SidecarVoiceClip &, const SidecarVoiceClip &) = default;
};

// A picture-in-picture item. Absent optional members read as: sourceStart 0,
// mediaKind video, mirrored true, rotation 0, no source crop, border thinWhite,
// lane 0, background blur 0, no face auto-framing.
struct SidecarVideoOverlay {
    double startTime = 0;
    double duration = 0;
    QString file;
    QRectF normalizedFrame;
    std::optional<double> sourceStart;
    double cornerRadius = 0;
    float volume = 1;
    QString label;
    std::optional<model::VideoOverlayClip::MediaKind> mediaKind;
    std::optional<bool> mirrored;
    std::optional<double> rotationRadians;
    std::optional<QRectF> sourceCropRect;
    std::optional<model::VideoOverlayClip::BorderStyle> borderStyle;
    std::optional<int> lane;
    std::optional<double> backgroundBlur;
    std::optional<bool> autoFrameFaceCam;

    // Member by member; rectangles exactly.
    friend bool operator==(const SidecarVideoOverlay &a, const SidecarVideoOverlay &b);
};

// A screen clip of the main lane: the in- and out-points of `sourceFile` (as a
// clip holds it) in recording seconds, after `headOffset` seconds of empty timeline.
struct SidecarTimelineClip {
    QString sourceFile;
    double sourceStart = 0;
    double sourceEnd = 0;
    std::optional<double> headOffset;

    friend bool operator==(const SidecarTimelineClip &, const SidecarTimelineClip &) = default;
};

// A caption; word timings are not stored.
struct SidecarCaption {
    double start = 0;
    double end = 0;
    QString text;

    friend bool operator==(const SidecarCaption &, const SidecarCaption &) = default;
};

// A click mark in recording seconds. `animationStyle` is a plain string; a reader
// takes it only when it is exactly a click animation's raw value.
struct SidecarAnnotation {
    std::optional<QUuid> id;
    double time = 0;
    double cx = 0;
    double cy = 0;
    QString label;
    std::optional<model::AnnotationColor> color;
    std::optional<bool> enabled;
    std::optional<QString> animationStyle;
    std::optional<bool> clickSoundEnabled;

    friend bool operator==(const SidecarAnnotation &, const SidecarAnnotation &) = default;
};

// A gesture in recording seconds; `kind` is a plain string ("tap", "navigationTap",
// "longPress", "swipe", "typing"), anything else makes a reader skip the entry.
struct SidecarCursorInteraction {
    std::optional<QUuid> id;
    QString kind;
    double startTime = 0;
    double endTime = 0;
    double startX = 0;
    double startY = 0;
    double endX = 0;
    double endY = 0;

    friend bool operator==(const SidecarCursorInteraction &, const SidecarCursorInteraction &) = default;
};

// A time-ranged cursor look (timeline seconds). Equality and hashing cover every
// member; a missing id equals only a missing id; 0 and -0 hash alike.
struct SidecarCursorStyleOverride {
    std::optional<QUuid> id;
    double startTime = 0;
    double endTime = 0;
    QString visualStyle;
    std::optional<QString> iconSymbol;
    std::optional<QString> ringStyleName;

    friend bool operator==(const SidecarCursorStyleOverride &, const SidecarCursorStyleOverride &) = default;
};

// A speed ramp (timeline seconds). Equality and hashing as for the overrides.
struct SidecarSpeedRampPayload {
    std::optional<QUuid> id;
    double start = 0;
    double end = 0;
    double speed = 1;

    friend bool operator==(const SidecarSpeedRampPayload &, const SidecarSpeedRampPayload &) = default;
};

size_t qHash(const SidecarCursorStyleOverride &entry, size_t seed = 0) noexcept;
size_t qHash(const SidecarSpeedRampPayload &entry, size_t seed = 0) noexcept;

} // namespace ombrix::library

namespace ombrix::json {

#define OMBRIX_SIDECAR_ENTRY_CODEC(Type)                                                                               \
    template <> struct JsonCodec<library::Type> {                                                                      \
        static library::Type decode(const QJsonValue &value, const QString &path);                                     \
        static QJsonValue encode(const library::Type &entry);                                                          \
    };

OMBRIX_SIDECAR_ENTRY_CODEC(SidecarZoom)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarRange)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarVoiceClip)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarVideoOverlay)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarTimelineClip)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarCaption)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarAnnotation)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarCursorInteraction)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarCursorStyleOverride)
OMBRIX_SIDECAR_ENTRY_CODEC(SidecarSpeedRampPayload)

#undef OMBRIX_SIDECAR_ENTRY_CODEC

} // namespace ombrix::json
