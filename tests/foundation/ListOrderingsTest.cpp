/*
 * Checks the list comparators by sorting tagged rows and comparing the order of the tags. The sort
 * is stable, so rows that compare equal show up in their input order, and the expected lists pin
 * ties as well as ranks. Where keys hold NaN or unreadable dates, the same comparators also go
 * through expectStrictWeakOrder, because std::stable_sort has undefined behaviour without such an
 * order. Locale-aware comparisons get an explicit US English locale, so the machine's own does not
 * decide the result.
 */
#include "foundation/ListOrderings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace ombrix::orderings {

namespace {

// Every < with NaN is false, so a comparator that uses < alone would call NaN equal to every
// number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sorts `items` stably with `less` and gives their tags in the new order.
template <typename T, typename Less> QStringList sorted(const QList<std::pair<QString, T>> &items, Less less)
{
    // Positions are sorted, so the keys themselves never move.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < items.size(); ++i)
        order << i;
    // Positions start in input order, so rows that compare equal keep it.
    std::stable_sort(
        order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return less(items[a].second, items[b].second); });
    QStringList tags;
    for (const qsizetype i : order)
        tags << items[i].first;
    return tags;
}

// Irreflexive and asymmetric over every pair, and transitive over every triple.
template <typename T, typename Less> void expectStrictWeakOrder(const QList<T> &values, Less less)
{
    // The loops also pair each value with itself. The work grows with the cube of the list's
    // length, so the lists should stay short.
    for (const T &a : values) {
        EXPECT_FALSE(less(a, a));
        for (const T &b : values) {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (const T &c : values) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                // Incomparability is transitive too.
                const bool ab = !less(a, b) && !less(b, a);
                // This catches a NaN treated as a tie with everything: 1 ties with NaN and NaN
                // with 3, yet 1 is less than 3.
                const bool bc = !less(b, c) && !less(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a));
                }
            }
        }
    }
}

} // namespace

