/*
 * Decodes JSON text into a sidecar document, applies it to an EditorState tied to a temporary take
 * folder, and reads the state back. Each test starts with its own folder and state, but
 * applications within a test build on one another, so a value that is expected to be kept often
 * comes from an earlier apply in the same test. Small cases append keys to a required base
 * document, while cases that need their own zooms, voice clips, overlays or mutes build a whole
 * one. Files whose content or presence matters have to be in the folder before the document is
 * applied, because names are resolved against the take's path.
 */
#include "SidecarTestSupport.h"

#include "editor/model/EditorSidecar.h"
#include "foundation/Geometry.h"
#include "library/CursorTelemetry.h"
#include "model/CursorRingStyle.h"

#include <tuple>

#include "TempHome.h"

using namespace ombrix;
using editor::EditorState;
using model::CursorClickAnimationStyle;
using model::CursorVisualStyle;
using sidecar::test::decode;
using sidecar::test::requiredDocument;
using sidecar::test::TakeFolder;

namespace {

class SidecarApply : public ::testing::Test {
protected:
    // The extra text is JSON members that start with a comma, since it is added after the members
    // of the base document.
    void apply(const QByteArray &extra) { state->applySidecar(decode(requiredDocument(extra)), take.path()); }
    void applyDocument(const QByteArray &document) { state->applySidecar(decode(document), take.path()); }

    // The folder has to be declared before the state: members are initialized in order, and the
    // state's initializer calls into the folder. Destruction runs the other way, so the state goes
    // before the folder it refers to.
    TakeFolder take;
    std::unique_ptr<EditorState> state = take.makeState();
};

// A whole document with the given lists (JSON array text).
QByteArray documentWith(const QByteArray &zooms, const QByteArray &voiceClips, const QByteArray &overlays,
    const QByteArray &extra = {}, const QByteArray &mutes = "[]")
{
    // The pieces are joined as plain text with no check or escaping. The lists must therefore be
    // complete JSON arrays, and extra must be empty or begin with a comma, because nothing
    // separates it from the overlay list. The closing brace is added here and must not be part of
    // extra.
    return R"({"version":1,"exportKind":"draft","sourceVideo":"screen.mp4","duration":30,"trimStart":0,)"
           R"("trimEnd":0,"background":"bone","mutes":)"
        + mutes + R"(,"zooms":)" + zooms + R"(,"voiceClips":)" + voiceClips + R"(,"videoOverlays":)" + overlays + extra
        + "}";
}

// Builds one voice clip object in which only the file varies. The file text lands between quotes
// unescaped, and further members must begin with a comma. The label is fixed to "Mic", so a test
// that depends on the label has to spell out its own entry.
QByteArray voiceEntry(const QByteArray &file, const QByteArray &more = {})
{
    return R"({"startTime":1,"duration":2,"file":")" + file + R"(","volume":1,"label":"Mic")" + more + "}";
}

// Builds one overlay object that leaves out members such as mediaKind, mirrored, borderStyle and
// lane, so that their defaults can be observed. Further members must begin with a comma, as for
// voice clips.
QByteArray overlayEntry(const QByteArray &file, const QByteArray &more = {})
{
    return R"({"startTime":0,"duration":3,"file":")" + file
        + R"(","normalizedFrame":[[0.7,0.7],[0.2,0.2]],"cornerRadius":12,"volume":0.5,"label":"Cam")" + more + "}";
}

} // namespace

