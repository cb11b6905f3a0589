/*
 * Reads and writes the edit document, the body of an edit command and the reply to it. For the
 * document, `eachField` pairs each optional field with its key, and decoding, encoding and
 * `fieldKeys` all walk that one list. The `read` and `write` overloads then pick the treatment by
 * the field's type. `video_id` is required and stays outside the list, so decoder and encoder
 * handle it themselves. Both `fromJson` functions end in the codec's `decode`, and wrong input is
 * reported as a `DecodeError`.
 */
#include "api/records/EditRecords.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace ombrix::records {

namespace {

using json::DecodeError;
using json::ObjectReader;

// Every optional field with its key, in the document's order. `visit(key, field)` is
// called for each; one list serves decoding and encoding.
template <typename Edits, typename Visit> void eachField(Edits &e, Visit &&visit)
{
    // A new optional field needs a line here, or it is neither read, written nor listed. `Edits`
    // is deduced as const when `toJson` calls this, so the same list serves reading and changing.
    // The order shows in `fieldKeys` and decides which of several wrong values is reported first.
    visit("updated_at", e.updatedAt);
    visit("trim_start", e.trimStart);
    visit("trim_end", e.trimEnd);
    visit("zoom_regions", e.zoomRegions);
    visit("mute_regions", e.muteRegions);
    visit("crop_rect", e.cropRect);
    visit("clips", e.clips);
    visit("voice_clips", e.voiceClips);
    visit("video_overlays", e.videoOverlays);
    visit("show_window_chrome", e.showWindowChrome);
    visit("window_chrome_title", e.windowChromeTitle);
    visit("show_cursor_ring", e.showCursorRing);
    visit("cursor_ring_style", e.cursorRingStyle);
    visit("original_audio_volume", e.originalAudioVolume);
    visit("voice_track_volume", e.voiceTrackVolume);
    visit("background_music_volume", e.backgroundMusicVolume);
    visit("background", e.background);
    visit("background_image_file", e.backgroundImageFile);
    visit("chrome_style", e.chromeStyle);
    visit("inset", e.inset);
    visit("corner_radius", e.cornerRadius);
    visit("recording_frame", e.recordingFrame);
    visit("export_aspect", e.exportAspect);
    visit("cursor_visual_style", e.cursorVisualStyle);
    visit("cursor_click_animation_style", e.cursorClickAnimationStyle);
    visit("cursor_icon_symbol", e.cursorIconSymbol);
    visit("draws_synthetic_cursor", e.drawsSyntheticCursor);
    visit("annotations", e.annotations);
    visit("cursor_interactions", e.cursorInteractions);
    visit("automatic_zooms_suppressed", e.automaticZoomsSuppressed);
    visit("camera_smoothing", e.cameraSmoothing);
    visit("show_annotations", e.showAnnotations);
    visit("show_captions", e.showCaptions);
    visit("zoom_reactive_face_cam", e.zoomReactiveFaceCam);
    visit("zoom_reactive_face_cam_scale", e.zoomReactiveFaceCamScale);
    visit("cursor_motion_blur", e.cursorMotionBlur);
    visit("cursor_click_sounds", e.cursorClickSounds);
    visit("cursor_click_sound_volume", e.cursorClickSoundVolume);
    visit("cursor_style_overrides", e.cursorStyleOverrides);
    visit("speed_ramps", e.speedRamps);
    visit("set_fields", e.setFields);
}

// A generic value: any JSON value, kept as it is.
void read(const ObjectReader &reader, const QString &key, std::optional<JSONValue> &field)
{
    // A null counts as absent here, so the editor never receives a top-level JSON null from a
    // decoded document.
    if (reader.hasValue(key))
        field = reader.object().value(key);
}

// An absent or null key leaves the field unset, while `[]` sets it to an empty list.
void read(const ObjectReader &reader, const QString &key, std::optional<QList<JSONValue>> &field)
{
    if (!reader.hasValue(key))
        return;
    const QJsonValue value = reader.object().value(key);
    if (!value.isArray())
        throw DecodeError::typeMismatch(reader.pathOf(key), QStringLiteral("Array<JSONValue> but found a value"));
    // The optional must hold a list before the loop appends to it; this also keeps an empty array
    // present.
    field.emplace();
    for (const QJsonValue &item : value.toArray())
        field->append(item); // nested nulls stay nulls
}

// A list of texts, each item a string.
void read(const ObjectReader &reader, const QString &key, std::optional<QStringList> &field)
{
    if (!reader.hasValue(key))
        return;
    const QJsonValue value = reader.object().value(key);
    if (!value.isArray())
        throw DecodeError::typeMismatch(reader.pathOf(key), QStringLiteral("Array<String> but found a value"));
    field.emplace();
    const QJsonArray items = value.toArray();
    // Each item is decoded with its own index in the path, so for `["inset", 3]` the error points
    // at item 1. One wrong item fails the whole document.
    for (qsizetype i = 0; i < items.size(); ++i)
        field->append(json::decode<QString>(items.at(i), json::indexPath(reader.pathOf(key), i)));
}

// Takes the remaining types: text, numbers and Booleans. The overloads above are exact
// non-template matches, so they win for generic values and lists.
template <typename T> void read(const ObjectReader &reader, const QString &key, std::optional<T> &field)
{
    field = reader.optional<T>(key);
}

QJsonValue write(const JSONValue &value)
{
    return value;
}

QJsonValue write(const QList<JSONValue> &values)
{
    QJsonArray array;
    for (const JSONValue &value : values)
        array.append(value);
    return array;
}

QJsonValue write(const QStringList &values)
{
    return QJsonArray::fromStringList(values);
}

// Plain texts, numbers and Booleans land here although `QJsonValue` could be built from them: an
// exact template match beats an overload that needs a conversion.
template <typename T> QJsonValue write(const T &value)
{
    return json::encodeValue(value);
}

} // namespace

