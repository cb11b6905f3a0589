/*
 * Checks the settings store through its shared instance: presence, conversions, change signals and
 * what survives on disk. Each test runs in a fixture with its own temporary home, so it starts
 * without stored keys. The tests that read back from the file write, call sync, then
 * resetStandard, and fetch the instance again, so the values checked come from the file and not
 * from memory.
 */
#include "foundation/UserDefaults.h"

#include "TempHome.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

#include <limits>

using ombrix::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so the home is there before the body
    // first asks for the store.
    ombrix::test::TempHome home;
};

TEST_F(UserDefaultsTest, MissingDiffersFromPresentButEmpty)
{
    UserDefaults &d = UserDefaults::standard();
    EXPECT_FALSE(d.contains(QStringLiteral("k")));
    EXPECT_EQ(d.string(QStringLiteral("k")), std::nullopt);
    // Even a null QString counts as stored: the key is present and reads as an empty string, not
    // as missing.
    d.setString(QStringLiteral("k"), QString());
    EXPECT_TRUE(d.contains(QStringLiteral("k")));
    // Ends the test when there is no value, because the next line dereferences it.
    ASSERT_TRUE(d.string(QStringLiteral("k")).has_value());
    EXPECT_TRUE(d.string(QStringLiteral("k"))->isEmpty());
    d.setStringList(QStringLiteral("list"), {});
    ASSERT_TRUE(d.stringList(QStringLiteral("list")).has_value());
    EXPECT_TRUE(d.stringList(QStringLiteral("list"))->isEmpty());
}

TEST_F(UserDefaultsTest, TypedValuesSurviveAReopen)
{
    {
        // The reference stays inside this block, so nothing can use it after the reset below.
        UserDefaults &d = UserDefaults::standard();
        d.setBool(QStringLiteral("kovaDefaultMicOn"), true);
        d.setInteger(QStringLiteral("count"), -42);
        // The sum is 0.30000000000000004, not 0.3, so the stored text must keep all 17 digits for
        // the exact comparison below.
        d.setDouble(QStringLiteral("ratio"), 0.1 + 0.2);
        d.setString(QStringLiteral("name"), QStringLiteral("  spaced  "));
        // A list of one is easily confused with a plain string once it is text. The checks below
        // want it back as a list, and want the string read to refuse it.
        d.setStringList(QStringLiteral("one"), { QStringLiteral("only") });
        // The comma belongs to the second element and must not split it.
        d.setStringList(QStringLiteral("many"), { QStringLiteral("a"), QStringLiteral("b,c") });
        d.setString(QStringLiteral("ombrix.composition.unifiedLayerModelEnabled"), QStringLiteral("true"));
        d.sync();
    }
    UserDefaults::resetStandard();
    UserDefaults &d = UserDefaults::standard();
    EXPECT_EQ(d.optionalBool(QStringLiteral("kovaDefaultMicOn")), true);
    EXPECT_EQ(d.integer(QStringLiteral("count")), -42);
    EXPECT_EQ(d.doubleValue(QStringLiteral("ratio")), 0.1 + 0.2);
    EXPECT_EQ(d.string(QStringLiteral("name")), QStringLiteral("  spaced  "));
    EXPECT_EQ(d.stringList(QStringLiteral("one")), QStringList { QStringLiteral("only") });
    EXPECT_EQ(d.string(QStringLiteral("one")), std::nullopt) << "a list is not a string";
    EXPECT_EQ(d.stringList(QStringLiteral("many")), (QStringList { QStringLiteral("a"), QStringLiteral("b,c") }));
    EXPECT_TRUE(d.boolValue(QStringLiteral("ombrix.composition.unifiedLayerModelEnabled")));
    EXPECT_TRUE(QFile::exists(home.configHome() + QStringLiteral("/Ombrix/Ombrix.conf")));
}

