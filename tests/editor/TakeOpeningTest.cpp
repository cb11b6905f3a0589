/*
 * Checks what an editor state holds once a take is opened, from its first values to those
 * corrected by background results. Values start from the metadata and the preferences, saved edits
 * replace them, and measured media lengths then fit the clips. Tests that need the time before
 * measurement open with settled false and call settle() themselves. Later tests cover damaged or
 * linked files, a reload into another take, and results that arrive after their take was left.
 */
#include "TakeFixture.h"

#include "model/CursorRingStyle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <cmath>

namespace ombrix::editor::test {
namespace {

using library::RecordingMeta;
using model::CursorClickAnimationStyle;
using model::CursorVisualStyle;

TEST(TakeOpening, LayoutFollowsTheSourceKind)
{
    // A missing or unknown kind gets the same values as "display". For a simulator window the
    // title picks the corner radius without regard to case: "My IPAD Air" gives 43, while "iPhone
    // 15" and no title at all both give 73.
    const struct {
        std::optional<QString> kind;
        std::optional<bool> simulator;
        std::optional<QString> title;
        double inset;
        double cornerRadius;
    } cases[] = {
        { QStringLiteral("display"), {}, {}, 0.035, 10 },
        { std::nullopt, {}, {}, 0.035, 10 },
        { QStringLiteral("something"), {}, {}, 0.035, 10 },
        { QStringLiteral("import"), {}, {}, 0.035, 10 },
        { QStringLiteral("application"), {}, {}, 0.05, 12 },
        { QStringLiteral("window"), {}, QStringLiteral("Notes"), 0.06, 16 },
        { QStringLiteral("window"), true, QStringLiteral("My IPAD Air"), 0.06, 43 },
        { QStringLiteral("window"), true, QStringLiteral("iPhone 15"), 0.06, 73 },
        { QStringLiteral("window"), true, std::nullopt, 0.06, 73 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind.value_or(QStringLiteral("(none)")).toStdString());
        TakeFixture take;
        RecordingMeta meta = takeMeta();
        meta.sourceKind = c.kind;
        meta.sourceIsSimulator = c.simulator;
        meta.sourceTitle = c.title;
        const auto state = take.open(meta);
        EXPECT_DOUBLE_EQ(state->inset(), c.inset);
        EXPECT_DOUBLE_EQ(state->cornerRadius(), c.cornerRadius);
        EXPECT_FALSE(state->showWindowChrome());
        EXPECT_EQ(state->windowTitle(), c.title.value_or(QString()));
        // The layout reset reads the same table; without metadata it differs from opening.
        state->setInset(0.2);
        // The frame and the inset of 0.2 match no row of the table, so the checks below pass only
        // if the reset really changed both.
        state->setRecordingFrame(QRectF(0, 0, 1, 1));
        state->applyLayoutDefaults(meta);
        EXPECT_DOUBLE_EQ(state->inset(), c.inset);
        EXPECT_FALSE(state->recordingFrame());
    }
    TakeFixture take;
    // Opening without metadata gives an inset of 0.04 and a length of 0, while the reset further
    // down gives the 0.035 of the "display" row.
    const auto bare = take.open(std::nullopt);
    EXPECT_DOUBLE_EQ(bare->inset(), 0.04);
    EXPECT_DOUBLE_EQ(bare->duration(), 0);
    EXPECT_TRUE(bare->voiceClips().isEmpty());
    bare->applyLayoutDefaults(std::nullopt);
    EXPECT_DOUBLE_EQ(bare->inset(), 0.035);
}

TEST(TakeOpening, TheMetadataGivesTheLengthAndTheUnmeasuredScreenClip)
{
    TakeFixture take;
    // Metadata with a length of 0 ms is raised to 0.1 s, unlike absent metadata, which leaves the
    // length at 0.
    const auto shortTake = take.open(takeMeta(0));
    EXPECT_DOUBLE_EQ(shortTake->duration(), 0.1);
    EXPECT_DOUBLE_EQ(shortTake->trimEnd(), 0.1);

    TakeFixture other;
    // Left unsettled so that the clip can be seen before it is measured: its end of 0 means not
    // yet known, and finishLoading() fills in 12 from the 12000 ms of the metadata.
    const auto state = other.open(takeMeta(12000), std::nullopt, false);
    ASSERT_EQ(state->clips().size(), 1);
    EXPECT_EQ(state->clips().first().sourceFile, QStringLiteral("screen.mp4"));
    EXPECT_EQ(state->clips().first().sourceEnd, 0);
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::noCursorTrack());
    state->finishLoading();
    EXPECT_DOUBLE_EQ(state->clips().first().sourceEnd, 12);
    // Two clips are left as they are.
    state->setClips({ { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 0, 0 },
        { QUuid::createUuid(), QStringLiteral("screen.mp4"), 2, 4, 0 } });
    // The first of these clips also ends at 0, the value that was filled in for the lone clip
    // above, yet here it must stay 0.
    const QList<model::Clip> two = state->clips();
    state->finishLoading();
    EXPECT_EQ(state->clips(), two);
}

TEST(TakeOpening, CursorLookComesFromThePreferencesThenTheDefaults)
{
    const QString visualKey = QStringLiteral("kovaDefaultCursorVisualStyle");
    const QString clickKey = QStringLiteral("kovaDefaultCursorClickAnimationStyle");
    const QString iconKey = QStringLiteral("kovaDefaultCursorIconSymbol");
    // Says what the recording knows about its pointer. With none there is no metadata at all;
    // silent has metadata that leaves capturedSystemCursor unset; preferredUnknown leaves it unset
    // too and names a style outside the known ones.
    enum class Meta { none, silent, replaceable, captured, preferredUnknown };
    // Each row sets one preference, so the other columns show the defaults: a ring that is shown,
    // pulse and sparkle. The two "touch" rows differ only in the metadata: with replaceable the
    // preference is taken and the ring goes, with silent it is ignored.
    const struct {
        const char *name;
        Meta meta;
        QString key;
        QString value;
        CursorVisualStyle style;
        bool ring;
        CursorClickAnimationStyle click;
        QString icon;
    } cases[] = {
        { "brush becomes pulse", Meta::none, clickKey, "brush", CursorVisualStyle::ring, true,
            CursorClickAnimationStyle::pulse, "sparkle" },
        { "large pointer", Meta::none, visualKey, "largePointer", CursorVisualStyle::pointer, true,
            CursorClickAnimationStyle::pulse, "sparkle" },
        { "touch drops the ring", Meta::replaceable, visualKey, "touch", CursorVisualStyle::touch, false,
            CursorClickAnimationStyle::pulse, "sparkle" },
        { "a recorded pointer keeps the ring", Meta::silent, visualKey, "touch", CursorVisualStyle::ring, true,
            CursorClickAnimationStyle::pulse, "sparkle" },
        { "captured system cursor", Meta::captured, visualKey, "pointer", CursorVisualStyle::ring, true,
            CursorClickAnimationStyle::pulse, "sparkle" },
        { "unknown preference", Meta::preferredUnknown, visualKey, "pointer", CursorVisualStyle::ring, true,
            CursorClickAnimationStyle::pulse, "sparkle" },
        { "icon trimmed", Meta::none, iconKey, " scope\n", CursorVisualStyle::ring, true,
            CursorClickAnimationStyle::pulse, "scope" },
        { "icon outside the set", Meta::none, iconKey, "star", CursorVisualStyle::ring, true,
            CursorClickAnimationStyle::pulse, "sparkle" },
        { "ripple", Meta::none, clickKey, "ripple", CursorVisualStyle::ring, true, CursorClickAnimationStyle::ripple,
            "sparkle" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps the preference of one row from reaching the next.
        TakeFixture take;
        take.defaults.setString(c.key, c.value);
        std::optional<RecordingMeta> meta;
        if (c.meta != Meta::none) {
            meta = takeMeta();
            if (c.meta == Meta::replaceable)
                meta->capturedSystemCursor = false;
            if (c.meta == Meta::captured)
                meta->capturedSystemCursor = true;
            if (c.meta == Meta::preferredUnknown)
                meta->preferredCursorVisualStyle = QStringLiteral("sparkles");
        }
        const auto state = take.open(meta);
        EXPECT_EQ(state->cursorVisualStyle(), c.style);
        EXPECT_EQ(state->showCursorRing(), c.ring);
        EXPECT_EQ(state->cursorClickAnimationStyle(), c.click);
        EXPECT_EQ(state->cursorIconSymbol(), c.icon);
        // Unset is not the same as false. The pointer may be replaced without metadata or with an
        // explicit false; silent and preferredUnknown leave the field unset and are treated like a
        // captured pointer.
        const bool replaceable = c.meta == Meta::none || c.meta == Meta::replaceable;
        EXPECT_EQ(state->sourceCursorCanBeReplaced(), replaceable);
        EXPECT_EQ(state->drawsSyntheticCursor(), replaceable);
    }
}

TEST(TakeOpening, SavedEditsWinOverDefaultsAndCaptionsFileWinsOverSidecar)
{
    TakeFixture take;
    // None of these three preferences shows in the result: the chrome is the saved dark, and the
    // ring is amber and shown.
    take.defaults.setString(QStringLiteral("kovaDefaultChromeStyle"), QStringLiteral("light"));
    take.defaults.setString(QStringLiteral("kovaDefaultCursorRing"), QStringLiteral("Blue"));
    take.defaults.setString(QStringLiteral("kovaDefaultShowCursorRing"), QStringLiteral("not a bool"));
    {
        const auto edited = take.bareState();
        edited->setChromeStyle(model::MacWindowChromeStyle::dark);
        edited->setInset(0.11);
        edited->setCaptions({ caption(1, 2, QStringLiteral("from the sidecar")) });
        take.writeSidecar(*edited);
    }
    // The two sources differ in time and text, so comparing the whole list tells which one was
    // read.
    const QList<model::CaptionSegment> fileCaptions { caption(3, 4, QStringLiteral("from the captions file")) };
    take.writeCaptions(fileCaptions);

    const auto state = take.open(takeMeta());
    EXPECT_EQ(state->chromeStyle(), model::MacWindowChromeStyle::dark);
    EXPECT_DOUBLE_EQ(state->inset(), 0.11);
    EXPECT_EQ(state->captions(), fileCaptions);
    EXPECT_EQ(state->cursorRingStyle(), model::CursorRingStyle::amber());
    EXPECT_TRUE(state->showCursorRing());
    EXPECT_TRUE(state->sidecarApplied());

    // The counterpart without a sidecar: the same three keys now decide the chrome, the ring
    // colour and whether the ring is shown.
    TakeFixture plain;
    plain.defaults.setString(QStringLiteral("kovaDefaultChromeStyle"), QStringLiteral("translucent"));
    plain.defaults.setString(QStringLiteral("kovaDefaultCursorRing"), QStringLiteral("purple"));
    plain.defaults.setBool(QStringLiteral("kovaDefaultShowCursorRing"), false);
    const auto defaulted = plain.open(takeMeta());
    EXPECT_EQ(defaulted->chromeStyle(), model::MacWindowChromeStyle::translucent);
    EXPECT_EQ(defaulted->cursorRingStyle(), model::CursorRingStyle::purple());
    EXPECT_FALSE(defaulted->showCursorRing());
}

TEST(TakeOpening, DefaultClipsFollowTheMeasuredMedia)
{
    TakeFixture take;
    take.touch(QStringLiteral("mic.m4a"));
    take.touch(QStringLiteral("webcam.mp4"));
    // Three different lengths, so that each result below can be traced to its source: 12 s of
    // screen, 11.5 s of microphone and 14 s of camera.
    take.setDuration(QStringLiteral("screen.mp4"), 12);
    take.setDuration(QStringLiteral("mic.m4a"), 11.5);
    take.setDuration(QStringLiteral("webcam.mp4"), 14);
    RecordingMeta meta = takeMeta(12000);
    meta.hasMicrophone = true;
    meta.hasWebcam = true;
    meta.facePIPCornerRadius = 0.5;
    const auto state = take.open(meta, std::nullopt, false);
    ASSERT_EQ(state->voiceClips().size(), 1);
    // Not measured yet: the 12 s come from the metadata, and settle() below brings them down to
    // 11.5.
    EXPECT_DOUBLE_EQ(state->voiceClips().first().duration, 12);
    EXPECT_EQ(state->voiceClips().first().label, QStringLiteral("Mic"));
    ASSERT_EQ(state->videoOverlays().size(), 1);
    EXPECT_DOUBLE_EQ(state->videoOverlays().first().cornerRadius, 110);
    EXPECT_EQ(state->videoOverlays().first().normalizedFrame, QRectF(0.7, 0.66, 0.24, 0.24));
    TakeFixture::settle();

    EXPECT_DOUBLE_EQ(state->voiceClips().first().duration, 11.5);
    // The shorter microphone file sets the length of the whole take: the screen video measures 12
    // s, but its clip and the trim end also stop at 11.5.
    EXPECT_DOUBLE_EQ(state->duration(), 11.5);
    EXPECT_DOUBLE_EQ(state->trimEnd(), 11.5);
    EXPECT_DOUBLE_EQ(state->clips().first().sourceEnd, 11.5);
    const model::VideoOverlayClip &face = state->videoOverlays().first();
    // The camera file is 14 s long against a recording of 12 s, and the clip skips the first 2 s
    // of it.
    EXPECT_DOUBLE_EQ(face.sourceStart, 2);
    EXPECT_LE(face.duration, 12);

    // Media the metadata names but the folder lacks gives no clip.
    TakeFixture missing;
    const auto bare = missing.open(meta);
    EXPECT_TRUE(bare->voiceClips().isEmpty());
    EXPECT_TRUE(bare->videoOverlays().isEmpty());
}

TEST(TakeOpening, FaceCameraCornerRadiusFromTheRecording)
{
    // A fraction is not taken as it stands: 0.5 gives 110, while 40 stays 40. Large values follow
    // no single cap, as 500 gives 220 but 1200 gives 999. A missing value gives 16, and a negative
    // one is raised to 0.
    const struct {
        std::optional<double> recorded;
        double expected;
    } cases[] = { { 0.5, 110 }, { 40, 40 }, { 500, 220 }, { 1200, 999 }, { std::nullopt, 16 }, { -3, 0 } };
    for (const auto &c : cases) {
        TakeFixture take;
        take.touch(QStringLiteral("webcam.mp4"));
        RecordingMeta meta = takeMeta();
        meta.hasWebcam = true;
        meta.facePIPCornerRadius = c.recorded;
        const auto state = take.open(meta);
        ASSERT_EQ(state->videoOverlays().size(), 1);
        EXPECT_DOUBLE_EQ(state->videoOverlays().first().cornerRadius, c.expected);
    }
}

TEST(TakeOpening, AShorterVideoClampsAnUneditedTakeAndOnlyFitsAnEditedOne)
{
    // Without saved edits: the whole take follows the 10 s video.
    {
        TakeFixture take;
        take.setDuration(QStringLiteral("screen.mp4"), 10);
        // Opened unsettled so that the voice clip and the zooms are in place when the measured 10
        // s arrive. Setting them here does not make the take an edited one; a saved sidecar does.
        const auto state = take.open(takeMeta(12000), std::nullopt, false);
        model::AudioClip voice;
        voice.id = QUuid::createUuid();
        // Runs from 9 to 12 s, so a take of 10 s leaves 1 s of it.
        voice.startTime = 9;
        voice.duration = 3;
        state->setVoiceClips({ voice });
        // The first region starts after the new end at 10 and is dropped, the second is cut from
        // 11 to 10, and the third lies inside and keeps its end of 4.
        state->setZoomRegions({ zoom(10.5, 11), zoom(9.5, 11), zoom(2, 4) });
        TakeFixture::settle();
        EXPECT_DOUBLE_EQ(state->duration(), 10);
        EXPECT_DOUBLE_EQ(state->trimEnd(), 10);
        EXPECT_DOUBLE_EQ(state->clips().first().sourceEnd, 10);
        EXPECT_DOUBLE_EQ(state->voiceClips().first().duration, 1);
        ASSERT_EQ(state->zoomRegions().size(), 2);
        EXPECT_DOUBLE_EQ(state->zoomRegions().at(0).start, 9.5);
        EXPECT_DOUBLE_EQ(state->zoomRegions().at(0).end, 10);
        EXPECT_DOUBLE_EQ(state->zoomRegions().at(1).end, 4);
    }
    // With saved edits only the screen clips are fitted.
    {
        TakeFixture take;
        take.setDuration(QStringLiteral("screen.mp4"), 10);
        const auto edited = take.bareState();
        // The clip reads 12 s from a video of 10 s and is cut to 10. The length, the trim end and
        // even the zoom past the end of the video stay as saved, so no saved edit is lost to a
        // measurement.
        edited->setClips({ { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 12, 0 } });
        edited->setTrimEnd(12);
        edited->setZoomRegions({ zoom(10.5, 11.5) });
        take.writeSidecar(*edited);
        const auto state = take.open(takeMeta(12000));
        EXPECT_DOUBLE_EQ(state->clips().first().sourceEnd, 10);
        EXPECT_DOUBLE_EQ(state->duration(), 12);
        EXPECT_DOUBLE_EQ(state->trimEnd(), 12);
        EXPECT_EQ(state->zoomRegions().size(), 1);
    }
    // A longer video changes nothing; an unreadable one leaves the expected length.
    for (const std::optional<double> measured : { std::optional<double>(14), std::optional<double>() }) {
        TakeFixture take;
        if (measured)
            take.setDuration(QStringLiteral("screen.mp4"), *measured);
        // Both measurements meet metadata of 8 s: 14 is longer and nullopt says nothing, so 8
        // stands in both.
        const auto state = take.open(takeMeta(8000));
        EXPECT_DOUBLE_EQ(state->duration(), 8);
        EXPECT_DOUBLE_EQ(state->trimEnd(), 8);
        EXPECT_DOUBLE_EQ(state->clips().first().sourceEnd, 8);
    }
}

TEST(TakeOpening, UndecodableSideFilesAreKeptAsideAndReportedOnce)
{
    TakeFixture take;
    // The two files fail in different ways: this one breaks off in the middle of the JSON, the
    // captions are well-formed JSON with text where a time belongs.
    const QByteArray brokenSidecar = "{\"version\": 1, \"zooms\": [";
    const QByteArray brokenCaptions = "[{\"start\": \"soon\"}]";
    take.touch(QStringLiteral("sidecar.json"), brokenSidecar);
    take.touch(QStringLiteral("captions.json"), brokenCaptions);
    // Must exist before open(), which is when the files are read and the messages logged.
    logging::LogCapture log;

    const auto state = take.open(takeMeta());
    EXPECT_FALSE(state->sidecarApplied());
    EXPECT_TRUE(state->captions().isEmpty());
    EXPECT_DOUBLE_EQ(state->inset(), 0.035);
    // One toast for each of the two files.
    ASSERT_EQ(take.toasts.toasts().size(), 2);
    for (const app::ToastCenter::Toast &toast : take.toasts.toasts())
        EXPECT_EQ(toast.level, app::ToastCenter::Level::warning);

    const QStringList kept = QDir(take.folder).entryList({ QStringLiteral("*.unreadable-*") }, QDir::Files);
    ASSERT_EQ(kept.size(), 2);
    // Each kept copy must hold the original bytes, and its full name must appear in the log and in
    // the detail of a toast, so that the user can find it.
    for (const QString &name : kept) {
        const bool isSidecar = name.startsWith(QStringLiteral("sidecar.unreadable-"));
        EXPECT_TRUE(isSidecar || name.startsWith(QStringLiteral("captions.unreadable-")));
        EXPECT_TRUE(name.endsWith(QStringLiteral(".json")));
        EXPECT_EQ(take.read(name), isSidecar ? brokenSidecar : brokenCaptions);
        EXPECT_TRUE(log.contains(name));
        bool named = false;
        for (const app::ToastCenter::Toast &toast : take.toasts.toasts())
            named = named || toast.detail.value_or(QString()).contains(name);
        EXPECT_TRUE(named) << name.toStdString();
    }

    // The next save writes a new sidecar beside the kept copies.
    take.advance(350ms);
    EXPECT_TRUE(take.savedSidecar());
    // The same two names and still two toasts: the save neither removes the kept copies nor
    // reports them again.
    EXPECT_EQ(QDir(take.folder).entryList({ QStringLiteral("*.unreadable-*") }, QDir::Files), kept);
    EXPECT_EQ(take.toasts.toasts().size(), 2);
}

TEST(TakeOpening, SideFilesThatAreLinksAreNeitherReadNorFollowed)
{
    // A take folder from elsewhere can carry its documents as links to any file of the
    // user's: they are kept aside unread, and what they named stays as it was.
    TakeFixture take;
    {
        // Both files are valid, so being links is the one reason to refuse them. Had the sidecar
        // been followed, the inset would be 0.11 and not the default 0.035.
        const auto edited = take.bareState();
        edited->setInset(0.11);
        take.writeSidecar(*edited);
    }
    take.writeCaptions({ caption(3, 4, QStringLiteral("from outside the take")) });
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    QMap<QString, QByteArray> targets;
    for (const QString &name : { QStringLiteral("sidecar.json"), QStringLiteral("captions.json") }) {
        const QString target = outside.filePath(name);
        // The bytes are taken before the file moves out, to compare with the target at the end.
        targets.insert(target, take.read(name));
        // The real file goes to a folder outside the take, and a link with the old name takes its
        // place.
        ASSERT_TRUE(QFile::rename(take.path(name), target));
        ASSERT_TRUE(QFile::link(target, take.path(name)));
    }

    const auto state = take.open(takeMeta());
    EXPECT_FALSE(state->sidecarApplied());
    EXPECT_DOUBLE_EQ(state->inset(), 0.035);
    EXPECT_TRUE(state->captions().isEmpty());
    EXPECT_EQ(take.toasts.toasts().size(), 2);
    // QDir::System also lists links whose target is gone, so a broken link would still be counted.
    const QStringList kept
        = QDir(take.folder).entryList({ QStringLiteral("*.unreadable-*") }, QDir::Files | QDir::System);
    EXPECT_EQ(kept.size(), 2);
    // What was set aside must be the link itself and not a copy of the file it points to.
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo(take.path(name)).isSymLink()) << name.toStdString();
    for (auto target = targets.cbegin(); target != targets.cend(); ++target) {
        QFile file(target.key());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), target.value());
    }
}

