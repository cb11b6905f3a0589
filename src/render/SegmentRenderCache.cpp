/*
 * Keeps rendered segments as files named by the SHA-256 of a record of what they were rendered
 * from. lookup() cuts an export into runs of frames and builds for each a record of render
 * version, profile, frame window, the snapshot as far as it matters there and the fingerprints of
 * the files used. cachedSegment() accepts an entry only after probing it, and store() publishes
 * one by rename and then trims the folder. m_mutex is held while entries are probed, stored or
 * swept. The record exists as a QJsonObject and as directly written bytes, which have to change
 * together.
 */
#include "render/SegmentRenderCache.h"

#include "capture/CaptureSettings.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "media/MediaError.h"
#include "media/RecordingJoiner.h"
#include "render/CacheRecordBytes.h"
#include "render/ExportLog.h"
#include "render/ExportTimeMap.h"
#include "render/RenderVersion.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace ombrix::exporting {

namespace {

using model::rawValue;
using render::SceneRenderSnapshot;

// The marker follows the key, which makes a pending name longer than an entry name. isEntryName()
// therefore rejects it, and trimLocked() neither counts nor removes files still being stored.
const QString kPendingMarker = QStringLiteral(".pending-");
const QString kEntrySuffix = QStringLiteral(".mp4");
// A pending file this old belongs to no store that is still running.
constexpr qint64 kPendingAgeSeconds = 3600;

// What the renderer draws around an item's span, in seconds (see the drawing code):
// a zoom eases in up to 0.95 s before its start and out up to 1.4 s after its end; a
// click mark shows for 1.2 s; a gesture's mark shows up to 0.75 s after its end and its
// glyph from 0.12 s before its start; the motion trail looks back four 1/60 s steps.
constexpr double kZoomEaseInMargin = 0.95;
// These margins may be too wide but not too narrow: a wide one costs a needless render, while a
// narrow one would leave a drawn item out of the record, and editing that item would then find the
// old segment again.
constexpr double kZoomEaseOutMargin = 1.4;
constexpr double kClickMarkSpan = 1.2;
constexpr double kInteractionLeadMargin = 0.12;
// One second covers the 0.75 s that a gesture's mark outlasts its end, with room to spare.
constexpr double kInteractionTrailMargin = 1.0;
constexpr double kMotionTrailLookBack = 4.0 / 60.0;
// A lookup makes its keys on one thread for every this many segments, at most on
// kLookupThreads (and on no more threads than cores).
constexpr qsizetype kSegmentsPerLookupThread = 5;
// With 12 segments 12 / 5 = 2 threads run; with 40 the quotient 8 is cut to 6, given at least that
// many cores.
constexpr qsizetype kLookupThreads = 6;
// Rounding slack at the closed ends of spans.
constexpr double kSlack = 1e-9;

// Shortest text that reads back as the same double; whole numbers end in ".0".
QString roleNumber(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 1 becomes "1.0" while 0.5 stays as it is; numbers with an exponent, infinities and NaN get
    // no suffix. The text goes into the roles of the hashed record, so another format would give
    // the same segments other keys.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString pathOf(const QUrl &url)
{
    return standardizedPath(url.toLocalFile());
}

// Origin as stored, non-negative size.
QJsonObject storedRect(const QRectF &r)
{
    // The corner is not moved when the size is negative: x 10 with width -4 is stored as x 10,
    // width 4, where normalizedRect() gives x 6, width 4.
    return QJsonObject { { QStringLiteral("x"), r.x() }, { QStringLiteral("y"), r.y() },
        { QStringLiteral("width"), std::abs(r.width()) }, { QStringLiteral("height"), std::abs(r.height()) } };
}

// Minimum corner, non-negative size.
QJsonObject normalizedRect(const QRectF &r)
{
    return QJsonObject { { QStringLiteral("x"), std::min(r.left(), r.right()) },
        { QStringLiteral("y"), std::min(r.top(), r.bottom()) }, { QStringLiteral("width"), std::abs(r.width()) },
        { QStringLiteral("height"), std::abs(r.height()) } };
}

// Whether an item shown from a to b (closed) is drawn on a frame of the window.
bool shownIn(double a, double b, const SegmentRenderCache::Window &w)
{
    // The end is compared with the last frame rather than with the window's end: an item that
    // starts after the last frame but before w.end is on no frame of this run and stays out. A NaN
    // bound or an end before the start also counts as not shown.
    return a <= b && a <= w.lastFrame + kSlack && b >= w.start - kSlack;
}

// Decides whether pointer samples enter the record at all, and is one of the two reasons for
// gestures to do so. While it is false, a changed pointer track leaves the keys as they are.
bool cursorDrawn(const SceneRenderSnapshot &s)
{
    return s.showCursorRing || s.drawsSyntheticCursor;
}

// Both forms of the record take their overlays from here, so a member added here reaches the two
// at once. The crop, blur and auto-framing members are written only when in use, so an overlay
// without them has a record that does not mention them.
QJsonObject overlayPayload(const model::VideoOverlayClip &o)
{
    QJsonObject r { { QStringLiteral("startTime"), o.startTime }, { QStringLiteral("sourceStart"), o.sourceStart },
        { QStringLiteral("duration"), o.duration }, { QStringLiteral("path"), pathOf(o.url) },
        { QStringLiteral("normalizedFrame"), storedRect(o.normalizedFrame) },
        { QStringLiteral("cornerRadius"), o.cornerRadius }, { QStringLiteral("mediaKind"), rawValue(o.mediaKind) },
        { QStringLiteral("mirrored"), o.mirrored }, { QStringLiteral("rotationRadians"), o.rotationRadians },
        { QStringLiteral("borderStyle"),
            json::JsonCodec<model::VideoOverlayClip::BorderStyle>::encode(o.borderStyle) } };
    if (o.sourceCropRect)
        r.insert(QStringLiteral("sourceCropRect"), storedRect(*o.sourceCropRect));
    if (o.backgroundBlur > 0)
        r.insert(QStringLiteral("backgroundBlur"), o.backgroundBlur);
    if (o.autoFrameFaceCam)
        r.insert(QStringLiteral("autoFrameFaceCam"), true);
    return r;
}

// A null time sets the access and modification times to now. The modification time serves as the
// last use: trimLocked() removes the entries with the oldest one first, and sweepPendingLocked()
// judges the age of pending files by it.
void touch(const QString &path)
{
    ::utime(QFile::encodeName(path).constData(), nullptr);
}

// Accepts exactly the names keyOf() makes: 64 lower-case hex digits and the suffix. Whatever else
// lies in the folder, such as file-hashes.json, is thereby kept out of the size count and out of
// trimming.
bool isEntryName(const QString &name)
{
    if (name.size() != 64 + kEntrySuffix.size() || !name.endsWith(kEntrySuffix))
        return false;
    for (qsizetype i = 0; i < 64; ++i) {
        const QChar c = name.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

media::MediaError ioError(const QString &what)
{
    return media::MediaError(media::MediaError::Kind::Io, what);
}

} // namespace

SegmentRenderCache::SegmentRenderCache(QString folder)
    : SegmentRenderCache(std::move(folder), Options {})
{
}

// The path of the hash file is built from m_folder, because the parameter has been moved from by
// then. This needs m_folder to be declared before m_hashes, as members are initialised in the
// order of their declaration.
SegmentRenderCache::SegmentRenderCache(QString folder, Options options)
    : m_folder(std::move(folder))
    , m_options(std::move(options))
    , m_hashes(m_folder + QStringLiteral("/file-hashes.json"))
{
    // std::rename is the default. On POSIX systems it replaces an existing target in one step,
    // which store() needs when an entry of the same key is already there.
    if (!m_options.rename)
        m_options.rename = [](const char *from, const char *to) { return std::rename(from, to); };
}

SegmentRenderCache &SegmentRenderCache::shared()
{
    // Built on the first call, which the language makes thread-safe, and then shared by the whole
    // process, so its callers also share one mutex.
    static SegmentRenderCache cache(defaultFolder());
    return cache;
}

QString SegmentRenderCache::defaultFolder()
{
    const QString caches = Paths::caches();
    const QString base = caches.isEmpty() ? Paths::privateTemporaryFolder() : caches;
    return base + QStringLiteral("/Ombrix/SegmentRenderCache");
}

SegmentRenderCache::Window SegmentRenderCache::window(
    const SceneRenderSnapshot &snapshot, const ExportProfile &profile, const Segment &segment)
{
    Window w;
    w.fps = profile.fps;
    if (profile.fps <= 0) {
        // No frame times: the record cannot be encoded and the run gets no key.
        const double infinite = std::numeric_limits<double>::infinity();
        // With infinite bounds shownIn() turns down every item with a finite end, so the timed
        // lists stay empty.
        w.start = w.end = w.lastFrame = infinite;
        return w;
    }
    const render::ExportTimeMap map(snapshot);
    // Segment bounds are output frame numbers, while the snapshot's items carry timeline times.
    // The map built from this snapshot translates between them, so the comparisons below work in
    // timeline time.
    w.start = map.frameTime(segment.startFrame, profile.fps);
    w.end = map.frameTime(segment.endFrame, profile.fps);
    // endFrame is exclusive: a run from 60 to 120 has 119 as its last frame. The maximum keeps a
    // run without frames at its start frame instead of the one before it.
    w.lastFrame = map.frameTime(std::max(segment.endFrame - 1, segment.startFrame), profile.fps);
    return w;
}

QList<model::VideoOverlayClip> SegmentRenderCache::overlaysInWindow(
    const QList<model::VideoOverlayClip> &overlays, double windowStart, double lastFrame)
{
    // shownIn() reads only the start and the last frame, so the end and the rate given here have
    // no effect.
    const Window w { windowStart, lastFrame, lastFrame, 1 };
    QList<model::VideoOverlayClip> shown;
    for (const model::VideoOverlayClip &overlay : overlays)
        if (shownIn(overlay.startTime, overlay.startTime + overlay.duration, w))
            shown.append(overlay);
    return shown;
}

// Timed items are narrowed to the window, so an edit elsewhere on the timeline leaves this
// segment's key alone. Clips, cursor overrides and speed ramps are written whole, and a change to
// one of them gives all segments new keys. The overlays are expected to be narrowed already by
// overlaysInWindow().
QJsonObject SegmentRenderCache::snapshotPayload(
    const SceneRenderSnapshot &s, const QList<model::VideoOverlayClip> &overlays, Window w)
{
    // The length of one output frame, used to widen the camera and zoom windows. Zero without a
    // frame rate, which avoids the division.
    const double frame = w.fps > 0 ? 1.0 / w.fps : 0.0;
    QJsonObject r;
    // This member holds just the path. The state of the file behind it enters the key through the
    // fingerprints of fileReferencesWith().
    r.insert(QStringLiteral("videoPath"), pathOf(s.videoURL));
    QJsonArray clips;
    // The clip's id is not written, so clips that differ in nothing but their ids share a key.
    for (const model::Clip &clip : s.clips)
        clips.append(QJsonObject { { QStringLiteral("sourceFile"), clip.sourceFile },
            { QStringLiteral("sourceStart"), clip.sourceStart }, { QStringLiteral("sourceEnd"), clip.sourceEnd },
            { QStringLiteral("headOffset"), clip.headOffset } });
    r.insert(QStringLiteral("clips"), clips);
    r.insert(QStringLiteral("background"), rawValue(s.background));
    if (s.customBackgroundURL)
        r.insert(QStringLiteral("customBackgroundPath"), pathOf(*s.customBackgroundURL));
    r.insert(QStringLiteral("inset"), s.inset);
    r.insert(QStringLiteral("cornerRadius"), s.cornerRadius);
    if (s.recordingFrame)
        r.insert(QStringLiteral("recordingFrame"), normalizedRect(*s.recordingFrame));
    r.insert(QStringLiteral("showWindowChrome"), s.showWindowChrome);
    r.insert(QStringLiteral("chromeStyle"), rawValue(s.chromeStyle));
    r.insert(QStringLiteral("windowTitle"), s.windowTitle);
    r.insert(QStringLiteral("videoSize"),
        QJsonObject {
            { QStringLiteral("width"), s.videoSize.width() }, { QStringLiteral("height"), s.videoSize.height() } });

    // Zoom regions decide the camera without camera samples and the face camera's
    // shrink with them: always written, with their eases and the camera grid's half
    // frame around them.
    QJsonArray zooms;
    for (const editor::ZoomRegion &zoom : s.zoomRegions) {
        // At 60 fps a zoom from 10 s to 12 s is written for windows that touch 9.033 s to 13.417
        // s: the eases plus one frame on each side.
        if (!shownIn(zoom.start - kZoomEaseInMargin - frame, zoom.end + kZoomEaseOutMargin + frame, w))
            continue;
        zooms.append(QJsonObject { { QStringLiteral("start"), zoom.start }, { QStringLiteral("end"), zoom.end },
            { QStringLiteral("scale"), zoom.scale }, { QStringLiteral("focusX"), zoom.focusX },
            { QStringLiteral("focusY"), zoom.focusY }, { QStringLiteral("followCursor"), zoom.followCursor },
            { QStringLiteral("easeSpeed"), zoom.easeSpeed } });
    }
    r.insert(QStringLiteral("zooms"), zooms);
    r.insert(QStringLiteral("automaticZoomsSuppressed"), s.automaticZoomsSuppressed);

    // Click marks and gestures as drawn: moved onto the timeline through the clips.
    QJsonArray annotations;
    // With click marks switched off the list stays empty, so editing hidden marks costs no new
    // render. The switch itself is written below and tells this case from a take that has no
    // marks.
    if (s.showAnnotations) {
        for (const model::ClickAnnotation &a : s.timelineAnnotations()) {
            // A click at 4 s is kept for windows that touch 4 s to 5.2 s. A disabled mark is left
            // out like one that does not exist.
            if (!a.enabled || !shownIn(a.time, a.time + kClickMarkSpan, w))
                continue;
            QJsonObject mark { { QStringLiteral("time"), a.time }, { QStringLiteral("cx"), a.cx },
                { QStringLiteral("cy"), a.cy }, { QStringLiteral("color"), rawValue(a.color) },
                { QStringLiteral("enabled"), a.enabled } };
            if (a.animationStyle)
                mark.insert(QStringLiteral("animationStyle"), rawValue(*a.animationStyle));
            annotations.append(mark);
        }
    }
    r.insert(QStringLiteral("annotations"), annotations);
    r.insert(QStringLiteral("showAnnotations"), s.showAnnotations);

    QJsonArray cursor;
    if (cursorDrawn(s)) {
        // Starts 4/60 s before the first frame, because the motion trail of that frame is measured
        // back to there. Without these samples a changed approach of the pointer would not change
        // the key.
        for (const render::CursorSample &p : sampleWindow(s.cursorSamples, w.start - kMotionTrailLookBack, w.lastFrame))
            cursor.append(QJsonObject {
                { QStringLiteral("t"), p.t }, { QStringLiteral("x"), p.x }, { QStringLiteral("y"), p.y } });
    }
    r.insert(QStringLiteral("cursorSamples"), cursor);
    r.insert(QStringLiteral("showCursorRing"), s.showCursorRing);
    r.insert(QStringLiteral("drawsSyntheticCursor"), s.drawsSyntheticCursor);
    if (s.cursorRingStyleName)
        r.insert(QStringLiteral("cursorRingStyleName"), *s.cursorRingStyleName);
    // Brought to RGB first, so that a colour is recorded by its red, green, blue and alpha
    // whichever colour model it was set in.
    const QColor ring = s.cursorRingColor.toRgb();
    r.insert(QStringLiteral("cursorRingColor"),
        QJsonObject { { QStringLiteral("red"), double(ring.redF()) },
            { QStringLiteral("green"), double(ring.greenF()) }, { QStringLiteral("blue"), double(ring.blueF()) },
            { QStringLiteral("alpha"), double(ring.alphaF()) } });
    r.insert(QStringLiteral("cursorRingSize"), s.cursorRingSize);
    r.insert(QStringLiteral("cursorVisualStyle"), rawValue(s.cursorVisualStyle));
    r.insert(QStringLiteral("cursorClickAnimationStyle"), rawValue(s.cursorClickAnimationStyle));
    r.insert(QStringLiteral("cursorIconSymbol"), s.cursorIconSymbol);

    // Gestures draw their marks with the clicks and their glyph with the pointer.
    QJsonArray interactions;
    // Either reason is enough for the gestures to matter. With click marks off or their animation
    // set to none, they are still needed for the glyph as long as the pointer is drawn.
    const bool marks = s.showAnnotations && s.cursorClickAnimationStyle != model::CursorClickAnimationStyle::none;
    if (marks || cursorDrawn(s)) {
        for (const model::CursorInteraction &i : s.timelineCursorInteractions()) {
            // A gesture from 5 s to 6 s is kept for windows that touch 4.88 s to 7 s.
            if (!shownIn(i.startTime - kInteractionLeadMargin, i.endTime + kInteractionTrailMargin, w))
                continue;
            interactions.append(QJsonObject { { QStringLiteral("kind"), rawValue(i.kind) },
                { QStringLiteral("startTime"), i.startTime }, { QStringLiteral("endTime"), i.endTime },
                { QStringLiteral("startX"), i.startX }, { QStringLiteral("startY"), i.startY },
                { QStringLiteral("endX"), i.endX }, { QStringLiteral("endY"), i.endY } });
        }
    }
    r.insert(QStringLiteral("cursorInteractions"), interactions);

    // The camera at a frame comes from the sample grid point nearest to it.
    QJsonArray camera;
    // One output frame is added on both sides, so the nearest grid point is included even when it
    // lies just outside the run. At 30 fps that is two steps of the 1/60 s grid.
    for (const render::CameraSample &c : sampleWindow(s.cameraSamples, w.start - frame, w.lastFrame + frame))
        camera.append(QJsonObject { { QStringLiteral("t"), c.t }, { QStringLiteral("scale"), c.scale },
            { QStringLiteral("focusX"), c.focusX }, { QStringLiteral("focusY"), c.focusY } });
    r.insert(QStringLiteral("cameraSamples"), camera);

    QJsonArray overlayList;
    for (const model::VideoOverlayClip &overlay : overlays)
        overlayList.append(overlayPayload(overlay));
    r.insert(QStringLiteral("videoOverlays"), overlayList);

    QJsonArray captions;
    if (s.showCaptions) {
        for (const model::CaptionSegment &caption : s.captions) {
            if (!shownIn(caption.start, caption.end, w))
                continue;
            captions.append(QJsonObject { { QStringLiteral("start"), caption.start },
                { QStringLiteral("end"), caption.end }, { QStringLiteral("text"), caption.text } });
        }
    }
    r.insert(QStringLiteral("captions"), captions);
    r.insert(QStringLiteral("showCaptions"), s.showCaptions);
    if (s.cropRect)
        r.insert(QStringLiteral("cropRect"), storedRect(*s.cropRect));
    // Written only when switched off; a record without this member stands for the switch being on.
    if (!s.zoomReactiveFaceCam)
        r.insert(QStringLiteral("zoomReactiveFaceCam"), false);
    // Scales within 0.0001 of 0.75 are left out and share a key: 0.75005 counts as 0.75, 0.76 is
    // written. The negated test also lets NaN through to the record.
    if (!(std::abs(s.zoomReactiveFaceCamScale - 0.75) <= 0.0001))
        r.insert(QStringLiteral("zoomReactiveFaceCamScale"), s.zoomReactiveFaceCamScale);
    if (!s.cursorStyleOverrides.isEmpty()) {
        QJsonArray list;
        for (const model::CursorStyleOverride &o : s.cursorStyleOverrides) {
            QJsonObject item { { QStringLiteral("startTime"), o.startTime }, { QStringLiteral("endTime"), o.endTime },
                { QStringLiteral("visualStyle"), rawValue(o.visualStyle) } };
            // The symbol is recorded only for the icon style, so a symbol left over in an override
            // of another style does not affect the key.
            if (o.visualStyle == model::CursorVisualStyle::icon)
                item.insert(QStringLiteral("iconSymbol"), o.iconSymbol);
            if (o.ringStyleName)
                item.insert(QStringLiteral("ringStyleName"), *o.ringStyleName);
            list.append(item);
        }
        r.insert(QStringLiteral("cursorStyleOverrides"), list);
    }
    if (s.cursorMotionBlur)
        r.insert(QStringLiteral("cursorMotionBlur"), true);
    if (!s.speedRamps.isEmpty()) {
        QJsonArray list;
        for (const model::SpeedRamp &ramp : s.speedRamps)
            list.append(QJsonObject { { QStringLiteral("start"), ramp.start }, { QStringLiteral("end"), ramp.end },
                { QStringLiteral("speed"), ramp.speed } });
        r.insert(QStringLiteral("speedRamps"), list);
    }
    return r;
}

namespace {

// A QJsonObject keeps its members sorted by name; here that order is produced by hand, which is
// why the height comes first.
void appendRect(QByteArray &out, double x, double y, double width, double height)
{
    ObjectBytes r(out);
    r.add("height", height);
    r.add("width", width);
    r.add("x", x);
    r.add("y", y);
}

// storedRect() written directly.
void appendStoredRect(QByteArray &out, const QRectF &r)
{
    appendRect(out, r.x(), r.y(), std::abs(r.width()), std::abs(r.height()));
}

} // namespace

// Writes the record straight into the buffer without building a tree of JSON objects first. The
// keys are hashed from these bytes, so a member added, dropped or moved here changes the name
// under which a segment is looked up. Filters, margins and left-out members have to match
// snapshotPayload(), and a new member belongs at its alphabetical place.
void SegmentRenderCache::appendSnapshotPayload(
    QByteArray &out, const SceneRenderSnapshot &s, const QList<model::VideoOverlayClip> &overlays, Window w)
{
    // The members of snapshotPayload() in their sorted order.
    const double frame = w.fps > 0 ? 1.0 / w.fps : 0.0;
    ObjectBytes r(out);
    {
        // The braces end the array writer before the next member is begun, since the writers all
        // append to the same buffer. The other nested arrays and objects are scoped for the same
        // reason.
        ArrayBytes annotations(r.key("annotations"));
        if (s.showAnnotations) {
            for (const model::ClickAnnotation &a : s.timelineAnnotations()) {
                if (!a.enabled || !shownIn(a.time, a.time + kClickMarkSpan, w))
                    continue;
                ObjectBytes mark(annotations.next());
                // Optional, yet written first, because its name sorts before "color".
                if (a.animationStyle)
                    mark.add("animationStyle", rawValue(*a.animationStyle));
                mark.add("color", rawValue(a.color));
                mark.add("cx", a.cx);
                mark.add("cy", a.cy);
                mark.add("enabled", a.enabled);
                mark.add("time", a.time);
            }
        }
    }
    r.add("automaticZoomsSuppressed", s.automaticZoomsSuppressed);
    r.add("background", rawValue(s.background));
    {
        ArrayBytes camera(r.key("cameraSamples"));
        // The same widened window as in the object form; a difference of one sample would already
        // make the two records disagree.
        for (const render::CameraSample &c : sampleWindow(s.cameraSamples, w.start - frame, w.lastFrame + frame)) {
            ObjectBytes sample(camera.next());
            sample.add("focusX", c.focusX);
            sample.add("focusY", c.focusY);
            sample.add("scale", c.scale);
            sample.add("t", c.t);
        }
    }
    {
        ArrayBytes captions(r.key("captions"));
        if (s.showCaptions) {
            for (const model::CaptionSegment &caption : s.captions) {
                if (!shownIn(caption.start, caption.end, w))
                    continue;
                ObjectBytes item(captions.next());
                item.add("end", caption.end);
                item.add("start", caption.start);
                item.add("text", caption.text);
            }
        }
    }
    r.add("chromeStyle", rawValue(s.chromeStyle));
    appendClips(r.key("clips"), s.clips);
    r.add("cornerRadius", s.cornerRadius);
    if (s.cropRect)
        appendStoredRect(r.key("cropRect"), *s.cropRect);
    r.add("cursorClickAnimationStyle", rawValue(s.cursorClickAnimationStyle));
    r.add("cursorIconSymbol", s.cursorIconSymbol);
    {
        ArrayBytes interactions(r.key("cursorInteractions"));
        const bool marks = s.showAnnotations && s.cursorClickAnimationStyle != model::CursorClickAnimationStyle::none;
        // The same two reasons as in snapshotPayload(): marks that are drawn, or a pointer whose
        // glyph follows the gesture.
        if (marks || cursorDrawn(s)) {
            for (const model::CursorInteraction &i : s.timelineCursorInteractions()) {
                if (!shownIn(i.startTime - kInteractionLeadMargin, i.endTime + kInteractionTrailMargin, w))
                    continue;
                ObjectBytes item(interactions.next());
                item.add("endTime", i.endTime);
                item.add("endX", i.endX);
                item.add("endY", i.endY);
                item.add("kind", rawValue(i.kind));
                item.add("startTime", i.startTime);
                item.add("startX", i.startX);
                item.add("startY", i.startY);
            }
        }
    }
    // Stands between the gestures and the ring colour because of its name, and is left out when
    // off.
    if (s.cursorMotionBlur)
        r.add("cursorMotionBlur", true);
    {
        const QColor ring = s.cursorRingColor.toRgb();
        ObjectBytes color(r.key("cursorRingColor"));
        color.add("alpha", double(ring.alphaF()));
        color.add("blue", double(ring.blueF()));
        color.add("green", double(ring.greenF()));
        color.add("red", double(ring.redF()));
    }
    r.add("cursorRingSize", s.cursorRingSize);
    if (s.cursorRingStyleName)
        r.add("cursorRingStyleName", *s.cursorRingStyleName);
    {
        ArrayBytes cursor(r.key("cursorSamples"));
        if (cursorDrawn(s)) {
            for (const render::CursorSample &p :
                sampleWindow(s.cursorSamples, w.start - kMotionTrailLookBack, w.lastFrame)) {
                ObjectBytes sample(cursor.next());
                sample.add("t", p.t);
                sample.add("x", p.x);
                sample.add("y", p.y);
            }
        }
    }
    if (!s.cursorStyleOverrides.isEmpty()) {
        ArrayBytes list(r.key("cursorStyleOverrides"));
        for (const model::CursorStyleOverride &o : s.cursorStyleOverrides) {
            ObjectBytes item(list.next());
            item.add("endTime", o.endTime);
            // The two optional members fall between "endTime" and "startTime" in the sorted order,
            // so the conditions sit in the middle of the item.
            if (o.visualStyle == model::CursorVisualStyle::icon)
                item.add("iconSymbol", o.iconSymbol);
            if (o.ringStyleName)
                item.add("ringStyleName", *o.ringStyleName);
            item.add("startTime", o.startTime);
            item.add("visualStyle", rawValue(o.visualStyle));
        }
    }
    r.add("cursorVisualStyle", rawValue(s.cursorVisualStyle));
    if (s.customBackgroundURL)
        r.add("customBackgroundPath", pathOf(*s.customBackgroundURL));
    r.add("drawsSyntheticCursor", s.drawsSyntheticCursor);
    r.add("inset", s.inset);
    if (s.recordingFrame) {
        const QRectF &f = *s.recordingFrame;
        // Normalised as in normalizedRect(), not as the crop is: a frame at x 0.9 with width -0.2
        // is written as x 0.7, width 0.2.
        appendRect(r.key("recordingFrame"), std::min(f.left(), f.right()), std::min(f.top(), f.bottom()),
            std::abs(f.width()), std::abs(f.height()));
    }
    r.add("showAnnotations", s.showAnnotations);
    r.add("showCaptions", s.showCaptions);
    r.add("showCursorRing", s.showCursorRing);
    r.add("showWindowChrome", s.showWindowChrome);
    // An empty list is left out altogether, unlike the clips, zooms or captions, which are written
    // as empty arrays.
    if (!s.speedRamps.isEmpty()) {
        ArrayBytes list(r.key("speedRamps"));
        for (const model::SpeedRamp &ramp : s.speedRamps) {
            ObjectBytes item(list.next());
            item.add("end", ramp.end);
            item.add("speed", ramp.speed);
            item.add("start", ramp.start);
        }
    }
    {
        // Rare and small: written through their object form.
        ArrayBytes list(r.key("videoOverlays"));
        for (const model::VideoOverlayClip &overlay : overlays)
            json::appendValue(list.next(), overlayPayload(overlay));
    }
    r.add("videoPath", pathOf(s.videoURL));
    {
        ObjectBytes size(r.key("videoSize"));
        size.add("height", s.videoSize.height());
        size.add("width", s.videoSize.width());
    }
    r.add("windowTitle", s.windowTitle);
    if (!s.zoomReactiveFaceCam)
        r.add("zoomReactiveFaceCam", false);
    // The tolerance has to equal the one in snapshotPayload(), or a scale close to 0.75 would be
    // present in one form and absent from the other.
    if (!(std::abs(s.zoomReactiveFaceCamScale - 0.75) <= 0.0001))
        r.add("zoomReactiveFaceCamScale", s.zoomReactiveFaceCamScale);
    {
        ArrayBytes zooms(r.key("zooms"));
        for (const editor::ZoomRegion &zoom : s.zoomRegions) {
            // Regions outside the widened window are passed over, so moving a zoom late in the
            // take keeps the segments before its ease-in.
            if (!shownIn(zoom.start - kZoomEaseInMargin - frame, zoom.end + kZoomEaseOutMargin + frame, w))
                continue;
            ObjectBytes item(zooms.next());
            item.add("easeSpeed", zoom.easeSpeed);
            item.add("end", zoom.end);
            item.add("focusX", zoom.focusX);
            item.add("focusY", zoom.focusY);
            item.add("followCursor", zoom.followCursor);
            item.add("scale", zoom.scale);
            item.add("start", zoom.start);
        }
    }
}

QJsonArray SegmentRenderCache::fileReferences(
    const SceneRenderSnapshot &snapshot, const QList<model::VideoOverlayClip> &overlays)
{
    QHash<QString, FileHashRecord> seen;
    return fileReferencesWith(snapshot, overlays, seen);
}

// Gathers the files in a fixed order (recording, clips, background, overlays), each with a role
// that says what it is used for. Files fingerprinted here are added to `seen`, so a caller that
// passes the same map again avoids reading them twice.
QJsonArray SegmentRenderCache::fileReferencesWith(
    const SceneRenderSnapshot &s, const QList<model::VideoOverlayClip> &overlays, QHash<QString, FileHashRecord> &seen)
{
    QList<FileCandidate> candidates;
    appendExistingFile(candidates, QStringLiteral("source"), s.videoURL);
    const QDir base(s.clipBaseDirectory.toLocalFile());
    for (const model::Clip &clip : s.clips) {
        // The role carries the used range, as in "clip:a.mov:0.0:12.5:0.0". Two clips cut from one
        // file therefore have separate roles but share one fingerprint.
        const QString role = QStringLiteral("clip:%1:%2:%3:%4")
                                 .arg(clip.sourceFile, roleNumber(clip.sourceStart), roleNumber(clip.sourceEnd),
                                     roleNumber(clip.headOffset));
        // Clip names are relative to the take's folder; QDir::filePath() returns an absolute name
        // unchanged.
        appendExistingFile(candidates, role, QUrl::fromLocalFile(base.filePath(clip.sourceFile)));
    }
    appendExistingFile(candidates, QStringLiteral("customBackground"), s.customBackgroundURL);
    for (const model::VideoOverlayClip &overlay : overlays) {
        const QString role
            = QStringLiteral("overlay:%1:%2:%3")
                  .arg(roleNumber(overlay.startTime), roleNumber(overlay.duration), rawValue(overlay.mediaKind));
        appendExistingFile(candidates, role, overlay.url);
    }

    // Each file is fingerprinted once per lookup, whichever roles name it.
    return fileReferenceRecords(candidates, [this, &seen](const QString &path) {
        // The standardised path is the map's key, so different spellings of one path meet in a
        // single fingerprint. The record is returned by value, which keeps it valid when a later
        // insertion rearranges the map.
        const QString key = standardizedPath(path);
        auto it = seen.constFind(key);
        if (it == seen.constEnd())
            it = seen.insert(key, m_hashes.fileHash(key));
        return *it;
    });
}

QJsonObject SegmentRenderCache::payload(
    const SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile, const Segment &segment)
{
    QHash<QString, FileHashRecord> seen;
    return payloadWith(snapshot, kind, profile, segment, seen);
}

QJsonObject SegmentRenderCache::payloadWith(const SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportProfile &profile, const Segment &segment, QHash<QString, FileHashRecord> &seen)
{
    const Window w = window(snapshot, profile, segment);
    // Narrowed once and used twice below, so the snapshot part and the file list speak of the same
    // overlays. An overlay outside the window then adds neither its settings nor its file to the
    // key.
    const QList<model::VideoOverlayClip> overlays = overlaysInWindow(snapshot.videoOverlays, w.start, w.lastFrame);
    return QJsonObject {
        { QStringLiteral("schema"), kSchema },
        { QStringLiteral("renderVersion"), render::kRenderVersion },
        { QStringLiteral("kind"), rawValue(kind) },
        { QStringLiteral("profile"),
            QJsonObject { { QStringLiteral("width"), qint64(profile.size.width()) },
                { QStringLiteral("height"), qint64(profile.size.height()) }, { QStringLiteral("fps"), profile.fps },
                { QStringLiteral("bitrate"), qint64(profile.bitrate) },
                { QStringLiteral("quality"), rawValue(profile.quality) } } },
        { QStringLiteral("segment"),
            QJsonObject { { QStringLiteral("sourceStart"), w.start }, { QStringLiteral("sourceEnd"), w.end },
                { QStringLiteral("frameCount"), segment.frameCount() } } },
        { QStringLiteral("snapshot"), snapshotPayload(snapshot, overlays, w) },
        { QStringLiteral("files"), fileReferencesWith(snapshot, overlays, seen) },
    };
}

QByteArray SegmentRenderCache::payloadBytes(
    const SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile, const Segment &segment)
{
    SharedKeyParts shared;
    return payloadBytesWith(snapshot, kind, profile, segment, shared);
}

// `shared` carries work from one segment to the next: the fingerprints by path, and the finished
// file list for each set of overlays met so far. It is changed without a lock, so every thread
// needs its own.
QByteArray SegmentRenderCache::payloadBytesWith(const SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportProfile &profile, const Segment &segment, SharedKeyParts &shared)
{
    // The members of payloadWith() in their sorted order.
    const Window w = window(snapshot, profile, segment);
    const QList<model::VideoOverlayClip> overlays = overlaysInWindow(snapshot.videoOverlays, w.start, w.lastFrame);
    QByteArray out;
    out.reserve(16 * 1024);
    {
        ObjectBytes r(out);
        // Within one lookup the file list differs between segments only by the overlays shown, as
        // the recording, clips and background are the same for all. Segments with equal overlays
        // can therefore reuse the encoded bytes; a take without overlays needs a single entry.
        auto known = std::find_if(shared.files.cbegin(), shared.files.cend(),
            [&overlays](const auto &entry) { return entry.first == overlays; });
        if (known == shared.files.cend()) {
            shared.files.append(
                { overlays, json::encode(fileReferencesWith(snapshot, overlays, shared.fingerprints)) });
            // Looked up anew, because appending may have moved the list's storage and left the
            // earlier iterator invalid.
            known = std::prev(shared.files.cend());
        }
        // The list is already encoded JSON and goes in as it is, without being encoded a second
        // time.
        r.key("files").append(known->second);
        r.add("kind", rawValue(kind));
        appendProfile(r.key("profile"), profile);
        r.add("renderVersion", render::kRenderVersion);
        r.add("schema", kSchema);
        {
            ObjectBytes run(r.key("segment"));
            run.add("frameCount", segment.frameCount());
            run.add("sourceEnd", w.end);
            run.add("sourceStart", w.start);
        }
        appendSnapshotPayload(r.key("snapshot"), snapshot, overlays, w);
    }
    return out;
}

// Equal bytes give equal keys, and the key names the file. The segment travels along so that
// cachedSegment() can check the frame count of what it finds.
SegmentRenderCache::Lookup SegmentRenderCache::keyOf(const QByteArray &bytes, const Segment &segment) const
{
    // Qt's own SHA-256: OpenSSL's costs a few milliseconds on each thread's first use,
    // which here is on the path of every export.
    const QString key = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return Lookup { key, m_folder + QLatin1Char('/') + key + kEntrySuffix, segment };
}

SegmentRenderCache::Lookup SegmentRenderCache::key(
    const SceneRenderSnapshot &snapshot, ExportKind kind, const ExportProfile &profile, const Segment &segment)
{
    return keyOf(payloadBytes(snapshot, kind, profile, segment), segment);
}

// Makes one key per segment, in segment order, without checking whether an entry exists;
// cachedSegment() does that for each result. Throws when the folder cannot be made or a key fails.
QList<SegmentRenderCache::Lookup> SegmentRenderCache::lookup(const SceneRenderSnapshot &snapshot, ExportKind kind,
    const ExportProfile &profile, int totalFrames, int segmentFrames)
{
    if (!Paths::ensurePrivateFolder(m_folder))
        throw ioError(QStringLiteral("%1: cannot create the folder").arg(m_folder));
    {
        // Held for the sweep alone. Making the keys can take a while, and other threads can store
        // or fetch segments meanwhile.
        QMutexLocker lock(&m_mutex);
        sweepPendingLocked();
    }
    if (totalFrames < 1)
        return {};
    // At least one frame per segment, which rules out a division by zero. The 64-bit type keeps
    // the sums below from overflowing an int.
    const qint64 step = std::max(segmentFrames, 1);
    // Rounded up, so the rest gets a segment of its own: 250 frames in steps of 100 give (250 +
    // 99) / 100 = 3 segments, the last from 200 to 250.
    const qsizetype count = qsizetype((totalFrames + step - 1) / step);
    // Sized before the threads start, so each assigns its own elements and none makes the list
    // grow under the others.
    QList<Lookup> lookups(count);
    // The keys are made on up to kLookupThreads threads, each a stretch of segments in
    // turn, each fingerprinting a file once; the first failure is thrown once all ended.
    const int threads = int(std::clamp<qsizetype>(
        std::min<qsizetype>(count / kSegmentsPerLookupThread, capture::availableCpuCores()), 1, kLookupThreads));
    // The files are fingerprinted here first, so that no file is read by two threads
    // (one a window does not show and that cannot be read fails no lookup).
    QHash<QString, FileHashRecord> known;
    try {
        fileReferencesWith(snapshot, snapshot.videoOverlays, known);
    } catch (const std::exception &) {
        // What was read before the failure is dropped too. The threads then begin with an empty
        // map and fingerprint what their own windows need, where an error does count.
        known.clear();
    }
    // One slot per thread, so a failure can be noted without a lock.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
    auto makeKeys = [&](int part) {
        try {
            // Each thread works on its own copy of the map. Qt's implicit sharing makes that
            // cheap, and an insertion detaches the copy instead of touching the map of another
            // thread.
            SharedKeyParts shared { known, {} };
            // The bounds of neighbouring parts meet exactly, leaving no gap or overlap: 17
            // segments on 3 threads are split into 0 to 4, 5 to 10 and 11 to 16.
            for (qsizetype index = count * part / threads; index < count * (part + 1) / threads; ++index) {
                const qint64 start = index * step;
                const Segment segment { int(index), int(start), int(std::min<qint64>(start + step, totalFrames)) };
                lookups[index] = keyOf(payloadBytesWith(snapshot, kind, profile, segment, shared), segment);
            }
        } catch (...) {
            // An exception that leaves a thread's function ends the program, so it is kept here
            // and thrown again on the calling thread.
            failures[size_t(part)] = std::current_exception();
        }
    };
    {
        // A std::jthread joins when it is destroyed, so the closing brace waits for all helpers
        // before the failures are read. The calling thread makes part 0 itself; with one thread no
        // helper is started.
        std::vector<std::jthread> helpers;
        for (int part = 1; part < threads; ++part)
            helpers.emplace_back(makeKeys, part);
        makeKeys(0);
    }
    // When several threads failed, the one with the earliest segments decides which error the
    // caller sees.
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return lookups;
}

std::optional<QString> SegmentRenderCache::cachedFile(const Lookup &lookup)
{
    if (std::optional<CachedSegment> cached = cachedSegment(lookup))
        return std::move(cached->path);
    return std::nullopt;
}

// Returns an entry only when it is a non-empty file with a single video track and the frame count
// of the segment. A file that fails these checks is left in place; the segment counts as missing,
// and storing it again replaces the file.
std::optional<SegmentRenderCache::CachedSegment> SegmentRenderCache::cachedSegment(const Lookup &lookup)
{
    // Held from the check to the touch, so that no store() on this cache trims the entry in
    // between.
    QMutexLocker lock(&m_mutex);
    const QFileInfo info(lookup.outputPath);
    if (!info.isFile() || info.size() < 1)
        return std::nullopt;
    std::optional<media::SingleVideoTrack> track = media::probeSingleVideoTrack(lookup.outputPath);
    if (!track || !track->samplesInFile || track->frameCount != lookup.segment.frameCount())
        return std::nullopt;
    // A hit counts as a use and moves the entry to the end of the order in which trimLocked()
    // removes.
    touch(lookup.outputPath);
    return CachedSegment { lookup.outputPath, std::move(track->coding) };
}

void SegmentRenderCache::store(const QString &file, const Lookup &lookup)
{
    // A source that is no file is passed over silently; the failures further down throw an Io
    // error.
    if (!QFileInfo(file).isFile())
        return;
    QMutexLocker lock(&m_mutex);
    if (!Paths::ensurePrivateFolder(m_folder))
        throw ioError(QStringLiteral("%1: cannot create the folder").arg(m_folder));
    // The pending file lies in the cache folder itself, so the final rename stays within one
    // directory. The random part keeps two stores of the same key apart.
    const QString pending = m_folder + QLatin1Char('/') + lookup.key + kPendingMarker
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + kEntrySuffix;
    const QByteArray pendingName = QFile::encodeName(pending);
    QFile::remove(pending);
    // A hard link costs nothing on the cache's filesystem; elsewhere, a copy.
    if (::link(QFile::encodeName(file).constData(), pendingName.constData()) != 0) {
        if (!QFile::copy(file, pending)) {
            // A failed copy may leave part of a file behind, which would otherwise stay until a
            // sweep.
            QFile::remove(pending);
            throw ioError(QStringLiteral("%1: cannot copy the segment into the cache").arg(pending));
        }
    }
    // A link or copy may bring along an old modification time. Set to now, it protects the pending
    // file from another store's sweep and makes the new entry the most recently used. With a hard
    // link the source file gets the new time as well.
    touch(pending);
    // The entry appears under its final name only now, with its content complete, so a reader does
    // not find a half-copied file there.
    if (m_options.rename(pendingName.constData(), QFile::encodeName(lookup.outputPath).constData()) != 0) {
        // Read before the pending file is removed, because that call may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(pending);
        throw ioError(QStringLiteral("%1: %2").arg(lookup.outputPath, reason));
    }
    // A pending link to the entry's own file is left in place by the rename.
    ::unlink(pendingName.constData());
    // Runs after the rename so that the new entry is part of the total; its key is passed along to
    // keep it from being removed at once.
    trimLocked(lookup.key);
    sweepPendingLocked();
}

// Needs m_mutex held by the caller. Removes pending files that an interrupted store left behind;
// the age limit spares those that another process may be writing right now.
void SegmentRenderCache::sweepPendingLocked()
{
    const QDir dir(m_folder);
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-kPendingAgeSeconds);
    for (const QFileInfo &info :
        dir.entryInfoList({ QStringLiteral("*") + kPendingMarker + QStringLiteral("*") }, QDir::Files | QDir::Hidden)) {
        if (info.lastModified().toUTC() < oldest)
            QFile::remove(info.filePath());
    }
}

// Needs m_mutex held by the caller. Removes the least recently used entries until the rest fits
// the limit.
void SegmentRenderCache::trimLocked(const QString &keptKey)
{
    struct Entry {
        QString path;
        qint64 bytes = 0;
        QDateTime lastUsed;
    };
    QList<Entry> entries;
    qint64 total = 0;
    const QDir dir(m_folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files)) {
        if (!isEntryName(info.fileName()))
            continue;
        // The kept entry counts towards the total but is no candidate for removal. If it exceeds
        // the limit by itself, all the others go and the folder stays above the limit.
        total += info.size();
        if (info.fileName().left(64) != keptKey)
            entries.append(Entry { info.filePath(), info.size(), info.lastModified() });
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.lastUsed < b.lastUsed; });
    for (const Entry &entry : std::as_const(entries)) {
        // Tested before each removal, so no more is removed than needed: with a limit of 100 and a
        // total of 130, entries of 20 and 15 bring it to 110 and then 95, and the next one stays.
        if (total <= m_options.limitBytes)
            break;
        QFile::remove(entry.path);
        total -= entry.bytes;
        qCInfo(lcExport).noquote()
            << QStringLiteral("segment cache full; removed a segment of %1 bytes").arg(entry.bytes);
    }
}

} // namespace ombrix::exporting
