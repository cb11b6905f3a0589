#include "foundation/UserDefaults.h"

#include "TempHome.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using ombrix::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    ombrix::test::TempHome home;
};

TEST_F(UserDefaultsTest, MissingDiffersFromPresentButEmpty)
{
    UserDefaults &d = UserDefaults::standard();
    EXPECT_FALSE(d.contains(QStringLiteral("k")));
    EXPECT_EQ(d.string(QStringLiteral("k")), std::nullopt);
    d.setString(QStringLiteral("k"), QString());
    EXPECT_TRUE(d.contains(QStringLiteral("k")));
    ASSERT_TRUE(d.string(QStringLiteral("k")).has_value());
    EXPECT_TRUE(d.string(QStringLiteral("k"))->isEmpty());
    d.setStringList(QStringLiteral("list"), {});
    ASSERT_TRUE(d.stringList(QStringLiteral("list")).has_value());
    EXPECT_TRUE(d.stringList(QStringLiteral("list"))->isEmpty());
}

TEST_F(UserDefaultsTest, TypedValuesSurviveAReopen)
{
    {
        UserDefaults &d = UserDefaults::standard();
        d.setBool(QStringLiteral("kovaDefaultMicOn"), true);
        d.setInteger(QStringLiteral("count"), -42);
        d.setDouble(QStringLiteral("ratio"), 0.1 + 0.2);
        d.setString(QStringLiteral("name"), QStringLiteral("  spaced  "));
        d.setStringList(QStringLiteral("one"), {QStringLiteral("only")});
        d.setStringList(QStringLiteral("many"), {QStringLiteral("a"), QStringLiteral("b,c")});
        d.setString(QStringLiteral("ombrix.composition.unifiedLayerModelEnabled"), QStringLiteral("true"));
        d.sync();
    }
    UserDefaults::resetStandard();
    UserDefaults &d = UserDefaults::standard();
    EXPECT_EQ(d.optionalBool(QStringLiteral("kovaDefaultMicOn")), true);
    EXPECT_EQ(d.integer(QStringLiteral("count")), -42);
    EXPECT_EQ(d.doubleValue(QStringLiteral("ratio")), 0.1 + 0.2);
    EXPECT_EQ(d.string(QStringLiteral("name")), QStringLiteral("  spaced  "));
    EXPECT_EQ(d.stringList(QStringLiteral("one")), QStringList{QStringLiteral("only")});
    EXPECT_EQ(d.string(QStringLiteral("one")), std::nullopt) << "a list is not a string";
    EXPECT_EQ(d.stringList(QStringLiteral("many")), (QStringList{QStringLiteral("a"), QStringLiteral("b,c")}));
    EXPECT_TRUE(d.boolValue(QStringLiteral("ombrix.composition.unifiedLayerModelEnabled")));
    EXPECT_TRUE(QFile::exists(home.configHome() + QStringLiteral("/Ombrix/Ombrix.conf")));
}

TEST_F(UserDefaultsTest, ConversionTable)
{
    UserDefaults &d = UserDefaults::standard();
    const struct {
        QVariant stored;
        std::optional<bool> asBool;
        std::optional<double> asDouble;
    } cases[] = {
        {QVariant(true), true, 1.0},
        {QVariant(false), false, 0.0},
        {QVariant(QStringLiteral("YES")), true, 1.0},
        {QVariant(QStringLiteral("no")), false, 0.0},
        {QVariant(QStringLiteral("0")), false, 0.0},
        {QVariant(QStringLiteral("2.5")), true, 2.5},
        {QVariant(QStringLiteral("banana")), std::nullopt, std::nullopt},
        {QVariant(QString()), std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        d.setValue(QStringLiteral("v"), c.stored);
        EXPECT_EQ(d.optionalBool(QStringLiteral("v")), c.asBool) << c.stored.toString().toStdString();
        EXPECT_EQ(d.optionalDouble(QStringLiteral("v")), c.asDouble) << c.stored.toString().toStdString();
    }
    EXPECT_FALSE(d.boolValue(QStringLiteral("absent")));
    EXPECT_TRUE(d.boolValue(QStringLiteral("absent"), true));
    EXPECT_EQ(d.integer(QStringLiteral("absent"), 7), 7);
}

TEST_F(UserDefaultsTest, EveryWriteAnnouncesItsKeyEvenWhenUnchanged)
{
    UserDefaults &d = UserDefaults::standard();
    QSignalSpy spy(&d, &UserDefaults::changed);
    d.setBool(QStringLiteral("a"), true);
    d.setBool(QStringLiteral("a"), true);
    d.remove(QStringLiteral("a"));
    d.setStringList(QStringLiteral("b"), {QStringLiteral("x")});
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
    EXPECT_EQ(spy.at(3).at(0).toString(), QStringLiteral("b"));
    EXPECT_FALSE(d.contains(QStringLiteral("a")));
    d.remove(QStringLiteral("b"));
    EXPECT_FALSE(d.contains(QStringLiteral("b")));
    EXPECT_TRUE(d.allKeys().isEmpty());
}

TEST_F(UserDefaultsTest, ReplacingAListWithAStringLeavesNoStaleList)
{
    UserDefaults &d = UserDefaults::standard();
    d.setStringList(QStringLiteral("k"), {QStringLiteral("x")});
    d.setString(QStringLiteral("k"), QStringLiteral("plain"));
    EXPECT_EQ(d.stringList(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(d.object(QStringLiteral("k"))->toString(), QStringLiteral("plain"));
    EXPECT_EQ(d.allKeys(), QStringList{QStringLiteral("k")});
}
