/*
 * Builds editor states over a temporary take folder, turns them into sidecar documents and checks
 * both the written JSON and what comes back when a document is read into another state. The
 * construction tests look at one document at a time: which keys are present, how file paths are
 * shortened and which optional entries are left out. The round-trip tests go through sidecar.json
 * on disk: edit a state, write it, create a second state on the same folder, apply the file, then
 * compare the two states field by field. The media files must be on disk before the file is
 * applied, since references to missing files can be dropped on reading.
 */
#include "SidecarTestSupport.h"

#include "editor/state/EditorSidecarFile.h"
#include "foundation/Geometry.h"
#include "model/CursorRingStyle.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace ombrix;
using editor::EditorState;
using library::ProjectSidecar;
using sidecar::test::TakeFolder;

namespace {

// Goes through the real bytes instead of inspecting the struct, so that a test can tell a key that
// was written with its default from a key that was left out.
QJsonObject encoded(const ProjectSidecar &sidecar)
{
    return json::parse(library::encodeProjectSidecar(sidecar)).toObject();
}

// The clip starts at 1 and lasts 4, so it ends at 5. Source start, volume, script and original URL
// stay at the defaults of AudioClip, and a test that needs them sets them on the returned copy.
model::AudioClip voiceClip(const QUrl &url, const QString &label = QStringLiteral("Mic"))
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = 1;
    clip.duration = 4;
    clip.url = url;
    clip.label = label;
    return clip;
}

// The plain overlay. The entry tests rely on its values: it must be written with lane 0 and
// without the backgroundBlur and autoFrameFaceCam keys, so a changed argument here can break them.
model::VideoOverlayClip overlay(const QUrl &url)
{
    return model::VideoOverlayClip::make(QUuid::createUuid(), 0, 5, 0, url, QRectF(0.7, 0.7, 0.2, 0.2), 12, 1,
        QStringLiteral("Camera"), model::VideoOverlayClip::MediaKind::video, true, 0, std::nullopt,
        model::VideoOverlayClip::BorderStyle::thinWhite(), 0, 0, false);
}

