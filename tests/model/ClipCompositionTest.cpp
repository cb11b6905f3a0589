/*
 * Checks how a list of clips is laid out on one timeline and how times are translated between that
 * timeline and the source files. Clips follow each other in list order, each one pushed back by
 * its head offset, so a clip's place depends on the gaps and lengths of those before it. A
 * table-driven helper runs the same kind of cases through either forward mapping, and the reverse
 * mapping is checked on its own. The remaining tests cover the JSON form of a clip, with the exact
 * error path for bad input, and a cache that asks a probe function for file durations.
 */
#include "ModelTestSupport.h"

#include "model/ClipComposition.h"
#include "model/ClipSourceDurationCache.h"

#include <QUrl>

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;
using Kind = json::DecodeError::Kind;

namespace {

// Each call makes a fresh id, so clips cut from the same file can still be told apart in a
// mapping.
Clip clip(const char *file, double sourceStart, double sourceEnd, double headOffset = 0)
{
    return Clip { QUuid::createUuid(), QString::fromLatin1(file), sourceStart, sourceEnd, headOffset };
}

// The defaults let a case that maps to nothing be written as a time and std::nullopt alone.
struct MappingCase {
    double time;
    std::optional<qsizetype> clipIndex; // nothing: maps to nothing
    double sourceTime = 0;
    double compositionStart = 0;
    double compositionEnd = 0;
};

using MappingFunction = std::optional<ClipMapping> (*)(const QList<Clip> &, double);

// The mapping is a parameter because clipMapping and pictureMapping share a signature and differ
// in who owns a cut.
void expectMappings(
    const QList<Clip> &clips, std::initializer_list<MappingCase> cases, MappingFunction map = &clipMapping)
{
    for (const MappingCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "t = " << c.time);
        const auto mapping = map(clips, c.time);
        // Both sides have to agree on presence before either is dereferenced. In this void helper
        // ASSERT_EQ ends just the helper, not the calling test.
        ASSERT_EQ(mapping.has_value(), c.clipIndex.has_value());
        if (!mapping)
            continue;
        const Clip &expected = clips.at(*c.clipIndex);
        EXPECT_EQ(mapping->clipIndex, *c.clipIndex);
        EXPECT_EQ(mapping->clipID, expected.id);
        EXPECT_EQ(mapping->sourceFile, expected.sourceFile);
        // NaN needs its own branch, as EXPECT_NEAR fails whenever a value is NaN.
        if (std::isnan(c.sourceTime))
            EXPECT_TRUE(std::isnan(mapping->sourceTime));
        else
            EXPECT_NEAR(mapping->sourceTime, c.sourceTime, 1e-9);
        EXPECT_EQ(mapping->compositionStart, c.compositionStart);
        EXPECT_EQ(mapping->compositionEnd, c.compositionEnd);
    }
}

} // namespace

// The second clip lies at 5 to 7, so 5.0001 is 0.0001 into it and gives source time 10.0001. Both
// ends of a clip belong to it, which is why time 5 needs a rule.
TEST(ClipComposition, AdjacentClipsGiveTheSharedBoundaryToTheEarlierClip)
{
    const QList<Clip> clips { clip("screen.mp4", 0, 5), clip("import.mp4", 10, 12) };
    expectMappings(clips,
        {
            { -0.001, std::nullopt },
            { 0, 0, 0, 0, 5 },
            { 5, 0, 5, 0, 5 },
            { 5.0001, 1, 10.0001, 5, 7 },
            { 7, 1, 12, 5, 7 },
            { 7.5, std::nullopt },
        });
    EXPECT_EQ(ClipComposition { clips }.mapping(5.0001)->sourceFile, QStringLiteral("import.mp4"));
}

