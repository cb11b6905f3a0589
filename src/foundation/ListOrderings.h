#pragma once

#include <QCollator>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <optional>

// The orders several lists of the application are sorted by, as key-level predicates
// for std::stable_sort (elements that compare equal keep their order): a predicate says
// whether `a` comes before `b` and is false for equal keys. Each is a strict weak order
// for every input: a NaN time or coordinate sorts after every number and equal to
// every other NaN, so no NaN can make a sort's behaviour undefined. Text comes in two
// comparisons: plain (Unicode order of the composed text, case-sensitive, no locale)
// and localized (case-insensitive in the current locale, a collator made once per sort).
namespace ombrix::orderings {

// --- the two text comparisons ------------------------------------------------------------

// Plain: by the Unicode scalar values of the canonically composed text; an upper-case
// Z comes before a lower-case a; equal contents are equal.
bool plainLess(const QString &a, const QString &b);

// Localized and case-insensitive, in the current locale. Make one per sort.
class LocalizedText {
public:
    LocalizedText();
    explicit LocalizedText(const QLocale &locale);
    // `a` before `b` only when the comparison says ascending (not for the same text).
    bool less(const QString &a, const QString &b) const { return m_collator.compare(a, b) < 0; }

private:
    QCollator m_collator;
};

// --- numbers ---------------------------------------------------------------------------

// Ascending, NaN last (all NaNs equal).
inline bool ascendingNumber(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a) && std::isnan(b);
    return a < b;
}

// Whether two numbers are equal under ascendingNumber().
inline bool sameNumber(double a, double b)
{
    return !ascendingNumber(a, b) && !ascendingNumber(b, a);
}

// --- files -----------------------------------------------------------------------------

// Newest first by a file's modification date, read once before the sort; a date that
// could not be read (or an invalid one) counts as the distant past and follows every
// dated file.
bool fileNewer(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b);

// --- agent automation ------------------------------------------------------------------

// A pointer keyframe: by time, then by x + y.
struct PointerKey {
    double time = 0;
    double x = 0;
    double y = 0;
};
bool pointerKeyframeLess(const PointerKey &a, const PointerKey &b);

// The times of scroll and underline steps, ascending.
inline bool stepTimeLess(double a, double b)
{
    return ascendingNumber(a, b);
}

// An application that may be an agent recording's source: best score first, then the
// name in localized order.
bool applicationCandidateLess(
    std::int64_t scoreA, const QString &nameA, std::int64_t scoreB, const QString &nameB, const LocalizedText &text);

// A window that may be the source: best score first, then the larger area, then the
// application name and the title in plain order.
struct WindowKey {
    std::int64_t score = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    QString appName;
    QString title;
};
bool windowCandidateLess(const WindowKey &a, const WindowKey &b);

// --- the team library ------------------------------------------------------------------

// The folder choices of the team library's filter: each name trimmed, blanks dropped,
// exact duplicates removed, then in localized order.
QStringList teamFolderChoices(const QList<std::optional<QString>> &folderNames, const LocalizedText &text);

// A team library item's keys.
struct TeamItemKey {
    std::optional<QString> sharedAt;
    std::int64_t uniqueViewers = 0;
    std::int64_t commentsCount = 0;
    std::int64_t repliesCount = 0;
};

// Recent first by `sharedAt`. Timestamps are compared as instants when both parse as
// ISO 8601 (so "…Z", "…+00:00" and fractional seconds of one instant are equal, and a
// later instant comes first whatever its form); otherwise as text, later text first.
// An absent or empty `sharedAt` follows every item that has one.
bool teamItemRecentLess(const TeamItemKey &a, const TeamItemKey &b);
// The sort keys the settings window offers; any other value sorts by recent.
enum class TeamSort { recent, views, comments, replies };
TeamSort teamSortFromKey(const QString &key);
// More of the counted key first; equal counts by recent.
bool teamItemLess(TeamSort sort, const TeamItemKey &a, const TeamItemKey &b);

} // namespace ombrix::orderings