TEST(TakeOpening, AnUnreadableCursorTrackReportsNoCursorTrack)
{
    TakeFixture take;
    take.touch(QStringLiteral("cursor.json"), "not json");
    const auto state = take.open(takeMeta(), take.cursorURL());
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::noCursorTrack());
    EXPECT_FALSE(state->cursorTrack());

    RecordingMeta noClicks = takeMeta();
    noClicks.clickCaptureActive = false;
    TakeFixture other;
    // This folder has no cursor.json either, yet the status names the disabled click capture and
    // not the missing track. It is right at once, before any background result.
    const auto disabled = other.open(noClicks, other.cursorURL(), false);
    EXPECT_EQ(disabled->autoZoomStatus(), AutoZoomStatus::clickCaptureDisabled());
}

// Every per-take value that a reload must give exactly as a fresh opening does.
void expectSameTake(const EditorState &reloaded, const EditorState &fresh)
{
// Expands once for every entry of OMBRIX_TAKE_SETTINGS, so a setting added there is compared
// without a change here. Six list types are skipped, because equality would also compare ids that
// differ between two openings; their sizes are compared below. The setting's name goes into the
// failure message.
#define OMBRIX_EXPECT_SAME_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                                                                                                                                                                                                                                                       \
    if constexpr (                                                                                                                                                                                                                                                                                                                                    \
        !std::                                                                                                                                                                                                                                                                                                                                        \
            is_same_v<Type,                                                                                                                                                                                                                                                                                                                           \
                QList<                                                                                                                                                                                                                                                                                                                                \
                    ombrix::model::Clip>> && !std::is_same_v<Type, QList<ZoomRegion>> && !std::is_same_v<Type, QList<ombrix::model::AudioClip>> && !std::is_same_v<Type, QList<ombrix::model::VideoOverlayClip>> && !std::is_same_v<Type, QList<ombrix::model::ClickAnnotation>> && !std::is_same_v<Type, QList<ombrix::model::CursorInteraction>>) { \
        EXPECT_TRUE(reloaded.name() == fresh.name()) << #name;                                                                                                                                                                                                                                                                                        \
    }
    OMBRIX_TAKE_SETTINGS(OMBRIX_EXPECT_SAME_SETTING)
#undef OMBRIX_EXPECT_SAME_SETTING
    // Lists whose items get new ids compare without them.
    const auto sizes = [](const EditorState &s) {
        return std::vector<qsizetype> { s.clips().size(), s.zoomRegions().size(), s.voiceClips().size(),
            s.videoOverlays().size(), s.annotations().size(), s.cursorInteractions().size() };
    };
    EXPECT_EQ(sizes(reloaded), sizes(fresh));
    // The size check above does not stop the function, so the shorter list bounds the index.
    for (qsizetype i = 0; i < std::min(reloaded.clips().size(), fresh.clips().size()); ++i)
        EXPECT_DOUBLE_EQ(reloaded.clips().at(i).sourceEnd, fresh.clips().at(i).sourceEnd);
    EXPECT_EQ(reloaded.duration(), fresh.duration());
    EXPECT_EQ(reloaded.autoZoomStatus(), fresh.autoZoomStatus());
    EXPECT_EQ(reloaded.isCinematic(), fresh.isCinematic());
    EXPECT_EQ(reloaded.sidecarApplied(), fresh.sidecarApplied());
    EXPECT_EQ(reloaded.sourceKind(), fresh.sourceKind());
    EXPECT_EQ(reloaded.drawsSyntheticCursor(), fresh.drawsSyntheticCursor());
    EXPECT_EQ(reloaded.sourceCursorCanBeReplaced(), fresh.sourceCursorCanBeReplaced());
    EXPECT_EQ(reloaded.cursorTrack().has_value(), fresh.cursorTrack().has_value());
    EXPECT_EQ(reloaded.selectedZoomID(), fresh.selectedZoomID());
    EXPECT_EQ(reloaded.currentTime(), fresh.currentTime());
    // Checked against false and not against fresh: an undo step from the former take would bring
    // its values into this one.
    EXPECT_FALSE(reloaded.canUndo());
    EXPECT_FALSE(reloaded.canRedo());
}

