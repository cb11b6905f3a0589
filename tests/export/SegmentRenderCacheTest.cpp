/*
 * Pins what decides a cached segment's key and what the cache does with the files kept under those
 * keys. The fixture builds a ten second take in a temporary home; tests edit a copy of its
 * snapshot, ask for the keys again and compare the two lists by segment index. Other tests hold
 * the directly written key bytes against the JSON object form of the same record. The storage
 * tests encode real MP4 segments, store them under looked-up keys and then damage, age or outgrow
 * the entries, so there a lookup has to come before a store.
 */
#include "render/SegmentRenderCache.h"
#include "foundation/Json.h"
#include "media/EncoderFactory.h"
#include "media/MediaError.h"
#include "media/RecordingJoiner.h"
#include "render/ExportStages.h"
#include "render/ExportTimeMap.h"

#include "TempHome.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <utime.h>

using namespace ombrix;
using namespace ombrix::exporting;
using render::SceneRenderSnapshot;
using Cache = SegmentRenderCache;

namespace {

// The QFile closes as it leaves scope, so the bytes are on disk before the caller looks at the
// file. ASSERT_TRUE returns from this helper only; the calling test runs on after a failed open.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Sets the access and modification times together, in whole seconds since the epoch, and leaves
// the contents alone. Tests use it both to make a source look touched and to age cache entries.
void setModified(const QString &path, qint64 seconds)
{
    const utimbuf times { seconds, seconds };
    ::utime(QFile::encodeName(path).constData(), &times);
}

// The frame rate is a parameter so that a test can also pass 0, a rate for which no segment times
// exist.
ExportProfile smallProfile(int fps = 30)
{
    return ExportProfile { QSizeF(160, 90), fps, 1'000'000, ExportQuality::standard };
}

// A real H.264 MP4 of `frames` frames at 160 x 90, as the segment renderer writes.
void writeSegment(const QString &path, int frames, int fps = 30)
{
    SceneRenderSnapshot s;
    // A take of 100 s holds 3000 frames at 30 fps, so the 60 frames the tests ask for lie well
    // inside it.
    s.trimEnd = 100;
    const ExportProfile profile = smallProfile(fps);
    // Software encoders keep the tests independent of the graphics hardware of the machine they
    // run on.
    const media::EncoderFactory encoders = media::EncoderFactory().softwareOnly();
    render::renderCounterFrames(render::FramesAttempt { s, profile, path, { 0, frames }, encoders, {}, {} });
}

class SegmentCacheTest : public ::testing::Test {
protected:
    // Must stay the first member: take and folder are initialised from it in declaration order,
    // and it is destroyed after them.
    ombrix::test::TempHome home;
    QString take = home.path() + QStringLiteral("/take");
    // SetUp does not create this folder; one test checks that the cache has made it, with private
    // permissions.
    QString folder = home.cacheHome() + QStringLiteral("/Ombrix/SegmentRenderCache");

    void SetUp() override
    {
        QDir().mkpath(take);
        // These bytes are not video. That is enough for the key tests, which need source files
        // that exist and can be told apart but do not decode them.
        writeFile(take + QStringLiteral("/screen.mp4"), QByteArray(4096, 's'));
        writeFile(take + QStringLiteral("/face.mp4"), QByteArray(512, 'f'));
    }

    // A 10 s take at 30 fps: five segments of two seconds, with one item of each kind
    // placed in a known segment.
    SceneRenderSnapshot snapshot() const
    {
        // Each call makes new ids. Tests compare keys from separate calls, so they also depend on
        // ids staying out of the key.
        SceneRenderSnapshot s;
        s.videoURL = QUrl::fromLocalFile(take + QStringLiteral("/screen.mp4"));
        s.clipBaseDirectory = QUrl::fromLocalFile(take);
        s.trimStart = 0;
        s.trimEnd = 10;
        s.videoSize = QSizeF(160, 90);
        s.clips = { model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 10, 0 } };
        s.showAnnotations = true;
        s.cursorClickAnimationStyle = model::CursorClickAnimationStyle::pulse;
        s.showCursorRing = true;
        // 601 samples at 60 per second cover 0 to 10 s with both ends included. The x position
        // climbs from 0.3 to 0.6, so no two samples are equal.
        for (int i = 0; i <= 600; ++i)
            s.cursorSamples.append(render::CursorSample { i / 60.0, 0.3 + i * 0.0005, 0.4 });
        model::ClickAnnotation click;
        click.id = QUuid::createUuid();
        click.time = 4.5; // drawn 4.5 ... 5.7: segment 2
        click.cx = 0.5;
        click.cy = 0.5;
        click.label = QStringLiteral("Open");
        s.annotations = { click };
        model::CursorInteraction gesture;
        gesture.id = QUuid::createUuid();
        gesture.kind = model::CursorInteraction::Kind::longPress;
        gesture.startTime = 8.5; // drawn 8.38 ... 9.5: segment 4
        gesture.endTime = 8.5;
        s.cursorInteractions = { gesture };
        // Shown from 2.5 to 3.5 s, inside segment 1, which covers 2 to 4 s.
        s.captions = { model::CaptionSegment { QUuid::createUuid(), 2.5, 3.5, QStringLiteral("Hello"), {} } };
        // The region itself lies in segment 3, from 6.5 to 7 s, but its eases reach back before 6
        // s and on past 8 s. Zoom edits are therefore expected to change segments 2, 3 and 4.
        s.zoomRegions = { editor::ZoomRegion { QUuid::createUuid(), 6.5, 7.0, 2, 0.3, 0.3, false, 0.5 } };
        model::VideoOverlayClip face;
        face.id = QUuid::createUuid();
        face.startTime = 0.5;
        face.duration = 1; // segment 0
        face.url = QUrl::fromLocalFile(take + QStringLiteral("/face.mp4"));
        face.normalizedFrame = QRectF(0.7, 0.7, 0.2, 0.2);
        face.label = QStringLiteral("Camera");
        s.videoOverlays = { face };
        // A voice clip is heard and not seen. It is here so that the audio case has something to
        // edit without any key changing.
        model::AudioClip voice;
        voice.id = QUuid::createUuid();
        voice.startTime = 1;
        voice.duration = 2;
        voice.url = QUrl::fromLocalFile(take + QStringLiteral("/face.mp4"));
        s.voiceClips = { voice };
        return s;
    }

