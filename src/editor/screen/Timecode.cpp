/*
 * Turns times, trim ranges and recording dates into the text and numbers the editor displays. The
 * functions keep no state of their own between calls, and headerTitle falls back on
 * abbreviatedDateTime for a take without a title.
 */
#include "editor/screen/Timecode.h"

#include "library/RecordingMeta.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace ombrix::editor {

// Works in whole tenths: 75.25 s gives t = 752, so s = 75 and the text is "01:15.2". 3725.5 s
// gives t = 37255, which is past 36000, and reads "1:02:05".
QString formatTimecode(double seconds)
{
    // Tenths of a second, truncated toward zero; a time the readout cannot show is 0.
    const double tenthsReal = seconds * 10.0;
    if (!std::isfinite(tenthsReal) || tenthsReal <= 0)
        return QStringLiteral("00:00.0");
    // Converting a double beyond the range of qint64 is undefined, so huge times are clamped
    // first.
    const auto t = tenthsReal >= double(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                            : qint64(tenthsReal);
    const qint64 s = t / 10;
    const qint64 minutes = (s % 3600) / 60;
    const qint64 secs = s % 60;
    const qint64 tenths = t - s * 10;
    if (t < 36000)
        return QStringLiteral("%1:%2.%3")
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'))
            .arg(tenths);
    return QStringLiteral("%1:%2:%3")
        .arg(t / 36000)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

double editedLength(double trimStart, double trimEnd)
{
    // Two infinite ends of the same sign give NaN, which has to be tested by itself because NaN <
    // 0 is false.
    const double length = trimEnd - trimStart;
    return std::isnan(length) || length < 0 ? 0.0 : length;
}

QString abbreviatedDateTime(const QDateTime &when, const QLocale &locale)
{
    // The locale's long date without the weekday and with the short month name: the
    // abbreviated style ("Dec 18, 2026", "18. Dez. 2026").
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes the separators next to the weekday along with it, whether it leads or trails: "dddd,
    // MMMM d, yyyy" becomes "MMMM d, yyyy". Single and double d, the day of the month, do not
    // match.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.\\s]*|[,\\s]*d{4}"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Converted before the date is taken, since the local day can differ from the day in the
    // stored time zone.
    const QDateTime local = when.toLocalTime();
    const QString date = locale.toString(local.date(), format.trimmed());
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    return date + QStringLiteral(", ") + time;
}

QString headerTitle(const library::RecordingMeta &meta, const QLocale &locale)
{
    if (meta.sourceTitle && !meta.sourceTitle->isEmpty())
        return *meta.sourceTitle;
    return abbreviatedDateTime(meta.createdAt, locale);
}

} // namespace ombrix::editor
