#pragma once

#include "foundation/Json.h"

#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>

namespace ombrix::library {

// What one take of the library is: when it was made, the size, frame rate and length
// of its screen video, which side tracks lie beside it, what was recorded, the cursor
// look chosen before recording and what the take became on the hosted service. It is
// stored as the take's "meta.json" (LibraryJson coding).
//
// The fields are in file order. Ten are required in a file (the first nine and
// `hasMicrophone`); the nineteen optionals are either a value or absent, and absent
// is written by leaving the key out. Nothing is substituted for an absent value: each
// reader decides what it means (for `recordedWithAlpha`, absent reads as false).
//
// The take's folder is the library's Recordings folder joined with the upper-case
// text of `id` (RecordingLibrary::takeFolder); the record itself derives no paths.
struct RecordingMeta {
    QUuid id;
    QDateTime createdAt;
    int displayWidth = 0;
    int displayHeight = 0;
    int fps = 0;
    qint64 durationMs = 0;
    bool hasSystemAudio = false;
    bool hasWebcam = false;
    bool hasCursor = false;
    // The screen video was recorded with alpha and is "screen.mov" instead of "screen.mp4".
    std::optional<bool> recordedWithAlpha;
    // "display", "window", "application" or "import".
    std::optional<QString> sourceKind;
    // The take's title.
    std::optional<QString> sourceTitle;
    std::optional<bool> sourceIsSimulator;
    // Face-camera overlay at the end of capture, in unit coordinates.
    std::optional<QRectF> facePIPNormalizedFrame;
    std::optional<double> facePIPCornerRadius;
    std::optional<bool> clickCaptureActive;
    std::optional<bool> capturedSystemCursor;
    // The source inside the captured frame once window chrome is cut away, in unit
    // coordinates of the frame (origin top-left).
    std::optional<QRectF> captureSourceCrop;
    std::optional<QString> preferredCursorVisualStyle;
    std::optional<QString> preferredCursorClickAnimationStyle;
    std::optional<QString> preferredCursorIconSymbol;
    // The hosted share of this take. The token is a secret: never log it.
    std::optional<QString> hostedShareToken;
    std::optional<QString> hostedShareAPIBaseURL;
    std::optional<QString> hostedShareURL;
    std::optional<QString> hostedSharePermission;
    std::optional<QString> remoteVideoID;
    std::optional<QString> replyToShareToken;
    std::optional<QString> replyToShareAPIBaseURL;
    bool hasMicrophone = false;

    // All 29 fields; rectangles compare exactly in standardized form.
    bool operator==(const RecordingMeta &other) const;
};

// Combines all 29 fields in order; an optional adds a presence marker before its value.
size_t qHash(const RecordingMeta &meta, size_t seed = 0);

// The JSON object of "meta.json". Encoding throws json::EncodeError for a number that
// is not finite or an invalid date. Decoding reads the required keys, then the
// optionals (missing or null = absent, a wrong type fails), then `hasMicrophone`; the
// first failure throws json::DecodeError and nothing partial is produced. Unknown keys
// are ignored.
QJsonValue toJson(const RecordingMeta &meta);
RecordingMeta recordingMetaFromJson(const QJsonValue &value, const QString &path = {});

} // namespace ombrix::library

template <> struct ombrix::json::JsonCodec<ombrix::library::RecordingMeta> {
    static ombrix::library::RecordingMeta decode(const QJsonValue &v, const QString &path)
    {
        return ombrix::library::recordingMetaFromJson(v, path);
    }
    static QJsonValue encode(const ombrix::library::RecordingMeta &meta) { return ombrix::library::toJson(meta); }
};