    QStringList keys(Cache &cache, const SceneRenderSnapshot &s, ExportKind kind = ExportKind::web1080,
        const ExportProfile &profile = smallProfile())
    {
        // The count comes from the time map, so trims and speed ramps shorten the list as they
        // would the export. Ten seconds at 30 fps give 300 frames, and segments of 2 * 30 = 60
        // frames make five keys.
        const int frames = render::ExportTimeMap(s).frameCount(profile.fps);
        QStringList list;
        for (const Cache::Lookup &l : cache.lookup(s, kind, profile, frames, 2 * profile.fps))
            list.append(l.key);
        return list;
    }
};

// Returns the indices at which the lists differ. An index present in only one list counts as
// changed, so an edit that adds or drops a segment shows up too.
std::set<int> changed(const QStringList &before, const QStringList &after)
{
    std::set<int> indices;
    for (qsizetype i = 0; i < std::max(before.size(), after.size()); ++i)
        if (i >= before.size() || i >= after.size() || before.at(i) != after.at(i))
            indices.insert(int(i));
    return indices;
}

// Fits takes that still fill five two second segments after the edit, that is, more than 8 s and
// at most 10 s of output.
const std::set<int> kAll { 0, 1, 2, 3, 4 };

} // namespace

TEST_F(SegmentCacheTest, ASingleEditChangesExactlyTheKeysOfTheSegmentsItReaches)
{
    // The edit works on a fresh snapshot, and expected is the exact set of segments whose keys
    // must differ: one too many fails as surely as one too few.
    struct Case {
        const char *name;
        std::function<void(SceneRenderSnapshot &)> edit;
        std::set<int> expected;
    };
    // Expected sets follow from two second segments: index = time / 2. The pointer case edits
    // sample 237, at 237 / 60 = 3.95 s. That is in segment 1, yet just before segment 2 starts at
    // 4 s, so the trail on segment 2's first frames reads it as well.
    const std::vector<Case> cases {
        // Drawn things, each in its own segment.
        { "caption text", [](SceneRenderSnapshot &s) { s.captions[0].text = QStringLiteral("Bye"); }, { 1 } },
        { "caption ending where a segment starts is drawn on its first frame",
            [](SceneRenderSnapshot &s) {
                // Frame 120 is the first of segment 2 and is shown at exactly 4.0 s. A caption's
                // end is inclusive, so this one is still drawn there.
                s.captions[0].end = 4.0;
                s.captions[0].start = 3.0;
            },
            { 1, 2 } },
        { "click colour", [](SceneRenderSnapshot &s) { s.annotations[0].color = model::AnnotationColor::red; }, { 2 } },
        { "the click's own animation style",
            [](SceneRenderSnapshot &s) { s.annotations[0].animationStyle = model::CursorClickAnimationStyle::ripple; },
            { 2 } },
        { "zoom focus with its eases", [](SceneRenderSnapshot &s) { s.zoomRegions[0].focusX = 0.6; }, { 2, 3, 4 } },
        { "zoom ease speed", [](SceneRenderSnapshot &s) { s.zoomRegions[0].easeSpeed = 1; }, { 2, 3, 4 } },
        { "zoom scale", [](SceneRenderSnapshot &s) { s.zoomRegions[0].scale = 3; }, { 2, 3, 4 } },
        { "gesture position", [](SceneRenderSnapshot &s) { s.cursorInteractions[0].startX = 0.9; }, { 4 } },
        { "pointer sample read by the next segment's motion trail",
            [](SceneRenderSnapshot &s) { s.cursorSamples[237].x = 0.9; }, { 1, 2 } },
        { "overlay frame", [](SceneRenderSnapshot &s) { s.videoOverlays[0].normalizedFrame.moveLeft(0.1); }, { 0 } },
        // Things every segment reads.
        { "speed ramp",
            [](SceneRenderSnapshot &s) {
                // The ramp touches only the end of the timeline, from 8 to 9 s, yet every key
                // changes: ramps enter each segment's record whole and are not cut to its window.
                s.speedRamps = { { QUuid::createUuid(), 8, 9, 2 } };
            },
            kAll },
        { "clip", [](SceneRenderSnapshot &s) { s.clips[0].sourceEnd = 9.9; }, kAll },
        { "style override",
            [](SceneRenderSnapshot &s) {
                // Like ramps, style overrides are not cut to the window: this one covers only 9 to
                // 9.5 s and still changes segment 0.
                s.cursorStyleOverrides = { model::CursorStyleOverride::make(QUuid::createUuid(), 9, 9.5,
                    model::CursorVisualStyle::icon, QStringLiteral("scope"), std::nullopt) };
            },
            kAll },
        { "trim start", [](SceneRenderSnapshot &s) { s.trimStart = 0.5; }, kAll },
        // Nothing a frame shows.
        { "audio settings",
            [](SceneRenderSnapshot &s) {
                // Volumes, mutes, click sounds and even the voice clip's start time change
                // together here. If one of them leaked into the key, an audio edit would render
                // the whole picture again.
                s.originalAudioVolume = 0.2f;
                s.backgroundMusicVolume = 0.1f;
                s.voiceClips[0].volume = 0.5f;
                s.voiceClips[0].startTime = 4;
                s.muteRegions = { model::MuteRegion { QUuid::createUuid(), 1, 2 } };
                s.cursorClickSounds = true;
                s.cursorClickSoundVolume = 0.3f;
                s.annotations[0].clickSoundEnabled = false;
            },
            {} },
        { "ids",
            [](SceneRenderSnapshot &s) {
                // The chained assignment gives six items of different kinds one shared id, so
                // neither new ids nor equal ones may matter to a key.
                s.clips[0].id = s.annotations[0].id = s.captions[0].id = s.zoomRegions[0].id = s.videoOverlays[0].id
                    = s.cursorInteractions[0].id = QUuid::createUuid();
            },
            {} },
        { "labels",
            [](SceneRenderSnapshot &s) {
                // Labels, the overlay's lane and its volume do not alter the frame while there is
                // a single overlay, so no key may move.
                s.annotations[0].label = QStringLiteral("Close");
                s.videoOverlays[0].label = QStringLiteral("Me");
                s.videoOverlays[0].lane = 3;
                s.videoOverlays[0].volume = 0.1f;
            },
            {} },
        { "pointer track file",
            [this](SceneRenderSnapshot &s) { s.cursorTrackURL = QUrl::fromLocalFile(take + "/cursor.json"); }, {} },
    };
    // One cache serves all the cases, so a key also has to be independent of the lookups made
    // before it.
    Cache cache(folder);
    const QStringList before = keys(cache, snapshot());
    ASSERT_EQ(before.size(), 5);
    // The key names the file. Two segments with the same key would share one entry, so the five
    // must differ.
    EXPECT_EQ(QSet<QString>(before.begin(), before.end()).size(), 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneRenderSnapshot s = snapshot();
        c.edit(s);
        const QStringList after = keys(cache, s);
        // Both directions matter: a key that wrongly stays the same would reuse a stale picture,
        // and one that wrongly changes would cost a needless render.
        EXPECT_EQ(changed(before, after), c.expected);
    }
}

