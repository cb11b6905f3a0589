/*
 * Compares, hashes and codes the take record field by field. Equality and hashing cover the same
 * fields and both treat rectangles in standardized form, so equal records get equal hashes. The
 * writer and the reader each spell the JSON keys themselves, so a key changed on one side only no
 * longer comes back. A new field needs a line in all four functions: left out of equality, a
 * change to it goes unnoticed; left out of the writer, it is lost on the next save.
 */
#include "library/RecordingMeta.h"

#include "foundation/Geometry.h"
#include "library/LibraryJson.h"

#include <QHashFunctions>

namespace ombrix::library {

namespace {

// Two absent optionals are equal, and an absent one differs from a present false or empty string.
// Optional rectangles go to the overload below, because a non-template is preferred when both
// match equally well.
template <typename T> bool sameOptional(const std::optional<T> &a, const std::optional<T> &b)
{
    return a == b;
}

// QRectF's own == is a fuzzy comparison in Qt: rectangles with tiny differences could count as
// equal and still hash differently. This overload goes through exactlyEqual instead.
bool sameOptional(const std::optional<QRectF> &a, const std::optional<QRectF> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Past the check above, both are absent or both are present, so testing a alone is enough
    // before both are dereferenced.
    return !a || exactlyEqual(*a, *b);
}

// Carries the running hash in seed: each add() mixes one value into it and stores the result, so
// the order of the calls is part of the hash. The combiner comes from Qt's private namespace and
// may change with a Qt upgrade.
struct Hasher {
    size_t seed;
    template <typename T> void add(const T &value) { seed = QtPrivate::QHashCombine()(seed, value); }
    void add(const QRectF &rect)
    {
        // Equality compares rectangles in standardized form, so the hash has to start from that
        // form too; the raw numbers could give equal records different hashes. The four numbers
        // then go through the generic overload.
        const QRectF r = standardized(rect);
        add(r.x());
        add(r.y());
        add(r.width());
        add(r.height());
    }
    template <typename T> void add(const std::optional<T> &value)
    {
        // The marker keeps neighbouring optionals apart. With sourceKind "x" and sourceTitle
        // absent, the sequence is true, "x", false; the other way round it is false, true, "x".
        // Without markers both would add just "x" and collide.
        add(value.has_value());
        if (value)
            add(*value);
    }
};

} // namespace

// The chain stops at the first difference, with the plain fields ahead of most optionals.
// createdAt compares as a moment in time, so the same instant given in two time zones is equal.
bool RecordingMeta::operator==(const RecordingMeta &o) const
{
    return id == o.id && createdAt == o.createdAt && displayWidth == o.displayWidth && displayHeight == o.displayHeight
        && fps == o.fps && durationMs == o.durationMs && hasSystemAudio == o.hasSystemAudio && hasWebcam == o.hasWebcam
        && hasCursor == o.hasCursor && sameOptional(recordedWithAlpha, o.recordedWithAlpha)
        && sameOptional(sourceKind, o.sourceKind) && sameOptional(sourceTitle, o.sourceTitle)
        && sameOptional(sourceIsSimulator, o.sourceIsSimulator)
        && sameOptional(facePIPNormalizedFrame, o.facePIPNormalizedFrame)
        && sameOptional(facePIPCornerRadius, o.facePIPCornerRadius)
        && sameOptional(clickCaptureActive, o.clickCaptureActive)
        && sameOptional(capturedSystemCursor, o.capturedSystemCursor)
        && sameOptional(captureSourceCrop, o.captureSourceCrop)
        && sameOptional(preferredCursorVisualStyle, o.preferredCursorVisualStyle)
        && sameOptional(preferredCursorClickAnimationStyle, o.preferredCursorClickAnimationStyle)
        && sameOptional(preferredCursorIconSymbol, o.preferredCursorIconSymbol)
        && sameOptional(hostedShareToken, o.hostedShareToken)
        && sameOptional(hostedShareAPIBaseURL, o.hostedShareAPIBaseURL)
        && sameOptional(hostedShareURL, o.hostedShareURL)
        && sameOptional(hostedSharePermission, o.hostedSharePermission) && sameOptional(remoteVideoID, o.remoteVideoID)
        && sameOptional(replyToShareToken, o.replyToShareToken)
        && sameOptional(replyToShareAPIBaseURL, o.replyToShareAPIBaseURL) && hasMicrophone == o.hasMicrophone;
}

// Mixes in just the fields that operator== compares. A field added here but not there would let
// equal records hash differently, and a QHash or QSet lookup could then miss a record it holds.
size_t qHash(const RecordingMeta &m, size_t seed)
{
    Hasher h { seed };
    h.add(m.id);
    h.add(m.createdAt);
    h.add(m.displayWidth);
    h.add(m.displayHeight);
    h.add(m.fps);
    h.add(m.durationMs);
    h.add(m.hasSystemAudio);
    h.add(m.hasWebcam);
    h.add(m.hasCursor);
    h.add(m.recordedWithAlpha);
    h.add(m.sourceKind);
    h.add(m.sourceTitle);
    h.add(m.sourceIsSimulator);
    h.add(m.facePIPNormalizedFrame);
    h.add(m.facePIPCornerRadius);
    h.add(m.clickCaptureActive);
    h.add(m.capturedSystemCursor);
    h.add(m.captureSourceCrop);
    h.add(m.preferredCursorVisualStyle);
    h.add(m.preferredCursorClickAnimationStyle);
    h.add(m.preferredCursorIconSymbol);
    h.add(m.hostedShareToken);
    h.add(m.hostedShareAPIBaseURL);
    h.add(m.hostedShareURL);
    h.add(m.hostedSharePermission);
    h.add(m.remoteVideoID);
    h.add(m.replyToShareToken);
    h.add(m.replyToShareAPIBaseURL);
    h.add(m.hasMicrophone);
    return h.seed;
}

QJsonValue toJson(const RecordingMeta &m)
{
    json::ObjectWriter w;
    w.set(QStringLiteral("id"), m.id);
    // The date is turned into its JSON value by LibraryJson first and stored as it is, so it does
    // not pass through the generic coding that the other fields use.
    w.setRaw(QStringLiteral("createdAt"), LibraryJson::encodeDate(m.createdAt, QStringLiteral("createdAt")));
    w.set(QStringLiteral("displayWidth"), m.displayWidth);
    w.set(QStringLiteral("displayHeight"), m.displayHeight);
    w.set(QStringLiteral("fps"), m.fps);
    w.set(QStringLiteral("durationMs"), m.durationMs);
    w.set(QStringLiteral("hasSystemAudio"), m.hasSystemAudio);
    w.set(QStringLiteral("hasWebcam"), m.hasWebcam);
    w.set(QStringLiteral("hasCursor"), m.hasCursor);
    w.setOptional(QStringLiteral("recordedWithAlpha"), m.recordedWithAlpha);
    w.setOptional(QStringLiteral("sourceKind"), m.sourceKind);
    w.setOptional(QStringLiteral("sourceTitle"), m.sourceTitle);
    w.setOptional(QStringLiteral("sourceIsSimulator"), m.sourceIsSimulator);
    w.setOptional(QStringLiteral("facePIPNormalizedFrame"), m.facePIPNormalizedFrame);
    w.setOptional(QStringLiteral("facePIPCornerRadius"), m.facePIPCornerRadius);
    w.setOptional(QStringLiteral("clickCaptureActive"), m.clickCaptureActive);
    w.setOptional(QStringLiteral("capturedSystemCursor"), m.capturedSystemCursor);
    w.setOptional(QStringLiteral("captureSourceCrop"), m.captureSourceCrop);
    w.setOptional(QStringLiteral("preferredCursorVisualStyle"), m.preferredCursorVisualStyle);
    w.setOptional(QStringLiteral("preferredCursorClickAnimationStyle"), m.preferredCursorClickAnimationStyle);
    w.setOptional(QStringLiteral("preferredCursorIconSymbol"), m.preferredCursorIconSymbol);
    w.setOptional(QStringLiteral("hostedShareToken"), m.hostedShareToken);
    w.setOptional(QStringLiteral("hostedShareAPIBaseURL"), m.hostedShareAPIBaseURL);
    w.setOptional(QStringLiteral("hostedShareURL"), m.hostedShareURL);
    w.setOptional(QStringLiteral("hostedSharePermission"), m.hostedSharePermission);
    w.setOptional(QStringLiteral("remoteVideoID"), m.remoteVideoID);
    w.setOptional(QStringLiteral("replyToShareToken"), m.replyToShareToken);
    w.setOptional(QStringLiteral("replyToShareAPIBaseURL"), m.replyToShareAPIBaseURL);
    w.set(QStringLiteral("hasMicrophone"), m.hasMicrophone);
    return w;
}

// Fills a local record from top to bottom, so a throw on the way discards it whole. The order of
// the reads decides which error is reported when several keys are bad.
RecordingMeta recordingMetaFromJson(const QJsonValue &value, const QString &path)
{
    const json::ObjectReader r(value, path);
    RecordingMeta m;
    m.id = r.required<QUuid>(QStringLiteral("id"));
    m.createdAt = LibraryJson::requiredDate(r, QStringLiteral("createdAt"), LibraryJson::DateFractions::read);
    m.displayWidth = r.required<int>(QStringLiteral("displayWidth"));
    m.displayHeight = r.required<int>(QStringLiteral("displayHeight"));
    m.fps = r.required<int>(QStringLiteral("fps"));
    // Read as 64 bits to match the field; a 32-bit count of milliseconds would end at 2147483647,
    // less than 25 days.
    m.durationMs = r.required<qint64>(QStringLiteral("durationMs"));
    m.hasSystemAudio = r.required<bool>(QStringLiteral("hasSystemAudio"));
    m.hasWebcam = r.required<bool>(QStringLiteral("hasWebcam"));
    m.hasCursor = r.required<bool>(QStringLiteral("hasCursor"));
    // From here a missing key and an explicit null both give an absent value. The writer leaves
    // absent values out, so a file with a null sourceTitle loses that key when it is written
    // again.
    m.recordedWithAlpha = r.optional<bool>(QStringLiteral("recordedWithAlpha"));
    m.sourceKind = r.optional<QString>(QStringLiteral("sourceKind"));
    m.sourceTitle = r.optional<QString>(QStringLiteral("sourceTitle"));
    m.sourceIsSimulator = r.optional<bool>(QStringLiteral("sourceIsSimulator"));
    m.facePIPNormalizedFrame = r.optional<QRectF>(QStringLiteral("facePIPNormalizedFrame"));
    m.facePIPCornerRadius = r.optional<double>(QStringLiteral("facePIPCornerRadius"));
    m.clickCaptureActive = r.optional<bool>(QStringLiteral("clickCaptureActive"));
    m.capturedSystemCursor = r.optional<bool>(QStringLiteral("capturedSystemCursor"));
    m.captureSourceCrop = r.optional<QRectF>(QStringLiteral("captureSourceCrop"));
    m.preferredCursorVisualStyle = r.optional<QString>(QStringLiteral("preferredCursorVisualStyle"));
    m.preferredCursorClickAnimationStyle = r.optional<QString>(QStringLiteral("preferredCursorClickAnimationStyle"));
    m.preferredCursorIconSymbol = r.optional<QString>(QStringLiteral("preferredCursorIconSymbol"));
    m.hostedShareToken = r.optional<QString>(QStringLiteral("hostedShareToken"));
    m.hostedShareAPIBaseURL = r.optional<QString>(QStringLiteral("hostedShareAPIBaseURL"));
    m.hostedShareURL = r.optional<QString>(QStringLiteral("hostedShareURL"));
    m.hostedSharePermission = r.optional<QString>(QStringLiteral("hostedSharePermission"));
    m.remoteVideoID = r.optional<QString>(QStringLiteral("remoteVideoID"));
    m.replyToShareToken = r.optional<QString>(QStringLiteral("replyToShareToken"));
    m.replyToShareAPIBaseURL = r.optional<QString>(QStringLiteral("replyToShareAPIBaseURL"));
    // Required although it follows the optionals: a file without it fails here, after everything
    // else was read.
    m.hasMicrophone = r.required<bool>(QStringLiteral("hasMicrophone"));
    return m;
}

} // namespace ombrix::library
