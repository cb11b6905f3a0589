/*
 * Decides what the home screen lists from the library: the search text is trimmed and lower-cased,
 * takes are matched by display title, and the result's size limit and wording follow from the
 * layout and the count. The match exists in two forms. welcomeResults formats the titles on every
 * search and returns copies of the takes, while WelcomeSearchIndex keeps the lower-cased titles
 * and returns positions. Those positions refer to the list last given to setRecordings, so they
 * must be asked for again once it changes.
 */
#include "mainwindow/home/HomeResults.h"

#include "capture/RecordingSourceKind.h"
#include "library/RecordingTexts.h"

#include <QTimeZone>

namespace ombrix::mainwindow {

QString welcomeTrimmedQuery(const QString &searchText)
{
    return searchText.trimmed().toLower();
}

bool isWelcomeGridLayout(const QString &layoutRaw)
{
    return layoutRaw == QLatin1String("grid");
}

int welcomeShownLimit(const QString &layoutRaw, bool searching)
{
    if (isWelcomeGridLayout(layoutRaw))
        return searching ? 16 : 10;
    return searching ? 8 : 3;
}

QString welcomeCountText(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" result") : QStringLiteral(" results"));
}

QString welcomeNoMatchText(const QString &searchText)
{
    return QStringLiteral("No recordings match \u201C") + searchText + QStringLiteral("\u201D.");
}

QString recordingKindSymbol(const library::RecordingMeta &meta)
{
    using recording::RecordingSourceKind;
    const auto kind = meta.sourceKind ? recording::recordingSourceKindFromRawValue(*meta.sourceKind) : std::nullopt;
    switch (kind.value_or(RecordingSourceKind::display)) {
    case RecordingSourceKind::window:
        return QStringLiteral("macwindow");
    case RecordingSourceKind::application:
        return QStringLiteral("app.dashed");
    case RecordingSourceKind::imported:
        return QStringLiteral("film");
    // Leaves the switch for the return below it, which a value outside the enumerators would reach
    // as well.
    case RecordingSourceKind::display:
        break;
    }
    return QStringLiteral("display");
}

bool welcomeRecordingMatches(const library::RecordingMeta &meta, const QString &lowercasedQuery, const QLocale &locale)
{
    return library::recordingDisplayTitle(meta, locale).toLower().contains(lowercasedQuery);
}

QList<library::RecordingMeta> welcomeResults(
    const QList<library::RecordingMeta> &recordings, const QString &searchText, const QLocale &locale)
{
    const QString query = welcomeTrimmedQuery(searchText);
    if (query.isEmpty())
        return recordings;
    QList<library::RecordingMeta> result;
    for (const library::RecordingMeta &meta : recordings)
        if (welcomeRecordingMatches(meta, query, locale))
            result.append(meta);
    return result;
}

void WelcomeSearchIndex::setRecordings(const QList<library::RecordingMeta> &recordings)
{
    m_recordings = recordings;
    // Both vectors run parallel to the list. With every flag down, a title is formatted only on
    // its first use, so setting a long list costs no date formatting here.
    m_titles.assign(size_t(recordings.size()), QString());
    m_known.assign(size_t(recordings.size()), false);
}

void WelcomeSearchIndex::checkDateSetting()
{
    // An untitled take's title is its spelled date: a new locale or time zone spells
    // it anew.
    const QString locale = QLocale().bcp47Name();
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (locale == m_locale && zone == m_zone)
        return;
    m_locale = locale;
    m_zone = zone;
    // Lowering the flags is enough: title() overwrites the old string before it is read again.
    m_known.assign(m_known.size(), false);
}

// The index must lie inside the list, as nothing here checks it. The reference holds until
// setRecordings replaces the titles.
const QString &WelcomeSearchIndex::title(qsizetype index)
{
    const auto i = size_t(index);
    if (!m_known[i]) {
        m_titles[i] = library::recordingDisplayTitle(m_recordings[index]).toLower();
        m_known[i] = true;
    }
    return m_titles[i];
}

QList<qsizetype> WelcomeSearchIndex::results(const QString &searchText)
{
    QList<qsizetype> result;
    const QString query = welcomeTrimmedQuery(searchText);
    // Returns before checkDateSetting() and title(), so listing everything formats no title; three
    // takes give 0, 1, 2.
    if (query.isEmpty()) {
        result.reserve(m_recordings.size());
        for (qsizetype i = 0; i < m_recordings.size(); ++i)
            result.append(i);
        return result;
    }
    checkDateSetting();
    for (qsizetype i = 0; i < m_recordings.size(); ++i)
        if (title(i).contains(query))
            result.append(i);
    return result;
}

} // namespace ombrix::mainwindow