TEST_F(SegmentCacheTest, KeysFollowTheFramesAsTheRendererShowsThem)
{
    Cache cache(folder);

    // A ramp at the start plays 0 ... 2 s in one second: the caption at 2.5 ... 3.5 is
    // then drawn in the frames of output seconds 1.5 ... 2.5, segments 0 and 1.
    SceneRenderSnapshot ramped = snapshot();
    ramped.speedRamps = { { QUuid::createUuid(), 0, 2, 2 } };
    // Copied after the ramp is set, so the caption text is the only difference between the two
    // snapshots.
    SceneRenderSnapshot edited = ramped;
    edited.captions[0].text = QStringLiteral("Bye");
    EXPECT_EQ(changed(keys(cache, ramped), keys(cache, edited)), (std::set<int> { 0, 1 }));

    // Clicks are stored in recording time and drawn on the timeline through the clips:
    // a clip that starts 2 s into the recording shows its click at 4.5 s at 2.5 s.
    SceneRenderSnapshot clipped = snapshot();
    // The click is then drawn from 2.5 to 3.7 s instead of 4.5 to 5.7 s, which moves it from
    // segment 2 to segment 1.
    clipped.clips = { model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 2, 12, 0 } };
    SceneRenderSnapshot recoloured = clipped;
    recoloured.annotations[0].color = model::AnnotationColor::green;
    EXPECT_EQ(changed(keys(cache, clipped), keys(cache, recoloured)), (std::set<int> { 1 }));

    // The gesture glyph shows with the pointer even without click marks.
    SceneRenderSnapshot hidden = snapshot();
    hidden.showAnnotations = false;
    SceneRenderSnapshot moved = hidden;
    moved.cursorInteractions[0].startY = 0.9;
    EXPECT_EQ(changed(keys(cache, hidden), keys(cache, moved)), (std::set<int> { 4 }));
    // ... and nowhere when neither the pointer nor the marks are drawn.
    hidden.showCursorRing = moved.showCursorRing = false;
    // Both snapshots lose the pointer together, so the gesture's position is still all that
    // differs; with nothing drawing it, that may not reach a key.
    EXPECT_EQ(changed(keys(cache, hidden), keys(cache, moved)), (std::set<int> {}));

    // With camera samples the zooms still drive the face camera's shrink.
    SceneRenderSnapshot sampled = snapshot();
    // Camera samples cover the whole take. If they made the cache drop the zoom regions from the
    // record, the ease edit below would go unnoticed.
    for (int i = 0; i <= 600; ++i)
        sampled.cameraSamples.append(render::CameraSample { i / 60.0, 1, 0.5, 0.5 });
    SceneRenderSnapshot eased = sampled;
    eased.zoomRegions[0].easeSpeed = 0;
    EXPECT_EQ(changed(keys(cache, sampled), keys(cache, eased)), (std::set<int> { 2, 3, 4 }));

    // Another kind, another profile or a touched source changes every key.
    const QStringList base = keys(cache, snapshot());
    // The frames and the profile stay the same here; the export kind alone has to part the keys.
    EXPECT_EQ(changed(base, keys(cache, snapshot(), ExportKind::square)), kAll);
    ExportProfile richer = smallProfile();
    richer.bitrate *= 2;
    EXPECT_EQ(changed(base, keys(cache, snapshot(), ExportKind::web1080, richer)), kAll);
    // The contents stay as they were; a new modification time is enough to change the keys. This
    // comes last because base was taken before the touch and no longer matches afterwards.
    setModified(take + QStringLiteral("/screen.mp4"), 1'700'000'000);
    EXPECT_EQ(changed(base, keys(cache, snapshot())), kAll);
    // A new cache object (a new launch) gives the same keys for the same files.
    const QStringList touched = keys(cache, snapshot());
    // Keys must rest on the files and the snapshot and not on state held in the object, or entries
    // could not be found again after a restart.
    Cache again(folder);
    EXPECT_EQ(keys(again, snapshot()), touched);
}

