/*
 * Works out what the team library shows from the items passed in: which cards stay, their order,
 * their texts, and whether a page may be opened with the session attached.
 * filteredTeamLibraryItems() normalizes the search text once and then asks
 * teamLibraryItemMatches() about each item, while sharedDateText() relies on
 * parseInternetDateTime(). Call maySignInPage() before withSessionFragment(), which does not check
 * the page's host itself.
 */
#include "settings/workspace/TeamLibraryBrowsing.h"

#include "api/Configuration.h"
#include "api/HttpTransfer.h"
#include "foundation/ListOrderings.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::settings::workspace {

bool teamLibraryItemMatches(const api::KovaTeamLibraryItem &item, const QString &query, const QString &folderFilter)
{
    // An item without a folder compares as the empty string, so a named folder filter drops it.
    if (folderFilter != QStringLiteral("all") && item.folderName.value_or(QString()) != folderFilter)
        return false;
    if (query.isEmpty())
        return true;
    QStringList fields;
    for (const std::optional<QString> &field : { item.title, item.ownerName, item.ownerEmail, item.folderName })
        if (field)
            fields.append(*field);
    fields.append(item.shareToken);
    // Only the fields are lower-cased here, so a query with capitals would never match. Joining
    // lets a query span neighbouring fields: title "Demo" and owner "Ana" match "demo ana".
    return fields.join(QLatin1Char(' ')).toLower().contains(query);
}

QList<api::KovaTeamLibraryItem> filteredTeamLibraryItems(const QList<api::KovaTeamLibraryItem> &items,
    const QString &searchText, const QString &folderFilter, const QString &sort)
{
    const QString query = searchText.trimmed().toLower();
    QList<api::KovaTeamLibraryItem> kept;
    for (const api::KovaTeamLibraryItem &item : items)
        if (teamLibraryItemMatches(item, query, folderFilter))
            kept.append(item);
    const orderings::TeamSort order = orderings::teamSortFromKey(sort);
    const auto key = [](const api::KovaTeamLibraryItem &item) {
        return orderings::TeamItemKey { item.sharedAt, item.uniqueViewers, item.commentsCount, item.repliesCount };
    };
    std::stable_sort(
        kept.begin(), kept.end(), [&](const api::KovaTeamLibraryItem &a, const api::KovaTeamLibraryItem &b) {
            return orderings::teamItemLess(order, key(a), key(b));
        });
    return kept;
}

QStringList teamLibraryFolderNames(const QList<api::KovaTeamLibraryItem> &items)
{
    QList<std::optional<QString>> names;
    names.reserve(items.size());
    for (const api::KovaTeamLibraryItem &item : items)
        names.append(item.folderName);
    return orderings::teamFolderChoices(names, orderings::LocalizedText());
}

QString teamLibraryTitle(const api::KovaTeamLibraryItem &item)
{
    return item.title && !item.title->isEmpty() ? *item.title : QStringLiteral("Untitled recording");
}

QString teamLibraryAuthorText(const api::KovaTeamLibraryItem &item)
{
    const QString name = item.ownerName.value_or(QString()).trimmed();
    if (!name.isEmpty())
        return name;
    const QString email = item.ownerEmail.value_or(QString()).trimmed();
    if (!email.isEmpty())
        return email;
    return QStringLiteral("Unknown author");
}

QString compactDurationText(double seconds)
{
    // Rounded to whole seconds, halves away from zero; what no 64-bit count holds is
    // taken as its nearest end (and NaN as none).
    constexpr double kLimit = 9.0e18;
    // The clamp keeps llround() within qint64, which ends near 9.22e18. NaN is replaced first
    // because std::clamp would let it through.
    const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -kLimit, kLimit);
    const qint64 n = std::llround(bounded);
    const qint64 p = std::max<qint64>(n, 0);
    // The unit is chosen after rounding, so 59.6 becomes 60 and reads "1m 0s", never "60s".
    if (n < 3600) {
        if (p < 60)
            return QString::number(p) + QStringLiteral("s");
        return QStringLiteral("%1m %2s").arg(p / 60).arg(p % 60);
    }
    // Leftover seconds are dropped, not rounded: 3719 gives "1h 1m".
    return QStringLiteral("%1h %2m").arg(p / 3600).arg((p % 3600) / 60);
}

std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    // The code below reads groups by number: 1 to 6 are date and time, 7 the fraction, 8 the "Z",
    // 9 to 11 the offset's sign, hours and minutes. A new capturing group would shift them.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QString fraction = match.captured(7);
    // Cut or padded to three digits, so ".5" is 500 and ".123987" is 123. Cutting instead of
    // rounding means it never reaches 1000.
    const int millis = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, QLatin1Char('0')).toInt();
    // The pattern fixes only the number of digits, so the ranges are checked here, before the
    // QTime is built.
    if (!date.isValid() || number(4) > 23 || number(5) > 59 || number(6) > 59)
        return std::nullopt;
    const QTime time(number(4), number(5), number(6), millis);
    int offsetSeconds = 0;
    // No "Z" means the pattern matched a numeric offset. "+02:30" gives 9000 seconds, so 10:00 at
    // that offset becomes 07:30 in UTC.
    if (match.captured(8).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime instant(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!instant.isValid())
        return std::nullopt;
    return instant.toUTC();
}

QString sharedDateText(const std::optional<QString> &sharedAt, const QLocale &locale, const QTimeZone &zone)
{
    if (!sharedAt || sharedAt->isEmpty())
        return QStringLiteral("Shared date unavailable");
    const std::optional<QDateTime> instant = parseInternetDateTime(*sharedAt);
    if (!instant)
        return QStringLiteral("Shared ") + *sharedAt;
    return QStringLiteral("Shared ") + locale.toString(instant->toTimeZone(zone), QLocale::ShortFormat);
}

std::optional<QString> moreItemsText(qsizetype matching)
{
    // Pass the count before the cards are cut to the limit: 15 gives "+3 more", 12 gives none.
    if (matching <= kMaxLibraryCards)
        return std::nullopt;
    return QStringLiteral("+") + QString::number(matching - kMaxLibraryCards) + QStringLiteral(" more");
}

QUrl hostedShareHost()
{
    return QUrl(api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromLatin1(api::defaults::kShareHost)),
        QUrl::StrictMode);
}

bool maySignInPage(const QUrl &page, const QUrl &shareHost)
{
    if (!api::isSecureOrLoopbackURL(page) || !shareHost.isValid())
        return false;
    const auto port
        = [](const QUrl &url) { return url.port(url.scheme().toLower() == QStringLiteral("https") ? 443 : 80); };
    // The whole host must be equal, apart from case: a subdomain of the share host does not pass.
    return page.scheme().compare(shareHost.scheme(), Qt::CaseInsensitive) == 0
        && page.host().compare(shareHost.host(), Qt::CaseInsensitive) == 0 && port(page) == port(shareHost);
}

QUrl withSessionFragment(const QUrl &page, const QString &sessionQuery)
{
    QUrl url = page;
    // Browsers do not send the fragment in the page request, so the session text stays out of it,
    // which a query item would not.
    url.setFragment(sessionQuery, QUrl::TolerantMode);
    // If the fragment makes the URL invalid, the page is returned without the session.
    return url.isValid() ? url : page;
}

} // namespace ombrix::settings::workspace
