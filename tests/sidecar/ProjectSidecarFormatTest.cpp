/*
 * Pins the JSON form of a project sidecar and the rules for reading and writing it. One filled
 * document and its expected bytes are the reference: format tests compare the encoder with them,
 * and file tests use them to show that a failed write kept the old content. Other cases start from
 * the small requiredDocument() and add members to it. Decoding throws with a coding path on bad
 * input, while the file reader returns an empty result instead. A new optional member has to go
 * into the filled document, its bytes and the list of absent members together.
 */
#include "SidecarTestSupport.h"

#include "library/ProjectSidecar.h"

#include <QSet>

#include <csignal>
#include <limits>
#include <sys/resource.h>

using namespace ombrix;
using library::ProjectSidecar;
using sidecar::test::decode;
using sidecar::test::requiredDocument;

namespace {

// Fixed ids keep the encoded bytes the same from run to run. The encoder writes them in upper case
// without braces.
const QUuid kOverrideID = QUuid::fromString(QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
const QUuid kRampID = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
const QUuid kAnnotationID = QUuid::fromString(QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));

// A document with a value in every member, entries included.
ProjectSidecar fullDocument()
{
    // The version is not set below, so the "version":1 in the expected bytes comes from the
    // member's default.
    ProjectSidecar s;
    // Gains are floats. Widened to double, 0.8f is about 0.800000012, so the expected "0.8" holds
    // only if the encoder picks the shortest digits for a float.
    s.originalAudioVolume = 0.8f;
    s.voiceTrackVolume = 1.1f;
    s.exportKind = QStringLiteral("draft");
    s.sourceVideo = QStringLiteral("screen.mp4");
    s.duration = 42.25;
    s.trimStart = 1.5;
    s.trimEnd = 40;
    s.background = QStringLiteral("custom");
    s.backgroundImageFile = QStringLiteral("images/background-1.png");
    s.automaticZoomsSuppressed = true;
    s.cropRect = QRectF(0.1, 0.2, 0.5, 0.6);
    s.cursorTrackFile = QStringLiteral("cursor.json");
    s.showCursorRing = false;
    s.cursorRingStyle = QStringLiteral("blue");
    s.drawsSyntheticCursor = true;
    s.cursorVisualStyle = QStringLiteral("icon");
    s.cursorClickAnimationStyle = QStringLiteral("ripple");
    s.cursorIconSymbol = QStringLiteral("scope");
    s.showAnnotations = true;
    // Entries are filled by position, so reordering the struct's members would silently shift
    // values. Here the order is id, time, cx, cy, label, color, enabled, animationStyle,
    // clickSoundEnabled.
    s.annotations = QList<ProjectSidecar::Annotation> { { kAnnotationID, 3.5, 0.25, 0.75, QStringLiteral("Save"),
        model::AnnotationColor::red, false, QStringLiteral("bounce"), true } };
    // The id is left empty on purpose: the expected bytes have no "id" key for this entry, neither
    // null nor a new one. The last four numbers are startX, startY, endX and endY.
    s.cursorInteractions = QList<ProjectSidecar::CursorInteraction> { { std::nullopt, QStringLiteral("swipe"), 4, 4.5,
        0.1, 0.2, 0.3, 0.4 } };
    // In order: start, end, scale, focusX, focusY, followCursor, easeSpeed.
    s.zooms = { { 2, 5, 1.6, 0.4, 0.6, true, 0.5 } };
    s.mutes = { { 6, 7.25 } };
    ProjectSidecar::VoiceClip voice;
    voice.startTime = 0.5;
    voice.duration = 10;
    voice.file = QStringLiteral("voice/mic.enhanced.m4a");
    voice.sourceStart = 0;
    voice.volume = 0.9f;
    voice.label = QStringLiteral("Mic");
    voice.script = QStringLiteral("Hello there");
    voice.originalFile = QStringLiteral("voice/mic.m4a");
    s.voiceClips = { voice };
    ProjectSidecar::VideoOverlay overlay;
    overlay.startTime = 1;
    overlay.duration = 30;
    overlay.file = QStringLiteral("webcam.mp4");
    overlay.normalizedFrame = QRectF(0.7, 0.7, 0.25, 0.25);
    overlay.sourceStart = 0;
    // The encoder passes the radius through as it is, without limiting it to the size of the
    // frame.
    overlay.cornerRadius = 999;
    overlay.volume = 1;
    overlay.label = QStringLiteral("Camera");
    overlay.mediaKind = model::VideoOverlayClip::MediaKind::video;
    overlay.mirrored = true;
    overlay.rotationRadians = 0;
    // The components are red, green, blue, alpha. They are written as an object under the key
    // "colored", which names the kind of border.
    overlay.borderStyle = model::VideoOverlayClip::BorderStyle::colored(1, 0.5, 0, 1);
    overlay.lane = 2;
    overlay.backgroundBlur = 0.3;
    overlay.autoFrameFaceCam = true;
    s.videoOverlays = { overlay };
    // The first clip has no head offset and so no "headOffset" key; the second writes 1.25. Both
    // forms are covered in one list.
    s.clips = QList<ProjectSidecar::TimelineClip> { { QStringLiteral("screen.mp4"), 0, 20, std::nullopt },
        { QStringLiteral("clip-1A2B3C4D.mov"), 2, 8, 1.25 } };
    s.showCaptions = true;
    // The quotes in the text check that strings are escaped.
    s.captions = QList<ProjectSidecar::Caption> { { 0.5, 2, QStringLiteral("Hi \"all\"") } };
    s.showWindowChrome = true;
    s.chromeStyle = model::MacWindowChromeStyle::dark;
    s.windowTitle = QStringLiteral("Ombrix");
    s.recordingFrame = QRectF(0.05, 0.05, 0.9, 0.9);
    s.exportAspect = QStringLiteral("vertical");
    // The 250 ms become the fraction in 736259400.25: 8521 days of 86400 s since 2001, plus 45000
    // s for 12:30, plus 0.25.
    s.lastAppliedRemoteUpdatedAt = QDateTime(QDate(2024, 5, 1), QTime(12, 30, 0, 250), Qt::UTC);
    s.zoomReactiveFaceCam = false;
    s.zoomReactiveFaceCamScale = 0.6;
    s.cursorStyleOverrides = QList<ProjectSidecar::CursorStyleOverride> { { kOverrideID, 8, 9, QStringLiteral("ring"),
        QStringLiteral("sparkle"), QStringLiteral("green") } };
    s.cursorMotionBlur = true;
    s.speedRamps = QList<ProjectSidecar::SpeedRampPayload> { { kRampID, 10, 12, 2 } };
    s.cursorClickSounds = true;
    s.cursorClickSoundVolume = 0.7f;
    s.inset = 0.06;
    s.cornerRadius = 14;
    s.cameraSmoothing = 0.3;
    s.backgroundMusicFile = QStringLiteral("music.m4a");
    s.backgroundMusicVolume = 0.15f;
    s.audioEnhancementActive = true;
    // The strength is a float as well and follows the same digit rule as the gains.
    s.audioEnhancementSettings = library::SidecarAudioEnhancement { QStringLiteral("punchy"), 0.6f };
    s.cutRegions = QList<ProjectSidecar::Range> { { 6, 6.5 } };
    return s;
}

// Everything that the full document above encodes to: compact, sorted keys, "/" as
// "\/", gains with their shortest digits, the date as seconds since 2001.
const QByteArray kFullDocumentBytes
    = R"({"annotations":[{"animationStyle":"bounce","clickSoundEnabled":true,"color":"red","cx":0.25,"cy":0.75,)"
      R"("enabled":false,"id":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","label":"Save","time":3.5}],)"
      R"("audioEnhancementActive":true,"audioEnhancementSettings":{"preset":"punchy","strength":0.6},)"
      R"("automaticZoomsSuppressed":true,"background":"custom","backgroundImageFile":"images\/background-1.png",)"
      R"("backgroundMusicFile":"music.m4a","backgroundMusicVolume":0.15,"cameraSmoothing":0.3,)"
      R"("captions":[{"end":2,"start":0.5,"text":"Hi \"all\""}],"chromeStyle":"dark",)"
      R"("clips":[{"sourceEnd":20,"sourceFile":"screen.mp4","sourceStart":0},)"
      R"({"headOffset":1.25,"sourceEnd":8,"sourceFile":"clip-1A2B3C4D.mov","sourceStart":2}],"cornerRadius":14,)"
      R"("cropRect":[[0.1,0.2],[0.5,0.6]],"cursorClickAnimationStyle":"ripple","cursorClickSoundVolume":0.7,)"
      R"("cursorClickSounds":true,"cursorIconSymbol":"scope",)"
      R"("cursorInteractions":[{"endTime":4.5,"endX":0.3,"endY":0.4,"kind":"swipe","startTime":4,"startX":0.1,)"
      R"("startY":0.2}],"cursorMotionBlur":true,"cursorRingStyle":"blue",)"
      R"("cursorStyleOverrides":[{"endTime":9,"iconSymbol":"sparkle","id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",)"
      R"("ringStyleName":"green","startTime":8,"visualStyle":"ring"}],"cursorTrackFile":"cursor.json",)"
      R"("cursorVisualStyle":"icon","cutRegions":[{"end":6.5,"start":6}],"drawsSyntheticCursor":true,)"
      R"("duration":42.25,"exportAspect":"vertical",)"
      R"("exportKind":"draft","inset":0.06,"lastAppliedRemoteUpdatedAt":736259400.25,)"
      R"("mutes":[{"end":7.25,"start":6}],"originalAudioVolume":0.8,"recordingFrame":[[0.05,0.05],[0.9,0.9]],)"
      R"("showAnnotations":true,"showCaptions":true,"showCursorRing":false,"showWindowChrome":true,)"
      R"("sourceVideo":"screen.mp4","speedRamps":[{"end":12,"id":"11111111-2222-3333-4444-555555555555",)"
      R"("speed":2,"start":10}],"trimEnd":40,"trimStart":1.5,"version":1,)"
      R"("videoOverlays":[{"autoFrameFaceCam":true,"backgroundBlur":0.3,)"
      R"("borderStyle":{"colored":{"alpha":1,"blue":0,"green":0.5,"red":1}},"cornerRadius":999,)"
      R"("duration":30,"file":"webcam.mp4","label":"Camera","lane":2,"mediaKind":"video","mirrored":true,)"
      R"("normalizedFrame":[[0.7,0.7],[0.25,0.25]],"rotationRadians":0,"sourceStart":0,"startTime":1,)"
      R"("volume":1}],)"
      R"("voiceClips":[{"duration":10,"file":"voice\/mic.enhanced.m4a","label":"Mic",)"
      R"("originalFile":"voice\/mic.m4a","script":"Hello there","sourceStart":0,"startTime":0.5,"volume":0.9}],)"
      R"("voiceTrackVolume":1.1,"windowTitle":"Ombrix","zoomReactiveFaceCam":false,"zoomReactiveFaceCamScale":0.6,)"
      R"("zooms":[{"easeSpeed":0.5,"end":5,"focusX":0.4,"focusY":0.6,"followCursor":true,"scale":1.6,"start":2}]})";

} // namespace