TEST_F(SegmentCacheTest, SplitsATakeIntoRunsOfTheSegmentLength)
{
    // Each segment is written as index, first frame and end frame, with the end not included.
    struct Case {
        int total, segmentFrames;
        std::vector<std::array<int, 3>> segments;
    };
    // The last run takes what is left: 250 frames in runs of 120 leave 10. An exact multiple gives
    // no empty run at the end, a segment length of 0 acts as 1, and no frames give no segments.
    const std::vector<Case> cases {
        { 250, 120, { { 0, 0, 120 }, { 1, 120, 240 }, { 2, 240, 250 } } },
        { 240, 120, { { 0, 0, 120 }, { 1, 120, 240 } } },
        { 100, 120, { { 0, 0, 100 } } },
        { 3, 0, { { 0, 0, 1 }, { 1, 1, 2 }, { 2, 2, 3 } } },
        { 0, 120, {} },
        { 61, 60, { { 0, 0, 60 }, { 1, 60, 61 } } },
    };
    Cache cache(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        // The frame count is taken as passed and not worked out from the snapshot, whose own
        // length would be 300 frames.
        const QList<Cache::Lookup> lookups
            = cache.lookup(snapshot(), ExportKind::web1080, smallProfile(), c.total, c.segmentFrames);
        // Has to stop the test on a mismatch, since the loop indexes the expected list by the same
        // position.
        ASSERT_EQ(size_t(lookups.size()), c.segments.size());
        for (qsizetype i = 0; i < lookups.size(); ++i) {
            EXPECT_EQ(lookups[i].segment, (Cache::Segment { c.segments[i][0], c.segments[i][1], c.segments[i][2] }));
            EXPECT_EQ(lookups[i].outputPath, folder + "/" + lookups[i].key + ".mp4");
            // A SHA-256 digest in hex has 64 digits.
            EXPECT_EQ(lookups[i].key.size(), 64);
        }
    }
    // The folder exists, private, even for an empty take.
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may do everything,
    // and group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Frames 240 up to but not including 250 make a count of 10.
    const QJsonObject last = cache.payload(snapshot(), ExportKind::web1080, smallProfile(), { 2, 240, 250 });
    EXPECT_EQ(last.value("segment").toObject().value("frameCount").toInt(), 10);
    // The schema number is part of the hashed record, so raising it gives new keys to all segments
    // and leaves the stored ones unused.
    EXPECT_EQ(last.value("schema").toInt(), 6);
    EXPECT_TRUE(last.contains("renderVersion"));

    // No frame rate: the segment times are not finite and no key can be made.
    EXPECT_THROW(cache.lookup(snapshot(), ExportKind::web1080, smallProfile(0), 90, 60), json::EncodeError);
}