// Every setting a user can change, none at its default.
void editEverything(EditorState &s, const TakeFolder &take)
{
    s.setDuration(30);
    // The first clip covers 0 to 12 and the second 1 to 6, which is 12 + 5 = 17 in total. The trim
    // end below sits exactly at that total. Only the second clip has a head offset, so both the
    // omitted and the written form take part in the round trip.
    s.setClips({ { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 12, 0 },
        { QUuid::createUuid(), QStringLiteral("clip-1A2B3C4D.mov"), 1, 6, 0.75 } });
    s.setTrimStart(0.5);
    s.setTrimEnd(17);
    s.setZoomRegions({ { QUuid::createUuid(), 2, 4, 1.8, 0.3, 0.7, true, 0.25 } });
    s.setSpeedRamps({ { QUuid::createUuid(), 5, 7, 3 } });
    s.setZoomReactiveFaceCam(false);
    // Only 0.00005 away from the default 0.75. A writer that rounded to four decimals, or took a
    // nearly equal value for the default, would lose the edit, and the exact comparison in
    // expectSameEdits would notice.
    s.setZoomReactiveFaceCamScale(0.75005);
    s.setBackground(model::BackgroundStyle::customImage);
    // The image is written to the sidecar only while the custom style is set, and it is kept on
    // reading because the fixture has put the file there. The style and the URL therefore have to
    // be edited together.
    s.setCustomBackgroundURL(take.url(QStringLiteral("images/background-1.png")));
    s.setInset(0.08);
    s.setCornerRadius(22);
    s.setRecordingFrame(QRectF(0.1, 0.05, 0.8, 0.85));
    s.setExportAspect(model::ExportAspectRatio::square);
    s.setCameraSmoothing(0.2);
    s.setShowWindowChrome(true);
    s.setChromeStyle(model::MacWindowChromeStyle::translucent);
    s.setWindowTitle(QStringLiteral("Checkout"));
    s.setShowCursorRing(false);
    s.setCursorRingStyle(model::CursorRingStyle::purple());
    s.setCursorVisualStyle(model::CursorVisualStyle::icon);
    s.setCursorClickAnimationStyle(model::CursorClickAnimationStyle::bounce);
    s.setCursorIconSymbol(QStringLiteral("hand.tap.fill"));
    // One override has a color and the other has none, so the optional color is checked both
    // present and absent. The second also gives a ring look an icon symbol, which has to survive
    // although the look is not an icon.
    s.setCursorStyleOverrides({ model::CursorStyleOverride::make(QUuid::createUuid(), 1, 2,
                                    model::CursorVisualStyle::icon, QStringLiteral("scope"), QStringLiteral("red")),
        model::CursorStyleOverride::make(
            QUuid::createUuid(), 3, 4, model::CursorVisualStyle::ring, QStringLiteral("scope"), std::nullopt) });
    s.setCursorMotionBlur(true);
    s.setCursorClickSounds(true);
    // As with the face-camera scale, this lies just beside the default of 1 so that rounding on
    // the way to the file would show.
    s.setCursorClickSoundVolume(1.00005f);
    s.setCropRect(QRectF(0.05, 0.1, 0.9, 0.8));
    s.setOriginalAudioVolume(0.5f);
    s.setVoiceTrackVolume(1.3f);
    s.setBackgroundMusicURL(take.url(QStringLiteral("music.m4a")));
    s.setBackgroundMusicVolume(0.4f);
    // The word list stays empty on purpose: a caption read from the sidecar has no word timings,
    // so a filled list could not compare equal after reopening.
    s.setCaptions({ { QUuid::createUuid(), 0.5, 2, QStringLiteral("Hello"), {} } });
    s.setShowCaptions(false);
    s.setMuteRegions({ { QUuid::createUuid(), 8, 9 } });
    // Both the polished file and the recorded original exist in the fixture's folder. If the
    // original were missing, originalURL would come back empty and the voice clips would differ.
    model::AudioClip polished = voiceClip(take.url(QStringLiteral("voice/mic.enhanced.m4a")));
    polished.sourceStart = 0.25;
    polished.volume = 0.8f;
    polished.script = QStringLiteral("Welcome to checkout");
    polished.originalURL = take.url(QStringLiteral("voice/mic.m4a"));
    s.setVoiceClips({ polished });
    s.setAudioEnhancementActive(true);
    s.setAudioEnhancementSettings({ model::AudioEnhancerSettings::Preset::natural, 0.5f });
    // Each argument differs from the one in overlay() above, including the optional crop and the
    // colored border. A field that the writer or the reader skipped would fall back to some other
    // value and fail the comparison.
    s.setVideoOverlays({ model::VideoOverlayClip::make(QUuid::createUuid(), 1, 8, 0.5,
        take.url(QStringLiteral("webcam.mp4")), QRectF(0.05, 0.6, 0.3, 0.3), 999, 0.6f, QStringLiteral("Face"),
        model::VideoOverlayClip::MediaKind::image, false, 0.25, QRectF(0.1, 0.1, 0.8, 0.8),
        model::VideoOverlayClip::BorderStyle::colored(0.2, 0.4, 0.6, 0.8), 2, 0.35, true) });
    model::ClickAnnotation mark;
    mark.id = QUuid::createUuid();
    mark.time = 3;
    mark.cx = 0.4;
    mark.cy = 0.6;
    mark.label = QStringLiteral("Pay");
    mark.color = model::AnnotationColor::yellow;
    mark.enabled = false;
    mark.animationStyle = model::CursorClickAnimationStyle::ripple;
    mark.clickSoundEnabled = false;
    s.setAnnotations({ mark });
    s.setShowAnnotations(false);
    s.setCursorInteractions(
        { { QUuid::createUuid(), model::CursorInteraction::Kind::longPress, 3, 3.6, 0.4, 0.6, 0.41, 0.61 } });
    s.setAutomaticZoomsSuppressed(true);
    // The 125 milliseconds matter: a timestamp written in whole seconds would come back as
    // 9:15:30.000 and compare unequal.
    s.setLastAppliedRemoteUpdatedAt(QDateTime(QDate(2024, 5, 1), QTime(9, 15, 30, 125), Qt::UTC));
}

