/*
 * Pins down the cursor mode helpers: the raw strings and their JSON form, the two ways an old
 * stored setting becomes a mode, the default icon symbol and the arithmetic for cursor samples.
 * The functions are called directly with tables of inputs, without a library or files. Reading
 * JSON is strict and throws on an unknown string, while reading a stored setting falls back to the
 * pointer mode.
 */
#include "library/RecordingCursorMode.h"

#include "LibraryTestSupport.h"

#include <QJsonValue>

namespace ombrix::library::test {

using Mode = RecordingCursorMode;

TEST(RecordingCursorModeTest, RawValuesAndJsonFollowTheCaseOrder)
{
    QStringList raws;
    for (const Mode mode : kAllRecordingCursorModes) {
        raws.append(rawValue(mode));
        // Each mode has to survive the trip through its raw string and through JSON.
        EXPECT_EQ(fromRawValue(rawValue(mode)), mode);
        EXPECT_EQ(json::decode<Mode>(json::encodeValue(mode)), mode);
    }
    EXPECT_EQ(raws, (QStringList { "system", "pointer", "touch", "largePointer", "icon" }));
    EXPECT_EQ(json::encodeValue(Mode::largePointer), QJsonValue(QStringLiteral("largePointer")));
    // Decoding is exact: neither a different case nor a leading space is forgiven.
    EXPECT_THROW(json::decode<Mode>(QJsonValue(QStringLiteral("Touch"))), json::DecodeError);
    EXPECT_THROW(json::decode<Mode>(QJsonValue(QStringLiteral(" touch"))), json::DecodeError);
}

TEST(RecordingCursorModeTest, StoredValueKeepsOnlyTheOfferedModes)
{
    // Only system, pointer and touch come through. The real modes largePointer and icon fall back
    // to pointer just like unknown text.
    const std::pair<const char *, Mode> cases[] = {
        { "system", Mode::system },
        { "pointer", Mode::pointer },
        { "touch", Mode::touch },
        { "", Mode::pointer },
        { " touch", Mode::pointer }, // no trimming
        { "Touch", Mode::pointer },
        { "largePointer", Mode::pointer },
        { "icon", Mode::pointer },
        { "sparkle", Mode::pointer },
    };
    for (const auto &[stored, expected] : cases)
        EXPECT_EQ(cursorModeFromStoredValue(QString::fromUtf8(stored)), expected) << stored;
}

TEST(RecordingCursorModeTest, LegacyMigrationTable)
{
    struct Case {
        const char *stored;
        bool legacyTouch;
        const char *value;
        bool flag;
    };
    // The result pairs a mode string with a flag that is true only when the mode is touch. "touch"
    // with the old flag unset stays touch and sets it; "touch" with the flag already set becomes
    // pointer. Case still matters after trimming, so "Touch" becomes pointer.
    const Case cases[] = {
        { "system", false, "system", false },
        { "system", true, "system", false },
        { "pointer", true, "pointer", false },
        { " touch\n", false, "touch", true }, // trimmed first
        { "touch", false, "touch", true },
        { "touch", true, "pointer", false },
        { "", true, "pointer", false },
        { "largePointer", false, "pointer", false },
        { "icon", true, "pointer", false },
        { "Touch", false, "pointer", false },
    };
    for (const Case &c : cases) {
        const StoredCursorMode migrated = migrateLegacyCursorMode(QString::fromUtf8(c.stored), c.legacyTouch);
        EXPECT_EQ(migrated, (StoredCursorMode { QString::fromUtf8(c.value), c.flag }))
            << c.stored << " / " << c.legacyTouch;
    }
}

TEST(RecordingCursorModeTest, OnlyTheIconModeHasADefaultSymbol)
{
    for (const Mode mode : kAllRecordingCursorModes) {
        if (mode == Mode::icon)
            EXPECT_EQ(defaultIconSymbol(mode), QStringLiteral("sparkle"));
        else
            EXPECT_FALSE(defaultIconSymbol(mode).has_value()) << rawValue(mode).toStdString();
    }
}

TEST(RecordingCursorModeTest, SamplesArePinnedToTheSampledArea)
{
    // The area spans x 100 to 500 and y 50 to 350. The point (300, 125) gives 200/400 = 0.5 and
    // 75/300 = 0.25; (900, -40) lies outside on both axes and is clamped to 1 and 0.
    const QRectF area = cursorSampledArea(QRectF(100, 50, 400, 300));
    EXPECT_EQ(normalizedCursorPosition(QPointF(90, 200), area), QPointF(0, 0.5)); // 10 points left
    EXPECT_EQ(normalizedCursorPosition(QPointF(500, 350), area), QPointF(1, 1)); // the bottom-right corner
    EXPECT_EQ(normalizedCursorPosition(QPointF(300, 125), area), QPointF(0.5, 0.25));
    EXPECT_EQ(normalizedCursorPosition(QPointF(900, -40), area), QPointF(1, 0));
    // A degenerate area is at least 2 x 2 points.
    EXPECT_EQ(cursorSampledArea(QRectF(10, 10, 0.5, 0)), QRectF(10, 10, 2, 2));
    // The empty area grows to 2 x 2, so the division is by 2 and not by zero: 1/2 = 0.5 and 2/2 =
    // 1.
    EXPECT_EQ(normalizedCursorPosition(QPointF(11, 12), cursorSampledArea(QRectF(10, 10, 0, 0))), QPointF(0.5, 1));
    // Dividing by a million gives 40.999999, which is cut down to 40 and not rounded up to 41.
    EXPECT_EQ(cursorSampleMilliseconds(40'999'999), 40);
}

} // namespace ombrix::library::test
