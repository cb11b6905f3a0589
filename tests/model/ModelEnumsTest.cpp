/*
 * Fixes the strings by which the model enums are written to and read from JSON, because a changed
 * spelling would make existing data undecodable. One template checks an enum in both directions
 * against its full, ordered list of strings and against near misses that must fail. The remaining
 * tests cover what that template leaves out: display names and preset order of the background
 * styles, and the path and wording of a decode error.
 */
#include "ModelTestSupport.h"

#include "model/AnnotationColor.h"
#include "model/BackgroundStyle.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorInteraction.h"
#include "model/CursorVisualStyle.h"
#include "model/ExportAspectRatio.h"
#include "model/ExportKind.h"
#include "model/MacWindowChromeStyle.h"
#include "model/VideoOverlayClip.h"

#include <algorithm>

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;

namespace {

// The raw strings of E in case order are exactly `raws`; each decodes and encodes as
// itself; every string in `rejected` gives no case and fails to decode with the
// decoder's invalid-value error.
template <typename E>
void expectStrictRawEnum(std::initializer_list<const char *> raws, std::initializer_list<const char *> rejected)
{
    // The cases are paired with the strings by position, so reordering an enum fails here even
    // when its spellings stay the same.
    const auto cases = allCases<E>();
    // A new enum case fails here until its string is added to the caller's list. The assertion
    // also keeps the indexing below in range. It leaves only this helper, so the caller goes on
    // with its next enum.
    ASSERT_EQ(cases.size(), raws.size());
    std::size_t index = 0;
    for (const char *raw : raws) {
        const E value = cases[index++];
        const QString text = QString::fromLatin1(raw);
        EXPECT_EQ(rawValue(value), text);
        EXPECT_EQ(fromRawValue<E>(text), value) << raw;
        EXPECT_EQ(json::encodeValue(value), QJsonValue(text));
        EXPECT_EQ(json::decode<E>(QJsonValue(text)), value) << raw;
    }
    for (const char *bad : rejected) {
        const QString text = QString::fromUtf8(bad);
        // An unknown string gives an empty result instead of a default case, and the decoder turns
        // the same string into an error.
        EXPECT_EQ(fromRawValue<E>(text), std::nullopt) << '"' << bad << '"';
        expectDecodeError([&] { json::decode<E>(QJsonValue(text), QStringLiteral("value")); },
            json::DecodeError::Kind::DataCorrupted, QStringLiteral("value"));
    }
}

} // namespace

TEST(ModelEnums, RawStringsAreExactAndCaseSensitive)
{
    // The rejected strings are near misses: another case, an underscore, a space on either side,
    // and nothing at all.
    expectStrictRawEnum<CursorVisualStyle>(
        { "pointer", "ring", "largePointer", "touch", "icon" }, { "Ring", "large_pointer", " ring", "ring ", "" });
    expectStrictRawEnum<CursorClickAnimationStyle>(
        { "ripple", "pulse", "brush", "bounce", "none" }, { "Ripple", "NONE", "sparkle" });
    expectStrictRawEnum<AnnotationColor>({ "accent", "red", "green", "yellow", "white" }, { "RED", "blue", "Accent" });
    expectStrictRawEnum<CursorInteraction::Kind>(
        { "tap", "navigationTap", "longPress", "swipe", "typing" }, { "long_press", "LongPress", "navigation_tap" });
    expectStrictRawEnum<VideoOverlayClip::MediaKind>({ "video", "image", "logo" }, { "gif", "Image" });
    expectStrictRawEnum<MacWindowChromeStyle>(
        { "auto", "light", "dark", "translucent" }, { "automatic", "Dark", "auto " });
    expectStrictRawEnum<ExportKind>({ "web1080", "fourK", "vertical", "square", "gif" }, { "draft", "4k", "fourk" });
    // Here the full word is the raw string and "auto" is refused, the reverse of
    // MacWindowChromeStyle above.
    expectStrictRawEnum<ExportAspectRatio>(
        { "automatic", "widescreen", "vertical", "square" }, { "auto", "Widescreen", "16:9" });
    expectStrictRawEnum<BackgroundStyle>(
        { "none", "bone", "chalk", "obsidian", "sequoiaOrange", "sequoiaTeal", "sonomaPurple", "sonomaGreen",
            "venturaBlue", "venturaRed", "montereyPurple", "bigSurOrange", "win11Blue", "win11Purple", "custom" },
        { "customImage", "Bone", "None", "", "win11blue" });
    // In these two cases the enumerator and its raw string differ. auto is a C++ keyword and
    // cannot name an enumerator, and "customImage" is refused as input above, so neither string
    // can be derived from the C++ name.
    EXPECT_EQ(rawValue(BackgroundStyle::customImage), QStringLiteral("custom"));
    EXPECT_EQ(rawValue(MacWindowChromeStyle::automatic), QStringLiteral("auto"));
}

