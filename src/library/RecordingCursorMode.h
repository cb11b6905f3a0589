#pragma once

#include "foundation/Json.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>
#include <type_traits>

namespace ombrix::library {

// The cursor choice offered when a recording is set up. The new-recording sheet offers
// system, pointer and touch; largePointer and icon exist as modes but are never
// restored from the stored setting (cursorModeFromStoredValue).
enum class RecordingCursorMode { system, pointer, touch, largePointer, icon };

// Every case in declaration order.
inline constexpr std::array kAllRecordingCursorModes { RecordingCursorMode::system, RecordingCursorMode::pointer,
    RecordingCursorMode::touch, RecordingCursorMode::largePointer, RecordingCursorMode::icon };

// "system", "pointer", "touch", "largePointer", "icon".
QString rawValue(RecordingCursorMode mode);
// The case whose raw value is exactly `raw` (case-sensitive, nothing trimmed).
std::optional<RecordingCursorMode> fromRawValue(const QString &raw, std::type_identity<RecordingCursorMode> = {});

// User-defaults keys of the sheet's cursor-mode setting.
inline constexpr QLatin1String kDefaultRecordingCursorModeKey("kovaDefaultRecordingCursorMode");
inline constexpr QLatin1String kDefaultMobileTouchModeKey("kovaDefaultMobileTouchMode");
inline constexpr QLatin1String kDefaultRecordingCursorModeMigratedKey("kovaDefaultRecordingCursorModeMigratedV2");

// The cursor icon a mode starts with: "sparkle" for icon, nothing for the others. The
// sheet stores it as the preferred cursor icon symbol of the options it builds.
std::optional<QString> defaultIconSymbol(RecordingCursorMode mode);

// Reads the stored cursor-mode setting: system, pointer and touch come back as
// themselves; an empty or unknown string (no trimming: surrounding blanks make it
// unknown), largePointer and icon all read as pointer.
RecordingCursorMode cursorModeFromStoredValue(const QString &stored);

// The stored setting after the one-time migration of its older form.
struct StoredCursorMode {
    QString value;
    // The legacy touch flag; true exactly when `value` is "touch".
    bool legacyTouch = false;
    friend bool operator==(const StoredCursorMode &, const StoredCursorMode &) = default;
};

// Migrates the stored string (trimmed of white space and line breaks first) and the
// legacy touch flag: "system" and "pointer" stay (flag false); "touch" stays touch
// with the flag false and becomes "pointer" with the flag true; anything else
// (empty, unknown, "largePointer", "icon") becomes "pointer".
StoredCursorMode migrateLegacyCursorMode(const QString &stored, bool legacyTouch);

// --- the pointer track's sample values -------------------------------------------
// The area the pointer is sampled over: the captured source's frame in global points
// (top-left origin) less the cut window chrome, never narrower or lower than 2 points.
QRectF cursorSampledArea(const QRectF &frame);
// The pointer's position as fractions 0...1 of `area` (x from the left edge, y from
// the top edge), each pinned to the nearest edge when the pointer is outside.
QPointF normalizedCursorPosition(const QPointF &pointer, const QRectF &area);
// A sample time: elapsed monotonic nanoseconds as whole milliseconds (fractions dropped).
constexpr qint64 cursorSampleMilliseconds(qint64 elapsedNanoseconds)
{
    return elapsedNanoseconds / 1000000;
}

} // namespace ombrix::library

OMBRIX_JSON_RAW_ENUM(ombrix::library::RecordingCursorMode, "RecordingCursorMode")