VideoEditsOut VideoEditsOut::fromJson(const QByteArray &data)
{
    return json::decode<VideoEditsOut>(json::parse(data));
}

VideoEditsOut VideoEditsOut::fromJson(const QJsonObject &object)
{
    return json::decode<VideoEditsOut>(object);
}

const QStringList &VideoEditsOut::fieldKeys()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The default-constructed document serves only to walk the list; its values are
    // not looked at.
    static const QStringList keys = [] {
        QStringList names;
        VideoEditsOut edits;
        eachField(edits, [&](const char *key, const auto &) { names.append(QLatin1String(key)); });
        return names;
    }();
    return keys;
}

QJsonObject SetEditResult::toJson() const
{
    return json::ObjectWriter().set(QStringLiteral("ok"), ok).set(QStringLiteral("command"), command).object();
}

QJsonObject VideoEditsOut::toJson() const
{
    QJsonObject object { { QStringLiteral("video_id"), videoId } };
    eachField(*this, [&](const char *key, const auto &field) {
        // Tests whether the field is set, not what it holds: false, 0 and an empty list are all
        // written. A generic field set to a JSON null is written as null, and reads back as
        // absent.
        if (field)
            object.insert(QLatin1String(key), write(*field));
    });
    return object;
}

// Gives nothing for text without an offset, and for text that has the right shape but no real
// date, such as month 13. An offset is applied: "2024-05-01T00:30:00+01:00" gives 23:30 UTC on 30
// April.
std::optional<QDateTime> VideoEditsOut::updateTime() const
{
    if (!updatedAt)
        return std::nullopt;
    const QString text = updatedAt->trimmed();
    // An internet date-time: a date, "T", a time with or without fractional seconds,
    // and "Z" or an offset.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

QJsonObject EditCommand::toJson() const
{
    // `params` is written even when empty, because the decoder insists on the key.
    return QJsonObject { { QStringLiteral("params"), params } };
}

} // namespace ombrix::records

ombrix::records::VideoEditsOut ombrix::json::JsonCodec<ombrix::records::VideoEditsOut>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    ombrix::records::VideoEditsOut edits;
    edits.videoId = reader.required<QString>(QStringLiteral("video_id"));
    // `field` is a reference into `edits`, and its type selects the `read` overload at compile
    // time. The helpers sit in an unnamed namespace inside `ombrix::records`, so they can be
    // reached by that qualified name, but only from this source file.
    ombrix::records::eachField(
        edits, [&](const char *key, auto &field) { ombrix::records::read(reader, QLatin1String(key), field); });
    return edits;
}

ombrix::records::SetEditResult ombrix::json::JsonCodec<ombrix::records::SetEditResult>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Filled by position, in the order of the struct. An `ok` of false decodes normally; the
    // caller has to look at it.
    return { reader.required<bool>(QStringLiteral("ok")), reader.required<QString>(QStringLiteral("command")) };
}

ombrix::records::EditCommand ombrix::json::JsonCodec<ombrix::records::EditCommand>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    const QString key = QStringLiteral("params");
    // Tests for the key itself, so a missing `params` and a wrong one give different errors: `{}`
    // ends here, while `{"params": null}` passes and fails the object test below.
    if (!reader.contains(key))
        throw ombrix::json::DecodeError::keyNotFound(path, key);
    const QJsonValue params = reader.object().value(key);
    if (!params.isObject())
        throw ombrix::json::DecodeError::typeMismatch(reader.pathOf(key), QStringLiteral("object"));
    // The settings are passed on unchecked, with their nulls kept, since a null asks for a setting
    // to be removed. An empty object is accepted.
    return { params.toObject() };
}