// A changed byte here means that the stored format has changed, so the expected bytes should move
// only along with a deliberate format change.
TEST(SidecarFormat, FullDocumentHasFixedBytesAndReadsBackWhole)
{
    const QByteArray bytes = library::encodeProjectSidecar(fullDocument());
    EXPECT_EQ(bytes, kFullDocumentBytes);
    // Decoding and encoding again gives the same bytes: nothing is lost or added.
    EXPECT_EQ(library::encodeProjectSidecar(decode(bytes)), kFullDocumentBytes);

    // Members are also compared directly, because equal bytes alone would not show a value that
    // the encoder rounds or leaves out.
    const ProjectSidecar read = decode(bytes);
    EXPECT_EQ(read.voiceClips.first(), fullDocument().voiceClips.first());
    EXPECT_EQ(read.videoOverlays.first(), fullDocument().videoOverlays.first());
    EXPECT_EQ(*read.lastAppliedRemoteUpdatedAt, *fullDocument().lastAppliedRemoteUpdatedAt);
    // The text 0.7 narrows back to exactly 0.7f, so the short digits lose nothing.
    EXPECT_EQ(*read.cursorClickSoundVolume, 0.7f);
}

TEST(SidecarFormat, PrettyLayoutIndentsWithSortedKeys)
{
    ProjectSidecar s = decode(requiredDocument());
    s.cropRect = QRectF(0, 0, 1, 0.5);
    // Two spaces per level, a space on both sides of the colon, each array number on its own line,
    // but an empty list kept as "[]". There is no newline after the last brace.
    EXPECT_EQ(library::encodeProjectSidecar(s, library::SidecarLayout::pretty),
        QByteArray("{\n"
                   "  \"background\" : \"bone\",\n"
                   "  \"cropRect\" : [\n"
                   "    [\n      0,\n      0\n    ],\n"
                   "    [\n      1,\n      0.5\n    ]\n"
                   "  ],\n"
                   "  \"duration\" : 12.5,\n"
                   "  \"exportKind\" : \"draft\",\n"
                   "  \"mutes\" : [],\n"
                   "  \"sourceVideo\" : \"screen.mp4\",\n"
                   "  \"trimEnd\" : 0,\n"
                   "  \"trimStart\" : 0,\n"
                   "  \"version\" : 1,\n"
                   "  \"videoOverlays\" : [],\n"
                   "  \"voiceClips\" : [],\n"
                   "  \"zooms\" : []\n"
                   "}"));
}