// Applies a series of documents to one state to separate three outcomes: a valid value is copied,
// an out-of-range number is moved to the nearest limit, and an unknown name leaves the current
// value alone. The order of the applications matters, since later checks rely on what earlier ones
// left behind.
TEST_F(SidecarApply, SettingsAreCopiedClampedOrKept)
{
    // These starting values differ from what the documents below carry, so a value that was kept
    // can be told from one that was overwritten.
    state->setTrimStart(1);
    state->setTrimEnd(9);
    state->setCropRect(QRectF(0.1, 0.1, 0.5, 0.5));
    state->setRecordingFrame(QRectF(0.1, 0.1, 0.8, 0.8));
    state->setExportAspect(model::ExportAspectRatio::square);
    state->setCursorIconSymbol(QStringLiteral("scope"));
    state->setBackground(model::BackgroundStyle::obsidian);
    state->setShowCaptions(true);
    state->setAutomaticZoomsSuppressed(true);

    // The frame has width 0 and height 1, so it has no area. "cinema" and "plaid" name no aspect
    // or background, which leaves square and obsidian in place. The numbers lie outside their
    // ranges: 5 comes down to 1.0 and -1 goes up to 0. "BLUE" still finds the blue preset, so ring
    // style names match in any case.
    apply(R"(,"recordingFrame":[[0,0],[0,1]],"exportAspect":"cinema","background":"plaid",)"
          R"("zoomReactiveFaceCamScale":5,"cursorClickSoundVolume":-1,"cursorRingStyle":"BLUE",)"
          R"("showCaptions":false,"lastAppliedRemoteUpdatedAt":0)");
    EXPECT_TRUE(state->sidecarApplied());
    EXPECT_EQ(state->trimStart(), 1); // trims of 0 are not applied
    EXPECT_EQ(state->trimEnd(), 9);
    EXPECT_FALSE(state->cropRect()); // an absent crop clears the crop
    EXPECT_TRUE(exactlyEqual(*state->recordingFrame(), QRectF(0.1, 0.1, 0.8, 0.8))); // no area: ignored
    EXPECT_EQ(state->exportAspect(), model::ExportAspectRatio::square);
    EXPECT_EQ(state->background(), model::BackgroundStyle::obsidian);
    EXPECT_EQ(state->zoomReactiveFaceCamScale(), 1.0);
    EXPECT_EQ(state->cursorClickSoundVolume(), 0.0f);
    EXPECT_EQ(state->cursorRingStyle(), model::CursorRingStyle::blue());
    EXPECT_EQ(state->cursorIconSymbol(), QStringLiteral("sparkle")); // no symbol in the file: sparkle
    EXPECT_TRUE(state->showCaptions()); // showCaptions without captions is ignored
    // The flag was set to true above and the added keys do not mention it, yet it ends up false.
    // It follows the document instead of surviving from the state, unlike the layout values
    // further down.
    EXPECT_FALSE(state->automaticZoomsSuppressed());
    // A stored 0 means the start of 2001 in UTC, so the number counts from there and not from the
    // Unix epoch of 1970.
    EXPECT_EQ(*state->lastAppliedRemoteUpdatedAt(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));

    // The frame has a negative width: x 0.9 with width -0.5 spans 0.4 to 0.9, so it is stored as x
    // 0.4 with width 0.5. The other ends of the ranges are tried here too, with 0.01 raised to 0.1
    // and 3 lowered to 2. "glow" matches no ring preset, so the blue from the previous application
    // stays.
    apply(R"(,"trimStart":2,"trimEnd":8.5,"recordingFrame":[[0.9,0.2],[-0.5,0.6]],"zoomReactiveFaceCamScale":0.01,)"
          R"("cursorClickSoundVolume":3,"cursorRingStyle":"glow","exportAspect":"vertical","background":"sonomaGreen",)"
          R"("cropRect":[[0.2,0.2],[0.4,0.4]],"automaticZoomsSuppressed":true)");
    EXPECT_EQ(state->trimStart(), 2);
    EXPECT_EQ(state->trimEnd(), 8.5);
    EXPECT_TRUE(exactlyEqual(*state->recordingFrame(), QRectF(0.4, 0.2, 0.5, 0.6)));
    EXPECT_EQ(state->zoomReactiveFaceCamScale(), 0.1);
    EXPECT_EQ(state->cursorClickSoundVolume(), 2.0f);
    EXPECT_EQ(state->cursorRingStyle(), model::CursorRingStyle::blue()); // no preset: kept
    EXPECT_EQ(state->exportAspect(), model::ExportAspectRatio::vertical);
    EXPECT_EQ(state->background(), model::BackgroundStyle::sonomaGreen);
    EXPECT_TRUE(exactlyEqual(*state->cropRect(), QRectF(0.2, 0.2, 0.4, 0.4)));
    EXPECT_TRUE(state->automaticZoomsSuppressed());

    apply(R"(,"zoomReactiveFaceCamScale":0)");
    EXPECT_EQ(state->zoomReactiveFaceCamScale(), 0.1);

    // The layout, camera and polish keys added by this application: a document
    // without them (an older writer's) keeps the state's values.
    state->setInset(0.07);
    state->setCornerRadius(16);
    state->setCameraSmoothing(0.9);
    apply({});
    EXPECT_EQ(state->inset(), 0.07);
    EXPECT_EQ(state->cornerRadius(), 16);
    EXPECT_EQ(state->cameraSmoothing(), 0.9);
    // The values 0.5 and 0.25 are exact in binary floating point, so the float fields can be
    // compared for equality after the trip through JSON.
    apply(R"(,"inset":0.02,"cornerRadius":4,"cameraSmoothing":0.1,"backgroundMusicVolume":0.5,)"
          R"("audioEnhancementActive":true,"audioEnhancementSettings":{"preset":"punchy","strength":0.25})");
    EXPECT_EQ(state->inset(), 0.02);
    EXPECT_EQ(state->cornerRadius(), 4);
    EXPECT_EQ(state->cameraSmoothing(), 0.1);
    EXPECT_EQ(state->backgroundMusicVolume(), 0.5f);
    EXPECT_TRUE(state->audioEnhancementActive());
    EXPECT_EQ(state->audioEnhancementSettings(),
        (model::AudioEnhancerSettings { model::AudioEnhancerSettings::Preset::punchy, 0.25f }));
    // "loud" is no preset, so the punchy one from the application just above has to remain.
    apply(R"(,"audioEnhancementSettings":{"preset":"loud","strength":2})");
    EXPECT_EQ(state->audioEnhancementSettings().preset, model::AudioEnhancerSettings::Preset::punchy); // unknown: kept
    EXPECT_EQ(state->undoStack().size(), 0); // applying is no edit
}

