/*
 * Brings a remote document's edits into an open take, and decides whether a document is new enough
 * to be taken at all. RemoteEditsFollower::pull fetches a document against a time limit and hands
 * it to offer, which compares its time with the last one known, takes an undo step, runs
 * EditorState::applyRemoteEdits, then records the time and saves. Applying is tolerant: each field
 * goes through its own checks and setter, and one that can't be read leaves the current setting as
 * it was. List elements are parsed by the read functions, which return nothing for an element that
 * lacks a required member. The fetch and the pull share one PullRace object, which either may
 * outlive.
 */
#include "editor/state/EditorState.h"
#include "editor/state/RemoteEditsFollower.h"

#include "api/VideoEditsOut.h"
#include "model/RawEnum.h"

#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <memory>
#include <type_traits>

namespace ombrix::editor {

namespace {

using api::JSONValue;

// What a document's peer may set, held to the ranges the editor itself offers.
constexpr double kMaxVolume = 2;
constexpr double kMaxInset = 0.5;
constexpr double kMaxCornerRadius = 500;

// NaN and infinity become an empty value here, because std::clamp would hand a NaN through
// unchanged and the setters would receive it.
std::optional<double> finite(const std::optional<double> &value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// A member of an element object: the snake_case name first, then the camelCase one
// when the first is missing or of another type (numbers must be finite).
template <typename T> std::optional<T> member(const QJsonObject &o, const char *name, const char *alias = nullptr)
{
    // The first key whose value has the wanted type wins. With start_time holding the text "2" and
    // startTime holding the number 2, the text fails isDouble and the result is 2 from the second
    // key.
    for (const char *key : { name, alias }) {
        if (!key)
            continue;
        // A key that is absent gives an undefined QJsonValue, which fails every type test below,
        // so missing and mistyped members take the same path.
        const QJsonValue value = o.value(QLatin1String(key));
        if constexpr (std::is_same_v<T, double>) {
            if (value.isDouble() && std::isfinite(value.toDouble()))
                return value.toDouble();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (value.isBool())
                return value.toBool();
        } else {
            if (value.isString())
                return value.toString();
        }
    }
    return std::nullopt;
}

std::optional<double> number(const QJsonObject &o, const char *name, const char *alias = nullptr)
{
    return member<double>(o, name, alias);
}

std::optional<QString> string(const QJsonObject &o, const char *name, const char *alias = nullptr)
{
    return member<QString>(o, name, alias);
}

std::optional<bool> boolean(const QJsonObject &o, const char *name, const char *alias = nullptr)
{
    return member<bool>(o, name, alias);
}

// The given identifier when it is a UUID, else a new one.
QUuid identifier(const QJsonObject &o)
{
    // A missing or malformed id parses to the null UUID, which is replaced, so the item built from
    // it can be told from others by its id.
    const QUuid id = QUuid::fromString(o.value(QLatin1String("id")).toString());
    return id.isNull() ? QUuid::createUuid() : id;
}

// All four numbers are required. One absent member drops the whole rectangle, and the caller then
// keeps the frame it had instead of mixing old and new sides.
std::optional<QRectF> rectangle(const JSONValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto x = number(o, "x");
    const auto y = number(o, "y");
    const auto width = number(o, "width");
    const auto height = number(o, "height");
    if (!x || !y || !width || !height)
        return std::nullopt;
    return QRectF(*x, *y, *width, *height);
}

// The id is made here and not read from the document, so applying the same document again gives
// each override a different id.
std::optional<model::CursorStyleOverride> readCursorStyleOverride(const JSONValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto start = number(o, "start_time", "startTime");
    const auto end = number(o, "end_time", "endTime");
    const auto styleName = string(o, "visual_style", "visualStyle");
    // Written as a negated less-than, so an override of zero length (start 2, end 2) is dropped
    // along with a reversed one.
    if (!start || !end || !styleName || !(*start < *end))
        return std::nullopt;
    const auto style = model::fromRawValue<model::CursorVisualStyle>(*styleName);
    if (!style)
        return std::nullopt;
    return model::CursorStyleOverride::make(QUuid::createUuid(), *start, *end, *style,
        string(o, "icon_symbol", "iconSymbol").value_or(QStringLiteral("sparkle")),
        string(o, "ring_style_name", "ringStyleName"));
}

std::optional<model::SpeedRamp> readSpeedRamp(const JSONValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto start = number(o, "start");
    const auto end = number(o, "end");
    const auto speed = number(o, "speed");
    if (!start || !end || !speed || !(*start < *end))
        return std::nullopt;
    // Out-of-range values are pulled in, not refused: a ramp from -2 to 3 at speed 12 becomes 0 to
    // 3 at speed 8.
    return model::SpeedRamp { QUuid::createUuid(), std::max(0.0, *start), *end, std::clamp(*speed, 0.1, 8.0) };
}

std::optional<ZoomRegion> readZoomRegion(const JSONValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto start = number(o, "start");
    const auto end = number(o, "end");
    const auto scale = number(o, "scale");
    // A zoom that ends before it starts or shrinks the picture to nothing is dropped.
    if (!start || !end || !scale || !(*end > *start) || !(*scale > 0))
        return std::nullopt;
    // The values follow the field order of ZoomRegion. The focus defaults to 0.5 on both axes, and
    // 1.4 is held to 1.0; the short names x and y are tried before focusX and focusY.
    return ZoomRegion { QUuid::createUuid(), *start, *end, *scale,
        std::clamp(number(o, "x", "focusX").value_or(0.5), 0.0, 1.0),
        std::clamp(number(o, "y", "focusY").value_or(0.5), 0.0, 1.0),
        boolean(o, "follow_cursor", "followCursor").value_or(false),
        std::clamp(number(o, "ease_speed", "easeSpeed").value_or(0.5), 0.0, 1.0) };
}

std::optional<model::MuteRegion> readMuteRegion(const JSONValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto start = number(o, "start");
    const auto end = number(o, "end");
    if (!start || !end)
        return std::nullopt;
    return model::MuteRegion { QUuid::createUuid(), *start, *end };
}

// Only the time and the position are required; the label, colour and enabled flag have fallbacks.
// An id sent by the peer is kept, so the annotation stays the same item from one document to the
// next.
std::optional<model::ClickAnnotation> readClickAnnotation(const JSONValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto time = number(o, "time");
    const auto cx = number(o, "cx");
    const auto cy = number(o, "cy");
    if (!time || !cx || !cy)
        return std::nullopt;
    model::ClickAnnotation annotation;
    annotation.id = identifier(o);
    annotation.time = *time;
    annotation.cx = *cx;
    annotation.cy = *cy;
    annotation.label = string(o, "label").value_or(QString());
    // A colour name that fromRawValue doesn't know falls back to accent, so a newer or misspelt
    // colour doesn't cost the whole annotation.
    annotation.color = model::fromRawValue<model::AnnotationColor>(string(o, "color").value_or(QString()))
                           .value_or(model::AnnotationColor::accent);
    annotation.enabled = boolean(o, "enabled").value_or(true);
    return annotation;
}

// All or nothing: the kind and all six numbers must be readable, since there is no sensible
// default for half of a movement.
std::optional<model::CursorInteraction> readCursorInteraction(const JSONValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto kind = model::fromRawValue<model::CursorInteraction::Kind>(string(o, "kind").value_or(QString()));
    const auto start = number(o, "start_time", "startTime");
    const auto end = number(o, "end_time", "endTime");
    const auto startX = number(o, "start_x", "startX");
    const auto startY = number(o, "start_y", "startY");
    const auto endX = number(o, "end_x", "endX");
    const auto endY = number(o, "end_y", "endY");
    if (!kind || !start || !end || !startX || !startY || !endX || !endY)
        return std::nullopt;
    return model::CursorInteraction { identifier(o), *kind, *start, *end, *startX, *startY, *endX, *endY };
}

// Refused elements are skipped and the rest keep their order: of three items with an unreadable
// second, the first and third remain. When every element is refused the result is empty, and the
// callers still set it, which clears the list.
template <typename T, typename Read> QList<T> readList(const QList<JSONValue> &items, Read read)
{
    QList<T> result;
    for (const JSONValue &item : items) {
        if (std::optional<T> value = read(item))
            result.append(std::move(*value));
    }
    return result;
}

// Identifiers that came twice: the later ones get new ones, so that a selection or
// an edit by id reaches one item only.
template <typename T> void makeIdentifiersUnique(QList<T> &items)
{
    // With ids A, A, B the first A stays, the second gets a new id and B stays, so the item that
    // came first keeps its link to the peer's id.
    QSet<QUuid> seen;
    for (T &item : items) {
        if (seen.contains(item.id))
            item.id = QUuid::createUuid();
        seen.insert(item.id);
    }
}

} // namespace

// Takes no undo step and doesn't save; offer does both around this call, and another caller would
// have to do the same. Values go through the public setters, so whatever those do on a change
// happens here too.
void EditorState::applyRemoteEdits(const api::VideoEditsOut &edits)
{
    // Without setFields nothing counts as listed, so only values that differ from their defaults
    // get through. That guards local settings: a default that isn't listed can't be told from a
    // field nobody set.
    const std::optional<QSet<QString>> listed = edits.setFields
        ? std::optional<QSet<QString>>(QSet<QString>(edits.setFields->begin(), edits.setFields->end()))
        : std::nullopt;
    auto isListed = [&](const char *key) { return listed && listed->contains(QLatin1String(key)); };
    // A scalar equal to its default is applied only when its key is listed.
    auto applies = [&](const char *key, const auto &value, const auto &initial) {
        // Being listed isn't enough: a key named in setFields whose value is absent changes
        // nothing.
        if (!value)
            return false;
        using V = std::decay_t<decltype(*value)>;
        // Doubles are compared with a tolerance, since a default may come back slightly off after
        // its trip through JSON. For inset, 0.04 is skipped unless listed, while 0.05 is applied
        // either way.
        if constexpr (std::is_same_v<V, double>)
            return isListed(key) || std::fabs(*value - initial) > 1e-6;
        else
            return isListed(key) || *value != initial;
    };
    // A list is applied when listed or not empty.
    auto appliesList
        = [&](const char *key, const auto &items) { return items && (isListed(key) || !items->isEmpty()); };

    if (const auto start = finite(edits.trimStart); start && (isListed("trim_start") || *start != 0))
        setTrimStart(std::max(0.0, *start));
    // There is no default to compare the end with, so any finite value is applied, listed or not;
    // a negative one becomes 0.
    if (const auto end = finite(edits.trimEnd))
        setTrimEnd(std::max(0.0, *end));
    if (applies("background", edits.background, QStringLiteral("bone"))) {
        if (const auto style = model::fromRawValue<model::BackgroundStyle>(*edits.background)) {
            // Only the style's name is taken from the edits, not an image. The custom image is
            // therefore chosen only if this take already has one to show.
            if (*style != model::BackgroundStyle::customImage || m_customBackgroundURL)
                setBackground(*style);
        }
    }
    if (applies("chrome_style", edits.chromeStyle, QStringLiteral("auto"))) {
        if (const auto style = model::fromRawValue<model::MacWindowChromeStyle>(*edits.chromeStyle))
            setChromeStyle(*style);
    }
    if (applies("show_window_chrome", edits.showWindowChrome, false))
        setShowWindowChrome(*edits.showWindowChrome);
    if (applies("window_chrome_title", edits.windowChromeTitle, QString()))
        setWindowTitle(*edits.windowChromeTitle);
    // The default test sees the value as sent and the clamp comes after it, so 0.9 counts as a
    // change and is set as 0.5. The same order holds for the other numeric settings below.
    if (const auto inset = finite(edits.inset); applies("inset", inset, 0.04))
        setInset(std::clamp(*inset, 0.0, kMaxInset));
    if (const auto radius = finite(edits.cornerRadius); applies("corner_radius", radius, 10.0))
        setCornerRadius(std::clamp(*radius, 0.0, kMaxCornerRadius));
    if (applies("export_aspect", edits.exportAspect, QStringLiteral("automatic"))) {
        if (const auto aspect = model::fromRawValue<model::ExportAspectRatio>(*edits.exportAspect))
            setExportAspect(*aspect);
    }
    // Rectangles skip the default test: one that can be read is applied whether or not its key is
    // listed.
    if (edits.recordingFrame) {
        if (const auto frame = rectangle(*edits.recordingFrame))
            setRecordingFrame(*frame);
    }
    if (applies("show_cursor_ring", edits.showCursorRing, true))
        setShowCursorRing(*edits.showCursorRing);
    if (applies("cursor_ring_style", edits.cursorRingStyle, QStringLiteral("glow"))) {
        if (const auto ring = model::CursorRingStyle::named(*edits.cursorRingStyle))
            setCursorRingStyle(*ring);
    }
    if (applies("cursor_visual_style", edits.cursorVisualStyle, QStringLiteral("ring"))) {
        if (const auto style = model::fromRawValue<model::CursorVisualStyle>(*edits.cursorVisualStyle))
            setCursorVisualStyle(*style);
    }
    // Runs on every apply, even when the document brought no cursor look, and after the setter
    // above so that it works on the newest value.
    normalizeCursorVisualStyle();
    if (applies("cursor_click_animation_style", edits.cursorClickAnimationStyle, QStringLiteral("pulse"))) {
        if (const auto style = model::fromRawValue<model::CursorClickAnimationStyle>(*edits.cursorClickAnimationStyle))
            setCursorClickAnimationStyle(*style);
    }
    // Comes after both the cursor look and the click animation have been set and the look
    // normalised, so it sees the final pair.
    normalizeClickAnimationStyle();
    if (applies("cursor_icon_symbol", edits.cursorIconSymbol, QStringLiteral("sparkle"))) {
        // Unlike the enum settings, where an unknown name leaves the current choice, an unknown
        // symbol resets to sparkle. " scope " is trimmed and accepted; "star" becomes sparkle.
        const QString symbol = edits.cursorIconSymbol->trimmed();
        const bool allowed = symbol == QLatin1String("sparkle") || symbol == QLatin1String("hand.tap.fill")
            || symbol == QLatin1String("scope");
        setCursorIconSymbol(allowed ? symbol : QStringLiteral("sparkle"));
    }
    if (applies("draws_synthetic_cursor", edits.drawsSyntheticCursor, false))
        setDrawsSyntheticCursor(*edits.drawsSyntheticCursor);
    if (applies("automatic_zooms_suppressed", edits.automaticZoomsSuppressed, false))
        setAutomaticZoomsSuppressed(*edits.automaticZoomsSuppressed);
    if (const auto smoothing = finite(edits.cameraSmoothing); applies("camera_smoothing", smoothing, 0.6))
        setCameraSmoothing(std::clamp(*smoothing, 0.0, 1.0));
    if (applies("show_annotations", edits.showAnnotations, true))
        setShowAnnotations(*edits.showAnnotations);
    if (applies("show_captions", edits.showCaptions, true))
        setShowCaptions(*edits.showCaptions);
    if (applies("zoom_reactive_face_cam", edits.zoomReactiveFaceCam, true))
        setZoomReactiveFaceCam(*edits.zoomReactiveFaceCam);
    if (const auto scale = finite(edits.zoomReactiveFaceCamScale); applies("zoom_reactive_face_cam_scale", scale, 0.75))
        setZoomReactiveFaceCamScale(std::clamp(*scale, 0.1, 1.0));
    if (applies("cursor_motion_blur", edits.cursorMotionBlur, false))
        setCursorMotionBlur(*edits.cursorMotionBlur);
    if (applies("cursor_click_sounds", edits.cursorClickSounds, false))
        setCursorClickSounds(*edits.cursorClickSounds);
    // The clamp is done in double before the cast, because a large finite double may not fit in a
    // float.
    if (const auto volume = finite(edits.cursorClickSoundVolume); applies("cursor_click_sound_volume", volume, 1.0))
        setCursorClickSoundVolume(float(std::clamp(*volume, 0.0, kMaxVolume)));
    if (appliesList("cursor_style_overrides", edits.cursorStyleOverrides)) {
        QList<model::CursorStyleOverride> overrides
            = readList<model::CursorStyleOverride>(*edits.cursorStyleOverrides, readCursorStyleOverride);
        // A stable sort keeps overrides with the same start time in the order they were sent, so
        // the result is the same on each apply.
        std::stable_sort(
            overrides.begin(), overrides.end(), [](const auto &a, const auto &b) { return a.startTime < b.startTime; });
        setCursorStyleOverrides(overrides);
    }
    // An empty array whose key is listed passes appliesList and removes all ramps; the same empty
    // array without the listing leaves them alone.
    if (appliesList("speed_ramps", edits.speedRamps))
        setSpeedRamps(sortedSpeedRamps(readList<model::SpeedRamp>(*edits.speedRamps, readSpeedRamp)));
    if (const auto volume = finite(edits.originalAudioVolume); applies("original_audio_volume", volume, 1.0))
        setOriginalAudioVolume(float(std::clamp(*volume, 0.0, kMaxVolume)));
    if (const auto volume = finite(edits.voiceTrackVolume); applies("voice_track_volume", volume, 1.0))
        setVoiceTrackVolume(float(std::clamp(*volume, 0.0, kMaxVolume)));
    if (const auto volume = finite(edits.backgroundMusicVolume); applies("background_music_volume", volume, 0.3))
        setBackgroundMusicVolume(float(std::clamp(*volume, 0.0, kMaxVolume)));
    if (appliesList("zoom_regions", edits.zoomRegions))
        setZoomRegions(readList<ZoomRegion>(*edits.zoomRegions, readZoomRegion));
    if (appliesList("mute_regions", edits.muteRegions))
        setMuteRegions(readList<model::MuteRegion>(*edits.muteRegions, readMuteRegion));
    if (edits.cropRect) {
        if (const auto crop = rectangle(*edits.cropRect))
            setCropRect(*crop);
    }
    if (appliesList("annotations", edits.annotations)) {
        QList<model::ClickAnnotation> annotations
            = readList<model::ClickAnnotation>(*edits.annotations, readClickAnnotation);
        // These ids come from the document and may repeat, so they are made distinct before the
        // state sees the list. The lists above get fresh ids while being read and don't need this.
        makeIdentifiersUnique(annotations);
        setAnnotations(annotations);
    }
    if (appliesList("cursor_interactions", edits.cursorInteractions)) {
        QList<model::CursorInteraction> interactions
            = readList<model::CursorInteraction>(*edits.cursorInteractions, readCursorInteraction);
        makeIdentifiersUnique(interactions);
        setCursorInteractions(interactions);
    }
}

// --- The callers' cycle ------------------------------------------------------------------

RemoteEditsFollower::RemoteEditsFollower(std::optional<QDateTime> lastKnown)
    : m_lastKnown(std::move(lastKnown))
{
}

// True means the document was newer and its time was recorded, even when applyContent is false and
// no setting was touched.
bool RemoteEditsFollower::offer(EditorState &state, const api::VideoEditsOut &edits, bool applyContent)
{
    const std::optional<QDateTime> time = edits.updateTime();
    // A document without a time can't be ordered and is refused. An equal time is refused as well,
    // so offering the same document twice applies it once. With no last known time, any dated
    // document is accepted.
    if (!time || (m_lastKnown && *time <= *m_lastKnown))
        return false;
    if (applyContent) {
        // Taken before the first setter runs, so the undo step holds the state from before the
        // document.
        state.pushUndo();
        state.applyRemoteEdits(edits);
    }
    // The time goes into the follower and the state before save(), so that the saved take
    // remembers this document and won't take it again when reopened with that time.
    m_lastKnown = time;
    state.setLastAppliedRemoteUpdatedAt(time);
    state.save();
    return true;
}

namespace {

// The pull's race between the fetch and the time limit: whichever settles first
// resumes the pull, once.
struct PullRace {
    // Empty until the pull suspends, and emptied again when it is resumed. None of these fields is
    // locked, so the timer, the stop request and the fetch must all settle on the pull's own
    // thread.
    std::coroutine_handle<> waiting;
    bool settled = false;
    bool lost = false; // the time ran out or the caller stopped
    bool failed = false;
    std::optional<api::VideoEditsOut> edits;
    std::stop_source fetchStop;