TEST(SidecarFormat, RequiredKeysAloneDecodeWithEveryOptionalAbsent)
{
    const ProjectSidecar s = decode(requiredDocument());
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.exportKind, QStringLiteral("draft"));
    EXPECT_EQ(s.sourceVideo, QStringLiteral("screen.mp4"));
    EXPECT_EQ(s.duration, 12.5);
    EXPECT_EQ(s.background, QStringLiteral("bone"));
    // The four lists are required keys, so here they are present and empty rather than absent.
    EXPECT_TRUE(s.zooms.isEmpty() && s.mutes.isEmpty() && s.voiceClips.isEmpty() && s.videoOverlays.isEmpty());
    // Encoding it again writes exactly the eleven required keys.
    EXPECT_EQ(json::parse(library::encodeProjectSidecar(s)).toObject().keys().size(), 11);
    // This tests presence, not truth: an optional bool that holds false would count as set and
    // fail here. It catches a decoder that fills in a default for a missing key, which would then
    // be written out on the next save.
    EXPECT_FALSE(s.originalAudioVolume || s.voiceTrackVolume || s.backgroundImageFile || s.automaticZoomsSuppressed
        || s.cropRect || s.cursorTrackFile || s.showCursorRing || s.cursorRingStyle || s.drawsSyntheticCursor
        || s.cursorVisualStyle || s.cursorClickAnimationStyle || s.cursorIconSymbol || s.showAnnotations
        || s.annotations || s.cursorInteractions || s.clips || s.showCaptions || s.captions || s.showWindowChrome
        || s.chromeStyle || s.windowTitle || s.recordingFrame || s.exportAspect || s.lastAppliedRemoteUpdatedAt
        || s.zoomReactiveFaceCam || s.zoomReactiveFaceCamScale || s.cursorStyleOverrides || s.cursorMotionBlur
        || s.speedRamps || s.cursorClickSounds || s.cursorClickSoundVolume || s.inset || s.cornerRadius
        || s.cameraSmoothing || s.backgroundMusicFile || s.backgroundMusicVolume || s.audioEnhancementActive
        || s.audioEnhancementSettings || s.cutRegions);
}

