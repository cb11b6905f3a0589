#pragma once

#include "api/TeamRecords.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <optional>

// The team library as the settings window browses it: search, folder filter, order,
// the cards' texts, and where a page may be opened signed in.
namespace ombrix::settings::workspace {

// The most cards shown; the footer counts the rest.
inline constexpr qsizetype kMaxLibraryCards = 12;

// Whether `item` passes the folder filter ("all", else the exact folder name) and the
// query (already trimmed and lower-cased; empty passes): the query is looked for in
// title, owner name, owner e-mail, folder and share token joined by spaces.
bool teamLibraryItemMatches(const api::KovaTeamLibraryItem &item, const QString &query, const QString &folderFilter);
// The items shown, in order: those that match the search text (trimmed and lower-cased
// here) and the folder filter, stably sorted by `sort` ("recent", "views", "comments",
// "replies"; anything else is "recent"), newest first among equals.
QList<api::KovaTeamLibraryItem> filteredTeamLibraryItems(const QList<api::KovaTeamLibraryItem> &items,
    const QString &searchText, const QString &folderFilter, const QString &sort);
// The folder choices: names trimmed, blanks and exact repeats dropped, in the locale's
// order ignoring case.
QStringList teamLibraryFolderNames(const QList<api::KovaTeamLibraryItem> &items);

// An internet timestamp read strictly (RFC 3339): a full date, "T", a time with optional
// fractional seconds (kept to the millisecond), and "Z" or a "+hh:mm"/"-hh:mm" offset;
// "t" and "z" are taken too. A bare date, a time without an offset, a space in place of
// "T", week or ordinal dates and out-of-range fields are not. The instant in UTC.
std::optional<QDateTime> parseInternetDateTime(const QString &text);

// The card's title: the title when not empty (kept as it is), else "Untitled recording".
QString teamLibraryTitle(const api::KovaTeamLibraryItem &item);
// The owner's name, else e-mail (both trimmed), else "Unknown author".
QString teamLibraryAuthorText(const api::KovaTeamLibraryItem &item);
// "42s", "3m 5s", "1h 2m": seconds rounded half away from zero, negatives as 0.
QString compactDurationText(double seconds);
// "Shared " + the locale's short date and time in `zone` when `sharedAt` is an RFC 3339
// timestamp, "Shared " + the text as stored when it is not, "Shared date unavailable"
// when absent or empty.
QString sharedDateText(const std::optional<QString> &sharedAt, const QLocale &locale = QLocale(),
    const QTimeZone &zone = QTimeZone::systemTimeZone());
// The footer's "+<n> more" for more than kMaxLibraryCards shown items.
std::optional<QString> moreItemsText(qsizetype matching);

// The hosted service's share host (the bundle's "OmbrixShareHost").
QUrl hostedShareHost();
// Whether the page may carry the signed-in session in its fragment: it is https (or
// http to a loopback host) and has the hosted share host's scheme, host and port. A
// page of a custom Supabase or own share host, or any other address, may not.
bool maySignInPage(const QUrl &page, const QUrl &shareHost = hostedShareHost());
// `page` with its fragment replaced by the session's query text, as it is.
QUrl withSessionFragment(const QUrl &page, const QString &sessionQuery);

} // namespace ombrix::settings::workspace
