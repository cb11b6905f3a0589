/*
 * Checks the JSON companion that an export leaves beside its movie, from the snapshot being
 * rendered to the editor state that reads it back. A table test covers how the companion's path is
 * formed; the other tests share a fixture that builds a take folder on disk and a heavily edited
 * snapshot pointing into it. Some write a real file and read it again, others encode in memory
 * through documentOf and look at single keys of the parsed JSON. gtest makes a new fixture for
 * each test, so changes to the snapshot or the folders don't carry over.
 */
#include "RenderTestSupport.h"

#include "editor/state/EditorState.h"
#include "foundation/Geometry.h"
#include "library/LibraryError.h"
#include "library/ProjectSidecar.h"
#include "render/ExportSidecarWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

using namespace ombrix;
using namespace ombrix::render;
using namespace ombrix::render::test;
using Kind = model::CursorInteraction::Kind;
using model::CursorVisualStyle;

namespace {

// Creates the parent folders first, so a nested name such as voice/mic.m4a needs no setup of its
// own. The ASSERT ends only this helper: the caller runs on, with the failure recorded.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// A file that can't be opened reads as empty bytes, so a missing companion shows up as a failed
// comparison or decode in the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Goes through the encoded bytes and parses them again, so the checks see what a reader of the
// file would see, omitted keys included. Bytes that don't parse would come back as an empty
// object.
QJsonObject documentOf(const SceneRenderSnapshot &snapshot, model::ExportKind kind = model::ExportKind::web1080)
{
    return QJsonDocument::fromJson(
        library::encodeProjectSidecar(makeExportSidecar(snapshot, kind), library::SidecarLayout::pretty))
        .object();
}

// A take folder with its media, an exports folder beside it and a snapshot of a take
// that uses every edit the sidecar reader takes.
class ExportSidecar : public ::testing::Test {
protected:
    ExportSidecar()
    {
        // The media hold placeholder bytes, not real movies or images; the tests only need files
        // at these paths.
        writeFile(take(QStringLiteral("screen.mp4")), "movie");
        writeFile(take(QStringLiteral("background.png")), "png");
        writeFile(take(QStringLiteral("music.m4a")), "music");
        writeFile(take(QStringLiteral("cam.mp4")), "camera");
        writeFile(take(QStringLiteral("voice/mic.m4a")), "voice");
        // The exports folder has to exist beforehand: writing a companion into a folder that isn't
        // there throws, as the last test shows.
        QDir(m_root.path()).mkpath(QStringLiteral("exports"));
        // Assigned in the body and not in an initializer list, because fixtureSnapshot() builds
        // its URLs from m_root, which is constructed after snapshot.
        snapshot = fixtureSnapshot();
    }