TEST(SidecarFormat, EachRequiredKeyMissingOrNullFailsTheDocument)
{
    const QJsonObject full = json::parse(requiredDocument()).toObject();
    for (const QString &key : full.keys()) {
        // Each round works on a fresh copy, so exactly one key is wrong at a time and the reported
        // path can only be that key.
        QJsonObject missing = full;
        missing.remove(key);
        try {
            decode(json::encode(missing));
            // Reached only when decode returned normally. The failure is recorded and the loop
            // goes on to the remaining keys.
            ADD_FAILURE() << "missing " << key.toStdString();
        } catch (const json::DecodeError &error) {
            EXPECT_EQ(error.kind(), json::DecodeError::Kind::KeyNotFound) << key.toStdString();
            EXPECT_EQ(error.codingPath(), key);
        }
        QJsonObject null = full;
        null.insert(key, QJsonValue::Null);
        // For null only the exception type is checked, not its kind or path.
        EXPECT_THROW(decode(json::encode(null)), json::DecodeError) << "null " << key.toStdString();
    }
    // Guards the loop above: if the document parsed to an empty object, no key would be tried and
    // the test would pass without checking anything.
    EXPECT_EQ(full.size(), 11);
}

TEST(SidecarFormat, MalformedValuesFailTheWholeDocument)
{
    // The object is left open on purpose. A case appends one more member and then the closing
    // brackets.
    const char *const overlay = R"({"startTime":0,"duration":1,"file":"a.mp4","normalizedFrame":[[0,0],[1,1]],)"
                                R"("cornerRadius":0,"volume":1,"label":"x")";
    // A QByteArray operand is needed because two plain string literals cannot be joined with +.
    const QByteArray overlayEntry = QByteArray(overlay);
    struct Case {
        const char *name;
        QByteArray document;
        // Names the value at fault: list indexes in brackets, members after a dot, as in
        // "videoOverlays[0].lane". It is empty when the document itself is at fault.
        const char *codingPath;
    };
    // Cases that alter a required key (version, zooms, voiceClips, videoOverlays) spell out the
    // whole document, since requiredDocument() already contains that key. An optional member of
    // the wrong form fails too; it is not treated as absent. For "short rectangle" the path ends
    // in [1], because the second pair has one number. 1e39 is a valid double but exceeds the
    // largest float, about 3.4e38, so a gain must be checked before it is narrowed.
    const Case cases[] = {
        { "not an object", "[]", "" },
        { "not JSON", "{\"version\":", "" },
        { "bool as number", requiredDocument(R"(,"showCursorRing":1)"), "showCursorRing" },
        { "number as text", requiredDocument(R"(,"cornerRadius":"10")"), "cornerRadius" },
        { "fractional version",
            R"({"version":1.5,"exportKind":"draft","sourceVideo":"s","duration":1,)"
            R"("trimStart":0,"trimEnd":0,"background":"bone","zooms":[],"mutes":[],)"
            R"("voiceClips":[],"videoOverlays":[]})",
            "version" },
        { "unknown chrome style", requiredDocument(R"(,"chromeStyle":"Dark")"), "chromeStyle" },
        { "rectangle as object", requiredDocument(R"(,"cropRect":{"x":0,"y":0,"width":1,"height":1})"), "cropRect" },
        { "short rectangle", requiredDocument(R"(,"recordingFrame":[[0,0],[1]])"), "recordingFrame[1]" },
        { "date as text", requiredDocument(R"(,"lastAppliedRemoteUpdatedAt":"2024-01-01T00:00:00Z")"),
            "lastAppliedRemoteUpdatedAt" },
        { "list as object", requiredDocument(R"(,"annotations":{})"), "annotations" },
        { "entry not an object", requiredDocument(R"(,"captions":[1])"), "captions[0]" },
        { "entry without required member", requiredDocument(R"(,"annotations":[{"time":1,"cx":0,"label":""}])"),
            "annotations[0].cy" },
        { "entry with null required member",
            requiredDocument(R"(,"clips":[{"sourceFile":null,"sourceStart":0,"sourceEnd":1}])"),
            "clips[0].sourceFile" },
        { "optional member of wrong form",
            requiredDocument(R"(,"speedRamps":[{"start":0,"end":1,"speed":2,"id":"not-a-uuid"}])"),
            "speedRamps[0].id" },
        { "unknown annotation colour",
            requiredDocument(R"(,"annotations":[{"time":1,"cx":0,"cy":0,"label":"","color":"blue"}])"),
            "annotations[0].color" },
        { "unknown media kind",
            R"({"version":1,"exportKind":"draft","sourceVideo":"s","duration":1,"trimStart":0,)"
            R"("trimEnd":0,"background":"bone","zooms":[],"mutes":[],"voiceClips":[],)"
            R"("videoOverlays":[)"
                + overlayEntry + R"(,"mediaKind":"gif"}]})",
            "videoOverlays[0].mediaKind" },
        { "unknown border style",
            R"({"version":1,"exportKind":"draft","sourceVideo":"s","duration":1,)"
            R"("trimStart":0,"trimEnd":0,"background":"bone","zooms":[],"mutes":[],)"
            R"("voiceClips":[],"videoOverlays":[)"
                + overlayEntry + R"(,"borderStyle":{"dotted":{}}}]})",
            "videoOverlays[0].borderStyle" },
        { "fractional lane",
            R"({"version":1,"exportKind":"draft","sourceVideo":"s","duration":1,"trimStart":0,)"
            R"("trimEnd":0,"background":"bone","zooms":[],"mutes":[],"voiceClips":[],)"
            R"("videoOverlays":[)"
                + overlayEntry + R"(,"lane":1.5}]})",
            "videoOverlays[0].lane" },
        { "zoom without follow flag",
            R"({"version":1,"exportKind":"draft","sourceVideo":"s","duration":1,"trimStart":0,"trimEnd":0,)"
            R"("background":"bone","zooms":[{"start":0,"end":1,"scale":2,"focusX":0.5,"focusY":0.5}],)"
            R"("mutes":[],"voiceClips":[],"videoOverlays":[]})",
            "zooms[0].followCursor" },
        { "voice volume as text",
            R"({"version":1,"exportKind":"draft","sourceVideo":"s","duration":1,"trimStart":0,"trimEnd":0,)"
            R"("background":"bone","zooms":[],"mutes":[],"videoOverlays":[],)"
            R"("voiceClips":[{"startTime":0,"duration":1,"file":"a.m4a","volume":"1","label":""}]})",
            "voiceClips[0].volume" },
        { "gain beyond the float range", requiredDocument(R"(,"originalAudioVolume":1e39)"), "originalAudioVolume" },
        { "voice volume beyond the float range",
            R"({"version":1,"exportKind":"draft","sourceVideo":"s","duration":1,"trimStart":0,"trimEnd":0,)"
            R"("background":"bone","zooms":[],"mutes":[],"videoOverlays":[],)"
            R"("voiceClips":[{"startTime":0,"duration":1,"file":"a.m4a","volume":-1e39,"label":""}]})",
            "voiceClips[0].volume" },
    };
    for (const Case &c : cases) {
        try {
            decode(c.document);
            ADD_FAILURE() << c.name << " decoded";
        } catch (const json::DecodeError &error) {
            // The exact path is compared, so a case that fails for some other reason than the
            // intended one is noticed.
            EXPECT_EQ(error.codingPath(), QString::fromLatin1(c.codingPath)) << c.name;
        }
    }
}

