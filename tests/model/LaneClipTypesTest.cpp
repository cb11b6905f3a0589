/*
 * Pins down how the lane clips behave as values and as JSON: which inputs a factory clamps, what
 * counts as equal, and which border style and media kind texts decode or fail. Overlay clips come
 * from one helper that leaves only blur and crop open, so a test usually copies a clip, changes
 * the copy and compares the two. The JSON checks go through the decode and encode helpers of the
 * support header. No state is shared between the tests, so they can run in any order.
 */
#include "ModelTestSupport.h"

#include "model/AudioClip.h"
#include "model/CutRegion.h"
#include "model/MuteRegion.h"
#include "model/VideoOverlayClip.h"

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;
using BorderStyle = VideoOverlayClip::BorderStyle;
using MediaKind = VideoOverlayClip::MediaKind;
using Kind = json::DecodeError::Kind;

namespace {

// The id is freshly generated on every call, so two calls with the same arguments give unequal
// clips. A test that needs an equal clip has to copy one.
VideoOverlayClip overlay(double backgroundBlur = 0, std::optional<QRectF> crop = std::nullopt)
{
    return VideoOverlayClip::make(QUuid::createUuid(), 2, 5, 0.5,
        QUrl::fromLocalFile(QStringLiteral("/take/webcam.mp4")), QRectF(0.7, 0.7, 0.25, 0.25), 999, 0.8f,
        QStringLiteral("Camera"), MediaKind::video, true, 0, crop, BorderStyle::thinWhite(), 0, backgroundBlur, false);
}

} // namespace

TEST(VideoOverlayClip, MakeKeepsArgumentOrderAndClampsOnlyTheBlur)
{
    const VideoOverlayClip clip = overlay(0.35);
    EXPECT_EQ(clip.startTime, 2);
    EXPECT_EQ(clip.duration, 5) << "duration comes before sourceStart in the argument list";
    EXPECT_EQ(clip.sourceStart, 0.5);
    // The large radius comes back as given, which shows that make puts no limit on it.
    EXPECT_EQ(clip.cornerRadius, 999);
    EXPECT_EQ(clip.backgroundBlur, 0.35);

    // The blur is held to 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0. NaN must end at 1, which
    // makes the operand order of the clamp matter: comparisons with NaN are false, and a min or
    // max written the other way round can give another result.
    const struct {
        double given;
        double stored;
    } blurs[] = { { 1.7, 1 }, { -0.2, 0 }, { 0.35, 0.35 }, { kNaN, 1 }, { kInfinity, 1 }, { -kInfinity, 0 }, { 0, 0 },
        { 1, 1 } };
    for (const auto &b : blurs)
        EXPECT_EQ(overlay(b.given).backgroundBlur, b.stored) << b.given;
}

