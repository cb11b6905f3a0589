/*
 * Turns cursor modes into stored text and back, and places the pointer within a sampled area. Both
 * text directions share one table indexed by enum value, and the two readers of stored settings
 * fall back to pointer when the text names no usable mode.
 */
#include "library/RecordingCursorMode.h"

#include <algorithm>

namespace ombrix::library {

namespace {

// Must stay in the enum's declaration order, since a mode's numeric value is its index here: touch
// is 2, so it reads "touch".
constexpr std::array<const char *, 5> kRawValues { "system", "pointer", "touch", "largePointer", "icon" };

} // namespace

QString rawValue(RecordingCursorMode mode)
{
    // A negative value becomes a huge index, so one upper bound check rejects both ends and yields
    // a null string.
    const auto index = static_cast<std::size_t>(mode);
    return index < kRawValues.size() ? QString::fromLatin1(kRawValues[index]) : QString();
}

std::optional<RecordingCursorMode> fromRawValue(const QString &raw, std::type_identity<RecordingCursorMode>)
{
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (raw == QLatin1String(kRawValues[i]))
            return static_cast<RecordingCursorMode>(i);
    }
    return std::nullopt;
}

std::optional<QString> defaultIconSymbol(RecordingCursorMode mode)
{
    if (mode == RecordingCursorMode::icon)
        return QStringLiteral("sparkle");
    return std::nullopt;
}

RecordingCursorMode cursorModeFromStoredValue(const QString &stored)
{
    const std::optional<RecordingCursorMode> mode = fromRawValue(stored);
    if (!mode)
        return RecordingCursorMode::pointer;
    switch (*mode) {
    case RecordingCursorMode::system:
    case RecordingCursorMode::pointer:
    case RecordingCursorMode::touch:
        return *mode;
    case RecordingCursorMode::largePointer:
    case RecordingCursorMode::icon:
        break;
    }
    return RecordingCursorMode::pointer;
}

StoredCursorMode migrateLegacyCursorMode(const QString &stored, bool legacyTouch)
{
    const std::optional<RecordingCursorMode> mode = fromRawValue(stored.trimmed());
    RecordingCursorMode migrated = RecordingCursorMode::pointer;
    // An empty optional equals no mode, so unknown text passes both tests and stays pointer.
    if (mode == RecordingCursorMode::system)
        migrated = RecordingCursorMode::system;
    else if (mode == RecordingCursorMode::touch && !legacyTouch)
        migrated = RecordingCursorMode::touch;
    // Must not run on its own result: ("touch", false) gives ("touch", true), which would then
    // give ("pointer", false).
    return { rawValue(migrated), migrated == RecordingCursorMode::touch };
}

QRectF cursorSampledArea(const QRectF &frame)
{
    const QRectF area = frame.normalized();
    // Growth goes right and down from the normalized corner: origin (10, 10) with size -4 x 1
    // becomes origin (6, 10) with size 4 x 2.
    return { area.topLeft(), QSizeF(std::max(area.width(), 2.0), std::max(area.height(), 2.0)) };
}

QPointF normalizedCursorPosition(const QPointF &pointer, const QRectF &area)
{
    // The floor of 1 prevents division by zero. With left 100 and width 200, x 150 gives 0.25,
    // while x 50 gives -0.25, pinned to 0.
    const double x = (pointer.x() - area.left()) / std::max(area.width(), 1.0);
    const double y = (pointer.y() - area.top()) / std::max(area.height(), 1.0);
    // std::clamp keeps a NaN; a pointer position is always a number here.
    return { std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0) };
}

} // namespace ombrix::library
