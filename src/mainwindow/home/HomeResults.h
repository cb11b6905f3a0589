#pragma once

#include "library/RecordingMeta.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>

#include <vector>

// What the home screen shows of the library, as pure functions over its inputs: the
// takes that match the search, how many of them get cards, the count and no-match
// texts, and the symbol of a take's source kind.
namespace ombrix::mainwindow {

// The search text as matched: white space and line breaks removed from both ends, then
// lower-cased with the locale-independent mapping. Empty means "not searching".
QString welcomeTrimmedQuery(const QString &searchText);

// Only "grid" shows the artwork strip; every other stored value shows the list.
bool isWelcomeGridLayout(const QString &layoutRaw);

// How many results get cards: 3 (list) or 10 (strip) of the newest takes, 8 or 16 of
// the matches while searching.
int welcomeShownLimit(const QString &layoutRaw, bool searching);

// "1 result", else "<n> results".
QString welcomeCountText(qsizetype count);

// "No recordings match “<query>”.", the query quoted as typed.
QString welcomeNoMatchText(const QString &searchText);

// The symbol of a take's source kind: "macwindow", "app.dashed", "film", else
// "display" (also for an unknown kind or none).
QString recordingKindSymbol(const library::RecordingMeta &meta);

// Whether the take's display title, lower-cased, holds `lowercasedQuery`. Nothing else
// is searched: not the id, not the hosted id, not the date of a titled take.
bool welcomeRecordingMatches(
    const library::RecordingMeta &meta, const QString &lowercasedQuery, const QLocale &locale = QLocale());

// The takes of `recordings` that match `searchText`, in their order; all of them when
// the trimmed query is empty.
QList<library::RecordingMeta> welcomeResults(
    const QList<library::RecordingMeta> &recordings, const QString &searchText, const QLocale &locale = QLocale());

// The same filter over a list it keeps, with each take's lower-cased display title
// worked out the first time it is needed, so that a keystroke formats no date. The
// titles are dropped when the list, the locale or the local time zone changes. GUI
// thread only.
class WelcomeSearchIndex {
public:
    void setRecordings(const QList<library::RecordingMeta> &recordings);
    const QList<library::RecordingMeta> &recordings() const { return m_recordings; }
    // Positions in recordings() of the results, in order.
    QList<qsizetype> results(const QString &searchText);

private:
    const QString &title(qsizetype index);
    void checkDateSetting();

    QList<library::RecordingMeta> m_recordings;
    std::vector<QString> m_titles;
    std::vector<bool> m_known;
    QString m_locale;
    QByteArray m_zone;
};

} // namespace ombrix::mainwindow