TEST(VideoOverlayClip, EqualityComparesEveryFieldExactly)
{
    const VideoOverlayClip a = overlay();
    VideoOverlayClip b = a;
    EXPECT_EQ(a, b) << "both crops absent";
    // Equal values have to hash alike, or lookups in QHash and QSet would miss them.
    EXPECT_EQ(qHash(a), qHash(b));

    b.id = QUuid::createUuid();
    EXPECT_NE(a, b) << "differs only in id";

    // Each change is applied alone to a fresh copy, so a field left out of the comparison shows up
    // by its index. The tiny steps rule out tolerant comparison: for the volume, qFuzzyCompare
    // would accept a difference of 1e-6 at 0.8. A crop of the full unit square also differs from
    // no crop at all.
    const QList<std::function<void(VideoOverlayClip &)>> changes {
        [](VideoOverlayClip &c) { c.sourceCropRect = QRectF(0, 0, 1, 1); },
        [](VideoOverlayClip &c) { c.normalizedFrame.setWidth(0.25 + 1e-12); },
        [](VideoOverlayClip &c) { c.volume = 0.8f + 1e-6f; },
        [](VideoOverlayClip &c) { c.borderStyle = BorderStyle::colored(1, 1, 1, 1); },
        [](VideoOverlayClip &c) { c.lane = 1; },
        [](VideoOverlayClip &c) { c.url = QUrl::fromLocalFile(QStringLiteral("/take/other.mp4")); },
    };
    for (qsizetype i = 0; i < changes.size(); ++i) {
        VideoOverlayClip changed = a;
        changes[i](changed);
        EXPECT_NE(a, changed) << "change " << i;
    }

    // From the corner at 0.75, a size of -0.5 reaches back to 0.25, so both crops cover 0.25 to
    // 0.75. Equality therefore has to normalize crops before comparing them.
    VideoOverlayClip cropped = overlay(0, QRectF(0.25, 0.25, 0.5, 0.5));
    VideoOverlayClip sameCrop = cropped;
    sameCrop.sourceCropRect = QRectF(0.75, 0.75, -0.5, -0.5); // the same rectangle, standardized
    EXPECT_EQ(cropped, sameCrop);
    // setX moves the left edge and keeps the right one, so the width turns NaN as well. Comparing
    // the clip with itself also rules out a shortcut that treats the same address as equal.
    cropped.normalizedFrame.setX(kNaN);
    EXPECT_NE(cropped, cropped) << "NaN never compares equal";
}

TEST(VideoOverlayClip, BorderStylesDecodeFromOneCaseMember)
{
    // Only known case names count towards the single member, so "other" beside "none" is skipped.
    // Unneeded content inside a case is ignored too, such as x in glowRing or extra in colored.
    const struct {
        const char *text;
        BorderStyle expected;
    } accepted[] = {
        { R"({"colored":{"red":1,"green":0,"blue":0,"alpha":1}})", BorderStyle::colored(1, 0, 0, 1) },
        { R"({"glowRing":{"x":3}})", BorderStyle::glowRing() },
        { R"({"none":{},"other":1})", BorderStyle::none() },
        { R"({"thinWhite":{}})", BorderStyle::thinWhite() },
        { R"({"colored":{"red":0.2,"green":0.4,"blue":0.6,"alpha":0.5,"extra":true}})",
            BorderStyle::colored(0.2, 0.4, 0.6, 0.5) },
    };
    for (const auto &a : accepted)
        EXPECT_EQ(decodeText<BorderStyle>(a.text), a.expected) << a.text;

    // Zero and two known names share this message. "None" with a capital is not a known name, so
    // that object counts as having zero.
    const QString wrongCount = QStringLiteral("Invalid number of keys found, expected one.");
    const struct {
        const char *text;
        Kind kind;
        const char *path;
        // Left empty where only the kind and the path matter; expectDecodeError then skips the
        // text.
        std::optional<QString> description;
    } rejected[] = {
        { R"({})", Kind::TypeMismatch, "borderStyle", wrongCount },
        { R"({"none":{},"glowRing":{}})", Kind::TypeMismatch, "borderStyle", wrongCount },
        { R"({"None":{}})", Kind::TypeMismatch, "borderStyle", wrongCount },
        { R"({"colored":{"red":1,"green":0,"blue":0}})", Kind::KeyNotFound, "borderStyle.colored.alpha", {} },
        { R"({"colored":{"red":1,"green":"0","blue":0,"alpha":1}})", Kind::TypeMismatch, "borderStyle.colored.green",
            {} },
        { R"({"softShadow":true})", Kind::TypeMismatch, "borderStyle.softShadow", {} },
        { R"({"thickWhite":null})", Kind::TypeMismatch, "borderStyle.thickWhite", {} },
        { R"("thinWhite")", Kind::TypeMismatch, "borderStyle", {} },
    };
    for (const auto &r : rejected) {
        SCOPED_TRACE(r.text);
        // The path passed in is the root that the decoder extends down to the failing member, so a
        // missing alpha is reported at borderStyle.colored.alpha.
        expectDecodeError([&] { json::decode<BorderStyle>(json::parse(r.text), QStringLiteral("borderStyle")); },
            r.kind, QString::fromLatin1(r.path), r.description);
    }
}