TEST(TakeOpening, ReloadLeavesNothingOfThePreviousTake)
{
    TakeFixture first;
    first.writeCursor({ samples({ { 0, 0.2, 0.2 }, { 1000, 0.2, 0.2, true }, { 1100, 0.2, 0.2 } }), 60 });
    {
        const auto edited = first.bareState();
        // Settings for the reload to clear; one that survived would show up as a difference from
        // the freshly opened second take.
        edited->setSpeedRamps({ { QUuid::createUuid(), 1, 2, 2 } });
        edited->setCursorMotionBlur(true);
        edited->setCursorClickSounds(true);
        edited->setZoomReactiveFaceCam(false);
        edited->setCameraSmoothing(0.1);
        edited->setChromeStyle(model::MacWindowChromeStyle::dark);
        edited->setCursorVisualStyle(CursorVisualStyle::icon);
        edited->setAudioEnhancementActive(true);
        first.writeSidecar(*edited);
    }
    const auto state = first.open(takeMeta(20000), first.cursorURL());
    // The selection, the undo step and the play position belong to the first take as well and must
    // go with it.
    state->selectZoom(QUuid::createUuid());
    state->pushUndo();
    state->setCurrentTime(4);
    // An edit still waiting in the debounce when the editor switches takes.
    state->setWindowTitle(QStringLiteral("last edit"));

    TakeFixture second;
    second.touch(QStringLiteral("mic.m4a"));
    RecordingMeta meta = takeMeta(8000);
    meta.hasMicrophone = true;
    meta.sourceKind = QStringLiteral("window");
    // The reload has to write the waiting title to the first folder before it changes over, or
    // that edit would be lost or land in the second take.
    state->reloadFromDisk(meta.id, second.videoURL(), std::nullopt, meta);
    TakeFixture::settle();

    const auto fresh = second.open(meta);
    expectSameTake(*state, *fresh);
    EXPECT_EQ(state->recordingID(), meta.id);
    // No clock has been advanced so far, so the title cannot have been saved by the debounce
    // running out; the reload itself wrote it.
    ASSERT_TRUE(first.savedSidecar());
    EXPECT_EQ(first.savedSidecar()->windowTitle, QStringLiteral("last edit"));

    // The new take saves into its own folder.
    EXPECT_FALSE(second.exists(QStringLiteral("sidecar.json")));
    // The state was opened with the services of first and keeps that clock after the reload, so
    // time is moved there. The clock of second stands still, which means the sidecar found below
    // comes from the reloaded state and not from fresh.
    first.advance(350ms);
    ASSERT_TRUE(second.savedSidecar());
    EXPECT_EQ(second.savedSidecar()->sourceVideo, QStringLiteral("screen.mp4"));
}