TEST(SidecarFormat, LenientValuesDecode)
{
    // Another version, unknown keys of any kind, style strings outside their sets,
    // lower-case UUIDs, integers for gains and null optionals all decode.
    const ProjectSidecar s = decode(R"({"version":2,"exportKind":"gif","sourceVideo":"a/b.mp4","duration":3,)"
                                    R"("trimStart":0,"trimEnd":0,"background":"plaid","zooms":[],"mutes":[],)"
                                    R"("voiceClips":[],"videoOverlays":[],"future":{"nested":[1,2]},)"
                                    R"("cursorVisualStyle":"Sparkly","exportAspect":"cinema","cropRect":null,)"
                                    R"("originalAudioVolume":2,"annotations":[{"time":1,"cx":0,"cy":0,"label":"",)"
                                    R"("id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","animationStyle":"sparkle",)"
                                    R"("unknown":true}]})");
    // The version is kept as read, neither refused nor reset to 1.
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(*s.cursorVisualStyle, QStringLiteral("Sparkly"));
    EXPECT_EQ(*s.exportAspect, QStringLiteral("cinema"));
    // Null counts as absent for an optional key, whereas a required key that is null fails the
    // document.
    EXPECT_FALSE(s.cropRect.has_value());
    EXPECT_EQ(*s.originalAudioVolume, 2.0f);
    // Stops the test here if the list is empty, since first() below needs an entry.
    ASSERT_EQ(s.annotations->size(), 1);
    // The id was written in lower case and still equals the constant, as UUIDs compare by value
    // and not by their text.
    EXPECT_EQ(*s.annotations->first().id, kAnnotationID);
    // An unknown animation style is kept as a string, unlike an unknown annotation colour, which
    // fails the document.
    EXPECT_EQ(*s.annotations->first().animationStyle, QStringLiteral("sparkle"));
}