// Takes the list by value, so clearing the ids does not touch the state it came from. The length,
// the order and the other fields still take part in the comparison that follows.
template <typename T> QList<T> withoutIds(QList<T> items)
{
    for (T &item : items)
        item.id = QUuid();
    return items;
}

// Every field the sidecar carries; ids only where they are kept.
void expectSameEdits(const EditorState &a, const EditorState &b)
{
    // The ids of clips, zooms, captions, mutes, voice clips and overlays are blanked on both
    // sides, because a reopened state may give these items new ones.
    EXPECT_EQ(withoutIds(a.clips()), withoutIds(b.clips()));
    EXPECT_EQ(a.trimStart(), b.trimStart());
    EXPECT_EQ(a.trimEnd(), b.trimEnd());
    EXPECT_EQ(withoutIds(a.zoomRegions()), withoutIds(b.zoomRegions()));
    // Compared with their ids, as are the cursor style overrides, the annotations and the cursor
    // interactions further down. For these four lists the reader has to restore the saved id and
    // may not create a new one.
    EXPECT_EQ(a.speedRamps(), b.speedRamps());
    EXPECT_EQ(a.zoomReactiveFaceCam(), b.zoomReactiveFaceCam());
    EXPECT_EQ(a.zoomReactiveFaceCamScale(), b.zoomReactiveFaceCamScale());
    EXPECT_EQ(a.background(), b.background());
    EXPECT_EQ(a.customBackgroundURL(), b.customBackgroundURL());
    EXPECT_EQ(a.inset(), b.inset());
    EXPECT_EQ(a.cornerRadius(), b.cornerRadius());
    // Presence is compared first because EXPECT_EQ does not stop the test, and the rectangles may
    // only be dereferenced when both exist. They then go through exactlyEqual because operator==
    // of QRectF is approximate and would accept small rounding differences.
    EXPECT_EQ(a.recordingFrame().has_value(), b.recordingFrame().has_value());
    if (a.recordingFrame() && b.recordingFrame()) {
        EXPECT_TRUE(exactlyEqual(*a.recordingFrame(), *b.recordingFrame()));
    }
    EXPECT_EQ(a.exportAspect(), b.exportAspect());
    EXPECT_EQ(a.cameraSmoothing(), b.cameraSmoothing());
    EXPECT_EQ(a.showWindowChrome(), b.showWindowChrome());
    EXPECT_EQ(a.chromeStyle(), b.chromeStyle());
    EXPECT_EQ(a.windowTitle(), b.windowTitle());
    EXPECT_EQ(a.showCursorRing(), b.showCursorRing());
    EXPECT_EQ(a.cursorRingStyle(), b.cursorRingStyle());
    EXPECT_EQ(a.cursorVisualStyle(), b.cursorVisualStyle());
    EXPECT_EQ(a.cursorClickAnimationStyle(), b.cursorClickAnimationStyle());
    EXPECT_EQ(a.cursorIconSymbol(), b.cursorIconSymbol());
    EXPECT_EQ(a.cursorStyleOverrides(), b.cursorStyleOverrides());
    EXPECT_EQ(a.cursorMotionBlur(), b.cursorMotionBlur());
    EXPECT_EQ(a.cursorClickSounds(), b.cursorClickSounds());
    EXPECT_EQ(a.cursorClickSoundVolume(), b.cursorClickSoundVolume());
    // Handled like the recording frame: presence first, then an exact comparison guarded against
    // an empty optional.
    EXPECT_EQ(a.cropRect().has_value(), b.cropRect().has_value());
    if (a.cropRect() && b.cropRect()) {
        EXPECT_TRUE(exactlyEqual(*a.cropRect(), *b.cropRect()));
    }
    EXPECT_EQ(a.originalAudioVolume(), b.originalAudioVolume());
    EXPECT_EQ(a.voiceTrackVolume(), b.voiceTrackVolume());
    EXPECT_EQ(a.backgroundMusicURL(), b.backgroundMusicURL());
    EXPECT_EQ(a.backgroundMusicVolume(), b.backgroundMusicVolume());
    EXPECT_EQ(withoutIds(a.captions()), withoutIds(b.captions()));
    EXPECT_EQ(a.showCaptions(), b.showCaptions());
    EXPECT_EQ(withoutIds(a.muteRegions()), withoutIds(b.muteRegions()));
    EXPECT_EQ(withoutIds(a.voiceClips()), withoutIds(b.voiceClips()));
    EXPECT_EQ(a.audioEnhancementActive(), b.audioEnhancementActive());
    EXPECT_EQ(a.audioEnhancementSettings(), b.audioEnhancementSettings());
    EXPECT_EQ(withoutIds(a.videoOverlays()), withoutIds(b.videoOverlays()));
    EXPECT_EQ(a.annotations(), b.annotations());
    EXPECT_EQ(a.showAnnotations(), b.showAnnotations());
    EXPECT_EQ(a.cursorInteractions(), b.cursorInteractions());
    EXPECT_EQ(a.automaticZoomsSuppressed(), b.automaticZoomsSuppressed());
    EXPECT_EQ(a.lastAppliedRemoteUpdatedAt(), b.lastAppliedRemoteUpdatedAt());
    // editEverything calls no setter for this one. It is compared as the value each state reports
    // once the other edits are in place.
    EXPECT_EQ(a.drawsSyntheticCursor(), b.drawsSyntheticCursor());
}