TEST(TakeOpening, ResultsOfAReleasedStateOrAnOlderTakeAreDropped)
{
    TakeFixture take;
    take.touch(QStringLiteral("mic.m4a"));
    take.setDuration(QStringLiteral("mic.m4a"), 3);
    take.setDuration(QStringLiteral("screen.mp4"), 5);
    RecordingMeta meta = takeMeta(12000);
    meta.hasMicrophone = true;
    {
        // Released while its measurements are still under way. The settle() after the scope lets
        // them finish with no state left to receive them.
        auto released = take.open(meta, std::nullopt, false);
    }
    TakeFixture::settle();

    // Unsettled again, so the probes of this take are outstanding when the reload moves the state
    // to the next one.
    const auto state = take.open(meta, std::nullopt, false);
    TakeFixture other;
    RecordingMeta otherMeta = takeMeta(9000);
    state->reloadFromDisk(otherMeta.id, other.videoURL(), std::nullopt, otherMeta);
    TakeFixture::settle();
    // The first take's probes (3 s and 5 s) never reach the second take.
    EXPECT_DOUBLE_EQ(state->duration(), 9);
    EXPECT_TRUE(state->voiceClips().isEmpty());

    // Two switches before the event loop runs: the reads of the take left at once are
    // never started, nothing stays pending, and the last take's own pointer track lands.
    TakeFixture third;
    third.writeCursor({ samples({ { 0, 0.2, 0.2 }, { 1000, 0.2, 0.2, true }, { 1100, 0.2, 0.2 } }), 60 });
    const RecordingMeta thirdMeta = takeMeta(7000);
    state->reloadFromDisk(meta.id, take.videoURL(), std::nullopt, meta);
    state->reloadFromDisk(thirdMeta.id, third.videoURL(), third.cursorURL(), thirdMeta);
    TakeFixture::settle();
    // A read that was dropped before it started must be counted off too, or the state would seem
    // to be loading for ever.
    EXPECT_EQ(state->backgroundLoadsPending(), 0);
    EXPECT_EQ(state->recordingID(), thirdMeta.id);
    // The third folder has no sidecar, so these annotations can only come from its own pointer
    // track.
    EXPECT_FALSE(state->annotations().isEmpty());
    EXPECT_DOUBLE_EQ(state->duration(), 7);
}

} // namespace
} // namespace ombrix::editor::test