TEST(SidecarFormat, RectanglesAndDates)
{
    const ProjectSidecar s = decode(requiredDocument(R"(,"cropRect":[[0.1,0.2],[0.5,0.5]],)"
                                                     R"("lastAppliedRemoteUpdatedAt":0)"));
    // The pairs are origin and size, not two corners: 0.5 is the width, and the right edge lies at
    // 0.6.
    EXPECT_EQ(s.cropRect->x(), 0.1);
    EXPECT_EQ(s.cropRect->y(), 0.2);
    EXPECT_EQ(s.cropRect->width(), 0.5);
    EXPECT_EQ(s.cropRect->height(), 0.5);
    // Zero seconds is the start of 2001 in UTC, not the Unix epoch.
    EXPECT_EQ(*s.lastAppliedRemoteUpdatedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));

    struct DateCase {
        QJsonValue seconds;
        QDateTime date;
    };
    // Covers a time before the start (-1.5 gives 23:59:58.5 on the last day of 2000), a whole
    // second, and a single millisecond. Doubles near 7.4e8 lie about 1.2e-7 apart, so the .001 is
    // still distinct at that size.
    const DateCase dates[] = {
        { -1.5, QDateTime(QDate(2000, 12, 31), QTime(23, 59, 58, 500), Qt::UTC) },
        { 736259400, QDateTime(QDate(2024, 5, 1), QTime(12, 30), Qt::UTC) },
        { 736259400.001, QDateTime(QDate(2024, 5, 1), QTime(12, 30, 0, 1), Qt::UTC) },
    };
    for (const DateCase &d : dates) {
        // Each pair is checked in both directions, so neither conversion may drift by a
        // millisecond.
        EXPECT_EQ(library::decodeReferenceDate(d.seconds, {}), d.date) << d.seconds.toDouble();
        EXPECT_EQ(library::encodeReferenceDate(d.date), d.seconds);
    }
    // 1e300 seconds is far beyond what 64-bit milliseconds can hold, so it has to be refused
    // before the conversion to an integer.
    EXPECT_THROW(library::decodeReferenceDate(1e300, {}), json::DecodeError);
    // An invalid date has no number of seconds and is an error rather than zero or null.
    EXPECT_THROW(library::encodeReferenceDate(QDateTime()), json::EncodeError);
}