// Provides the media that editEverything refers to. GoogleTest builds a new fixture for each test,
// so a sidecar.json written by one test is never seen by the next.
class SidecarRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the presence of these files counts, their contents are plain filler. Names with a
        // slash work because the write helper creates the parent folder first. The screen
        // recording itself is already written by the constructor of TakeFolder.
        take.write(QStringLiteral("images/background-1.png"), "png");
        take.write(QStringLiteral("music.m4a"), "music");
        take.write(QStringLiteral("voice/mic.m4a"), "recorded");
        take.write(QStringLiteral("voice/mic.enhanced.m4a"), "polished");
        take.write(QStringLiteral("webcam.mp4"), "camera");
    }

    // The folder is deleted together with the fixture, after the states local to a test body are
    // gone.
    TakeFolder take;
};

} // namespace

// A fresh state is the reference for the written defaults. Changing a default in the editor
// changes the document and has to be matched in the table below.
TEST(SidecarConstruction, FreshStateWritesEverySettingWithItsDefault)
{
    TakeFolder take;
    const auto state = take.makeState();
    const QJsonObject doc = encoded(state->makeSidecar());
    EXPECT_EQ(doc.value(QStringLiteral("version")), 1);
    EXPECT_EQ(doc.value(QStringLiteral("exportKind")), QStringLiteral("draft"));
    EXPECT_EQ(doc.value(QStringLiteral("sourceVideo")), QStringLiteral("screen.mp4"));
    // The settings an older writer left out at their defaults are written too, so
    // that a take reloaded into a state that held another take's values gets its own.
    const QJsonObject defaults {
        { QStringLiteral("automaticZoomsSuppressed"), false },
        { QStringLiteral("drawsSyntheticCursor"), false },
        { QStringLiteral("zoomReactiveFaceCam"), true },
        { QStringLiteral("zoomReactiveFaceCamScale"), 0.75 },
        { QStringLiteral("cursorStyleOverrides"), QJsonArray() },
        { QStringLiteral("cursorMotionBlur"), false },
        { QStringLiteral("speedRamps"), QJsonArray() },
        { QStringLiteral("cursorClickSounds"), false },
        { QStringLiteral("cursorClickSoundVolume"), 1 },
        { QStringLiteral("inset"), 0.04 },
        { QStringLiteral("cornerRadius"), 10 },
        { QStringLiteral("cameraSmoothing"), 0.6 },
        { QStringLiteral("backgroundMusicVolume"), 0.15 },
        { QStringLiteral("audioEnhancementActive"), false },
        { QStringLiteral("audioEnhancementSettings"),
            QJsonObject {
                { QStringLiteral("preset"), QStringLiteral("broadcast") }, { QStringLiteral("strength"), 1 } } },
        { QStringLiteral("cursorRingStyle"), QStringLiteral("amber") },
        { QStringLiteral("cursorVisualStyle"), QStringLiteral("ring") },
        { QStringLiteral("cursorClickAnimationStyle"), QStringLiteral("pulse") },
        { QStringLiteral("cursorIconSymbol"), QStringLiteral("sparkle") },
        { QStringLiteral("chromeStyle"), QStringLiteral("auto") },
        { QStringLiteral("exportAspect"), QStringLiteral("automatic") },
        { QStringLiteral("windowTitle"), QString() },
        { QStringLiteral("annotations"), QJsonArray() },
        { QStringLiteral("clips"), QJsonArray() },
        { QStringLiteral("captions"), QJsonArray() },
    };
    // A missing key yields an undefined QJsonValue, which equals none of the defaults listed, so
    // this one comparison checks both that the key is written and that its value is right.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        EXPECT_EQ(doc.value(it.key()), it.value()) << it.key().toStdString();
    // Values that are absent stay absent.
    for (const char *key : { "backgroundImageFile", "cropRect", "cursorTrackFile", "recordingFrame",
             "lastAppliedRemoteUpdatedAt", "backgroundMusicFile" })
        EXPECT_FALSE(doc.contains(QLatin1String(key))) << key;

    // The builder's own defaults are the editor's.
    editor::SidecarInputs inputs;
    // Only the video is filled in and the other inputs keep the values of the struct. The encoded
    // documents are equal only as long as those values match the defaults of EditorState, so a
    // default changed in just one of the two places fails here.
    inputs.videoURL = take.videoURL();
    EXPECT_EQ(library::encodeProjectSidecar(editor::makeProjectSidecar(inputs)),
        library::encodeProjectSidecar(state->makeSidecar()));
    // Building twice without edits gives equal documents.
    EXPECT_EQ(library::encodeProjectSidecar(state->makeSidecar()), library::encodeProjectSidecar(state->makeSidecar()));
}