TEST_F(SegmentCacheTest, TheSnapshotRecordIsCompactSortedAndLeavesUnsetMembersOut)
{
    SceneRenderSnapshot s = snapshot();
    // Close enough to 0.75 to count as unset, so the member is left out. The 0.76 used further
    // down is far enough away to be written.
    s.zoomReactiveFaceCamScale = 0.75005;
    s.videoOverlays[0].borderStyle = model::VideoOverlayClip::BorderStyle::colored(0.2, 0.4, 0.6, 1);
    // The symbol is given but the style is a ring, so iconSymbol must stay out of the record until
    // the style is switched to icon below.
    s.cursorStyleOverrides = { model::CursorStyleOverride::make(
        QUuid::createUuid(), 0, 1, model::CursorVisualStyle::ring, QStringLiteral("sparkle"), std::nullopt) };
    // The negative width is normalised before writing: the left edge becomes 100 - 20 = 80 and the
    // width 20.
    s.recordingFrame = QRectF(100, 50, -20, 30);
    // The first segment of 60 frames at 30 fps. Its last frame is number 59, shown at 59 / 30 s,
    // and overlays are chosen by that time and not by the end at 2 s.
    const Cache::Window w { 0, 2, 59 / 30.0, 30 };
    const QByteArray bytes
        = json::encode(Cache::snapshotPayload(s, Cache::overlaysInWindow(s.videoOverlays, w.start, w.lastFrame), w));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_FALSE(text.contains(' '));
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("{\"annotations\":[],\"automaticZoomsSuppressed\":false,\"background\":")));
    // These are substring checks: zoomReactiveFaceCam also catches its Scale member, and null
    // catches unset values written out. The label check has something to find, because the
    // labelled camera overlay is in this window.
    for (const char *absent : { "customBackgroundPath", "cursorRingStyleName", "cropRect", "zoomReactiveFaceCam",
             "cursorMotionBlur", "speedRamps", "iconSymbol", "backgroundBlur", "autoFrameFaceCam", "null", "label" })
        EXPECT_FALSE(text.contains(QLatin1String(absent))) << absent;
    EXPECT_TRUE(text.contains(
        QStringLiteral("\"borderStyle\":{\"colored\":{\"alpha\":1,\"blue\":0.6,\"green\":0.4,\"red\":0.2}}")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"recordingFrame\":{\"height\":30,\"width\":20,\"x\":80,\"y\":50}")));
    // Empty is not the same as unset: an empty title and an empty list are still written.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\"windowTitle\":\"\",\"zooms\":[]}")));

    // Switched off is a set value, so false is written where the earlier record had no such
    // member.
    s.zoomReactiveFaceCam = false;
    s.zoomReactiveFaceCamScale = 0.76;
    s.cursorStyleOverrides[0].visualStyle = model::CursorVisualStyle::icon;
    s.videoOverlays[0].borderStyle = model::VideoOverlayClip::BorderStyle::thinWhite();
    const QString more = QString::fromUtf8(json::encode(Cache::snapshotPayload(s, s.videoOverlays, w)));
    EXPECT_TRUE(
        more.contains(QStringLiteral("\"zoomReactiveFaceCam\":false,\"zoomReactiveFaceCamScale\":0.76,\"zooms\"")));
    EXPECT_TRUE(more.contains(QStringLiteral("\"iconSymbol\":\"sparkle\"")));
    EXPECT_TRUE(more.contains(QStringLiteral("\"borderStyle\":{\"thinWhite\":{}}")));
}