TEST(SidecarFormat, OverridesAndRampsCompareAndHashByEveryMember)
{
    using Override = ProjectSidecar::CursorStyleOverride;
    using Ramp = ProjectSidecar::SpeedRampPayload;
    const Override a { std::nullopt, 0.0, 1, QStringLiteral("ring"), std::nullopt, std::nullopt };
    Override negativeZero = a;
    negativeZero.startTime = -0.0;
    EXPECT_EQ(a, negativeZero);
    // 0.0 and -0.0 compare equal but differ in their bits. Equal values must have equal hashes, so
    // hashing the raw bits would break sets and hash maps.
    EXPECT_EQ(qHash(a), qHash(negativeZero));
    Override withID = a;
    withID.id = kOverrideID;
    // The id takes part in equality: the same times and styles with and without an id are
    // different overrides.
    EXPECT_NE(a, withID);
    Override withSymbol = a;
    withSymbol.iconSymbol = QStringLiteral("");
    EXPECT_NE(a, withSymbol); // an empty symbol is not a missing one

    const Ramp r { kRampID, 0.0, 2, 1.5 };
    const Ramp rNegativeZero { kRampID, -0.0, 2, 1.5 };
    EXPECT_EQ(r, rNegativeZero);
    EXPECT_EQ(qHash(r), qHash(rNegativeZero));
    // Three ramps go in and two remain: the first two are equal, while the third differs by its
    // missing id.
    EXPECT_EQ(QSet<Ramp>({ r, rNegativeZero, Ramp { std::nullopt, 0, 2, 1.5 } }).size(), 2);
}