// Apart from screen.mp4, none of the files named here is created. The references have to come from
// the paths alone: the part below the take folder if the file lies inside it, otherwise the bare
// file name.
TEST(SidecarConstruction, FilesAreRecordedRelativeToTheTake)
{
    TakeFolder take;
    // The cursor track is handed over at construction. The fresh state in the test above has none,
    // and its document has no cursorTrackFile key.
    auto state = take.makeState(take.url(QStringLiteral("cursor.json")));
    const QString sibling = take.path() + QStringLiteral("-2/voice.m4a"); // a folder whose name only starts alike
    state->setVoiceClips(
        { voiceClip(take.url(QStringLiteral("voice/mic.m4a"))), voiceClip(QUrl::fromLocalFile(sibling)),
            voiceClip(QUrl::fromLocalFile(QStringLiteral("/elsewhere/deep/other.m4a"))) });
    state->setVideoOverlays({ overlay(take.url(QStringLiteral("overlays/logo.png"))),
        overlay(QUrl::fromLocalFile(QStringLiteral("/elsewhere/cam.mp4"))) });
    state->setBackground(model::BackgroundStyle::customImage);
    state->setCustomBackgroundURL(QUrl::fromLocalFile(take.path() + QStringLiteral("/./images/../background-1.png")));

    // The document is a copy of the state at this moment. Later edits do not reach it, which is
    // why makeSidecar is called again after each change below.
    ProjectSidecar doc = state->makeSidecar();
    EXPECT_EQ(doc.voiceClips[0].file, QStringLiteral("voice/mic.m4a"));
    // For a take at "/tmp/x/take" the clip lies at "/tmp/x/take-2/voice.m4a". A bare prefix test
    // would take it for a file of the take and leave "-2/voice.m4a", so the match has to end at a
    // folder boundary.
    EXPECT_EQ(doc.voiceClips[1].file, QStringLiteral("voice.m4a"));
    EXPECT_EQ(doc.voiceClips[2].file, QStringLiteral("other.m4a"));
    EXPECT_EQ(doc.videoOverlays[0].file, QStringLiteral("overlays/logo.png"));
    EXPECT_EQ(doc.videoOverlays[1].file, QStringLiteral("cam.mp4"));
    // The dot segments are resolved before the folder is cut off:
    // "take/./images/../background-1.png" becomes "take/background-1.png". Without that step the
    // reference would keep "./images/../".
    EXPECT_EQ(doc.backgroundImageFile, QStringLiteral("background-1.png"));
    EXPECT_EQ(doc.cursorTrackFile, QStringLiteral("cursor.json"));

    state->setCustomBackgroundURL(QUrl::fromLocalFile(QStringLiteral("/pictures/beach.jpg")));
    EXPECT_EQ(state->makeSidecar().backgroundImageFile, QStringLiteral("beach.jpg"));
    state->setBackground(model::BackgroundStyle::chalk); // an image remembered under another style
    EXPECT_FALSE(state->makeSidecar().backgroundImageFile);
    state->setBackground(model::BackgroundStyle::customImage);
    // Custom style without an image: the style is still written as "custom" and only the file key
    // is absent, so a reader has to cope with that pair.
    state->setCustomBackgroundURL(std::nullopt);
    doc = state->makeSidecar();
    EXPECT_EQ(doc.background, QStringLiteral("custom"));
    EXPECT_FALSE(doc.backgroundImageFile);
}

