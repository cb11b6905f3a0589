#pragma once

#include "library/RecordingMeta.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

// The words the library shows for a take. Pure functions: every caller (the list's
// rows, the welcome screen's cards, the search) gets the same text for the same take.
namespace ombrix::library {

// A moment as the user usually reads it: the abbreviated date with hour and minute
// ("Mar 14, 2026, 9:30 AM" in an English locale), in the local time zone.
QString abbreviatedDateTimeText(const QDateTime &when, const QLocale &locale = QLocale());

// The title when it holds a character (blanks count), else the creation time spelled
// by abbreviatedDateTimeText().
QString recordingDisplayTitle(const RecordingMeta &meta, const QLocale &locale = QLocale());

// Whole seconds, at least 1: "7s" below a minute, else "2m 5s" (no hours unit).
QString recordingDurationText(const RecordingMeta &meta);

// How old the take is at `now`: "now" under a minute (and for a time ahead of now),
// "5m" under an hour, "23h" under a day, then "Yesterday" when the local calendar
// puts it there, else the abbreviated month and the day ("Mar 14").
QString relativeDateText(const RecordingMeta &meta, const QDateTime &now, const QLocale &locale = QLocale());

} // namespace ombrix::library
