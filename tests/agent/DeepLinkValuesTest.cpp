/*
 * Pins down how the text of a deep link becomes typed values: query items, integers, numbers,
 * durations, flags, crop rectangles, source kinds and addresses. Each test runs a table of inputs
 * through one static parser and compares the result with an expected value, where an empty
 * optional means refused. The parsers differ on purpose in what they do with bad input: some
 * refuse, some fall back to a default and some clamp into a range. The tables fix these
 * differences, so a change to one parser must not be copied to the others unthinkingly.
 */
#include "agent/KovaDeepLink.h"
#include "platform/BundleInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TempHome.h"

using namespace ombrix;
using agent::KovaDeepLink;
using recording::RecordingSourceKind;

namespace {

// A null pointer in a table stands for an item that is missing or has no value, which is a
// different input from the empty string.
std::optional<QString> text(const char *value)
{
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

} // namespace

TEST(DeepLinkValues, QueryItemsKeepTheirOrderTheirCaseAndWhetherTheyHadAValue)
{
    const QList<KovaDeepLink::QueryItem> items = KovaDeepLink::queryItems(
        QUrl(QStringLiteral("ombrix://x?windowId=7&windowID=8&flag&empty=&Token=t&p=a+b%2Bc%20d")));
    ASSERT_EQ(items.size(), 6);
    // A bare "flag" has no value while "empty=" has an empty one, and the two must stay
    // distinguishable.
    EXPECT_EQ(items[2], (KovaDeepLink::QueryItem { QStringLiteral("flag"), std::nullopt }));
    EXPECT_EQ(items[3], (KovaDeepLink::QueryItem { QStringLiteral("empty"), QString() }));
    // "a+b%2Bc%20d" gives "a+b+c d": only percent escapes are decoded, and a plus is not read as a
    // space as it would be in form data.
    EXPECT_EQ(items[5].value, QStringLiteral("a+b+c d")) << "decoded once, a plus stays a plus";

    const QStringList windowID { QStringLiteral("windowID"), QStringLiteral("windowId"), QStringLiteral("window_id") };
    // The list names accepted spellings, not a ranking. "windowID" leads the list, yet
    // "windowId=7" comes earlier in the URL and gives the value.
    EXPECT_EQ(KovaDeepLink::queryValue(windowID, items), QStringLiteral("7")) << "the first item in the URL wins";
    EXPECT_FALSE(KovaDeepLink::queryItem({ QStringLiteral("token") }, items)) << "names keep their case";
    // Finding an item and finding its value are separate questions: "flag" is present here, and
    // the next check gets no value from it.
    EXPECT_TRUE(KovaDeepLink::queryItem({ QStringLiteral("flag") }, items));
    EXPECT_FALSE(KovaDeepLink::queryValue({ QStringLiteral("flag") }, items)) << "an item without a value";
    EXPECT_TRUE(KovaDeepLink::queryItems(QUrl(QStringLiteral("ombrix://record"))).isEmpty());
}

TEST(DeepLinkValues, UnsignedIntegersAsTheStandardLibraryReadsThem)
{
    // The whole text must be a decimal number, with one sign allowed and no spaces. A minus passes
    // only when the value is zero. 4294967295 is the largest 32-bit value and one more is refused;
    // the row of twenty nines exceeds 64 bits too, so it would catch a parser that wraps around
    // before checking the range.
    const struct {
        const char *input;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        { "42", 42u },
        { "+42", 42u },
        { "-0", 0u },
        { "-000", 0u },
        { "-3", std::nullopt },
        { " 42", std::nullopt },
        { "42 ", std::nullopt },
        { "4294967295", 4294967295u },
        { "4294967296", std::nullopt },
        { "99999999999999999999", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "0x10", std::nullopt },
        { "4_2", std::nullopt },
        { nullptr, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KovaDeepLink::parseUInt32(text(c.input)), c.expected) << (c.input ? c.input : "(no value)");
}

TEST(DeepLinkValues, NumbersAreTheWholeTextReadInTheCLocale)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Hexadecimal, exponents and infinities are read as C's strtod does, and "1e400" overflows to
    // infinity instead of failing. Unlike strtod alone, leading white space and leftover text are
    // refused; "1,5" fails because the C locale has only the point as decimal separator.
    const struct {
        const char *input;
        std::optional<double> expected;
    } cases[] = {
        { "12.5", 12.5 },
        { "1e1", 10 },
        { "0x10", 16 },
        { "-2.5E-1", -0.25 },
        { ".5", 0.5 },
        { "INF", inf },
        { "-Infinity", -inf },
        { "1e400", inf },
        { " 1", std::nullopt },
        { "\t1", std::nullopt },
        { "\n1", std::nullopt },
        { "1 ", std::nullopt },
        { "1a", std::nullopt },
        { "1,5", std::nullopt },
        { "", std::nullopt },
        { "abc", std::nullopt },
        { "0x", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KovaDeepLink::parseDouble(QString::fromUtf8(c.input)), c.expected) << c.input;
    // NaN is unequal even to itself, so these inputs can't go through the equality check of the
    // table above.
    for (const char *nan : { "nan", "NaN", "-nan" }) {
        const std::optional<double> value = KovaDeepLink::parseDouble(QString::fromUtf8(nan));
        ASSERT_TRUE(value) << nan;
        EXPECT_TRUE(std::isnan(*value)) << nan;
    }
    // Joined from pieces because a C string would end at the NUL, and the parser would then see
    // only "1".
    EXPECT_FALSE(KovaDeepLink::parseDouble(QStringLiteral("1") + QChar(0) + QStringLiteral("2")))
        << "an embedded NUL is text left over";
}

TEST(DeepLinkValues, AgentDurationsFallBackToTenSecondsAndStayWithinAnHour)
{
    // Text that isn't a number gives 10, and a number is held between 1 and 3600, so 0.25 becomes
    // 1 and 7200 becomes 3600. NaN counts as a number here: it doesn't fall back to 10 but ends at
    // the upper limit, whatever its sign.
    const struct {
        const char *input;
        double expected;
    } cases[] = {
        { "0.25", 1 },
        { "7200", 3600 },
        { "42.5", 42.5 },
        { "abc", 10 },
        { "", 10 },
        { nullptr, 10 },
        { " 5", 10 },
        { "nan", 3600 },
        { "-nan", 3600 },
        { "inf", 3600 },
        { "-inf", 1 },
        { "-5", 1 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KovaDeepLink::parseDuration(text(c.input)), c.expected) << (c.input ? c.input : "(no value)");
}

TEST(DeepLinkValues, FlagsTrimAndLowercaseAndFallBackToTheirDefault)
{
    // The text is trimmed and lowercased first, so "  YeS \n" counts as yes. Unknown, empty and
    // missing input all give the default; "maybe" and "" appear with both defaults to show that
    // the result follows it.
    const struct {
        const char *input;
        bool fallback;
        bool expected;
    } cases[] = {
        { "  YeS \n", false, true },
        { "1", false, true },
        { "on", false, true },
        { "OFF", true, false },
        { "0", true, false },
        { "no", true, false },
        { "maybe", false, false },
        { "maybe", true, true },
        { "", false, false },
        { "", true, true },
        { nullptr, true, true },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KovaDeepLink::parseBool(text(c.input), c.fallback), c.expected)
            << (c.input ? c.input : "(no value)") << " default " << c.fallback;
}

TEST(DeepLinkValues, CropRectanglesAreFourNumbersClampedIntoTheFrame)
{
    // The origin is held between 0 and 0.999, then the size is cut to what is left of the unit
    // frame. So "0.9,0.9,0.5,0.5" keeps a width of 1 - 0.9 = 0.1, and "-1,1.5,2,2" gives x 0, y
    // 0.999, width 1 and height 0.001. Pieces that aren't numbers are skipped, which leaves four
    // after "x,". A NaN origin goes to 0.999, but a NaN, zero or negative size is refused.
    const struct {
        const char *input;
        std::optional<QRectF> expected;
    } cases[] = {
        { "0.1,0.2,0.5,0.5", QRectF(0.1, 0.2, 0.5, 0.5) },
        { "0.1 0.2  0.5\t0.5", QRectF(0.1, 0.2, 0.5, 0.5) },
        { "0.1,,0.2, \n0.5,0.5", QRectF(0.1, 0.2, 0.5, 0.5) },
        { "0.9,0.9,0.5,0.5", QRectF(0.9, 0.9, 0.1, 0.1) },
        { "-1,1.5,2,2", QRectF(0, 0.999, 1, 0.001) },
        { "nan,0,0.5,0.5", QRectF(0.999, 0, 0.001, 0.5) },
        { "0,0,inf,0.5", QRectF(0, 0, 1, 0.5) },
        { "x,0.1,0.2,0.3,0.4", QRectF(0.1, 0.2, 0.3, 0.4) },
        { "0,0,0,1", std::nullopt },
        { "0,0,1", std::nullopt },
        { "0,0,1,1,1", std::nullopt },
        { "0,0,nan,1", std::nullopt },
        { "0,0,-1,1", std::nullopt },
        { "", std::nullopt },
        { nullptr, std::nullopt },
    };
    for (const auto &c : cases) {
        const std::optional<QRectF> rect = KovaDeepLink::parseCropRect(text(c.input));
        const char *name = c.input ? c.input : "(no value)";
        // Has to stop the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(rect.has_value(), c.expected.has_value()) << name;
        if (!rect)
            continue;
        // A tolerance is needed since 1 - 0.9 is not exactly 0.1 in binary floating point.
        EXPECT_NEAR(rect->x(), c.expected->x(), 1e-9) << name;
        EXPECT_NEAR(rect->y(), c.expected->y(), 1e-9) << name;
        EXPECT_NEAR(rect->width(), c.expected->width(), 1e-9) << name;
        EXPECT_NEAR(rect->height(), c.expected->height(), 1e-9) << name;
    }
}

TEST(DeepLinkValues, SourceKindsAndURLs)
{
    // Case doesn't matter, but spaces do: " window" is refused, whereas a flag would be trimmed.
    const struct {
        const char *input;
        std::optional<RecordingSourceKind> expected;
    } kinds[] = {
        { "ScReEn", RecordingSourceKind::display },
        { "display", RecordingSourceKind::display },
        { "window", RecordingSourceKind::window },
        { "APP", RecordingSourceKind::application },
        { "application", RecordingSourceKind::application },
        { "imported", std::nullopt },
        { " window", std::nullopt },
        { nullptr, std::nullopt },
    };
    for (const auto &c : kinds)
        EXPECT_EQ(KovaDeepLink::parseSourceKind(text(c.input)), c.expected) << (c.input ? c.input : "(no value)");

    EXPECT_EQ(
        KovaDeepLink::parseURL(text("https://example.org/a.mp4")), QUrl(QStringLiteral("https://example.org/a.mp4")));
    EXPECT_EQ(KovaDeepLink::parseURL(text("file:///tmp/a%20b.mp4"))->toLocalFile(), QStringLiteral("/tmp/a b.mp4"));
    // Parsing is strict, so a space or a broken escape such as "%zz" is refused rather than
    // repaired, and an empty text isn't an empty URL.
    for (const char *refused : { "", "a b", "https://exa mple.org", "http://x/%zz" })
        EXPECT_FALSE(KovaDeepLink::parseURL(text(refused))) << refused;
    EXPECT_FALSE(KovaDeepLink::parseURL(std::nullopt));
}

TEST(DeepLinkValues, AnAPIBaseCountsOnlyWhenItIsTheConfiguredHostedAPI)
{
    test::TempHome home;
    // Replaces the bundle's configured address for as long as this object lives, so it must stay
    // in scope until the last check.
    const platform::BundleInfo::ScopedOverride plist(
        { { QStringLiteral("OmbrixAPIBaseURL"), QStringLiteral("https://api.example.com/v1") } });
    // Scheme, host and port are compared and the path is not. Capitals in the host don't matter,
    // and ":443" equals no port because it is the default of https. The host must match as a
    // whole: a longer name that merely begins with the configured one is refused.
    const struct {
        const char *input;
        bool kept;
    } cases[] = {
        { "https://api.example.com/v1", true },
        { "https://API.example.com/other/path", true },
        { "https://api.example.com:443/v1", true },
        { "http://api.example.com/v1", false },
        { "https://api.example.com:8443/v1", false },
        { "https://api.example.com.evil.example/v1", false },
        { "https://evil.example/v1", false },
        { "not a url", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(KovaDeepLink::parseAPIBaseURL(text(c.input)).has_value(), c.kept) << c.input;
}