// Some optional keys are dropped at their neutral value while others are written even at zero. The
// pairs below put a neutral item next to a changed one to fix which key behaves in which way.
TEST(SidecarConstruction, EntriesLeaveOutOnlyWhatReadsBackTheSame)
{
    TakeFolder take;
    auto state = take.makeState();
    model::AudioClip blank = voiceClip(take.url(QStringLiteral("mic.m4a")));
    // A script made of white space counts as no script, so its key is dropped. The second clip
    // shows that a real script is trimmed at both ends: "  Hello  " is written as "Hello".
    blank.script = QStringLiteral(" \n ");
    model::AudioClip spoken = voiceClip(take.url(QStringLiteral("mic.m4a")));
    spoken.script = QStringLiteral("  Hello  ");
    state->setVoiceClips({ blank, spoken });
    model::VideoOverlayClip blurred = overlay(take.url(QStringLiteral("cam.mp4")));
    blurred.backgroundBlur = 0.3;
    blurred.lane = 2;
    state->setVideoOverlays({ overlay(take.url(QStringLiteral("cam.mp4"))), blurred });
    state->setClips({ { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 5, 0 },
        { QUuid::createUuid(), QStringLiteral("screen.mp4"), 5, 9, 1.5 } });
    state->setCursorStyleOverrides({ model::CursorStyleOverride::make(
        QUuid::createUuid(), 1, 2, model::CursorVisualStyle::ring, QStringLiteral("scope"), std::nullopt) });
    // Deliberately out of time order. If the writer sorted the ramps, the first entry would start
    // at 2 and not at 9.
    state->setSpeedRamps({ { QUuid::createUuid(), 9, 10, 2 }, { QUuid::createUuid(), 2, 3, 0.5 } });

    const QJsonObject doc = encoded(state->makeSidecar());
    const QJsonArray voices = doc.value(QStringLiteral("voiceClips")).toArray();
    EXPECT_FALSE(voices[0].toObject().contains(QStringLiteral("script")));
    EXPECT_EQ(voices[1].toObject().value(QStringLiteral("script")), QStringLiteral("Hello"));
    // A source start of zero is written out, unlike the head offset of a clip, which is left out
    // when it is zero.
    EXPECT_EQ(voices[0].toObject().value(QStringLiteral("sourceStart")), 0);
    EXPECT_FALSE(voices[0].toObject().contains(QStringLiteral("scriptFile")));
    const QJsonArray overlays = doc.value(QStringLiteral("videoOverlays")).toArray();
    // Zero blur and disabled auto framing are left out, while lane 0 is written in the same entry.
    EXPECT_FALSE(overlays[0].toObject().contains(QStringLiteral("backgroundBlur")));
    EXPECT_FALSE(overlays[0].toObject().contains(QStringLiteral("autoFrameFaceCam")));
    EXPECT_EQ(overlays[0].toObject().value(QStringLiteral("lane")), 0);
    EXPECT_EQ(overlays[1].toObject().value(QStringLiteral("backgroundBlur")), 0.3);
    EXPECT_EQ(overlays[1].toObject().value(QStringLiteral("lane")), 2);
    const QJsonArray clips = doc.value(QStringLiteral("clips")).toArray();
    EXPECT_FALSE(clips[0].toObject().contains(QStringLiteral("headOffset")));
    EXPECT_EQ(clips[1].toObject().value(QStringLiteral("headOffset")), 1.5);
    // A ring override keeps its symbol for when it turns back into an icon look.
    EXPECT_EQ(
        doc.value(QStringLiteral("cursorStyleOverrides")).toArray()[0].toObject().value(QStringLiteral("iconSymbol")),
        QStringLiteral("scope"));
    // Lists keep the state's order.
    EXPECT_EQ(doc.value(QStringLiteral("speedRamps")).toArray()[0].toObject().value(QStringLiteral("start")), 9);
}