// Covers how names of symbols and styles are matched. Symbols fall back to sparkle when they are
// not accepted, whereas an unknown visual or click style leaves the current one in place.
TEST_F(SidecarApply, IconSymbolsAndCursorLooksAreNormalized)
{
    // The json member is the raw JSON value with its quotes. In a raw string the \n stays two
    // characters and only becomes a newline when the JSON is parsed, so the first row checks that
    // surrounding white space is removed. "star" is a well-formed string but still ends as
    // sparkle.
    const struct {
        const char *json;
        const char *symbol;
    } symbols[] = {
        { R"(" scope\n")", "scope" },
        { R"("hand.tap.fill")", "hand.tap.fill" },
        { R"("Sparkle")", "sparkle" },
        { R"("")", "sparkle" },
        { R"("star")", "sparkle" },
    };
    for (const auto &c : symbols) {
        apply(QByteArray(R"(,"cursorIconSymbol":)") + c.json);
        EXPECT_EQ(state->cursorIconSymbol(), QString::fromLatin1(c.symbol)) << c.json;
    }

    // Both names are translated to another style: largePointer becomes pointer and brush becomes
    // pulse. The pulse set here is also what the next application must keep.
    apply(R"(,"cursorVisualStyle":"largePointer","cursorClickAnimationStyle":"brush")");
    EXPECT_EQ(state->cursorVisualStyle(), CursorVisualStyle::pointer);
    EXPECT_EQ(state->cursorClickAnimationStyle(), CursorClickAnimationStyle::pulse);
    // The touch style wins over the ring flag: showCursorRing is true in the document but false in
    // the state afterwards. "Ripple" is not accepted as a click style.
    apply(R"(,"cursorVisualStyle":"touch","showCursorRing":true,"cursorClickAnimationStyle":"Ripple")");
    EXPECT_EQ(state->cursorVisualStyle(), CursorVisualStyle::touch);
    EXPECT_FALSE(state->showCursorRing());
    EXPECT_EQ(state->cursorClickAnimationStyle(), CursorClickAnimationStyle::pulse); // unknown: kept
    // Visual style names are matched with their exact case, so the capital letter makes this one
    // unknown. The value kept is the touch style applied just before.
    apply(R"(,"cursorVisualStyle":"Ring")");
    EXPECT_EQ(state->cursorVisualStyle(), CursorVisualStyle::touch); // unknown: kept

    // When the source cursor cannot be replaced, a request for an icon is turned into a ring. The
    // state held touch until now, so the ring cannot be a value that was merely kept.
    state->setSourceCursorCanBeReplaced(false);
    apply(R"(,"cursorVisualStyle":"icon")");
    EXPECT_EQ(state->cursorVisualStyle(), CursorVisualStyle::ring);
}

// An empty list does not mean the same for each kind: zooms and captions are emptied by it, while
// clips stay as they were. The second half checks that filled lists replace the contents and that
// missing members get defaults.
TEST_F(SidecarApply, ListsReplaceOrKeepAsTheFileSays)
{
    // This clip is kept in a variable so that the comparison below includes its id, which shows
    // that the same clip survived and not an equal one made anew.
    const model::Clip wholeVideo { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 30, 0 };
    state->setClips({ wholeVideo });
    state->setZoomRegions({ { QUuid::createUuid(), 1, 2, 2, 0.5, 0.5, false, 0.5 } });
    state->setCaptions({ { QUuid::createUuid(), 0, 1, QStringLiteral("old"), {} } });

    apply(R"(,"clips":[],"captions":[])");
    EXPECT_EQ(state->clips(), QList<model::Clip> { wholeVideo }); // an empty clip list is not applied
    EXPECT_TRUE(state->zoomRegions().isEmpty()); // an empty zoom list removes the zooms
    EXPECT_TRUE(state->captions().isEmpty());
    EXPECT_FALSE(state->showCaptions()); // empty captions without showCaptions: off

    // The two zooms differ only in easeSpeed, which the first leaves out. Both must be read as
    // separate regions with their own ids, not merged as duplicates.
    applyDocument(documentWith(R"([{"start":1,"end":3,"scale":2,"focusX":0.2,"focusY":0.8,"followCursor":false},)"
                               R"({"start":1,"end":3,"scale":2,"focusX":0.2,"focusY":0.8,"followCursor":false,)"
                               R"("easeSpeed":0.9}])",
        "[]", "[]",
        R"(,"clips":[{"sourceFile":"screen.mp4","sourceStart":0,"sourceEnd":10,"headOffset":-2},)"
        R"({"sourceFile":"clip-1.mov","sourceStart":1,"sourceEnd":4,"headOffset":1.5}],)"
        R"("captions":[{"start":0.5,"end":1.5,"text":"Hello"}])"));
    ASSERT_EQ(state->zoomRegions().size(), 2);
    // The missing easeSpeed becomes 0.5.
    EXPECT_EQ(state->zoomRegions()[0].easeSpeed, 0.5);
    EXPECT_EQ(state->zoomRegions()[1].easeSpeed, 0.9);
    EXPECT_NE(state->zoomRegions()[0].id, state->zoomRegions()[1].id);
    ASSERT_EQ(state->clips().size(), 2);
    // A negative head offset is raised to zero, so -2 is stored as 0, while the 1.5 of the second
    // clip passes unchanged.
    EXPECT_EQ(state->clips()[0].headOffset, 0);
    EXPECT_EQ(state->clips()[1].headOffset, 1.5);
    EXPECT_EQ(state->clips()[1].sourceFile, QStringLiteral("clip-1.mov"));
    ASSERT_EQ(state->captions().size(), 1);
    EXPECT_TRUE(state->captions()[0].words.isEmpty());
    // The document has captions but no showCaptions, and that turns them on. This is the
    // counterpart of the empty list above, which turned them off.
    EXPECT_TRUE(state->showCaptions());
}