TEST(ClipComposition, APictureOnACutBetweenTouchingClipsIsTheLaterClipsFirst)
{
    // 0..5 and 10..12 touch at 5; a gap of 1 s, then 20..21, which ends the timeline.
    const QList<Clip> clips { clip("screen.mp4", 0, 5), clip("import.mp4", 10, 12), clip("screen.mp4", 20, 21, 1),
        clip("empty.mp4", 3, 3) };
    // At time 5 pictureMapping gives clip 1 at source time 10, where clipMapping gives clip 0 at
    // 5. The third clip starts at 7 + 1 = 8.
    expectMappings(clips,
        {
            { 4.9999, 0, 4.9999, 0, 5 },
            { 5, 1, 10, 5, 7 },
            // A clip's end before a gap keeps the clip, as does the timeline's end (a
            // clip of no length after it takes nothing).
            { 7, 1, 12, 5, 7 },
            { 7.5, std::nullopt },
            { 8, 2, 20, 8, 9 },
            { 9, 2, 21, 8, 9 },
        },
        &pictureMapping);
    EXPECT_EQ(ClipComposition { clips }.pictureMapping(5)->sourceFile, QStringLiteral("import.mp4"));
}

// A head offset counts from the end of the clip before: a runs from 2 to 7, and b from 7 + 1.5 =
// 8.5 to 9.5. The total length includes the gaps.
TEST(ClipComposition, HeadOffsetsAreGapsThatMapToNothing)
{
    const QList<Clip> clips { clip("a.mp4", 0, 5, 2), clip("b.mp4", 20, 21, 1.5) };
    expectMappings(clips,
        {
            { 0, std::nullopt },
            { 1, std::nullopt },
            { 2, 0, 0, 2, 7 },
            { 7, 0, 5, 2, 7 },
            { 7.25, std::nullopt },
            { 8.5, 1, 20, 8.5, 9.5 },
            { 9.5, 1, 21, 8.5, 9.5 },
            { 9.6, std::nullopt },
        });
    EXPECT_EQ(compositionLength(clips), 9.5);
    EXPECT_EQ(clipRange(clips, clips[0].id), (ClipRange { 2, 7 }));
    EXPECT_EQ(clipRange(clips, clips[1].id), (ClipRange { 8.5, 9.5 })) << "offset by the first clip's gap and length";
}

TEST(ClipComposition, ZeroLengthAndInvertedClipsOccupyOnlyTheirStart)
{
    // b is inverted, c has zero length, d has NaN bounds; e follows them all.
    const QList<Clip> clips { clip("a", 0, 2), clip("b", 8, 6, 1), clip("c", 4, 4, 1), clip("d", kNaN, 1, 1),
        clip("e", 0, 1) };
    // An inverted or NaN length counts as 0, but the head offset still applies: b sits at 2 + 1 =
    // 3, c at 4 and d at 5. At 5 the earlier d wins over e and hands on its NaN start as the
    // source time.
    expectMappings(clips,
        {
            { 2, 0, 2, 0, 2 },
            { 2.5, std::nullopt },
            { 3, 1, 8, 3, 3 },
            { 3.5, std::nullopt },
            { 4, 2, 4, 4, 4 },
            { 5, 3, kNaN, 5, 5 },
            { 5.5, 4, 0.5, 5, 6 },
        });
    EXPECT_EQ(clipRange(clips, clips[1].id), (ClipRange { 3, 3 }));
    EXPECT_EQ(clipRange(clips, clips[3].id), (ClipRange { 5, 5 }));
    EXPECT_EQ(compositionLength(clips), 6);

    // A zero-length clip right after another clip is shadowed at the shared instant.
    const QList<Clip> shadowed { clip("a", 0, 2), clip("z", 9, 9) };
    EXPECT_EQ(clipMapping(shadowed, 2)->clipIndex, 0);
}

TEST(ClipComposition, EmptyListsUnknownIdsAndDuplicateIds)
{
    EXPECT_EQ(clipMapping({}, 0), std::nullopt);
    EXPECT_EQ(compositionLength({}), 0);
    const QList<Clip> clips { clip("a", 0, 5, 1), clip("b", 0, 3) };
    EXPECT_EQ(clipRange(clips, QUuid::createUuid()), std::nullopt);
    // A NaN time compares false with every bound, so it must end in no clip and not in the first
    // or last one.
    EXPECT_EQ(clipMapping(clips, kNaN), std::nullopt);

    QList<Clip> duplicated = clips;
    duplicated[1].id = duplicated[0].id;
    // With the shared id the second clip would be at 6 to 9; the search stops at the first match,
    // 1 to 6.
    EXPECT_EQ(clipRange(duplicated, duplicated[0].id), (ClipRange { 1, 6 })) << "the first clip with the id counts";
}

