#pragma once

#include "foundation/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ombrix::records {

// A generic JSON value of an edit document.
using JSONValue = QJsonValue;

// The edit document of a hosted project, as the hosted API returns it (the service
// writes it and the desktop client reads it with this coding): every editor setting
// and timeline list under its snake_case key, every field optional but `videoId`.
// Decoding is strict: a top-level key that is absent or null leaves its field absent, a present value of the wrong JSON
// type fails the whole document (a number is never read as a Boolean or as text), unknown keys are ignored. Nested
// values stay generic JSON, nulls inside them included, for the editor to read.
struct VideoEditsOut {
    QString videoId;
    std::optional<QString> updatedAt; // ISO 8601
    std::optional<double> trimStart;
    std::optional<double> trimEnd;
    std::optional<QList<JSONValue>> zoomRegions;
    std::optional<QList<JSONValue>> muteRegions;
    std::optional<JSONValue> cropRect;
    std::optional<QList<JSONValue>> clips;
    std::optional<QList<JSONValue>> voiceClips;
    std::optional<QList<JSONValue>> videoOverlays;
    std::optional<bool> showWindowChrome;
    std::optional<QString> windowChromeTitle;
    std::optional<bool> showCursorRing;
    std::optional<QString> cursorRingStyle;
    std::optional<double> originalAudioVolume;
    std::optional<double> voiceTrackVolume;
    std::optional<double> backgroundMusicVolume;
    std::optional<QString> background;
    std::optional<QString> backgroundImageFile;
    std::optional<QString> chromeStyle;
    std::optional<double> inset;
    std::optional<double> cornerRadius;
    std::optional<JSONValue> recordingFrame;
    std::optional<QString> exportAspect;
    std::optional<QString> cursorVisualStyle;
    std::optional<QString> cursorClickAnimationStyle;
    std::optional<QString> cursorIconSymbol;
    std::optional<bool> drawsSyntheticCursor;
    std::optional<QList<JSONValue>> annotations;
    std::optional<QList<JSONValue>> cursorInteractions;
    std::optional<bool> automaticZoomsSuppressed;
    std::optional<double> cameraSmoothing;
    std::optional<bool> showAnnotations;
    std::optional<bool> showCaptions;
    std::optional<bool> zoomReactiveFaceCam;
    std::optional<double> zoomReactiveFaceCamScale;
    std::optional<bool> cursorMotionBlur;
    std::optional<bool> cursorClickSounds;
    std::optional<double> cursorClickSoundVolume;
    std::optional<QList<JSONValue>> cursorStyleOverrides;
    std::optional<QList<JSONValue>> speedRamps;
    // "set_fields": the snake_case keys the editing client set explicitly.
    std::optional<QStringList> setFields;

    // Reads the document. Throws json::DecodeError when it is not a JSON object, has
    // no string "video_id" or holds a value of the wrong type.
    static VideoEditsOut fromJson(const QByteArray &json);
    static VideoEditsOut fromJson(const QJsonObject &object);
    // "video_id" always, every other key only when its field holds a value.
    QJsonObject toJson() const;
    // The keys of the optional fields, "updated_at" and "set_fields" among them, in
    // the document's order.
    static const QStringList &fieldKeys();

    bool operator==(const VideoEditsOut &) const = default;

    // `updatedAt` as an internet date-time, with fractional seconds or without;
    // nothing when absent or unreadable.
    std::optional<QDateTime> updateTime() const;
};

// The reply of an edit command: whether the service applied it, and its name. Both
// keys are required; "ok": false is a reply, not an error.
struct SetEditResult {
    bool ok = false;
    QString command;
    QJsonObject toJson() const;
    bool operator==(const SetEditResult &) const = default;
};

// The body of an edit command (POST "/videos/<id>/edit"): {"params": {…}}, the
// settings to change; a null value removes one.
struct EditCommand {
    QJsonObject params;
    QJsonObject toJson() const;
    bool operator==(const EditCommand &) const = default;
};

} // namespace ombrix::records

// Strict decoding as above; DecodeError carries the coding path.
template <> struct ombrix::json::JsonCodec<ombrix::records::VideoEditsOut> {
    static ombrix::records::VideoEditsOut decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::VideoEditsOut &edits) { return edits.toJson(); }
};
template <> struct ombrix::json::JsonCodec<ombrix::records::SetEditResult> {
    static ombrix::records::SetEditResult decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::SetEditResult &result) { return result.toJson(); }
};
template <> struct ombrix::json::JsonCodec<ombrix::records::EditCommand> {
    static ombrix::records::EditCommand decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::EditCommand &command) { return command.toJson(); }
};