// The main round trip. The write and the apply step use ASSERT because the field comparison would
// only produce a long list of follow-up failures if either did not succeed.
TEST_F(SidecarRoundTrip, EveryEditSurvivesSaveAndReopen)
{
    const auto edited = take.makeState();
    editEverything(*edited, take);
    ASSERT_TRUE(editor::writeSidecarFile(*edited));
    ASSERT_TRUE(QFileInfo::exists(take.file(QStringLiteral("sidecar.json"))));

    const auto reopened = take.makeState();
    // What opening sets from the take's media before the sidecar is applied.
    reopened->setDuration(30);
    // A single clip over the full 30, unlike the two clips that were saved. It has to be replaced
    // by the sidecar's list, not joined with it.
    reopened->setClips({ { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 30, 0 } });
    ASSERT_TRUE(editor::applySidecarFile(*reopened, take.path()));
    // Compares the states themselves. The document comparison after it adds that a second save is
    // stable, including values that are not checked field by field, such as the duration.
    expectSameEdits(*edited, *reopened);
    // Saving the reopened take again writes the same document.
    EXPECT_EQ(
        library::encodeProjectSidecar(reopened->makeSidecar()), library::encodeProjectSidecar(edited->makeSidecar()));
}

TEST_F(SidecarRoundTrip, ReloadingIntoAStateThatHeldAnotherTakeRestoresThisTake)
{
    // A take saved with every setting at its default ...
    const auto plain = take.makeState();
    ASSERT_TRUE(editor::writeSidecarFile(*plain));
    // ... read into a state that still holds another take's edits gets its defaults back.
    // The reload resets the per-take content first; the cursor look, the camera, the
    // face-camera and voice-polish settings and the layout stay from the other take.
    const auto reused = take.makeState();
    // Both states sit on the same folder. The other take exists only as values in memory, so the
    // sidecar on disk is still the plain one written above.
    editEverything(*reused, take);
    // A value reset here no longer shows whether the sidecar overwrites a stale one. Adding a line
    // to this list therefore narrows what the test covers, and it should happen only if the real
    // reload resets that setting as well.
    reused->setClips({});
    reused->setZoomRegions({});
    reused->setMuteRegions({});
    reused->setVoiceClips({});
    reused->setVideoOverlays({});
    reused->setAnnotations({});
    reused->setCursorInteractions({});
    reused->setCaptions({});
    reused->setSpeedRamps({});
    reused->setCursorStyleOverrides({});
    reused->setShowCaptions(true);
    reused->setCropRect(std::nullopt);
    reused->setRecordingFrame(std::nullopt);
    reused->setExportAspect(model::ExportAspectRatio::automatic);
    reused->setCustomBackgroundURL(std::nullopt);
    reused->setBackgroundMusicURL(std::nullopt);
    reused->setBackgroundMusicVolume(0.15f);
    reused->setOriginalAudioVolume(1);
    reused->setVoiceTrackVolume(1);
    reused->setAutomaticZoomsSuppressed(false);
    reused->setBackground(model::BackgroundStyle::bone);
    reused->setTrimStart(0);
    reused->setTrimEnd(0);
    reused->setWindowTitle(QString());
    reused->setLastAppliedRemoteUpdatedAt(std::nullopt);
    // Makes sure that stale values are really left over before the file is applied: motion blur is
    // on and the smoothing is 0.2 instead of the default 0.6. Otherwise the final comparison could
    // pass without the sidecar having restored anything.
    ASSERT_TRUE(reused->cursorMotionBlur() && reused->cameraSmoothing() != 0.6);
    ASSERT_TRUE(editor::applySidecarFile(*reused, take.path()));
    expectSameEdits(*plain, *reused);
}