// The keys hash the record's bytes as they are written directly; they must be the
// bytes json::encode gives the record's object form, or every stored segment's key
// would change (and two writers of one record would part unseen).
TEST_F(SegmentCacheTest, TheKeyedBytesAreTheEncodedRecord)
{
    // Covers characters JSON must escape, a slash, a control character without a short escape, a
    // two byte UTF-8 letter and an emoji that takes two UTF-16 units.
    const QString awkward = QStringLiteral("quote \" backslash \\ slash / tab \t line \n bell \x07 \u00e9 \U0001F600");
    const std::vector<std::pair<const char *, std::function<void(SceneRenderSnapshot &)>>> cases {
        { "as made", [](SceneRenderSnapshot &) {} },
        { "empty",
            [](SceneRenderSnapshot &s) {
                // Replaces the whole snapshot, so there are no sources, clips or samples. The trim
                // end is set again to leave a take of ten seconds.
                s = SceneRenderSnapshot {};
                s.trimEnd = 10;
            } },
        { "nothing drawn",
            [](SceneRenderSnapshot &s) {
                s.showAnnotations = false;
                s.showCursorRing = false;
                s.drawsSyntheticCursor = false;
                s.showCaptions = false;
            } },
        { "awkward numbers",
            [](SceneRenderSnapshot &s) {
                // Picked to stress number formatting: values with no short binary form, negative
                // zero, very small and very large exponents, whole numbers beyond 2^53 and the
                // smallest positive double.
                const double numbers[] = { 0.1 + 0.2, 1.0 / 3, -0.0, 1e-7, 2.5e-300, 1e15, 1e15 + 0.5,
                    123456789012345678.0, 1e21, -4.0, 0.30000000000000004, 5e-324 };
                for (const double n : numbers) {
                    // The small numbers land close to 4 s, at the border of segments 1 and 2,
                    // where windows pick them up. The large ones fall far past the take: 1e15
                    // gives 4 + 1e6 s.
                    s.cursorSamples.append(render::CursorSample { 4.0 + n * 1e-9, n, -n });
                    s.cameraSamples.append(render::CameraSample { 4.0 + n * 1e-9, n, n, -n });
                }
                // The new samples were appended out of order, and a window is a slice of
                // neighbouring samples, so the list has to be in time order again.
                std::sort(s.cursorSamples.begin(), s.cursorSamples.end(),
                    [](const auto &a, const auto &b) { return a.t < b.t; });
                s.inset = 1e-7;
                s.cornerRadius = 1.0 / 3;
                s.cursorRingSize = 12345678901234567.0;
                s.cursorRingColor = QColor::fromRgbF(0.1f, 0.2f, 0.3f, 0.4f);
                s.zoomRegions[0].scale = 0.1 + 0.2;
                s.zoomRegions[0].focusX = -0.0;
            } },
        { "strings needing escapes",
            [&awkward](SceneRenderSnapshot &s) {
                s.windowTitle = awkward;
                s.captions[0].text = awkward;
                s.showCaptions = true;
                s.cursorIconSymbol = awkward;
                s.cursorRingStyleName = awkward;
                s.clips[0].sourceFile = awkward;
            } },
        { "every optional member",
            [this](SceneRenderSnapshot &s) {
                s.customBackgroundURL = QUrl::fromLocalFile(take + QStringLiteral("/face.mp4"));
                s.recordingFrame = QRectF(0.9, 0.8, -0.5, -0.25);
                s.cropRect = QRectF(10, 20, -30, 40);
                s.cursorMotionBlur = true;
                s.zoomReactiveFaceCam = false;
                s.zoomReactiveFaceCamScale = 0.6;
                s.drawsSyntheticCursor = true;
                s.cursorStyleOverrides = { model::CursorStyleOverride::make(QUuid::createUuid(), 0, 9,
                                               model::CursorVisualStyle::icon, QStringLiteral("hand"), std::nullopt),
                    model::CursorStyleOverride::make(QUuid::createUuid(), 1, 2, model::CursorVisualStyle::ring,
                        QStringLiteral("arrow"), QStringLiteral("sparkle")) };
                s.speedRamps = { model::SpeedRamp { QUuid::createUuid(), 3, 4, 2 } };
                s.annotations[0].animationStyle = model::CursorClickAnimationStyle::ripple;
                model::ClickAnnotation off = s.annotations[0];
                // A disabled copy of the click, alike in all else, checks that both writers treat
                // switched-off marks the same way.
                off.enabled = false;
                s.annotations.append(off);
                // Runs from 0.5 to 9 s and so appears in all five segments, next to the short
                // caption in segment 1.
                s.captions.append(model::CaptionSegment { QUuid::createUuid(), 0.5, 9, QStringLiteral("Long"), {} });
                s.showCaptions = true;
                model::VideoOverlayClip &face = s.videoOverlays[0];
                face.sourceCropRect = QRectF(0.1, 0.2, 0.5, 0.5);
                face.backgroundBlur = 0.5;
                face.autoFrameFaceCam = true;
                face.mirrored = true;
                face.rotationRadians = 0.25;
                face.borderStyle = model::VideoOverlayClip::BorderStyle::colored(0.2, 0.4, 0.6, 1);
                // Copied once the optional members are set, so both overlays carry them. Appending
                // may move the list's storage and leave the face reference dangling, so face must
                // not be used after that.
                model::VideoOverlayClip later = face;
                later.id = QUuid::createUuid();
                later.startTime = 5;
                later.duration = 4;
                s.videoOverlays.append(later);
                for (int i = 0; i <= 300; ++i)
                    s.cameraSamples.append(render::CameraSample { i / 30.0, 1 + i / 300.0, 0.5, 0.25 });
            } },
    };
    Cache cache(folder);
    const ExportProfile profile = smallProfile();
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        SceneRenderSnapshot s = snapshot();
        change(s);
        const QList<Cache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile, 300, 60);
        ASSERT_EQ(lookups.size(), 5);
        for (const Cache::Lookup &lookup : lookups) {
            SCOPED_TRACE(lookup.segment.index);
            // The object form is the reference. The direct bytes, the key and the single-segment
            // lookup are all checked against it, so a member added to just one of the writers
            // fails here.
            const QByteArray encoded = json::encode(cache.payload(s, ExportKind::web1080, profile, lookup.segment));
            EXPECT_EQ(cache.payloadBytes(s, ExportKind::web1080, profile, lookup.segment), encoded);
            EXPECT_EQ(
                lookup.key, QString::fromLatin1(QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex()));
            EXPECT_EQ(cache.key(s, ExportKind::web1080, profile, lookup.segment), lookup);
            const Cache::Window w = Cache::window(s, profile, lookup.segment);
            const QList<model::VideoOverlayClip> shown = Cache::overlaysInWindow(s.videoOverlays, w.start, w.lastFrame);
            // Checks the snapshot part by itself, which narrows a mismatch down to that part or to
            // the fields around it.
            QByteArray direct;
            Cache::appendSnapshotPayload(direct, s, shown, w);
            EXPECT_EQ(direct, json::encode(Cache::snapshotPayload(s, shown, w)));
        }
    }

    // A number that is not finite has no key, as it has no encoding.
    SceneRenderSnapshot broken = snapshot();
    // Sample 130 lies at 130 / 60 = 2.17 s, inside segment 1. Segment 3 covers 6 to 8 s and does
    // not read it, so its bytes can still be made.
    broken.cursorSamples[130].x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(cache.payloadBytes(broken, ExportKind::web1080, profile, { 1, 60, 120 }), json::EncodeError);
    EXPECT_NO_THROW(cache.payloadBytes(broken, ExportKind::web1080, profile, { 3, 180, 240 }));
}