TEST(ListOrderings, TextComparisons)
{
    // Plain order goes by character code, so uppercase Z (0x5A) comes before lowercase a (0x61).
    EXPECT_TRUE(plainLess(QStringLiteral("Zebra"), QStringLiteral("apple")));
    EXPECT_FALSE(plainLess(QStringLiteral("same"), QStringLiteral("same")));
    // Composed and decomposed forms of one text are equal.
    EXPECT_FALSE(plainLess(QString::fromUtf8("e\u0301"), QString::fromUtf8("\u00e9")));
    // Both directions are needed: two texts are equal in an order only when neither is less than
    // the other.
    EXPECT_FALSE(plainLess(QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301")));
    const LocalizedText text(QLocale(QLocale::English, QLocale::UnitedStates));
    // Plain order would put Banana first. Here the letters decide, and the next two checks show
    // that case alone makes a tie.
    EXPECT_TRUE(text.less(QStringLiteral("apple"), QStringLiteral("Banana")));
    EXPECT_FALSE(text.less(QStringLiteral("Apple"), QStringLiteral("apple")));
    EXPECT_FALSE(text.less(QStringLiteral("apple"), QStringLiteral("Apple")));
}

TEST(ListOrderings, FilesNewestFirstAndUnreadableLast)
{
    const QDateTime t0 = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    // A missing time and an invalid QDateTime both count as unreadable. They go last and tie, so
    // "gone" stays before "invalid".
    const QList<std::pair<QString, std::optional<QDateTime>>> files {
        { "old", t0 },
        { "gone", std::nullopt },
        { "new", t0.addSecs(60) },
        { "tie1", t0.addSecs(30) },
        { "invalid", QDateTime() },
        { "tie2", t0.addSecs(30) },
    };
    EXPECT_EQ(sorted(files, fileNewer), (QStringList { "new", "tie1", "tie2", "old", "gone", "invalid" }));
    EXPECT_TRUE(sorted(QList<std::pair<QString, std::optional<QDateTime>>> {}, fileNewer).isEmpty());
}

TEST(ListOrderings, KeyframesAndStepTimesWithNaN)
{
    // At time 1 the two positions add up to 0.5 for "near" and "same sum" and to 0.8 for "far".
    // The 0.5 pair stays in input order, a NaN position goes behind the numbers of its own time,
    // and a NaN time goes behind every row.
    const QList<std::pair<QString, PointerKey>> keys {
        { "late", { 2, 0.1, 0.1 } },
        { "nan time", { kNaN, 0, 0 } },
        { "far", { 1, 0.4, 0.4 } },
        { "near", { 1, 0.2, 0.3 } },
        { "nan sum", { 1, kNaN, 0.1 } },
        { "same sum", { 1, 0.3, 0.2 } },
    };
    EXPECT_EQ(
        sorted(keys, pointerKeyframeLess), (QStringList { "near", "same sum", "far", "nan sum", "late", "nan time" }));
    QList<PointerKey> values;
    for (const auto &key : keys)
        values.append(key.second);
    expectStrictWeakOrder(values, pointerKeyframeLess);

    // Infinity is a real time here and has to come before the NaNs.
    const QList<double> times { 3, kNaN, 1, -0.5, kNaN, 2, std::numeric_limits<double>::infinity() };
    expectStrictWeakOrder(times, stepTimeLess);
    QList<double> ordered = times;
    std::stable_sort(ordered.begin(), ordered.end(), stepTimeLess);
    // Only the first five are compared by value: NaN is unequal to itself, so a list holding it
    // would not match even a correct result.
    EXPECT_EQ(ordered.mid(0, 5), (QList<double> { -0.5, 1, 2, 3, std::numeric_limits<double>::infinity() }));
    EXPECT_TRUE(std::isnan(ordered[5]) && std::isnan(ordered[6]));
}

TEST(ListOrderings, AgentCandidates)
{
    const LocalizedText text(QLocale(QLocale::English, QLocale::UnitedStates));
    using App = std::pair<std::int64_t, QString>;
    // The higher number wins first, 9 over 5, then the localized text decides. "B" is given before
    // "a", so a comparator that ignored the text would fail.
    const QList<std::pair<QString, App>> apps {
        { "B", { 5, QStringLiteral("Banana") } },
        { "a", { 5, QStringLiteral("apple") } },
        { "top", { 9, QStringLiteral("zed") } },
    };
    EXPECT_EQ(sorted(apps,
                  [&](const App &x, const App &y) {
                      return applicationCandidateLess(x.first, x.second, y.first, y.second, text);
                  }),
        (QStringList { "top", "a", "B" }));

    // The first number ranks highest. "huge" must then beat the 20 by 20 rows, although
    // multiplying its two sizes in 64 bits would wrap round to -4. The last two texts compare
    // plainly, so "Zed" comes before "alpha", and the twins stay in input order.
    const QList<std::pair<QString, WindowKey>> windows {
        { "small", { 5, 10, 10, "A", "x" } },
        { "a-app", { 5, 20, 20, "alpha", "x" } },
        { "Z-app", { 5, 20, 20, "Zed", "x" } },
        { "Z-app-b", { 5, 20, 20, "Zed", "b" } },
        { "twin1", { 5, 20, 20, "Zed", "c" } },
        { "twin2", { 5, 20, 20, "Zed", "c" } },
        { "best", { 7, 1, 1, "q", "q" } },
        { "huge", { 5, std::numeric_limits<std::int64_t>::max(), 4, "m", "m" } },
    };
    EXPECT_EQ(sorted(windows, windowCandidateLess),
        (QStringList { "best", "huge", "Z-app-b", "twin1", "twin2", "Z-app", "a-app", "small" }));
}

TEST(ListOrderings, TeamLibrary)
{
    const LocalizedText text(QLocale(QLocale::English, QLocale::UnitedStates));
    // Names are trimmed, missing and blank ones dropped, and " Design " and "Design" become one
    // entry before the localized sort.
    EXPECT_EQ(teamFolderChoices({ QStringLiteral(" Design "), std::nullopt, QStringLiteral("   "),
                                    QStringLiteral("Design"), QStringLiteral("alpha"), QStringLiteral("Beta") },
                  text),
        (QStringList { "alpha", "Beta", "Design" }));

    // The three numbers are what the views, comments and replies sorts compare, in that order.
    // "mar" has no offset, but it is weeks from its neighbours, so its time zone cannot change the
    // result.
    const QList<std::pair<QString, TeamItemKey>> items {
        { "none", { std::nullopt, 9, 0, 0 } },
        { "jan", { QStringLiteral("2026-01-05T10:00:00Z"), 3, 1, 0 } },
        { "feb+ms", { QStringLiteral("2026-02-01T10:00:00.250Z"), 3, 5, 0 } },
        { "empty", { QString(), 1, 0, 0 } },
        { "jan-offset", { QStringLiteral("2026-01-05T12:00:00+02:00"), 1, 0, 2 } }, // the same instant as jan
        { "text", { QStringLiteral("yesterday"), 8, 0, 0 } },
        { "mar", { QStringLiteral("2026-03-01T00:00:00"), 3, 0, 0 } },
    };
    // Fixes the sort mode and leaves the two-argument comparator that the helpers above expect.
    const auto by = [](TeamSort sort) {
        return [sort](const TeamItemKey &a, const TeamItemKey &b) { return teamItemLess(sort, a, b); };
    };
    // Text that is no date goes below the real dates but ahead of the missing and empty ones,
    // which tie in input order.
    EXPECT_EQ(sorted(items, by(teamSortFromKey(QStringLiteral("recent")))),
        (QStringList { "mar", "feb+ms", "jan", "jan-offset", "text", "none", "empty" }));
    // An empty or unknown key falls back to recent. Keys are case-sensitive, so "Views" is
    // unknown.
    EXPECT_EQ(sorted(items, by(teamSortFromKey(QString()))), sorted(items, by(TeamSort::recent)));
    EXPECT_EQ(sorted(items, by(teamSortFromKey(QStringLiteral("Views")))), sorted(items, by(TeamSort::recent)));
    // Equal views fall back to the newest first: the three rows with 3 views run March, February,
    // January.
    EXPECT_EQ(sorted(items, by(teamSortFromKey(QStringLiteral("views")))),
        (QStringList { "none", "text", "mar", "feb+ms", "jan", "jan-offset", "empty" }));
    EXPECT_EQ(sorted(items, by(TeamSort::comments)).mid(0, 2), (QStringList { "feb+ms", "jan" }));
    EXPECT_EQ(sorted(items, by(TeamSort::replies)).first(), QStringLiteral("jan-offset"));
    QList<TeamItemKey> values;
    for (const auto &item : items)
        values.append(item.second);
    // Mixing real, unreadable and missing dates is where transitivity could break, so each mode is
    // checked over the same keys.
    for (const TeamSort sort : { TeamSort::recent, TeamSort::views, TeamSort::comments, TeamSort::replies })
        expectStrictWeakOrder(values, by(sort));
}

} // namespace ombrix::orderings
