/*
 * Checks how the look of the cursor and the marks for clicks are worked out from settings for a
 * whole take and from overrides that cover part of it. A cursor override is found by time, and its
 * ring name is then turned into a ring style; where the name is absent or matches no preset, the
 * take's ring stands in. Click marks follow the same pattern with optional values of their own.
 * Other tests cover the lookup between ring names and styles, the JSON form of an override, and
 * equality.
 */
#include "ModelTestSupport.h"

#include "model/ClickAnnotation.h"
#include "model/CursorIconSymbol.h"
#include "model/CursorInteraction.h"
#include "model/CursorStyleOverride.h"

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;
using Kind = json::DecodeError::Kind;

namespace {

// Builds through CursorStyleOverride::make, so the icon symbol passes its check before a test sees
// it; times and ring name go in as given.
CursorStyleOverride styleOverride(double start, double end, CursorVisualStyle style,
    std::optional<QString> ring = std::nullopt, const char *icon = "sparkle")
{
    return CursorStyleOverride::make(QUuid::createUuid(), start, end, style, QString::fromLatin1(icon), ring);
}

} // namespace

// Case is ignored but spaces count, so " amber" finds nothing. An unknown name gives no style
// here, unlike presetName, which falls back to amber.
TEST(CursorRingStyle, NamedPresetsAreLowercasedButNotTrimmed)
{
    const struct {
        std::optional<QString> name;
        std::optional<CursorRingStyle> style;
    } cases[] = {
        { QStringLiteral("Amber"), CursorRingStyle::amber() },
        { QStringLiteral("RED"), CursorRingStyle::red() },
        { QStringLiteral("blue"), CursorRingStyle::blue() },
        { QStringLiteral("green"), CursorRingStyle::green() },
        { QStringLiteral("purple"), CursorRingStyle::purple() },
        { QStringLiteral("white"), CursorRingStyle::white() },
        { QStringLiteral("ambr"), std::nullopt },
        { QString(), std::nullopt },
        { QStringLiteral(" amber"), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CursorRingStyle::named(c.name), c.style) << c.name.value_or(QStringLiteral("<none>")).toStdString();
    EXPECT_EQ(CursorRingStyle::amber().size, 30);
    EXPECT_EQ(CursorRingStyle::amber().color, QColor::fromRgbF(1.0f, 0.78f, 0.2f));
}

TEST(CursorRingStyle, PresetNamesFallBackToAmber)
{
    // Colour and size both have to match a preset: red at size 31 instead of 30 is reported as
    // amber. A style built by hand from the same values as white counts as white, so it is the
    // values that decide.
    const struct {
        CursorRingStyle style;
        const char *name;
    } cases[] = {
        { CursorRingStyle::red(), "red" },
        { { CursorRingStyle::red().color, 31 }, "amber" },
        { CursorRingStyle::white(), "white" },
        { { QColor::fromRgbF(1.0f, 1.0f, 1.0f), 30 }, "white" },
        { CursorRingStyle::amber(), "amber" },
        { CursorRingStyle::purple(), "purple" },
        { { QColor::fromRgbF(0.1f, 0.2f, 0.3f), 30 }, "amber" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CursorRingStyle::presetName(c.style), QString::fromLatin1(c.name)) << c.name;
    // For the six presets the two lookups are inverses. Amber alone would not show this, as it is
    // also the fallback.
    for (const char *name : { "amber", "red", "blue", "green", "purple", "white" })
        EXPECT_EQ(
            CursorRingStyle::presetName(*CursorRingStyle::named(QString::fromLatin1(name))), QString::fromLatin1(name));
}

TEST(CursorStyleOverride, MakeAcceptsOnlyTheKnownIconSymbols)
{
    // Outer white space is trimmed before the lookup, so "  scope\n" is kept as scope. Inner text
    // has to match a known symbol whole; "scope scope" and "star.fill" become sparkle.
    const struct {
        const char *given;
        const char *stored;
    } cases[] = { { "  scope\n", "scope" }, { "hand.tap.fill", "hand.tap.fill" }, { "sparkle", "sparkle" },
        { "Sparkle", "sparkle" }, { "star.fill", "sparkle" }, { "", "sparkle" }, { "\t \n", "sparkle" },
        { "scope scope", "sparkle" } };
    for (const auto &c : cases) {
        EXPECT_EQ(styleOverride(0, 1, CursorVisualStyle::icon, std::nullopt, c.given).iconSymbol,
            QString::fromLatin1(c.stored))
            << '"' << c.given << '"';
    }
    const CursorStyleOverride unchecked
        = styleOverride(5, 2, CursorVisualStyle::ring, QStringLiteral(" no preset "), "scope");
    EXPECT_EQ(unchecked.startTime, 5) << "times are stored unchecked";
    EXPECT_EQ(unchecked.ringStyleName, QStringLiteral(" no preset ")) << "the ring name is stored unchecked";
}

TEST(CursorStyleOverride, JsonKeepsTheStoredSymbolAndOmitsAnAbsentRing)
{
    // Decoding doesn't go through the symbol check of make: star.fill would become sparkle there,
    // but here it has to survive so that saving again loses nothing.
    const CursorStyleOverride decoded = decodeText<CursorStyleOverride>(
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startTime":1,"endTime":2.5,"visualStyle":"icon",)"
        R"("iconSymbol":"star.fill"})");
    EXPECT_EQ(decoded.visualStyle, CursorVisualStyle::icon);
    EXPECT_EQ(decoded.iconSymbol, QStringLiteral("star.fill"));
    EXPECT_EQ(decoded.ringStyleName, std::nullopt);

    const QByteArray encoded = encodeText(decoded);
    EXPECT_EQ(encoded,
        QByteArray(R"({"endTime":2.5,"iconSymbol":"star.fill","id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                   R"("startTime":1,"visualStyle":"icon"})"));
    // With a ring set, the key has to be written and read back; without one it is left out, not
    // written as null.
    CursorStyleOverride withRing = decoded;
    withRing.ringStyleName = QStringLiteral("blue");
    EXPECT_EQ(decodeText<CursorStyleOverride>(encodeText(withRing).constData()), withRing);

    // The icon symbol is required even when the style is ring. The visual style is matched with
    // its case, so "Ring" is corrupt data, and the optional ring name still has to be a string
    // when present.
    const struct {
        const char *text;
        Kind kind;
        const char *path;
    } rejected[] = {
        { R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startTime":1,"endTime":2,"visualStyle":"icon"})",
            Kind::KeyNotFound, "o.iconSymbol" },
        { R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startTime":1,"endTime":2,"visualStyle":"Ring",)"
          R"("iconSymbol":"sparkle"})",
            Kind::DataCorrupted, "o.visualStyle" },
        { R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","endTime":2,"visualStyle":"ring","iconSymbol":"x"})",
            Kind::KeyNotFound, "o.startTime" },
        { R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startTime":1,"endTime":2,"visualStyle":"ring",)"
          R"("iconSymbol":"x","ringStyleName":7})",
            Kind::TypeMismatch, "o.ringStyleName" },
    };
    for (const auto &r : rejected) {
        SCOPED_TRACE(r.text);
        expectDecodeError([&] { json::decode<CursorStyleOverride>(json::parse(r.text), QStringLiteral("o")); }, r.kind,
            QString::fromLatin1(r.path));
    }
}

TEST(CursorStyleOverride, TheLatestCoveringOverrideDecidesTheLook)
{
    // Green differs from the red and blue used by the overrides and from the amber fallback of
    // presetName, so a green result shows that the take's ring was used.
    const CursorLook take { CursorVisualStyle::pointer, QStringLiteral("sparkle"), CursorRingStyle::green() };
    const QList<CursorStyleOverride> overrides {
        styleOverride(1, 5, CursorVisualStyle::ring, QStringLiteral("red")),
        styleOverride(3, 4, CursorVisualStyle::icon, std::nullopt, "scope"),
    };
    // Both ends of an override count: 4 still gives the icon and 5 the red ring. At 3.5 both
    // overrides cover the time; the second one decides, and as it names no ring the result is the
    // take's green, not the red of the first.
    const struct {
        double time;
        CursorVisualStyle style;
        const char *icon;
        CursorRingStyle ring;
    } cases[] = {
        { 0.99, CursorVisualStyle::pointer, "sparkle", CursorRingStyle::green() },
        { 1, CursorVisualStyle::ring, "sparkle", CursorRingStyle::red() },
        { 3.5, CursorVisualStyle::icon, "scope", CursorRingStyle::green() },
        { 4, CursorVisualStyle::icon, "scope", CursorRingStyle::green() },
        { 4.5, CursorVisualStyle::ring, "sparkle", CursorRingStyle::red() },
        { 5, CursorVisualStyle::ring, "sparkle", CursorRingStyle::red() },
        { 5.01, CursorVisualStyle::pointer, "sparkle", CursorRingStyle::green() },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cursorLookAt(overrides, c.time, take), (CursorLook { c.style, QString::fromLatin1(c.icon), c.ring }))
            << c.time;
    }

    // A covering override with a ring name that is no preset uses the take's ring,
    // never the ring of an earlier override that also covers the time.
    const QList<CursorStyleOverride> unknownRing { styleOverride(
                                                       0, 10, CursorVisualStyle::ring, QStringLiteral("blue")),
        styleOverride(2, 3, CursorVisualStyle::ring, QStringLiteral("teal")) };
    EXPECT_EQ(cursorLookAt(unknownRing, 2.5, take).ringStyle, CursorRingStyle::green());
    EXPECT_EQ(cursorLookAt(unknownRing, 5, take).ringStyle, CursorRingStyle::blue());
    // overrideAt returns the override as stored, "teal" included; replacing an unusable ring name
    // is left to cursorLookAt.
    EXPECT_EQ(overrideAt(unknownRing, 2.5)->ringStyleName, QStringLiteral("teal"));
    EXPECT_EQ(overrideAt({}, 2.5), std::nullopt);
}

TEST(ClickAnnotation, OverridesFallBackToTheTakeSettings)
{
    ClickAnnotation mark { QUuid::createUuid(), 1.5, 0.25, 0.75, QString(), AnnotationColor::accent, true, std::nullopt,
        std::nullopt };
    using Style = CursorClickAnimationStyle;
    EXPECT_EQ(effectiveAnimationStyle(mark, Style::ripple), Style::ripple);
    // Style::none is a choice of its own and not a missing value, so it has to win over the take's
    // ripple.
    mark.animationStyle = Style::none;
    EXPECT_EQ(effectiveAnimationStyle(mark, Style::ripple), Style::none);

    // The mark's own setting beats the take's in both directions, and a missing one follows the
    // take. A disabled mark stays silent even when its own setting is true.
    const struct {
        bool enabled;
        std::optional<bool> own;
        bool take;
        bool sounds;
    } sounds[] = {
        { true, std::nullopt, true, true },
        { true, std::nullopt, false, false },
        { true, false, true, false },
        { true, true, false, true },
        { false, true, true, false },
        { false, std::nullopt, true, false },
    };
    for (const auto &s : sounds) {
        mark.enabled = s.enabled;
        mark.clickSoundEnabled = s.own;
        EXPECT_EQ(clickSoundPlays(mark, s.take), s.sounds)
            << "enabled " << s.enabled << " own " << s.own.value_or(-1) << " take " << s.take;
    }

    // Only the label differs between the two, so the inequality shows that it takes part in the
    // comparison.
    ClickAnnotation relabelled = mark;
    relabelled.label = QStringLiteral("Open menu");
    EXPECT_NE(mark, relabelled);
    EXPECT_EQ(annotationColor(AnnotationColor::red), QColor::fromRgbF(0.9f, 0.3f, 0.28f));
    EXPECT_EQ(annotationColor(AnnotationColor::white).alphaF(), 1.0f);
}

TEST(CursorInteraction, EqualityCoversEveryField)
{
    const CursorInteraction swipe { QUuid::createUuid(), CursorInteraction::Kind::swipe, 2, 2.2, 0.1, 0.1, 0.3, 0.1 };
    CursorInteraction other = swipe;
    EXPECT_EQ(swipe, other);
    EXPECT_EQ(qHash(swipe), qHash(other));
    other.kind = CursorInteraction::Kind::longPress;
    EXPECT_NE(swipe, other);
    // Starts again from swipe, so that endY is the only difference left and the changed kind can't
    // cause the inequality.
    other = swipe;
    other.endY = 0.2;
    EXPECT_NE(swipe, other);
}