TEST(SegmentCacheWindow, SampleSlicesHoldTheWindowAndOneSampleOnEachSide)
{
    QList<render::CursorSample> samples;
    for (int t = 0; t < 10; ++t)
        samples.append({ double(t), 0, 0 });
    // Returns only the times of the slice, which are enough to tell the samples apart.
    auto times = [&](double ws, double we) {
        std::vector<double> list;
        for (const auto &s : Cache::sampleWindow(samples, ws, we))
            list.push_back(s.t);
        return list;
    };
    // Samples 3, 4 and 5 are inside; 2 and 6 are the neighbours, so positions at the window's
    // edges can be worked out from both sides.
    EXPECT_EQ(times(2.5, 5.5), (std::vector<double> { 2, 3, 4, 5, 6 }));
    // A window wholly past the samples still gets the last two, and one wholly before them gets
    // the first two.
    EXPECT_EQ(times(20, 30), (std::vector<double> { 8, 9 }));
    EXPECT_EQ(times(-5, -1), (std::vector<double> { 0, 1 }));
    EXPECT_TRUE(Cache::sampleWindow(QList<render::CursorSample> {}, 0, 1).isEmpty());
    // A single sample is kept even though it lies outside the window, since it is the only
    // position there is.
    EXPECT_EQ(Cache::sampleWindow(QList<render::CursorSample> { { 4, 1, 1 } }, 0, 1).size(), 1);
}

TEST_F(SegmentCacheTest, FileReferencesNameEveryExistingFileOnce)
{
    Cache cache(folder);
    SceneRenderSnapshot s = snapshot();
    s.clips.append(model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 2, 3, 0.5 });
    s.clips.append(model::Clip { QUuid::createUuid(), QStringLiteral("missing.mp4"), 0, 1, 0 });
    // References are made per use and not per file: screen.mp4 appears as two clips and as the
    // source, each role carrying its own times. The missing file is skipped, and the voice clip's
    // file is not listed.
    const QJsonArray files = cache.fileReferences(s, s.videoOverlays);
    QStringList roles;
    for (const QJsonValue &f : files)
        roles.append(f.toObject().value("role").toString());
    EXPECT_EQ(roles,
        (QStringList {
            "clip:screen.mp4:0.0:10.0:0.0", "clip:screen.mp4:2.0:3.0:0.5", "overlay:0.5:1.0:video", "source" }));
    EXPECT_EQ(files[0].toObject().value("sha256"), files[3].toObject().value("sha256"));
    // Overlays are taken from the argument and not from the snapshot, so passing none drops one of
    // the four entries.
    EXPECT_TRUE(cache.fileReferences(s, {}).size() == 3);
}

