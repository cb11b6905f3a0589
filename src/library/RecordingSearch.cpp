/*
 * Finds takes by typed text, either in one pass over a given list or repeatedly through an index
 * that keeps the lower-cased texts. Both ways build the same query and test title, id, remote id
 * and date in that order; the two sets of tests are written separately and must stay in step. In
 * the index, m_keys runs parallel to m_recordings, and setRecordings() replaces both. A search
 * first checks the locale and time zone, so that no outdated date text is matched.
 */
#include "library/RecordingSearch.h"

#include <QHash>
#include <QTimeZone>

namespace ombrix::library {

namespace {

QString withoutDashes(QString text)
{
    text.remove(QLatin1Char('-'));
    return text;
}

QString lowerTitle(const RecordingMeta &meta)
{
    return meta.sourceTitle ? meta.sourceTitle->toLower() : QString();
}

QString lowerRemote(const RecordingMeta &meta)
{
    return meta.remoteVideoID ? meta.remoteVideoID->toLower() : QString();
}

// Lower-cased because the query is: "Mar 5" would not contain "mar".
QString lowerDate(const RecordingMeta &meta)
{
    return abbreviatedDateTimeText(meta.createdAt).toLower();
}

} // namespace

// For example, " 1A2B-3C " gives the query "1a2b-3c" and the compact form "1a2b3c".
RecordingSearchQuery RecordingSearchQuery::from(const QString &searchText)
{
    RecordingSearchQuery result;
    result.query = searchText.trimmed().toLower();
    result.compact = withoutDashes(result.query);
    return result;
}

bool recordingMatchesSearch(const RecordingMeta &meta, const RecordingSearchQuery &query)
{
    if (const QString title = lowerTitle(meta); !title.isEmpty() && title.contains(query.query))
        return true;
    const QString id = meta.id.toString(QUuid::WithoutBraces).toLower();
    // The compact test finds text typed across a dash: "1a2b3c4d5e6f" is not in
    // "1a2b3c4d-5e6f-..." but is in the same id without dashes.
    if (id.contains(query.query) || withoutDashes(id).contains(query.compact))
        return true;
    if (const QString remote = lowerRemote(meta); !remote.isEmpty())
        if (remote.contains(query.query) || withoutDashes(remote).contains(query.compact))
            return true;
    return lowerDate(meta).contains(query.query);
}

QList<RecordingMeta> filteredRecordings(const QList<RecordingMeta> &recordings, const QString &searchText)
{
    const RecordingSearchQuery query = RecordingSearchQuery::from(searchText);
    if (query.isEmpty())
        return recordings;
    QList<RecordingMeta> result;
    for (const RecordingMeta &meta : recordings)
        if (recordingMatchesSearch(meta, query))
            result.append(meta);
    return result;
}

void RecordingSearchIndex::setRecordings(const QList<RecordingMeta> &recordings)
{
    // A take whose searched fields did not change keeps its texts (and its spelled
    // date): a rename, delete or duplicate works out one take's texts, not every one.
    const auto sameFields = [](const RecordingMeta &a, const RecordingMeta &b) {
        // Just the fields the cached texts are made from. A new searched field must be added here,
        // or its old text would survive a change.
        return a.id == b.id && a.sourceTitle == b.sourceTitle && a.remoteVideoID == b.remoteVideoID
            && a.createdAt == b.createdAt;
    };
    QHash<QUuid, qsizetype> previousAt;
    bool indexed = false;
    std::vector<Keys> keys;
    keys.reserve(size_t(recordings.size()));
    for (qsizetype i = 0; i < recordings.size(); ++i) {
        const RecordingMeta &meta = recordings[i];
        qsizetype previous = -1;
        if (i < m_recordings.size() && m_recordings[i].id == meta.id) {
            previous = i;
        } else {
            // The map of old positions is built once, at the first take that has moved. From A, B,
            // C to A, C: A matches in place, C meets B at position 1, and the map gives its old
            // position 2.
            if (!indexed) {
                previousAt.reserve(m_recordings.size());
                for (qsizetype j = 0; j < m_recordings.size(); ++j)
                    previousAt.insert(m_recordings[j].id, j);
                indexed = true;
            }
            previous = previousAt.value(meta.id, -1);
        }
        if (previous >= 0 && sameFields(m_recordings[previous], meta)) {
            // Copied, not moved: if the new list holds an id twice, both entries may draw on the
            // same old one.
            keys.push_back(m_keys[size_t(previous)]);
            continue;
        }
        Keys fresh;
        fresh.title = lowerTitle(meta);
        fresh.id = meta.id.toString(QUuid::WithoutBraces).toLower();
        fresh.compactId = withoutDashes(fresh.id);
        fresh.remote = lowerRemote(meta);
        fresh.compactRemote = withoutDashes(fresh.remote);
        keys.push_back(std::move(fresh));
    }
    // Replaced after the loop, which still reads the old list and the old texts.
    m_recordings = recordings;
    m_keys = std::move(keys);
}

void RecordingSearchIndex::dropDates()
{
    for (Keys &keys : m_keys)
        keys.date.reset();
}

void RecordingSearchIndex::checkDateSetting()
{
    const QString locale = QLocale().bcp47Name();
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (locale != m_dateLocale || zone != m_dateZone) {
        dropDates();
        m_dateLocale = locale;
        m_dateZone = zone;
    }
}

// The index must be a valid position in m_recordings. Not const, because the date text is filled
// in here on first need.
bool RecordingSearchIndex::matches(qsizetype index, const RecordingSearchQuery &query)
{
    Keys &keys = m_keys[size_t(index)];
    if (!keys.title.isEmpty() && keys.title.contains(query.query))
        return true;
    if (keys.id.contains(query.query) || keys.compactId.contains(query.compact))
        return true;
    if (!keys.remote.isEmpty() && (keys.remote.contains(query.query) || keys.compactRemote.contains(query.compact)))
        return true;
    if (!keys.date)
        keys.date = lowerDate(m_recordings[index]);
    return keys.date->contains(query.query);
}

QList<qsizetype> RecordingSearchIndex::matchingIndexes(const QString &searchText)
{
    const RecordingSearchQuery query = RecordingSearchQuery::from(searchText);
    QList<qsizetype> result;
    if (query.isEmpty()) {
        result.reserve(m_recordings.size());
        for (qsizetype i = 0; i < m_recordings.size(); ++i)
            result.append(i);
        return result;
    }
    checkDateSetting();
    for (qsizetype i = 0; i < m_recordings.size(); ++i)
        if (matches(i, query))
            result.append(i);
    return result;
}

QList<RecordingMeta> RecordingSearchIndex::filter(const QString &searchText)
{
    const RecordingSearchQuery query = RecordingSearchQuery::from(searchText);
    // Returns the kept list directly instead of rebuilding it from positions.
    if (query.isEmpty())
        return m_recordings;
    QList<RecordingMeta> result;
    for (const qsizetype i : matchingIndexes(searchText))
        result.append(m_recordings[i]);
    return result;
}

} // namespace ombrix::library
