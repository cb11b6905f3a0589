#pragma once

#include "library/RecordingMeta.h"
#include "library/RecordingTexts.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace ombrix::library {

// What the search field asks for: the typed text trimmed of white space at both ends
// and lower-cased (locale-independent), and the same with every "-" removed. An empty
// query finds every take.
struct RecordingSearchQuery {
    QString query;
    QString compact;

    static RecordingSearchQuery from(const QString &searchText);
    bool isEmpty() const { return query.isEmpty(); }
};

// Whether a take matches, the first test that holds deciding: its title (a non-empty
// one contains the query), its id in canonical text (contains the query, or without
// dashes the compact query), its hosted video id likewise, and last its creation time
// spelled by abbreviatedDateTimeText() in the default locale. Plain substring tests, nothing folded but case.
bool recordingMatchesSearch(const RecordingMeta &meta, const RecordingSearchQuery &query);

// The takes of `recordings` that match `searchText`, in their own order.
QList<RecordingMeta> filteredRecordings(const QList<RecordingMeta> &recordings, const QString &searchText);

// The same filter over a list it keeps, with each take's lower-cased texts worked out
// once and its date spelled only when first needed, so that a keystroke formats
// nothing again. The spelled dates are dropped when the locale or the local time zone
// differs from the one they were made in. GUI thread only.
class RecordingSearchIndex {
public:
    // Takes a new list (a reload of the library); every cached text is dropped.
    void setRecordings(const QList<RecordingMeta> &recordings);
    const QList<RecordingMeta> &recordings() const { return m_recordings; }

    // The matching takes in list order; an empty query gives the whole list.
    QList<RecordingMeta> filter(const QString &searchText);
    // Their positions in recordings().
    QList<qsizetype> matchingIndexes(const QString &searchText);

    // Forgets the spelled dates (a locale or time-zone change); the next filter makes
    // them again as needed.
    void dropDates();

private:
    struct Keys {
        QString title;
        QString id;
        QString compactId;
        QString remote;
        QString compactRemote;
        std::optional<QString> date;
    };
    bool matches(qsizetype index, const RecordingSearchQuery &query);
    void checkDateSetting();

    QList<RecordingMeta> m_recordings;
    std::vector<Keys> m_keys;
    QString m_dateLocale;
    QByteArray m_dateZone;
};

} // namespace ombrix::library