TEST(ModelEnums, BackgroundStylesHaveTheirOwnDisplayNamesAndPresetOrder)
{
    // Display names cannot be worked out from the raw strings: sonomaGreen shows as Forest and
    // win11Blue as Flow. Changing a label therefore leaves the JSON untouched.
    const std::pair<BackgroundStyle, const char *> names[]
        = { { BackgroundStyle::none, "None" }, { BackgroundStyle::bone, "Bone" }, { BackgroundStyle::chalk, "Chalk" },
              { BackgroundStyle::obsidian, "Obsidian" }, { BackgroundStyle::sequoiaOrange, "Sequoia" },
              { BackgroundStyle::sequoiaTeal, "Teal" }, { BackgroundStyle::sonomaPurple, "Sonoma" },
              { BackgroundStyle::sonomaGreen, "Forest" }, { BackgroundStyle::venturaBlue, "Ventura" },
              { BackgroundStyle::venturaRed, "Ember" }, { BackgroundStyle::montereyPurple, "Monterey" },
              { BackgroundStyle::bigSurOrange, "Big Sur" }, { BackgroundStyle::win11Blue, "Flow" },
              { BackgroundStyle::win11Purple, "Aurora" }, { BackgroundStyle::customImage, "Custom" } };
    for (const auto &[style, name] : names)
        EXPECT_EQ(displayName(style), QString::fromUtf8(name)) << name;

    // The presets are the first 14 of the 15 styles, in declaration order, with customImage left
    // over as the last. A new preset has to go before it in all three lists.
    EXPECT_EQ(kBackgroundPresets.size(), 14u);
    // Fatal, because std::equal with three iterators trusts the second range to be long enough.
    ASSERT_EQ(kAllBackgroundStyles.size(), 15u);
    const auto declared = allCases<BackgroundStyle>();
    EXPECT_TRUE(std::equal(declared.begin(), declared.end(), kAllBackgroundStyles.begin()));
    EXPECT_TRUE(std::equal(kBackgroundPresets.begin(), kBackgroundPresets.end(), kAllBackgroundStyles.begin()));
    EXPECT_EQ(kAllBackgroundStyles.back(), BackgroundStyle::customImage);
}

TEST(ModelEnums, DecodeErrorsNameTheTypeAndTheValue)
{
    // The first element is valid, so the path has to single out index 1, and the message has to
    // quote the value as it was written.
    try {
        json::decode<QList<CursorVisualStyle>>(json::parse(R"(["ring","Ring"])"), QStringLiteral("styles"));
        FAIL() << "expected a decode error";
    } catch (const json::DecodeError &error) {
        EXPECT_EQ(error.codingPath(), QStringLiteral("styles[1]"));
        EXPECT_EQ(error.debugDescription(),
            QStringLiteral("Cannot initialize CursorVisualStyle from invalid String value Ring"));
    }
    EXPECT_THROW(json::decode<ExportKind>(QJsonValue(3)), json::DecodeError) << "a number is no raw string";
}