    // The flag is set and the handle taken out before resuming, because resume() runs the pull on
    // this same call stack and anything it triggers may call settle() again.
    void settle()
    {
        if (settled)
            return;
        settled = true;
        if (const std::coroutine_handle<> handle = std::exchange(waiting, {}))
            handle.resume();
    }
};

// If the race was settled before the pull gets here, await_ready returns true and the pull goes
// straight on; suspending then would wait for a resume that has already been spent.
struct PullRaceAwaiter {
    std::shared_ptr<PullRace> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { race->waiting = handle; }
    void await_resume() const noexcept { }
};

// The fetch, on its own: it may end after the pull has given up on it.
QCoro::Task<void> fetchForRace(api::VideoEditsSource *source, QString videoId, std::shared_ptr<PullRace> race)
{
    // Nobody awaits this task, so every exception is caught and turned into the failed flag. The
    // shared pointer keeps the race alive here even after the pull has returned.
    try {
        auto fetching = source->videoEdits(std::move(videoId), race->fetchStop.get_token());
        std::optional<api::VideoEditsOut> edits = co_await std::move(fetching);
        // A result that arrives after the race was decided is dropped.
        if (!race->settled)
            race->edits = std::move(edits);
    } catch (...) {
        race->failed = true; // failures are silent
    }
    // Must come last: it may resume the pull at once, which reads edits and failed.
    race->settle();
}

} // namespace

// Gives true only when a document arrived in time and offer accepted it. A blank id, a closed
// editor, a stop request, the time limit, a failed fetch, a changed take and an old document all
// give false without an exception.
QCoro::Task<bool> RemoteEditsFollower::pull(QPointer<EditorState> state, api::VideoEditsSource &source, QString videoId,
    Clock &clock, std::stop_token stop, Milliseconds limit)
{
    const QString id = videoId.trimmed();
    if (id.isEmpty() || !state || stop.stop_requested())
        co_return false;
    // Remembered before the wait, since the editor may have moved to another take by the time the
    // document arrives.
    const QUuid take = state->recordingID();
    auto race = std::make_shared<PullRace>();
    // Shared by the time limit and the caller's stop request. It holds the race by value and does
    // nothing once the race is settled, so a late call has no effect.
    const auto giveUp = [race] {
        if (race->settled)
            return;
        // Set before the stop is requested: the fetch may end inside request_stop() and settle the
        // race itself, and the pull must then still see it as lost.
        race->lost = true;
        race->fetchStop.request_stop();
        race->settle();
    };
    TimerHandle timer = clock.schedule(limit, giveUp);
    // If a stop has already been requested, the constructor calls giveUp right here and the wait
    // below doesn't suspend.
    std::stop_callback stopped(stop, giveUp);
    auto fetching = fetchForRace(&source, id, race);
    static_cast<void>(fetching); // runs on by itself; the race says when it is done
    co_await PullRaceAwaiter { race };
    timer.cancel();
    // The QPointer is tested again because the editor may have been destroyed during the wait, and
    // it is tested before recordingID() is called through it.
    if (race->lost || race->failed || !race->edits || !state || state->recordingID() != take)
        co_return false;
    co_return offer(*state, *race->edits);
}

} // namespace ombrix::editor