TEST_F(SegmentCacheTest, StoreRenamesAPendingCopyOverTheEntry)
{
    Cache cache(folder);
    // 61 frames in runs of 60 give a full first segment and a second one of a single frame, which
    // serves further down as a key the file does not fit.
    const QList<Cache::Lookup> lookups = cache.lookup(snapshot(), ExportKind::web1080, smallProfile(), 61, 60);
    const Cache::Lookup &first = lookups[0];
    const QString rendered = home.path() + "/rendered.mp4";
    writeSegment(rendered, 60);

    // A source that does not exist is passed over quietly: no exception and no entry.
    cache.store(home.path() + "/missing.mp4", first);
    EXPECT_FALSE(QFileInfo::exists(first.outputPath));
    EXPECT_FALSE(cache.cachedFile(first));

    cache.store(rendered, first);
    // The second store meets an existing entry and must replace it without leaving a second file
    // behind.
    cache.store(rendered, first);
    EXPECT_EQ(cache.cachedFile(first), first.outputPath);
    // The entry's coding comes with it, as its headers give it.
    const std::optional<Cache::CachedSegment> entry = cache.cachedSegment(first);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, first.outputPath);
    EXPECT_EQ(entry->coding, media::probeSingleVideoTrack(rendered)->coding);
    // The rendered file stays where it was, so the caller may store it again, as this test does.
    EXPECT_TRUE(QFileInfo::exists(rendered));
    EXPECT_EQ(QDir(folder).entryList({ "*.mp4" }, QDir::Files), QStringList { first.key + ".mp4" });

    // The same file under a key of another frame count is not reused.
    cache.store(rendered, lookups[1]);
    EXPECT_FALSE(cache.cachedFile(lookups[1]));

    // A failed rename keeps the entry that was there.
    Cache failing(folder, Cache::Options { Cache::kDefaultLimitBytes, [](const char *, const char *) {
                                              // The hook fails the way the system call does, by
                                              // setting errno and returning -1.
                                              errno = EIO;
                                              return -1;
                                          } });
    const QString other = home.path() + "/other.mp4";
    // A sound segment of the right length, so the rename is the only thing that can fail.
    writeSegment(other, 60);
    EXPECT_THROW(failing.store(other, first), media::MediaError);
    EXPECT_EQ(failing.cachedFile(first), first.outputPath);
    // The pending copy has to be removed on failure too. The Hidden filter makes sure that one
    // with a leading dot would be seen.
    EXPECT_TRUE(QDir(folder).entryList({ "*.pending-*" }, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SegmentCacheTest, DamagedEntriesAreMissesAndAreReplaced)
{
    Cache cache(folder);
    const Cache::Lookup lookup = cache.lookup(snapshot(), ExportKind::web1080, smallProfile(), 61, 60)[0];
    const QString rendered = home.path() + "/rendered.mp4";
    writeSegment(rendered, 60);
    QFile source(rendered);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray good = source.readAll();

    // Size alone cannot tell these apart from a good entry: the third has exactly the right length
    // and the last lacks only 200 bytes.
    const std::vector<std::pair<const char *, QByteArray>> damaged {
        { "zero bytes", QByteArray() },
        { "truncated", good.left(good.size() / 2) },
        { "not an MP4", QByteArray(good.size(), 'x') },
        { "cut at the end", good.left(good.size() - 200) },
    };
    for (const auto &[name, bytes] : damaged) {
        SCOPED_TRACE(name);
        QFile::remove(lookup.outputPath); // planted as a new file, not written into the entry
        writeFile(lookup.outputPath, bytes);
        EXPECT_FALSE(cache.cachedFile(lookup));
        // Storing over the damaged file must mend the entry. The next round then removes this good
        // one before planting its own damage.
        cache.store(rendered, lookup);
        EXPECT_EQ(cache.cachedFile(lookup), lookup.outputPath);
    }
}

TEST_F(SegmentCacheTest, BoundedByLeastRecentUseAndPendingFilesAreSwept)
{
    const QString rendered = home.path() + "/rendered.mp4";
    writeSegment(rendered, 60);
    const qint64 size = QFileInfo(rendered).size();
    // Room for two and a half files: two entries fit and a third forces one out.
    Cache cache(folder, Cache::Options { 2 * size + size / 2, {} });
    QList<Cache::Lookup> lookups;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files.append(home.path() + QStringLiteral("/rendered-%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(rendered, files.last()));
        SceneRenderSnapshot s = snapshot();
        // The title is part of each record, so the three snapshots get three keys though the
        // stored files are equal.
        s.windowTitle = QString::number(i);
        lookups.append(cache.lookup(s, ExportKind::web1080, smallProfile(), 120, 60)[0]);
    }
    cache.store(files[0], lookups[0]);
    // Set by hand because stores in quick succession could get the same time. Entry 0 is made 100
    // s older than entry 1.
    setModified(lookups[0].outputPath, 1'700'000'000);
    cache.store(files[1], lookups[1]);
    setModified(lookups[1].outputPath, 1'700'000'100);
    // A hit renews the entry's time. Without this call entry 0 would be the oldest and the next
    // store would remove it instead of entry 1.
    ASSERT_TRUE(cache.cachedFile(lookups[0])); // used now: the newest
    cache.store(files[2], lookups[2]);
    EXPECT_TRUE(cache.cachedFile(lookups[0]));
    EXPECT_FALSE(QFileInfo::exists(lookups[1].outputPath));
    EXPECT_TRUE(cache.cachedFile(lookups[2]));

    // A limit below one entry still keeps the one just stored.
    Cache tiny(folder, Cache::Options { 1, {} });
    // One byte of room pushes out everything else in the folder, but the entry just written has to
    // survive or the store would have been pointless.
    tiny.store(files[1], lookups[1]);
    EXPECT_TRUE(tiny.cachedFile(lookups[1]));
    EXPECT_EQ(QDir(folder).entryList({ "*.mp4" }, QDir::Files).size(), 1);

    // Pending files left by a store that died are swept after an hour.
    const QString old = folder + "/" + lookups[0].key + ".pending-1.mp4";
    const QString fresh = folder + "/" + lookups[0].key + ".pending-2.mp4";
    writeFile(old, "x");
    writeFile(fresh, "x");
    // Two hours old, past the one hour limit. This has to follow the write, which sets the time to
    // now.
    setModified(old, QDateTime::currentSecsSinceEpoch() - 7200);
    // The lookup does the sweeping. The fresh pending file stays, since a store that is still
    // running could own it.
    cache.lookup(snapshot(), ExportKind::web1080, smallProfile(), 1, 60);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(fresh));
}
