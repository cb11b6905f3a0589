/*
 * Turns the JSON edit document of a hosted project into a typed `VideoEditsOut`. Bytes enter
 * through the first `fromJson`, which parses them and hands the top-level object to the second;
 * there each key goes through a small helper chosen by the field's type. The helpers report no
 * errors: a key that is missing or holds another JSON type leaves its field absent, and only an
 * unusable `video_id` makes the object fail. Failures surface as `RemoteAPIError`. `updateTime`
 * works later, on the `updated_at` text stored as it came.
 */
#include "api/VideoEditsOut.h"

#include "api/RemoteAPIError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace ombrix::api {

namespace {

// Present only for a JSON number: a missing key, null or the text "5" gives nothing, while 0 is a
// present value.
std::optional<double> number(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// Nothing is coerced: 1 or "true" gives nothing, and a stored false stays distinct from a missing
// key.
std::optional<bool> boolean(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

std::optional<QString> string(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// An empty array gives a present but empty list, so `[]` can be told from a missing key. Items are
// copied unchecked, nulls included.
std::optional<QList<JSONValue>> list(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        return std::nullopt;
    QList<JSONValue> items;
    for (const QJsonValue &item : value.toArray())
        items.append(item);
    return items;
}

// Present (null included) as it is; a rectangle reader decides what it means.
std::optional<JSONValue> value(const QJsonObject &object, const char *key)
{
    const QJsonValue found = object.value(QLatin1String(key));
    // `QJsonObject::value` returns an undefined value for a missing key, which is a different type
    // from null; testing for null here would merge the two.
    return found.isUndefined() ? std::nullopt : std::optional<JSONValue>(found);
}

// Items that are not strings are skipped: `["inset", 3, "clips"]` gives two names, so an index in
// the result need not match the index in the JSON.
std::optional<QStringList> strings(const QJsonObject &object, const char *key)
{
    const QJsonValue found = object.value(QLatin1String(key));
    if (!found.isArray())
        return std::nullopt;
    QStringList names;
    for (const QJsonValue &item : found.toArray()) {
        if (item.isString())
            names.append(item.toString());
    }
    return names;
}

} // namespace

VideoEditsOut VideoEditsOut::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Tested before `isObject`, because a failed parse leaves a null document and the general
    // message below would then replace the parser's own.
    if (error.error != QJsonParseError::NoError)
        throw RemoteAPIError::decoding(error.errorString());
    if (!document.isObject())
        throw RemoteAPIError::decoding(QStringLiteral("The edit document is not an object."));
    return fromJson(document.object());
}

VideoEditsOut VideoEditsOut::fromJson(const QJsonObject &o)
{
    VideoEditsOut e;
    // The one key that must be there. A number under it counts as missing, while an empty text is
    // accepted.
    const std::optional<QString> videoId = string(o, "video_id");
    if (!videoId)
        throw RemoteAPIError::decoding(QStringLiteral("The edit document has no video_id."));
    e.videoId = *videoId;
    e.updatedAt = string(o, "updated_at");
    e.trimStart = number(o, "trim_start");
    e.trimEnd = number(o, "trim_end");
    e.zoomRegions = list(o, "zoom_regions");
    e.muteRegions = list(o, "mute_regions");
    // Unlike the typed fields around it, an explicit null here gives a present field that holds a
    // JSON null; `recording_frame` is read the same way.
    e.cropRect = value(o, "crop_rect");
    e.clips = list(o, "clips");
    e.voiceClips = list(o, "voice_clips");
    e.videoOverlays = list(o, "video_overlays");
    e.showWindowChrome = boolean(o, "show_window_chrome");
    e.windowChromeTitle = string(o, "window_chrome_title");
    e.showCursorRing = boolean(o, "show_cursor_ring");
    e.cursorRingStyle = string(o, "cursor_ring_style");
    e.originalAudioVolume = number(o, "original_audio_volume");
    e.voiceTrackVolume = number(o, "voice_track_volume");
    e.backgroundMusicVolume = number(o, "background_music_volume");
    e.background = string(o, "background");
    e.backgroundImageFile = string(o, "background_image_file");
    e.chromeStyle = string(o, "chrome_style");
    e.inset = number(o, "inset");
    e.cornerRadius = number(o, "corner_radius");
    e.recordingFrame = value(o, "recording_frame");
    e.exportAspect = string(o, "export_aspect");
    e.cursorVisualStyle = string(o, "cursor_visual_style");
    e.cursorClickAnimationStyle = string(o, "cursor_click_animation_style");
    e.cursorIconSymbol = string(o, "cursor_icon_symbol");
    e.drawsSyntheticCursor = boolean(o, "draws_synthetic_cursor");
    e.annotations = list(o, "annotations");
    e.cursorInteractions = list(o, "cursor_interactions");
    e.automaticZoomsSuppressed = boolean(o, "automatic_zooms_suppressed");
    e.cameraSmoothing = number(o, "camera_smoothing");
    e.showAnnotations = boolean(o, "show_annotations");
    e.showCaptions = boolean(o, "show_captions");
    e.zoomReactiveFaceCam = boolean(o, "zoom_reactive_face_cam");
    e.zoomReactiveFaceCamScale = number(o, "zoom_reactive_face_cam_scale");
    e.cursorMotionBlur = boolean(o, "cursor_motion_blur");
    e.cursorClickSounds = boolean(o, "cursor_click_sounds");
    e.cursorClickSoundVolume = number(o, "cursor_click_sound_volume");
    e.cursorStyleOverrides = list(o, "cursor_style_overrides");
    e.speedRamps = list(o, "speed_ramps");
    e.setFields = strings(o, "set_fields");
    return e;
}

std::optional<QDateTime> VideoEditsOut::updateTime() const
{
    if (!updatedAt)
        return std::nullopt;
    const QString text = updatedAt->trimmed();
    // An internet date-time: a date, "T", a time with or without fractional seconds,
    // and "Z" or an offset.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)"));
    // Checked before Qt parses the text, since Qt reads an ISO date-time without an offset as
    // local time; "2024-05-01T12:00:00" must give nothing instead.
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Digits can fit the shape and still name no real date, as in "2024-02-30T10:00:00Z".
    if (!time.isValid())
        return std::nullopt;
    // "2024-05-01T12:00:00+02:00" becomes 10:00 UTC, so results compare and print alike whatever
    // offset the text carried.
    return time.toUTC();
}

} // namespace ombrix::api