TEST(VideoOverlayClip, BorderStylesRoundTripInTheirOneMemberForm)
{
    EXPECT_EQ(encodeText(BorderStyle::none()), QByteArray(R"({"none":{}})"));
    // QJsonObject keeps its keys sorted, so alpha comes first here although the factory takes red
    // first.
    EXPECT_EQ(encodeText(BorderStyle::colored(1, 0, 0.5, 1)),
        QByteArray(R"({"colored":{"alpha":1,"blue":0.5,"green":0,"red":1}})"));
    for (const BorderStyle &style : { BorderStyle::none(), BorderStyle::thinWhite(), BorderStyle::thickWhite(),
             BorderStyle::colored(0.1, 0.2, 0.3, 0.4), BorderStyle::softShadow(), BorderStyle::glowRing() }) {
        const QByteArray text = encodeText(style);
        EXPECT_EQ(decodeText<BorderStyle>(text.constData()), style) << text.constData();
    }
    // The colour matters for colored only.
    EXPECT_EQ((BorderStyle { BorderStyle::Kind::glowRing, { 1, 1, 1, 1 } }), BorderStyle::glowRing());
    EXPECT_NE(BorderStyle::colored(1, 0, 0, 1), BorderStyle::colored(1, 0, 0, 0.5));
    EXPECT_NE(BorderStyle::colored(kNaN, 0, 0, 1), BorderStyle::colored(kNaN, 0, 0, 1));
}

TEST(VideoOverlayClip, MediaKindsAreStrictRawStrings)
{
    EXPECT_EQ(decodeText<QList<MediaKind>>(R"(["video","image","logo"])"),
        (QList<MediaKind> { MediaKind::video, MediaKind::image, MediaKind::logo }));
    // Raw strings are matched without trimming or case folding, and an empty one does not fall
    // back to a default. The JSON type is right and only the value is not, hence DataCorrupted
    // instead of TypeMismatch.
    for (const char *bad : { R"("gif")", R"("Video")", R"(" video")", R"("")" }) {
        expectDecodeError([&] { json::decode<MediaKind>(json::parse(bad), QStringLiteral("mediaKind")); },
            Kind::DataCorrupted, QStringLiteral("mediaKind"));
    }
}

TEST(LaneClips, AudioCutAndMuteRecordsCompareByEveryField)
{
    const AudioClip voice { QUuid::createUuid(), 1, 0, 4, QUrl::fromLocalFile(QStringLiteral("/take/voice.m4a")), 1.0f,
        QStringLiteral("Voiceover"), QStringLiteral("Hello"), std::nullopt };
    AudioClip polished = voice;
    EXPECT_EQ(voice, polished);
    // The URL assigned is the one the clip already plays from, so the records differ only in
    // originalURL being set.
    polished.originalURL = voice.url;
    EXPECT_NE(voice, polished);
    AudioClip noScript = voice;
    noScript.script.reset();
    EXPECT_NE(voice, noScript) << "an absent script differs from a present one";
    AudioClip emptyScript = noScript;
    // A null QString inside a set optional is still a present script. The hash check below asks
    // for more than the usual contract, which lets unequal values collide.
    emptyScript.script = QString();
    EXPECT_NE(noScript, emptyScript);
    EXPECT_NE(qHash(noScript), qHash(emptyScript));

    const CutRegion cut { QUuid::createUuid(), 1, 2 };
    EXPECT_EQ(cut, (CutRegion { cut.id, 1, 2 }));
    EXPECT_NE(cut, (CutRegion { QUuid::createUuid(), 1, 2 }));
    const MuteRegion mute { QUuid::createUuid(), kNaN, 2 };
    // One NaN time makes a region unequal to itself, so searching a list for it by value would not
    // find it.
    EXPECT_NE(mute, mute);
}
