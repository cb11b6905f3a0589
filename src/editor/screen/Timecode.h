#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace ombrix::library {
struct RecordingMeta;
}

namespace ombrix::editor {

// The editor's time readout: "MM:SS.t" under an hour (tenths truncated, never
// rounded: 0.05 s reads 00:00.0), "H:MM:SS" from an hour on. Negative, NaN and
// infinite times read as 0.
QString formatTimecode(double seconds);

// The length of the kept range: trimEnd − trimStart, 0 when that is negative or NaN.
double editedLength(double trimStart, double trimEnd);

// The take's date as the header shows it: the locale's abbreviated date ("Dec 18,
// 2026") and its short time, in local time.
QString abbreviatedDateTime(const QDateTime &when, const QLocale &locale = QLocale::system());

// The header's title: the take's own title when it has a non-empty one (shown as it
// is, spaces included), else its creation date.
QString headerTitle(const library::RecordingMeta &meta, const QLocale &locale = QLocale::system());

} // namespace ombrix::editor