// One bad entry must not cost the document its other entries. Depending on the member, an entry is
// dropped, has a number limited, or just loses the unusable value.
TEST_F(SidecarApply, EntriesThatBreakTheRulesAreSkippedAndTheRestRead)
{
    apply(R"(,"cursorStyleOverrides":[)"
          R"({"startTime":1,"endTime":2,"visualStyle":"Ring"},)"
          R"({"startTime":3,"endTime":3,"visualStyle":"ring"},)"
          R"({"startTime":4,"endTime":5,"visualStyle":"icon"},)"
          R"({"startTime":6,"endTime":7,"visualStyle":"icon","iconSymbol":" star "},)"
          R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","startTime":8,"endTime":9,"visualStyle":"pointer",)"
          R"("iconSymbol":" scope ","ringStyleName":"Purple"}],)"
          R"("speedRamps":[{"start":9,"end":12,"speed":20},{"start":4,"end":4,"speed":2},)"
          R"({"start":2,"end":3,"speed":0},{"start":9,"end":10,"speed":-1}],)"
          R"("cursorInteractions":[{"kind":"pinch","startTime":0,"endTime":1,"startX":0,"startY":0,"endX":1,"endY":1},)"
          R"({"kind":"typing","startTime":2,"endTime":3,"startX":0.1,"startY":0.2,"endX":0.3,"endY":0.4}],)"
          R"("annotations":[{"time":1,"cx":0.1,"cy":0.2,"label":"A"},)"
          R"({"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","time":2,"cx":0.3,"cy":0.4,"label":"B","color":"green",)"
          R"("enabled":false,"animationStyle":"bounce","clickSoundEnabled":false},)"
          R"({"time":3,"cx":0,"cy":0,"label":"","animationStyle":"sparkle"}])");

    // Three of the five overrides remain. The first goes because "Ring" has the wrong case, the
    // second because it starts and ends at 3 and so has no length. An icon without a symbol and
    // one with " star " both get sparkle, while " scope " is trimmed and accepted. Entries without
    // an id are given one, and the id in the file is used where present.
    const QList<model::CursorStyleOverride> overrides = state->cursorStyleOverrides();
    ASSERT_EQ(overrides.size(), 3);
    EXPECT_EQ(overrides[0].iconSymbol, QStringLiteral("sparkle"));
    EXPECT_EQ(overrides[1].iconSymbol, QStringLiteral("sparkle"));
    EXPECT_EQ(overrides[2].id, QUuid::fromString(QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")));
    EXPECT_EQ(overrides[2].iconSymbol, QStringLiteral("scope"));
    EXPECT_EQ(overrides[2].ringStyleName, QStringLiteral("Purple"));
    EXPECT_FALSE(overrides[0].id.isNull());

    // The ramp from 4 to 4 is dropped for having no length, and the rest are sorted by start.
    // Speeds are held between 0.1 and 8: 20 becomes 8, and both 0 and -1 become 0.1. The two ramps
    // that start at 9 show that the sort has to be stable.
    const QList<model::SpeedRamp> ramps = state->speedRamps();
    ASSERT_EQ(ramps.size(), 3);
    EXPECT_EQ(ramps[0].start, 2);
    EXPECT_EQ(ramps[0].speed, 0.1);
    EXPECT_EQ(ramps[1].start, 9); // equal starts keep the file's order
    EXPECT_EQ(ramps[1].speed, 8);
    EXPECT_EQ(ramps[2].start, 9);
    EXPECT_EQ(ramps[2].speed, 0.1);

    // "pinch" is no known kind, so the whole interaction is left out and the typing one moves to
    // index 0.
    ASSERT_EQ(state->cursorInteractions().size(), 1);
    EXPECT_EQ(state->cursorInteractions()[0].kind, model::CursorInteraction::Kind::typing);
    EXPECT_EQ(state->cursorInteractions()[0].endY, 0.4);

    // No annotation is dropped here. The first shows the defaults for a mark with only its basic
    // members, and the last keeps its place although its animation style cannot be read.
    const QList<model::ClickAnnotation> marks = state->annotations();
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[0].color, model::AnnotationColor::accent);
    EXPECT_TRUE(marks[0].enabled);
    EXPECT_FALSE(marks[0].animationStyle);
    EXPECT_FALSE(marks[0].clickSoundEnabled);
    EXPECT_FALSE(marks[0].id.isNull());
    EXPECT_EQ(marks[1].id, QUuid::fromString(QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}")));
    EXPECT_EQ(marks[1].color, model::AnnotationColor::green);
    EXPECT_FALSE(marks[1].enabled);
    EXPECT_EQ(marks[1].animationStyle, CursorClickAnimationStyle::bounce);
    EXPECT_EQ(marks[1].clickSoundEnabled, false);
    EXPECT_FALSE(marks[2].animationStyle); // a name of no style

    // These four lists are emptied by an empty array, unlike the clip list, which ignores one.
    apply(R"(,"annotations":[],"speedRamps":[],"cursorStyleOverrides":[],"cursorInteractions":[])");
    EXPECT_TRUE(state->annotations().isEmpty() && state->speedRamps().isEmpty()
        && state->cursorStyleOverrides().isEmpty() && state->cursorInteractions().isEmpty());
}

TEST_F(SidecarApply, OverlaysTakeTheDefaultsOfTheirMissingMembers)
{
    // Only the webcam file is created. The logo named below does not exist in the folder, which is
    // what lets the test show that a missing overlay file does not drop the overlay.
    take.write(QStringLiteral("webcam.mp4"), "camera");
    applyDocument(documentWith("[]", "[]",
        "[" + overlayEntry("webcam.mp4") + ","
            + overlayEntry("logo.png",
                R"(,"mediaKind":"logo","mirrored":false,"rotationRadians":0.5,"sourceStart":2,"lane":3,)"
                R"("backgroundBlur":4,"autoFrameFaceCam":true,"borderStyle":{"none":{}},)"
                R"("sourceCropRect":[[0.1,0.1],[0.5,0.5]])")
            + "]"));
    const QList<model::VideoOverlayClip> overlays = state->videoOverlays();
    ASSERT_EQ(overlays.size(), 2);
    // The first overlay has none of the optional members, so these checks fix the defaults. Two of
    // them are not zero or false: an overlay is mirrored, and it has a thin white border, unless
    // the document says otherwise. That is why the second entry turns both off explicitly.
    const model::VideoOverlayClip &plain = overlays[0];
    EXPECT_EQ(plain.url, take.url(QStringLiteral("webcam.mp4")));
    EXPECT_EQ(plain.mediaKind, model::VideoOverlayClip::MediaKind::video);
    EXPECT_TRUE(plain.mirrored);
    EXPECT_EQ(plain.borderStyle, model::VideoOverlayClip::BorderStyle::thinWhite());
    EXPECT_EQ(plain.lane, 0);
    EXPECT_EQ(plain.rotationRadians, 0);
    EXPECT_EQ(plain.backgroundBlur, 0);
    EXPECT_FALSE(plain.autoFrameFaceCam);
    EXPECT_FALSE(plain.sourceCropRect);
    EXPECT_EQ(plain.cornerRadius, 12);
    EXPECT_EQ(plain.volume, 0.5f);
    const model::VideoOverlayClip &logo = overlays[1];
    EXPECT_EQ(logo.url, take.url(QStringLiteral("logo.png"))); // a missing file is kept
    EXPECT_EQ(logo.mediaKind, model::VideoOverlayClip::MediaKind::logo);
    EXPECT_FALSE(logo.mirrored);
    EXPECT_EQ(logo.sourceStart, 2);
    EXPECT_EQ(logo.lane, 3);
    EXPECT_EQ(logo.backgroundBlur, 1); // kept within 0...1
    EXPECT_TRUE(logo.autoFrameFaceCam);
    EXPECT_EQ(logo.borderStyle, model::VideoOverlayClip::BorderStyle::none());
}

// Separates lists whose ids are made afresh on each application from those whose ids come from the
// file. Code that holds on to the id of a zoom, mute, clip, voice clip, overlay or caption cannot
// expect to find it after the document is applied again.
TEST_F(SidecarApply, EveryApplicationGivesNewIdsToItemsWithoutIdentity)
{
    // Each list holds exactly one item, so index 0 is enough for the checks. The entries for
    // ramps, overrides, annotations and interactions carry an id; the others do not.
    const QByteArray document = documentWith(R"([{"start":1,"end":2,"scale":2,"focusX":0.5,"focusY":0.5,)"
                                             R"("followCursor":true}])",
        "[" + voiceEntry("mic.m4a") + "]", "[" + overlayEntry("webcam.mp4") + "]",
        R"(,"clips":[{"sourceFile":"screen.mp4","sourceStart":0,"sourceEnd":5}],)"
        R"("captions":[{"start":0,"end":1,"text":"a"}],)"
        R"("speedRamps":[{"id":"11111111-2222-3333-4444-555555555555","start":1,"end":2,"speed":2}],)"
        R"("cursorStyleOverrides":[{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","startTime":1,"endTime":2,)"
        R"("visualStyle":"ring"}],)"
        R"("annotations":[{"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","time":1,"cx":0,"cy":0,"label":""}],)"
        R"("cursorInteractions":[{"id":"99999999-8888-7777-6666-555555555555","kind":"tap","startTime":1,)"
        R"("endTime":1.1,"startX":0,"startY":0,"endX":0,"endY":0}])",
        R"([{"start":0,"end":1}])");
    applyDocument(document);
    // The ids are copied into the tuples before the second application replaces the lists they
    // were read from.
    const auto first = std::make_tuple(state->zoomRegions()[0].id, state->muteRegions()[0].id, state->clips()[0].id,
        state->voiceClips()[0].id, state->videoOverlays()[0].id, state->captions()[0].id);
    const auto kept = std::make_tuple(state->speedRamps()[0].id, state->cursorStyleOverrides()[0].id,
        state->annotations()[0].id, state->cursorInteractions()[0].id);
    applyDocument(document);
    EXPECT_NE(std::get<0>(first), state->zoomRegions()[0].id);
    EXPECT_NE(std::get<1>(first), state->muteRegions()[0].id);
    EXPECT_NE(std::get<2>(first), state->clips()[0].id);
    EXPECT_NE(std::get<3>(first), state->voiceClips()[0].id);
    EXPECT_NE(std::get<4>(first), state->videoOverlays()[0].id);
    EXPECT_NE(std::get<5>(first), state->captions()[0].id);
    EXPECT_EQ(kept,
        std::make_tuple(state->speedRamps()[0].id, state->cursorStyleOverrides()[0].id, state->annotations()[0].id,
            state->cursorInteractions()[0].id));
}

// The custom style takes effect only if the document also names an image that exists in the take.
// Otherwise the background is bone and no image is set.
TEST_F(SidecarApply, BackgroundImageMustBeAFileInTheTake)
{
    // The image lies in a subfolder, so a relative path with a directory has to work, not just a
    // bare file name.
    take.write(QStringLiteral("images/background-1.png"), "png");
    const struct {
        const char *extra;
        bool kept;
    } cases[] = {
        { R"(,"background":"custom")", false },
        { R"(,"background":"custom","backgroundImageFile":" ")", false },
        { R"(,"background":"custom","backgroundImageFile":"gone.png")", false },
        { R"(,"background":"custom","backgroundImageFile":" images/background-1.png\n")", true },
    };
    // The one row that succeeds stands last, so the failing rows run on a state in which no
    // earlier row has set an image.
    for (const auto &c : cases) {
        apply(c.extra);
        EXPECT_EQ(state->background(), c.kept ? model::BackgroundStyle::customImage : model::BackgroundStyle::bone)
            << c.extra;
        EXPECT_EQ(state->customBackgroundURL(),
            c.kept ? std::optional(take.url(QStringLiteral("images/background-1.png"))) : std::nullopt)
            << c.extra;
    }
    // An image named while another style is chosen is remembered; the style stays.
    apply(R"(,"background":"chalk","backgroundImageFile":"images/background-1.png")");
    EXPECT_EQ(state->background(), model::BackgroundStyle::chalk);
    EXPECT_TRUE(state->customBackgroundURL());
}

// Tries to reach a neighbouring folder through parent steps, absolute paths, a linked file and a
// linked folder, for the kinds of file reference a document can hold. The outcome differs by kind:
// the reference is ignored, the entry is dropped, or the path is read as a name below the take.
TEST_F(SidecarApply, FilesOutsideTheTakeAreNeverRead)
{
    // Everything a crafted document may point at outside the take.
    take.writeOutside(QStringLiteral("secret.txt"), "outside secret");
    take.writeOutside(QStringLiteral("background.png"), "png");
    take.writeOutside(QStringLiteral("cursor.json"),
        R"({"points":[{"t":0,"cx":0.5,"cy":0.5,"pressed":true}],)"
        R"("sampleHz":60})");
    take.writeOutside(QStringLiteral("ai-voiceover-script.txt"), "outside script");
    // Single files are linked as well as a whole folder, because a link may be the last part of a
    // path or a directory in the middle. Checking only the final file would miss the second case.
    ASSERT_TRUE(take.link(take.outside() + QStringLiteral("/secret.txt"), QStringLiteral("linked-script.txt")));
    ASSERT_TRUE(take.link(take.outside() + QStringLiteral("/background.png"), QStringLiteral("linked.png")));
    ASSERT_TRUE(take.link(take.outside() + QStringLiteral("/cursor.json"), QStringLiteral("cursor.json")));
    // This name is the one looked up for a generated voiceover, so the link tests a file that the
    // document itself never mentions.
    ASSERT_TRUE(take.link(
        take.outside() + QStringLiteral("/ai-voiceover-script.txt"), QStringLiteral("ai-voiceover-script.txt")));
    ASSERT_TRUE(take.link(take.outside(), QStringLiteral("elsewhere")));
    const QByteArray outside = take.outside().toUtf8();

    // The four images use the four routes in turn. Each of them exists outside the take, so a
    // rejection cannot be put down to a missing target.
    for (const QByteArray &image : { QByteArray("../outside/background.png"), outside + "/background.png",
             QByteArray("linked.png"), QByteArray("elsewhere/background.png") }) {
        apply(R"(,"background":"custom","backgroundImageFile":")" + image + R"(")");
        EXPECT_FALSE(state->customBackgroundURL()) << image.toStdString();
        EXPECT_EQ(state->background(), model::BackgroundStyle::bone);
    }

    // Seven voice clips go in. The first two have media outside the take and are to be dropped;
    // the other five have acceptable media but reach for an outside script or original file. The
    // third has a script of blanks, so that its scriptFile is consulted at all, and the sixth is
    // named like a generated voiceover to trigger the lookup of the linked script.
    applyDocument(documentWith("[]",
        "[" + voiceEntry("../outside/secret.txt") + "," + voiceEntry("elsewhere/voice.m4a") + ","
            + voiceEntry("mic.m4a", R"(,"script":"  ","scriptFile":"../outside/secret.txt")") + ","
            + voiceEntry("mic.m4a", R"(,"scriptFile":"linked-script.txt")") + ","
            + voiceEntry("mic.m4a", R"(,"scriptFile":")" + outside + R"(/secret.txt")") + ","
            + voiceEntry("ai-voiceover-1.m4a") + ","
            + voiceEntry("mic.m4a", R"(,"originalFile":"../outside/secret.txt")") + "]",
        "[" + overlayEntry("../outside/background.png") + "," + overlayEntry("elsewhere/background.png") + ","
            + overlayEntry(outside + "/background.png") + "]",
        R"(,"cursorTrackFile":"cursor.json","drawsSyntheticCursor":false,)"
        R"("backgroundMusicFile":"../outside/secret.txt")"));
    // Voice clips and overlays leading out are dropped; an absolute path is taken
    // as a name inside the take.
    ASSERT_EQ(state->voiceClips().size(), 5);
    for (const model::AudioClip &clip : state->voiceClips()) {
        // The slash at the end matters, since a sibling folder whose name merely begins with the
        // take's name would otherwise pass.
        EXPECT_TRUE(clip.url.toLocalFile().startsWith(take.path() + QLatin1Char('/')))
            << clip.url.toString().toStdString();
        // The script is dereferenced only if the check fails, because the macro evaluates the
        // streamed message in its failure branch, and there the optional holds a value.
        EXPECT_FALSE(clip.script) << clip.script->toStdString();
        EXPECT_FALSE(clip.originalURL);
    }
    ASSERT_EQ(state->videoOverlays().size(), 1);
    // The absolute path starts with a slash and is appended to the take's path. With a take at
    // /t/take and an outside folder at /t/outside, the result is /t/take/t/outside/background.png.
    // No such file exists, but missing overlays are kept.
    EXPECT_EQ(state->videoOverlays()[0].url, QUrl::fromLocalFile(take.path() + outside + "/background.png"));
    EXPECT_FALSE(state->backgroundMusicURL());
    // Screen clips naming media elsewhere are dropped; with none left the clips stay.
    const QList<model::Clip> before = state->clips();
    apply(R"(,"clips":[{"sourceFile":"../outside/secret.txt","sourceStart":0,"sourceEnd":1}])");
    EXPECT_EQ(state->clips(), before);
    // With one usable clip in the list the replacement goes ahead, and only the clip behind the
    // linked folder is left out. The start of 2 identifies the survivor.
    apply(R"(,"clips":[{"sourceFile":"elsewhere/secret.txt","sourceStart":0,"sourceEnd":1},)"
          R"({"sourceFile":"screen.mp4","sourceStart":2,"sourceEnd":3}])");
    ASSERT_EQ(state->clips().size(), 1);
    EXPECT_EQ(state->clips()[0].sourceStart, 2);
    // The linked pointer track is not loaded.
    EXPECT_FALSE(state->cursorTrackURL());
    // Tracks arrive through the event loop, so pending events are handled first; a track that was
    // wrongly requested gets a chance to show up before its absence is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->cursorTrack());
}

// Fixes the order in which a script is looked for and shows that text from each source is trimmed.
TEST_F(SidecarApply, ScriptsComeFromTheEntryThenItsFileThenTheFilesBesideAGeneratedVoiceover)
{
    take.write(QStringLiteral("notes/script.txt"), "\n  From the file \n");
    take.write(QStringLiteral("ai-voiceover-script.txt"), "  Generated script  ");
    // The first entry has both a script and a file, and its own text wins. The second has only
    // blanks, so the file is read, after the blanks around its name are removed. The third has
    // neither and gets nothing, although the generated script lies in the folder. The fourth is
    // recognized as generated by its label, in any case, since its file name gives no hint.
    applyDocument(documentWith("[]",
        "[" + voiceEntry("mic.m4a", R"(,"script":"  word  ","scriptFile":"notes/script.txt")") + ","
            + voiceEntry("mic.m4a", R"(,"script":" ","scriptFile":" notes/script.txt ")") + "," + voiceEntry("mic.m4a")
            + "," + R"({"startTime":1,"duration":2,"file":"voice.m4a","volume":1,"label":"My AI VOICEOVER"})" + "]",
        "[]"));
    ASSERT_EQ(state->voiceClips().size(), 4);
    EXPECT_EQ(state->voiceClips()[0].script, QStringLiteral("word"));
    EXPECT_EQ(state->voiceClips()[1].script, QStringLiteral("From the file"));
    EXPECT_FALSE(state->voiceClips()[2].script);
    EXPECT_EQ(state->voiceClips()[3].script, QStringLiteral("Generated script"));
    EXPECT_EQ(state->voiceClips()[3].url, take.url(QStringLiteral("voice.m4a"))); // missing, kept
}

TEST_F(SidecarApply, CursorTrackFileIsLookedUpByItsNameInTheTake)
{
    // Each point is a time in milliseconds, a position and whether the button is down. The two
    // short presses, at 500 to 600 and 2000 to 2100, do not move and are meant to be found as two
    // taps.
    library::CursorTelemetry track;
    track.points = { { 0, 0.2, 0.2, false }, { 500, 0.2, 0.2, true }, { 600, 0.2, 0.2, false },
        { 2000, 0.6, 0.6, true }, { 2100, 0.6, 0.6, false } };
    ASSERT_TRUE(library::writeCursorTelemetry(track, take.file(QStringLiteral("cursor.json"))));

    // The path leads to some other take, but only its last part, cursor.json, is used and looked
    // up in this one. The typing interaction is there to be replaced by what the track yields.
    apply(
        R"(,"cursorTrackFile":"/some/other/take/cursor.json",)"
        R"("annotations":[{"time":9,"cx":0.1,"cy":0.1,"label":"kept"}],)"
        R"("cursorInteractions":[{"kind":"typing","startTime":0,"endTime":1,"startX":0,"startY":0,"endX":0,"endY":0}])");
    EXPECT_EQ(state->cursorTrackURL(), take.url(QStringLiteral("cursor.json")));
    // The URL is set as soon as the document is applied, but the points are loaded later, so the
    // test has to wait for them before it reads the track or the gestures.
    ASSERT_TRUE(test::waitUntil([&] { return state->cursorTrack().has_value(); }));
    EXPECT_EQ(state->cursorTrack()->points, track.points);
    // The gestures come from the track, the marks of the file stay.
    ASSERT_EQ(state->cursorInteractions().size(), 2);
    EXPECT_EQ(state->cursorInteractions()[0].kind, model::CursorInteraction::Kind::tap);
    ASSERT_EQ(state->annotations().size(), 1);
    EXPECT_EQ(state->annotations()[0].label, QStringLiteral("kept"));
}

// When a document asks for a drawn cursor but there is no track file, a track is made from the
// annotations. It is ready when applySidecar returns, so nothing is waited for here.
TEST_F(SidecarApply, DrawnCursorWithoutTrackFileIsBuiltFromTheClicks)
{
    // Shorter than the document's 12.5 seconds, so the document's duration is the one that has to
    // decide the length of the track.
    state->setDuration(4);
    apply(R"(,"drawsSyntheticCursor":true,"annotations":[{"time":1,"cx":0.2,"cy":0.3,"label":""},)"
          R"({"time":2,"cx":0.6,"cy":0.7,"label":""}])");
    ASSERT_TRUE(state->cursorTrack());
    // It covers the longer of the state's and the document's duration (12.5 s).
    EXPECT_GE(state->cursorTrack()->points.last().t, 12500);
    EXPECT_FALSE(state->cursorTrackURL());

    // With a track file, or without marks, nothing is built.
    auto withFile = take.makeState(take.url(QStringLiteral("cursor.json")));
    // The cursor.json given to this state is never written, so having a track URL is by itself
    // enough to prevent building one from the mark.
    withFile->applySidecar(
        decode(requiredDocument(R"(,"drawsSyntheticCursor":true,"annotations":[{"time":1,"cx":0,"cy":0,"label":""}])")),
        take.path());
    EXPECT_FALSE(withFile->cursorTrack());
    // A new state is needed because the first one already holds a built track and two marks.
    auto withoutMarks = take.makeState();
    withoutMarks->applySidecar(decode(requiredDocument(R"(,"drawsSyntheticCursor":true)")), take.path());
    EXPECT_FALSE(withoutMarks->cursorTrack());
}
