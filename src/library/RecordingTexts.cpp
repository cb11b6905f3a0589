#include "library/RecordingTexts.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace ombrix::library {

namespace {

struct DateFormats {
    QString abbreviated; // "MMM d, yyyy"
    QString monthDay; // "MMM d"
};

// The locale's long date format with the weekday left out and the month name
// abbreviated ("MMM d, yyyy" in English, "d. MMM yyyy" in German), and the same
// without the year. Worked out once per locale and thread.
const DateFormats &dateFormats(const QLocale &locale)
{
    thread_local QHash<QString, DateFormats> cache;
    const QString key = locale.bcp47Name();
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekdayFirst(QStringLiteral("dddd[,.]?\\s*"));
    static const QRegularExpression weekdayLast(QStringLiteral("[,.]?\\s*dddd"));
    format.remove(weekdayFirst);
    format.remove(weekdayLast);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    DateFormats formats;
    formats.abbreviated = format.trimmed();
    static const QRegularExpression yearLeading(QStringLiteral("^y+[^dM]*"));
    static const QRegularExpression yearTrailing(QStringLiteral("[,.\\s]*y+[^dM]*$"));
    QString monthDay = formats.abbreviated;
    monthDay.remove(yearLeading);
    monthDay.remove(yearTrailing);
    formats.monthDay = monthDay.trimmed().isEmpty() ? QStringLiteral("MMM d") : monthDay.trimmed();
    return *cache.insert(key, formats);
}

} // namespace

QString abbreviatedDateTimeText(const QDateTime &when, const QLocale &locale)
{
    if (!when.isValid())
        return {};
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), dateFormats(locale).abbreviated) + QStringLiteral(", ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

QString recordingDisplayTitle(const RecordingMeta &meta, const QLocale &locale)
{
    if (meta.sourceTitle && !meta.sourceTitle->isEmpty())
        return *meta.sourceTitle;
    return abbreviatedDateTimeText(meta.createdAt, locale);
}

QString recordingDurationText(const RecordingMeta &meta)
{
    const qint64 seconds = std::max<qint64>(meta.durationMs / 1000, 1);
    if (meta.durationMs >= 60000)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1s").arg(seconds);
}

QString relativeDateText(const RecordingMeta &meta, const QDateTime &now, const QLocale &locale)
{
    // Whole milliseconds: no rounding, nothing undefined for any pair of valid times.
    const qint64 elapsed = meta.createdAt.isValid() && now.isValid() ? meta.createdAt.msecsTo(now) : 0;
    if (elapsed < 60'000)
        return QStringLiteral("now");
    if (elapsed < 3'600'000)
        return QStringLiteral("%1m").arg(elapsed / 60'000);
    if (elapsed < 86'400'000)
        return QStringLiteral("%1h").arg(elapsed / 3'600'000);
    const QDate day = meta.createdAt.toLocalTime().date();
    if (day == now.toLocalTime().date().addDays(-1))
        return QStringLiteral("Yesterday");
    return locale.toString(day, dateFormats(locale).monthDay);
}

} // namespace ombrix::library