TEST_F(UserDefaultsTest, ConversionTable)
{
    UserDefaults &d = UserDefaults::standard();
    // Words and numbers both convert: "YES" is true and 1.0, and "2.5" is true because it is not
    // zero. Text that is neither, the empty string included, gives no value instead of false or 0.
    const struct {
        QVariant stored;
        std::optional<bool> asBool;
        std::optional<double> asDouble;
    } cases[] = {
        { QVariant(true), true, 1.0 },
        { QVariant(false), false, 0.0 },
        { QVariant(QStringLiteral("YES")), true, 1.0 },
        { QVariant(QStringLiteral("no")), false, 0.0 },
        { QVariant(QStringLiteral("0")), false, 0.0 },
        { QVariant(QStringLiteral("2.5")), true, 2.5 },
        { QVariant(QStringLiteral("banana")), std::nullopt, std::nullopt },
        { QVariant(QString()), std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        d.setValue(QStringLiteral("v"), c.stored);
        EXPECT_EQ(d.optionalBool(QStringLiteral("v")), c.asBool) << c.stored.toString().toStdString();
        EXPECT_EQ(d.optionalDouble(QStringLiteral("v")), c.asDouble) << c.stored.toString().toStdString();
    }
    // An absent key reads as the caller's fallback, and as false when none is given.
    EXPECT_FALSE(d.boolValue(QStringLiteral("absent")));
    EXPECT_TRUE(d.boolValue(QStringLiteral("absent"), true));
    EXPECT_EQ(d.integer(QStringLiteral("absent"), 7), 7);
}

TEST_F(UserDefaultsTest, IntegersReadAllSixtyFourBitsAndNothingOutOfRange)
{
    UserDefaults &d = UserDefaults::standard();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    // 2^53 + 1 is the first whole number a double cannot hold: read through one, it would come
    // back as 9007199254740992. Fractions are cut towards zero, so -2.9 gives -2, and one above
    // the maximum gives no value instead of the nearest limit.
    const struct {
        QVariant stored;
        std::optional<qint64> expected;
    } cases[] = {
        { QVariant(QStringLiteral("9007199254740993")), qint64(9007199254740993) }, // 2^53 + 1
        { QVariant(QStringLiteral("9223372036854775807")), kMax },
        { QVariant(QStringLiteral("-9223372036854775808")), kMin },
        { QVariant(kMax), kMax },
        { QVariant(QStringLiteral(" +42 ")), 42 },
        { QVariant(QStringLiteral("2.9")), 2 },
        { QVariant(QStringLiteral("-2.9")), -2 },
        { QVariant(QStringLiteral("1e3")), 1000 },
        { QVariant(QStringLiteral("9223372036854775808")), std::nullopt },
        { QVariant(QStringLiteral("1e30")), std::nullopt },
        { QVariant(QStringLiteral("-1e30")), std::nullopt },
        { QVariant(QStringLiteral("yes")), 1 },
        { QVariant(false), 0 },
        { QVariant(QStringLiteral("banana")), std::nullopt },
        { QVariant(QString()), std::nullopt },
    };
    for (const auto &c : cases) {
        d.setValue(QStringLiteral("v"), c.stored);
        EXPECT_EQ(d.optionalInteger(QStringLiteral("v")), c.expected) << c.stored.toString().toStdString();
    }
    d.setString(QStringLiteral("v"), QStringLiteral("1e30"));
    EXPECT_EQ(d.integer(QStringLiteral("v"), 7), 7) << "out of range reads as missing";

    // And the same from the file, where every value is text.
    d.setInteger(QStringLiteral("big"), kMin + 1);
    // kMin + 1 has no exact double either and would round to kMin, so this also shows that the
    // text from the file is read as a whole number.
    d.sync();
    UserDefaults::resetStandard();
    EXPECT_EQ(UserDefaults::standard().optionalInteger(QStringLiteral("big")), kMin + 1);
}

TEST_F(UserDefaultsTest, EveryWriteAnnouncesItsKeyEvenWhenUnchanged)
{
    UserDefaults &d = UserDefaults::standard();
    QSignalSpy spy(&d, &UserDefaults::changed);
    d.setBool(QStringLiteral("a"), true);
    d.setBool(QStringLiteral("a"), true);
    d.remove(QStringLiteral("a"));
    d.setStringList(QStringLiteral("b"), { QStringLiteral("x") });
    // Three sets and one remove make four signals. The second set of "a" stores what was already
    // there and is still announced.
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
    EXPECT_EQ(spy.at(3).at(0).toString(), QStringLiteral("b"));
    EXPECT_FALSE(d.contains(QStringLiteral("a")));
    // Removing a list must take away everything stored for it, or allKeys below would still show
    // an entry.
    d.remove(QStringLiteral("b"));
    EXPECT_FALSE(d.contains(QStringLiteral("b")));
    EXPECT_TRUE(d.allKeys().isEmpty());
}

TEST_F(UserDefaultsTest, ReplacingAListWithAStringLeavesNoStaleList)
{
    UserDefaults &d = UserDefaults::standard();
    // The list goes in first, so the string has to clear whatever the list left under the same
    // key. One key in allKeys and no list value show that it did.
    d.setStringList(QStringLiteral("k"), { QStringLiteral("x") });
    d.setString(QStringLiteral("k"), QStringLiteral("plain"));
    EXPECT_EQ(d.stringList(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(d.object(QStringLiteral("k"))->toString(), QStringLiteral("plain"));
    EXPECT_EQ(d.allKeys(), QStringList { QStringLiteral("k") });
}