TEST(SidecarFile, ReadingIsForgiving)
{
    sidecar::test::TakeFolder take;
    const QString path = take.file(QStringLiteral("sidecar.json"));
    // No file exists yet, and the result is empty rather than an exception.
    EXPECT_FALSE(library::readProjectSidecar(path));
    // Valid JSON, but ten of the eleven required keys are missing. The reader turns the decoding
    // failure into an empty result as well.
    take.write(QStringLiteral("sidecar.json"), "{\"version\":1}");
    EXPECT_FALSE(library::readProjectSidecar(path));
    take.write(QStringLiteral("sidecar.json"), requiredDocument());
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(library::readProjectSidecar(path));
    EXPECT_EQ(library::readProjectSidecar(path)->duration, 12.5);
}

TEST(SidecarFile, WritingIsAtomicAndAFailedWriteLeavesTheOldFile)
{
    sidecar::test::TakeFolder take;
    const QString path = take.file(QStringLiteral("sidecar.json"));
    ASSERT_TRUE(library::writeProjectSidecar(fullDocument(), path));
    // With no layout given, the file is written in the compact form.
    EXPECT_EQ(sidecar::test::readAll(path), kFullDocumentBytes);
    // testAnyFlags is true if either flag is set, so neither the group nor others may read the
    // file.
    EXPECT_FALSE(QFileInfo(path).permissions().testAnyFlags(QFileDevice::ReadOther | QFileDevice::ReadGroup));

    // A document that cannot be encoded writes nothing.
    ProjectSidecar broken = fullDocument();
    // JSON has no way to write NaN, so the encoder refuses the document before the file is
    // replaced.
    broken.duration = std::numeric_limits<double>::quiet_NaN();
    QString error;
    EXPECT_FALSE(library::writeProjectSidecar(broken, path, library::SidecarLayout::compact, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(sidecar::test::readAll(path), kFullDocumentBytes);

    // A write that the system stops half way (the file size limit) leaves the old
    // file as it was, and no temporary file behind.
    ProjectSidecar large = fullDocument();
    // The title alone takes 64 KiB, four times the limit set below, so the write cannot complete.
    large.windowTitle = QString(64 * 1024, QLatin1Char('x'));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. While it is ignored,
    // the write call returns an error that the writer can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked only after the limit and the signal handler are restored.
    // Both apply to the whole process, so they would otherwise affect the test framework's own
    // file output and later tests.
    const bool written = library::writeProjectSidecar(large, path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(sidecar::test::readAll(path), kFullDocumentBytes);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would raise the
    // count.
    EXPECT_EQ(QDir(take.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // screen.mp4, sidecar.json

    // The pretty layout is written the same way.
    ASSERT_TRUE(library::writeProjectSidecar(fullDocument(), path, library::SidecarLayout::pretty));
    // Decoding the indented file and encoding it compactly gives the reference bytes, so the
    // layouts differ only in white space.
    EXPECT_EQ(library::encodeProjectSidecar(decode(sidecar::test::readAll(path))), kFullDocumentBytes);
}