// Two kinds of loss are expected and must not make the reading fail: word timings, and an original
// recording whose file is gone.
TEST_F(SidecarRoundTrip, AReadBackDocumentDropsWhatItCannotKeep)
{
    const auto edited = take.makeState();
    // One word running from 0 to 0.5 inside a caption from 0 to 1, so that there is a timing to
    // lose.
    edited->setCaptions({ { QUuid::createUuid(), 0, 1, QStringLiteral("Hi"), { { 0, 0.5, QStringLiteral("Hi") } } } });
    model::AudioClip clip = voiceClip(take.url(QStringLiteral("voice/mic.enhanced.m4a")));
    clip.originalURL = take.url(QStringLiteral("voice/gone.m4a")); // the recorded file is no longer there
    edited->setVoiceClips({ clip });
    ASSERT_TRUE(editor::writeSidecarFile(*edited));
    take.write(QStringLiteral("sidecar.json"), sidecar::test::readAll(take.file(QStringLiteral("sidecar.json"))));

    const auto reopened = take.makeState();
    ASSERT_TRUE(editor::applySidecarFile(*reopened, take.path()));
    EXPECT_TRUE(reopened->captions()[0].words.isEmpty()); // word timings come from "captions.json"
    // Only the link to the original is dropped. The clip itself stays, since its entry is still
    // found at index 0.
    EXPECT_FALSE(reopened->voiceClips()[0].originalURL);

    // A file that does not decode is not applied and leaves the state alone.
    take.write(QStringLiteral("sidecar.json"), "{\"version\":1}");
    // The file just written is well-formed JSON but has only the version out of the eleven
    // required keys, so it fails in decoding and not in parsing.
    const auto untouched = take.makeState();
    EXPECT_FALSE(editor::applySidecarFile(*untouched, take.path()));
    // A failed read must not mark the state as having a sidecar applied.
    EXPECT_FALSE(untouched->sidecarApplied());
}
