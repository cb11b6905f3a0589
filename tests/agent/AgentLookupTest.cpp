// The agent automation's lookups: the first timed action by keyword or area, file names
// of paths, and the separator test of a plan step's lists.
#include "agent/AgentLookup.h"
#include "agent/AgentActionPlan.h"

#include <gtest/gtest.h>

using namespace ombrix;
using agent::ClosedRange;
using agent::TimedAgentAction;

namespace {

TimedAgentAction action(double time, double x, double y, const char *label, const char *what)
{
    return { time, x, y, QString::fromUtf8(label), QString::fromUtf8(what) };
}

} // namespace

TEST(AgentLookup, TheFirstActionByKeywordOrAreaWins)
{
    const ClosedRange x { 0.54, 0.72 };
    const ClosedRange y { 0.78, 0.90 };
    const QList<TimedAgentAction> actions {
        action(1, 0.1, 0.1, "Open", "click"),
        action(2, 0.72, 0.78, "Somewhere", "click"), // on both lower and upper bounds
        action(3, 0.1, 0.1, "Drag the timeline", "drag"),
    };
    EXPECT_EQ(agent::firstMatchingKeywords(actions, { QStringLiteral("timeline") }, x, y), actions[1])
        << "an earlier action in the area beats a later keyword";
    EXPECT_EQ(agent::firstMatchingKeywords(actions, { QStringLiteral("timeline") }, x, std::nullopt), actions[2])
        << "one range missing: no area test";
    EXPECT_EQ(agent::firstMatchingKeywords({ action(1, 0.5, 0.5, "Share", "click") },
                  { QStringLiteral("export"), QStringLiteral("share") }, std::nullopt, std::nullopt)
                  ->label,
        QStringLiteral("Share"));
    EXPECT_EQ(
        agent::firstMatchingKeywords(actions, { QStringLiteral("k o") }, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(
        agent::firstMatchingKeywords(actions, { QStringLiteral("open click") }, std::nullopt, std::nullopt), actions[0])
        << "label, a space, action";
    EXPECT_FALSE(agent::firstMatchingKeywords({}, { QStringLiteral("share") }, x, y));
    EXPECT_FALSE(agent::firstMatchingKeywords(actions, {}, std::nullopt, std::nullopt));

    QStringList names = agent::lastPathComponents(
        { QStringLiteral("/a/screen.mp4"), QStringLiteral("/b/screen.mp4"), QStringLiteral("relative/cam.mp4") });
    names.sort();
    EXPECT_EQ(
        names, (QStringList { QStringLiteral("cam.mp4"), QStringLiteral("screen.mp4"), QStringLiteral("screen.mp4") }));
}

TEST(AgentLookup, TheSeparatorIsOneWholeCharacter)
{
    const auto isBar = agent::separatorTest(QStringLiteral("|"));
    struct Case {
        QString character;
        bool separator;
    };
    for (const Case &c : { Case { QStringLiteral("|"), true }, Case { QStringLiteral("/"), false },
             Case { QStringLiteral(" "), false }, Case { QStringLiteral("\u00A6"), false },
             Case { QStringLiteral("|\u0301"), false }, Case { QString(), false } })
        EXPECT_EQ(isBar(c.character), c.separator) << c.character.toStdString();
    // Canonically equivalent forms are one character.
    EXPECT_TRUE(agent::separatorTest(QStringLiteral("\u00E9"))(QStringLiteral("e\u0301")));

    EXPECT_EQ(agent::splitAtCharacters(QStringLiteral("a|b||c"), isBar, Qt::SkipEmptyParts),
        (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    EXPECT_EQ(agent::splitAtCharacters(QStringLiteral("a|\u0301b|c"), isBar),
        (QStringList { QStringLiteral("a|\u0301b"), QStringLiteral("c") }))
        << "a bar with a combining mark is no separator";

    // The plan's step lists are split so.
    const agent::AgentActionPlan plan = agent::decodeActionPlan(
        QByteArrayLiteral(R"({"steps":[{"action":"click","browser_text_any":"Save|\u0301x||ok|"}]})"));
    ASSERT_EQ(plan.steps.size(), 1);
    EXPECT_EQ(plan.steps[0].browserTextAny, (QStringList { QStringLiteral("Save|\u0301x"), QStringLiteral("ok") }));
}