TEST(ClipComposition, SourceTimesMapBackOntoTheTimeline)
{
    // The second clip starts at 10 + 2 = 12, so source time 35 lands at 12 + 5 = 17. Both source
    // ends are included: 20 gives 10 and 40 gives 22.
    const QList<Clip> clips { clip("screen.mp4", 10, 20), clip("screen.mp4", 30, 40, 2) };
    const struct {
        double sourceTime;
        std::optional<double> compositionTime;
    } cases[] = {
        { 35, 17 },
        { 25, std::nullopt },
        { 10, 0 },
        { 20, 10 },
        { 30, 12 },
        { 40, 22 },
        { 9.99, std::nullopt },
        { kNaN, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(compositionTimeOfSource(clips, c.sourceTime), c.compositionTime) << c.sourceTime;

    // Where a source time lies in two clips, the first clip wins; an inverted clip holds nothing.
    const QList<Clip> repeated { clip("s", 0, 10), clip("s", 5, 8), clip("s", 50, 40) };
    EXPECT_EQ(compositionTimeOfSource(repeated, 6), 6);
    EXPECT_EQ(compositionTimeOfSource(repeated, 45), std::nullopt);
}

TEST(ClipComposition, EqualityIsExactAndNaNNeverEqual)
{
    const Clip a = clip("a", 0, 5, 1);
    Clip b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // A difference of 1e-12 is enough, so equality has no tolerance, unlike the comparison of
    // source times in expectMappings.
    b.sourceEnd = 5 + 1e-12;
    EXPECT_NE(a, b);
    Clip withNaN = clip("a", kNaN, 1);
    EXPECT_NE(withNaN, withNaN);
}

TEST(ClipJson, RoundTripsWithTheFieldNamesAsKeys)
{
    const Clip original { QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")), QStringLiteral("screen.mp4"),
        1.5, 7.25, 0.5 };
    const QByteArray text = encodeText(original);
    // The text is compared byte for byte: keys in alphabetical order, no spaces, and the id in
    // capitals without the braces it was given with.
    EXPECT_EQ(text,
        QByteArray(R"({"headOffset":0.5,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                   R"("sourceEnd":7.25,"sourceFile":"screen.mp4","sourceStart":1.5})"));
    EXPECT_EQ(decodeText<Clip>(text.constData()), original);
    EXPECT_EQ(decodeText<QList<Clip>>("[]"), QList<Clip> {});
}

TEST(ClipJson, HeadOffsetIsOptionalAndNeverNegative)
{
    // Each member is spliced in before the closing brace. Null counts as absent, -3 is raised to
    // 0, and an unknown key is ignored.
    const struct {
        const char *member;
        double headOffset;
    } cases[] = { { "", 0 }, { R"(,"headOffset":null)", 0 }, { R"(,"headOffset":-3)", 0 },
        { R"(,"headOffset":1.5)", 1.5 }, { R"(,"headOffset":0,"unknown":[1])", 0 } };
    for (const auto &c : cases) {
        const QByteArray text = QByteArray(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","sourceFile":"s.mp4",)"
                                           R"("sourceStart":0,"sourceEnd":2)")
            + c.member + "}";
        EXPECT_EQ(decodeText<Clip>(text.constData()).headOffset, c.headOffset) << c.member;
    }
}

TEST(ClipJson, MissingOrMistypedRequiredKeysFailTheDecode)
{
    // Paths start with the name handed to decode, then add index and key. A string isn't read as a
    // number, and an optional key with the wrong type fails too. A malformed id is a string as
    // expected, hence DataCorrupted and not TypeMismatch.
    const struct {
        const char *text;
        Kind kind;
        const char *path;
    } cases[] = {
        { R"([{"sourceFile":"s","sourceStart":0,"sourceEnd":1}])", Kind::KeyNotFound, "clips[0].id" },
        { R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","sourceStart":0,"sourceEnd":1}])", Kind::KeyNotFound,
            "clips[0].sourceFile" },
        { R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","sourceFile":"s","sourceEnd":1}])", Kind::KeyNotFound,
            "clips[0].sourceStart" },
        { R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","sourceFile":"s","sourceStart":0}])", Kind::KeyNotFound,
            "clips[0].sourceEnd" },
        { R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","sourceFile":"s","sourceStart":"0","sourceEnd":1}])",
            Kind::TypeMismatch, "clips[0].sourceStart" },
        { R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","sourceFile":"s","sourceStart":0,"sourceEnd":1,)"
          R"("headOffset":"2"}])",
            Kind::TypeMismatch, "clips[0].headOffset" },
        { R"([{"id":"not a uuid","sourceFile":"s","sourceStart":0,"sourceEnd":1}])", Kind::DataCorrupted,
            "clips[0].id" },
        { R"([7])", Kind::TypeMismatch, "clips[0]" },
    };
    for (const auto &c : cases) {
        expectDecodeError([&] { json::decode<QList<Clip>>(json::parse(c.text), QStringLiteral("clips")); }, c.kind,
            QString::fromLatin1(c.path));
    }
}

TEST(ClipSourceDurationCache, KeepsOnlyUsableDurationsAndMeasuresEachFileOnce)
{
    QHash<QString, std::optional<double>> durations {
        { QStringLiteral("/take/screen.mp4"), 12.5 },
        { QStringLiteral("/take/notes.txt"), std::nullopt },
        { QStringLiteral("/take/empty.mp4"), 0.0 },
        { QStringLiteral("/take/live.mp4"), kInfinity },
        { QStringLiteral("/take/nan.mp4"), kNaN },
        { QStringLiteral("/take/negative.mp4"), -1.0 },
    };
    QHash<QString, int> probes;
    // The probe reads durations by reference, so later edits to the table act like files changing
    // on disk, and probes counts the calls per path.
    ClipSourceDurationCache cache([&](const QString &path) {
        ++probes[path];
        return durations.value(path);
    });

    EXPECT_EQ(cache.duration(QStringLiteral("/take/screen.mp4")), 12.5);
    durations[QStringLiteral("/take/screen.mp4")] = 99.0; // rewritten in place: the first duration stays
    // A local file URL and its plain path have to lead to the same entry, so this ask adds no
    // probe.
    EXPECT_EQ(cache.duration(QUrl::fromLocalFile(QStringLiteral("/take/screen.mp4"))), 12.5);
    EXPECT_EQ(probes.value(QStringLiteral("/take/screen.mp4")), 1);

    for (const char *unusable :
        { "/take/notes.txt", "/take/empty.mp4", "/take/live.mp4", "/take/nan.mp4", "/take/negative.mp4" }) {
        const QString path = QString::fromLatin1(unusable);
        EXPECT_EQ(cache.duration(path), std::nullopt) << unusable;
        EXPECT_EQ(cache.duration(path), std::nullopt) << unusable;
        EXPECT_EQ(probes.value(path), 2) << unusable << " is measured again on every ask";
    }

    // A file that becomes readable later is measured and then kept.
    durations[QStringLiteral("/take/notes.txt")] = 3.0;
    EXPECT_EQ(cache.duration(QStringLiteral("/take/notes.txt")), 3.0);

    EXPECT_EQ(cache.duration(QUrl(QStringLiteral("https://example.invalid/a.mp4"))), std::nullopt);
    // Six distinct paths were probed: the usable one and the five unusable ones. QHash::value()
    // adds no entries, so the lookups above don't change the size.
    EXPECT_EQ(probes.size(), 6) << "a remote URL is never probed";
}

TEST(ClipSourceDurationCache, AFailingProbeReadsAsUnknown)
{
    int probes = 0;
    ClipSourceDurationCache cache([&](const QString &) -> std::optional<double> {
        // Counted before the throw, so the total of 2 shows that a failure isn't remembered and
        // the next ask tries again.
        ++probes;
        throw std::runtime_error("demuxer failed");
    });
    EXPECT_EQ(cache.duration(QStringLiteral("/take/broken.mp4")), std::nullopt);
    EXPECT_EQ(cache.duration(QStringLiteral("/take/broken.mp4")), std::nullopt);
    EXPECT_EQ(probes, 2);
}
