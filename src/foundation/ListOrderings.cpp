/*
 * Supplies the comparisons that order files, keyframes, source candidates and team items, and
 * builds one sorted list itself, the folder choices. Where there are several keys, the strongest
 * is compared first and the next is consulted only on a tie. Team items have the longest chain:
 * the chosen count, then the shared date, then plain text for dates that do not parse. Nothing is
 * stored between calls; the collator comes in from the caller, so one can serve a whole sort.
 */
#include "foundation/ListOrderings.h"

#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace ombrix::orderings {

bool plainLess(const QString &a, const QString &b)
{
    if (a == b)
        return false;
    // Compared as UTF-32 because UTF-16 order differs beyond U+FFFF: U+1F600 begins with the
    // surrogate 0xD83D and would sort before U+FF01, although its scalar value is larger.
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

LocalizedText::LocalizedText()
    : LocalizedText(QLocale())
{
}

LocalizedText::LocalizedText(const QLocale &locale)
    : m_collator(locale)
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

bool fileNewer(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    const bool hasA = a && a->isValid();
    const bool hasB = b && b->isValid();
    // Two undated files give false in both directions, so they tie and a stable sort leaves them
    // as they came.
    if (!hasA || !hasB)
        return hasA && !hasB;
    return *a > *b;
}

bool pointerKeyframeLess(const PointerKey &a, const PointerKey &b)
{
    if (!sameNumber(a.time, b.time))
        return ascendingNumber(a.time, b.time);
    // At equal times (3, 4) and (5, 2) tie, since both sum to 7.
    return ascendingNumber(a.x + a.y, b.x + b.y);
}

bool applicationCandidateLess(
    std::int64_t scoreA, const QString &nameA, std::int64_t scoreB, const QString &nameB, const LocalizedText &text)
{
    if (scoreA != scoreB)
        return scoreA > scoreB;
    return text.less(nameA, nameB);
}

bool windowCandidateLess(const WindowKey &a, const WindowKey &b)
{
    if (a.score != b.score)
        return a.score > b.score;
    // 128-bit products: no overflow for any pair of sizes.
    __extension__ using Wide = __int128;
    const Wide areaA = Wide(a.width) * a.height;
    const Wide areaB = Wide(b.width) * b.height;
    if (areaA != areaB)
        return areaA > areaB;
    if (a.appName != b.appName)
        return plainLess(a.appName, b.appName);
    return plainLess(a.title, b.title);
}

QStringList teamFolderChoices(const QList<std::optional<QString>> &folderNames, const LocalizedText &text)
{
    QStringList names;
    QSet<QString> seen;
    for (const std::optional<QString> &name : folderNames) {
        // An absent name becomes empty here and is dropped together with the blank ones.
        const QString trimmed = name.value_or(QString()).trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        names.append(trimmed);
    }
    // Names differing only in case are both kept and tie in the collator, so the stable sort
    // leaves them in order of first appearance: " Ads ", "ads", "Ads" gives "Ads", "ads".
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return text.less(a, b); });
    return names;
}

namespace {

// Assuming UTC keeps the clock reading: "2024-05-01T12:30:00" becomes 12:30 UTC and is not shifted
// from the machine's zone.
std::optional<QDateTime> instantOf(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    // A timestamp without an offset is read as UTC, as the hosted API writes them.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed.setTimeSpec(Qt::UTC);
    return parsed;
}

} // namespace

bool teamItemRecentLess(const TeamItemKey &a, const TeamItemKey &b)
{
    const QString textA = a.sharedAt.value_or(QString());
    const QString textB = b.sharedAt.value_or(QString());
    if (textA.isEmpty() || textB.isEmpty())
        return !textA.isEmpty() && textB.isEmpty();
    const std::optional<QDateTime> instantA = instantOf(textA);
    const std::optional<QDateTime> instantB = instantOf(textB);
    // Instants ignore the written offset: 12:00+02:00 is 10:00 UTC and so follows 11:00Z on the
    // same day.
    if (instantA && instantB)
        return *instantA > *instantB;
    // One that parses before one that does not; two that do not, as text.
    if (instantA || instantB)
        return instantA.has_value();
    // The swapped arguments turn the ascending text order into later text first.
    return plainLess(textB, textA);
}

TeamSort teamSortFromKey(const QString &key)
{
    if (key == QLatin1String("views"))
        return TeamSort::views;
    if (key == QLatin1String("comments"))
        return TeamSort::comments;
    if (key == QLatin1String("replies"))
        return TeamSort::replies;
    return TeamSort::recent;
}

bool teamItemLess(TeamSort sort, const TeamItemKey &a, const TeamItemKey &b)
{
    const auto counted = [sort](const TeamItemKey &item) -> std::int64_t {
        switch (sort) {
        case TeamSort::views:
            return item.uniqueViewers;
        case TeamSort::comments:
            return item.commentsCount;
        case TeamSort::replies:
            return item.repliesCount;
        case TeamSort::recent:
            return 0;
        }
        return 0;
    };
    if (sort != TeamSort::recent && counted(a) != counted(b))
        return counted(a) > counted(b);
    return teamItemRecentLess(a, b);
}

} // namespace ombrix::orderings