    // Without a name this is the take folder itself, with no trailing slash; it serves both as the
    // clip base directory and as the folder a sidecar is applied against.
    QString take(const QString &name = {}) const
    {
        return m_root.filePath(QStringLiteral("take")) + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    QUrl takeURL(const QString &name) const { return QUrl::fromLocalFile(take(name)); }
    QString exported(const QString &name) const { return m_root.filePath(QStringLiteral("exports/") + name); }

    SceneRenderSnapshot fixtureSnapshot() const
    {
        SceneRenderSnapshot s;
        s.videoURL = takeURL(QStringLiteral("screen.mp4"));
        s.clipBaseDirectory = QUrl::fromLocalFile(take());
        model::Clip first = clip(1, 4);
        model::Clip second = clip(6, 9, 0.5);
        s.clips = { first, second };
        // The trim spans 6.5 - 0.5 = 6 seconds, the duration the document is expected to carry.
        s.trimStart = 0.5;
        s.trimEnd = 6.5;
        s.background = model::BackgroundStyle::customImage;
        s.customBackgroundURL = takeURL(QStringLiteral("background.png"));
        s.inset = 0.06;
        s.cornerRadius = 14;
        s.recordingFrame = QRectF(0.1, 0.15, 0.8, 0.7);
        s.showWindowChrome = true;
        s.chromeStyle = model::MacWindowChromeStyle::dark;
        s.windowTitle = QStringLiteral("Demo — Settings");
        s.zoomRegions = { { QUuid::createUuid(), 1, 2.5, 2.2, 0.3, 0.4, true, 0.7 } };
        s.automaticZoomsSuppressed = true;
        model::ClickAnnotation mark;
        mark.id = QUuid::createUuid();
        mark.time = 2.25;
        mark.cx = 0.4;
        mark.cy = 0.6;
        mark.label = QStringLiteral("Open");
        mark.color = model::AnnotationColor::red;
        mark.enabled = false;
        mark.animationStyle = model::CursorClickAnimationStyle::bounce;
        mark.clickSoundEnabled = true;
        s.annotations = { mark };
        s.showAnnotations = false;
        // The samples are set here so that a test can show they stay out of the document.
        s.cursorSamples = { { 0.5, 0.1, 0.2 } };
        s.showCursorRing = true;
        // Only the style's name is written; the colour on the next line is left out of the
        // document, and the reader arrives at the green style from the name.
        s.cursorRingStyleName = QStringLiteral("green");
        s.cursorRingColor = model::CursorRingStyle::green().color;
        s.cursorVisualStyle = CursorVisualStyle::icon;
        s.cursorClickAnimationStyle = model::CursorClickAnimationStyle::bounce;
        // The surrounding space and newline are deliberate: the document and the state read back
        // from it must hold plain "scope".
        s.cursorIconSymbol = QStringLiteral(" scope\n");
        model::CursorInteraction swipe = gesture(Kind::swipe, 3, 3.4);
        swipe.startX = 0.1;
        swipe.startY = 0.2;
        swipe.endX = 0.7;
        swipe.endY = 0.8;
        s.cursorInteractions = { swipe };
        s.cameraSamples = { { 0.5, 1, 0.5, 0.5 } };
        s.originalAudioVolume = 0.8f;
        s.muteRegions = { { QUuid::createUuid(), 2, 3 } };
        model::AudioClip voice;
        voice.id = QUuid::createUuid();
        voice.startTime = 1.5;
        voice.sourceStart = 0.25;
        voice.duration = 2;
        voice.url = takeURL(QStringLiteral("voice/mic.m4a"));
        voice.volume = 1.5f;
        voice.label = QStringLiteral("Mic");
        // Padded like the icon symbol, so the round trip has to expect the trimmed text instead of
        // this one.
        voice.script = QStringLiteral("  Hello there \n");
        s.voiceClips = { voice };
        s.videoOverlays = { model::VideoOverlayClip::make(QUuid::createUuid(), 0.5, 3, 1.25,
            takeURL(QStringLiteral("cam.mp4")), QRectF(0.7, 0.7, 0.25, 0.25), 999, 0.5f, QStringLiteral("Camera"),
            model::VideoOverlayClip::MediaKind::video, true, 0.1, QRectF(0.1, 0, 0.8, 1),
            model::VideoOverlayClip::BorderStyle::colored(1, 0.5, 0, 1), 1, 0.4, true) };
        s.captions
            = { { QUuid::createUuid(), 1, 2, QStringLiteral("Hello there"), { { 1, 1.4, QStringLiteral("Hello") } } } };
        s.showCaptions = true;
        // The constructor writes no such file. The URL is here to show that the generated
        // voiceover is left out of the document.
        s.aiVoiceoverURL = takeURL(QStringLiteral("voiceover.m4a"));
        s.backgroundMusicURL = takeURL(QStringLiteral("music.m4a"));
        s.backgroundMusicVolume = 0.3f;
        s.cropRect = QRectF(0.05, 0.05, 0.9, 0.85);
        s.zoomReactiveFaceCam = false;
        s.zoomReactiveFaceCamScale = 0.5;
        s.cursorStyleOverrides = { styleOverride(
            1, 2, CursorVisualStyle::pointer, QStringLiteral("hand.tap.fill"), QStringLiteral("red")) };
        s.cursorMotionBlur = true;
        s.speedRamps = { { QUuid::createUuid(), 3, 4, 2 } };
        s.cursorClickSounds = true;
        s.cursorClickSoundVolume = 1.75f;
        return s;
    }

    // Each test may alter this or a copy of it; the expected values are read from here as well, so
    // a changed fixture value mostly needs no second edit.
    SceneRenderSnapshot snapshot;

private:
    // Removes the take and the exports with everything in them when the fixture is destroyed.
    QTemporaryDir m_root;
};

} // namespace

// Only what follows the last dot of the file name is replaced, so clip.final.gif keeps
// "clip.final". A leading dot doesn't start an extension: .hidden keeps its whole name and gets
// the suffix appended.
TEST(ExportSidecarPath, ReplacesTheLastExtension)
{
    const struct {
        const char *exported;
        const char *companion;
    } cases[] = {
        { "/out/Demo.mp4", "/out/Demo.kova.json" },
        { "/out/clip.final.gif", "/out/clip.final.kova.json" },
        { "/tmp/Ombrix-web1080-1.mixed.mp4", "/tmp/Ombrix-web1080-1.mixed.kova.json" },
        { "/out/Demo", "/out/Demo.kova.json" },
        { "/out.d/Demo", "/out.d/Demo.kova.json" }, // a dot in a folder name is no extension
        { "/out/.hidden", "/out/.hidden.kova.json" },
        { "Demo.mp4", "Demo.kova.json" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(exportSidecarPath(QString::fromUtf8(c.exported)), QString::fromUtf8(c.companion));
}

// Follows the whole path: snapshot to file, file to decoded sidecar, sidecar to a fresh editor
// state. The state is then compared with the snapshot it came from, apart from values the writer
// normalizes.
TEST_F(ExportSidecar, CompanionReadsBackIntoTheSameEdits)
{
    const QString path
        = writeSidecarBesideExport(snapshot, exported(QStringLiteral("Demo.mp4")), model::ExportKind::fourK);
    EXPECT_EQ(path, exported(QStringLiteral("Demo.kova.json")));
    const library::ProjectSidecar sidecar = library::decodeProjectSidecar(readAll(path));
    EXPECT_EQ(sidecar.exportKind, QStringLiteral("fourK"));

    // A take that already holds settings the export does not describe keeps them.
    editor::EditorState state(QUuid::createUuid(), snapshot.videoURL, std::nullopt);
    // These three are set before the sidecar is applied, to tell settings the document leaves
    // alone from those it overwrites. The aspect and smoothing have no key in the document and
    // survive; the voice track volume is written as 1 and replaces the 0.5.
    state.setExportAspect(model::ExportAspectRatio::square);
    state.setCameraSmoothing(0.2);
    state.setVoiceTrackVolume(0.5f);
    // The document names files relative to the take, such as "background.png", so the folder is
    // passed in for the state to rebuild full URLs from them.
    state.applySidecar(sidecar, take());

    EXPECT_EQ(state.exportAspect(), model::ExportAspectRatio::square);
    EXPECT_EQ(state.cameraSmoothing(), 0.2);
    EXPECT_EQ(state.voiceTrackVolume(), 1.0f); // the clip volumes carry it

    // An ASSERT, since the loop below indexes into the list and must not run on a shorter one.
    ASSERT_EQ(state.clips().size(), 2);
    for (qsizetype i = 0; i < 2; ++i) {
        model::Clip read = state.clips().at(i);
        // The id is copied across first, here and for the zoom, voice clip and overlay below, so
        // that the comparison rests on the remaining fields.
        read.id = snapshot.clips.at(i).id;
        EXPECT_EQ(read, snapshot.clips.at(i)) << "clip " << i; // head offsets included
    }
    EXPECT_EQ(state.trimStart(), snapshot.trimStart);
    EXPECT_EQ(state.trimEnd(), snapshot.trimEnd);
    EXPECT_EQ(state.background(), snapshot.background);
    EXPECT_EQ(state.customBackgroundURL(), snapshot.customBackgroundURL);
    EXPECT_EQ(state.inset(), snapshot.inset);
    EXPECT_EQ(state.cornerRadius(), snapshot.cornerRadius);
    // QRectF's own == is approximate and would let a slightly rounded rectangle pass, so the frame
    // and the crop are compared exactly.
    EXPECT_TRUE(exactlyEqual(*state.recordingFrame(), *snapshot.recordingFrame));
    EXPECT_EQ(state.showWindowChrome(), snapshot.showWindowChrome);
    EXPECT_EQ(state.chromeStyle(), snapshot.chromeStyle);
    EXPECT_EQ(state.windowTitle(), snapshot.windowTitle);
    ASSERT_EQ(state.zoomRegions().size(), 1);
    editor::ZoomRegion zoomRead = state.zoomRegions().first();
    zoomRead.id = snapshot.zoomRegions.first().id;
    EXPECT_EQ(zoomRead, snapshot.zoomRegions.first());
    EXPECT_EQ(state.automaticZoomsSuppressed(), snapshot.automaticZoomsSuppressed);
    EXPECT_EQ(state.annotations(), snapshot.annotations); // with their own effect and sound
    EXPECT_EQ(state.showAnnotations(), snapshot.showAnnotations);
    EXPECT_EQ(state.showCursorRing(), snapshot.showCursorRing);
    EXPECT_EQ(state.cursorRingStyle(), model::CursorRingStyle::green());
    EXPECT_EQ(state.drawsSyntheticCursor(), snapshot.drawsSyntheticCursor);
    EXPECT_EQ(state.cursorVisualStyle(), snapshot.cursorVisualStyle);
    EXPECT_EQ(state.cursorClickAnimationStyle(), snapshot.cursorClickAnimationStyle);
    EXPECT_EQ(state.cursorIconSymbol(), QStringLiteral("scope"));
    EXPECT_EQ(state.cursorInteractions(), snapshot.cursorInteractions);
    EXPECT_EQ(state.originalAudioVolume(), snapshot.originalAudioVolume);
    ASSERT_EQ(state.muteRegions().size(), 1);
    EXPECT_EQ(state.muteRegions().first().start, 2);
    EXPECT_EQ(state.muteRegions().first().end, 3);
    ASSERT_EQ(state.voiceClips().size(), 1);
    model::AudioClip voiceRead = state.voiceClips().first();
    model::AudioClip voiceExpected = snapshot.voiceClips.first();
    voiceRead.id = voiceExpected.id;
    // The one field expected to differ from the snapshot: the padding around the script is dropped
    // on writing. The clip's volume of 1.5 must come back unchanged.
    voiceExpected.script = QStringLiteral("Hello there");
    EXPECT_EQ(voiceRead, voiceExpected);
    ASSERT_EQ(state.videoOverlays().size(), 1);
    model::VideoOverlayClip overlayRead = state.videoOverlays().first();
    overlayRead.id = snapshot.videoOverlays.first().id;
    EXPECT_EQ(overlayRead, snapshot.videoOverlays.first()); // blur and auto-framing included
    ASSERT_EQ(state.captions().size(), 1);
    EXPECT_EQ(state.captions().first().text, snapshot.captions.first().text);
    EXPECT_EQ(state.captions().first().start, 1);
    EXPECT_EQ(state.captions().first().end, 2);
    EXPECT_EQ(state.showCaptions(), snapshot.showCaptions);
    EXPECT_EQ(state.backgroundMusicURL(), snapshot.backgroundMusicURL);
    EXPECT_EQ(state.backgroundMusicVolume(), snapshot.backgroundMusicVolume);
    EXPECT_TRUE(exactlyEqual(*state.cropRect(), *snapshot.cropRect));
    EXPECT_EQ(state.zoomReactiveFaceCam(), snapshot.zoomReactiveFaceCam);
    EXPECT_EQ(state.zoomReactiveFaceCamScale(), snapshot.zoomReactiveFaceCamScale);
    EXPECT_EQ(state.cursorStyleOverrides(), snapshot.cursorStyleOverrides);
    EXPECT_EQ(state.cursorMotionBlur(), snapshot.cursorMotionBlur);
    EXPECT_EQ(state.speedRamps(), snapshot.speedRamps);
    EXPECT_EQ(state.cursorClickSounds(), snapshot.cursorClickSounds);
    EXPECT_EQ(state.cursorClickSoundVolume(), snapshot.cursorClickSoundVolume);
}

// Looks at the JSON itself, which pins key names and spellings that a round trip would miss if
// writer and reader changed together.
TEST_F(ExportSidecar, DocumentCarriesTheExportValues)
{
    const QJsonObject doc = documentOf(snapshot, model::ExportKind::gif);
    EXPECT_EQ(doc.value(QStringLiteral("exportKind")).toString(), QStringLiteral("gif"));
    EXPECT_EQ(doc.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_EQ(doc.value(QStringLiteral("sourceVideo")).toString(), QStringLiteral("screen.mp4"));
    // Trim end minus trim start, 6.5 - 0.5; the fixture's speed ramp doesn't shorten it.
    EXPECT_EQ(doc.value(QStringLiteral("duration")).toDouble(), 6);
    EXPECT_EQ(doc.value(QStringLiteral("background")).toString(), QStringLiteral("custom"));
    EXPECT_EQ(doc.value(QStringLiteral("backgroundImageFile")).toString(), QStringLiteral("background.png"));
    EXPECT_EQ(doc.value(QStringLiteral("chromeStyle")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(doc.value(QStringLiteral("cursorRingStyle")).toString(), QStringLiteral("green"));
    EXPECT_EQ(doc.value(QStringLiteral("cursorIconSymbol")).toString(), QStringLiteral("scope"));
    // The track volume stays 1 even though the clip's own volume is 1.5, so the gain isn't applied
    // twice on reading.
    EXPECT_EQ(doc.value(QStringLiteral("voiceTrackVolume")).toDouble(), 1);
    // An absent key is what lets a take keep its own setting when the sidecar is applied. The
    // cursor track file is missing only because the fixture sets no track URL; the edge cases
    // below set one.
    for (const char *absent : { "exportAspect", "lastAppliedRemoteUpdatedAt", "cameraSmoothing",
             "audioEnhancementActive", "audioEnhancementSettings", "cursorTrackFile" })
        EXPECT_FALSE(doc.contains(QLatin1String(absent))) << absent;
    // The voice clip's script is trimmed; the snapshot's samples, ring colour, video
    // size and generated voiceover are no part of the document.
    EXPECT_EQ(doc.value(QStringLiteral("voiceClips")).toArray().first().toObject().value(QStringLiteral("script")),
        QStringLiteral("Hello there"));
    for (const char *absent : { "cursorSamples", "cameraSamples", "videoSize", "aiVoiceoverURL", "cursorRingColor" })
        EXPECT_FALSE(doc.contains(QLatin1String(absent))) << absent;
}

// One snapshot copy serves several cases and is reset from the fixture between groups, so
// reordering them can change what a case tests.
TEST_F(ExportSidecar, EdgeValuesFollowTheWritingRules)
{
    SceneRenderSnapshot s = snapshot;
    // An end before the start would give 2 - 5 = -3; the duration stops at 0.
    s.trimStart = 5;
    s.trimEnd = 2;
    EXPECT_EQ(documentOf(s).value(QStringLiteral("duration")).toDouble(), 0);
    s.trimEnd = std::nan("");
    // JSON has no NaN, so this case reads the inputs before they are encoded.
    EXPECT_EQ(exportSidecarInputs(s, model::ExportKind::web1080).duration, 0);

    s = snapshot;
    s.customBackgroundURL.reset(); // custom without an image
    EXPECT_FALSE(documentOf(s).contains(QStringLiteral("backgroundImageFile")));
    s = snapshot;
    s.background = model::BackgroundStyle::obsidian; // an image set, but not in use
    EXPECT_FALSE(documentOf(s).contains(QStringLiteral("backgroundImageFile")));

    // Symbols are trimmed and then matched with regard to case: " scope " is kept as "scope",
    // while "Scope" and the unknown "star" fall back to "sparkle".
    const struct {
        const char *symbol;
        const char *written;
    } icons[] = { { " scope ", "scope" }, { "hand.tap.fill", "hand.tap.fill" }, { "star", "sparkle" },
        { "", "sparkle" }, { "Scope", "sparkle" } };
    for (const auto &c : icons) {
        s.cursorIconSymbol = QString::fromUtf8(c.symbol);
        EXPECT_EQ(documentOf(s).value(QStringLiteral("cursorIconSymbol")).toString(), QString::fromUtf8(c.written))
            << c.symbol;
    }

    s = snapshot;
    // Nothing is left of this script after trimming, and the key is then omitted instead of being
    // written empty.
    s.voiceClips.first().script = QStringLiteral(" \n ");
    EXPECT_FALSE(documentOf(s)
                     .value(QStringLiteral("voiceClips"))
                     .toArray()
                     .first()
                     .toObject()
                     .contains(QStringLiteral("script")));

    s.cursorTrackURL = takeURL(QStringLiteral("cursor.json"));
    s.drawsSyntheticCursor = true;
    s.showCursorRing = false;
    s.showAnnotations = false;
    s.showCaptions = false;
    s.showWindowChrome = false;
    const QJsonObject doc = documentOf(s);
    EXPECT_EQ(doc.value(QStringLiteral("cursorTrackFile")).toString(), QStringLiteral("cursor.json"));
    EXPECT_TRUE(doc.value(QStringLiteral("drawsSyntheticCursor")).toBool());
    for (const char *flag : { "showCursorRing", "showAnnotations", "showCaptions", "showWindowChrome" }) {
        // toBool() gives false for a missing key as well, so presence has to be checked first.
        ASSERT_TRUE(doc.contains(QLatin1String(flag))) << flag; // written when false too
        EXPECT_FALSE(doc.value(QLatin1String(flag)).toBool()) << flag;
    }
}

// Starts from a default snapshot instead of the fixture's, so none of the lists has an entry.
TEST_F(ExportSidecar, EmptyTimelineListsAreWrittenEmpty)
{
    SceneRenderSnapshot s;
    s.videoURL = takeURL(QStringLiteral("screen.mp4"));
    s.cursorRingStyleName = QStringLiteral("amber");
    const QJsonObject doc = documentOf(s);
    for (const char *list :
        { "zooms", "mutes", "voiceClips", "videoOverlays", "clips", "annotations", "cursorInteractions", "captions" }) {
        // toArray() on a missing key also returns an empty array; isArray() is what proves that
        // the list was written.
        ASSERT_TRUE(doc.value(QLatin1String(list)).isArray()) << list;
        EXPECT_TRUE(doc.value(QLatin1String(list)).toArray().isEmpty()) << list;
    }
    EXPECT_EQ(doc.value(QStringLiteral("windowTitle")).toString(), QString()); // present, also when empty
    EXPECT_TRUE(doc.contains(QStringLiteral("windowTitle")));
}

// Covers the three outcomes of a write: an older file is replaced, a missing folder is an error,
// and a failed encoding leaves the older file as it was.
TEST_F(ExportSidecar, WritingReplacesAnEarlierCompanionAndReportsFailures)
{
    const QString movie = exported(QStringLiteral("Demo.mp4"));
    // Not valid JSON, so the decode further down succeeds only if the old content is gone.
    writeFile(exportSidecarPath(movie), "stale");
    const QString path = writeSidecarBesideExport(snapshot, movie, model::ExportKind::web1080);
    const QByteArray bytes = readAll(path);
    EXPECT_TRUE(bytes.startsWith("{\n")) << "pretty-printed";
    EXPECT_EQ(library::decodeProjectSidecar(bytes).windowTitle, snapshot.windowTitle);

    // The writer doesn't create folders: it throws, and no companion may appear at that path.
    const QString nowhere = exported(QStringLiteral("missing-folder/Demo.mp4"));
    EXPECT_THROW(writeSidecarBesideExport(snapshot, nowhere, model::ExportKind::web1080), library::LibraryError);
    EXPECT_FALSE(QFileInfo::exists(exportSidecarPath(nowhere)));

    // A value that cannot be encoded writes nothing and keeps the earlier companion.
    SceneRenderSnapshot broken = snapshot;
    // The same movie path as the successful write above, so its companion is the earlier file at
    // stake.
    broken.inset = std::nan("");
    EXPECT_THROW(writeSidecarBesideExport(broken, movie, model::ExportKind::web1080), library::LibraryError);
    // Byte for byte the earlier file, which holds only if a failed encoding never truncates or
    // removes it.
    EXPECT_EQ(readAll(path), bytes);
}
