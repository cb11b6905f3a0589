/*
 * Turns a preset kind and the user's options into the size, frame rate and bit rate an export
 * encodes with. profile() drives the rest: it picks a base size, caps its longer side, makes both
 * sides even, and only then asks bitrate() for a rate that fits the final size. Conversions from
 * floating point go through helpers that give a defined result for infinite, huge or NaN values.
 * The label functions and summaries only format these choices as text.
 */
#include "render/ExportPresets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::exporting {

namespace {

// The least bit rate a target size can lead to, however long the export is.
constexpr std::int64_t kMinimumTargetBitrate = 180000;
// The share of the target's bits that the budget hands out; the other 22 percent stay unplanned.
constexpr double kTargetEfficiency = 0.78;

// A double as a 64-bit integer: truncated toward zero, kept within the range, NaN as 0.
std::int64_t truncatedInt64(double value)
{
    // Converting NaN or an out-of-range double to an integer is undefined behaviour, so those
    // values are dealt with before the cast.
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; every double below it fits.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself fits into 64 bits, hence "less than" here but "at least" on the upper side.
    if (value < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

double evenSide(double side)
{
    if (!std::isfinite(side))
        return 2;
    // Sides beyond 2^53 are whole already; keep them where doubles stay exact.
    const double capped = std::min(std::trunc(side), 9007199254740992.0);
    // A negative side becomes 0 here and then 2 below. Clearing the lowest bit rounds down to
    // even: 1081 gives 1080.
    const auto whole = static_cast<std::int64_t>(std::max(capped, 0.0));
    return double(std::max<std::int64_t>(whole & ~std::int64_t(1), 2));
}

} // namespace

QString aspectLabel(ExportAspectRatio aspect)
{
    switch (aspect) {
    case ExportAspectRatio::automatic:
        return QStringLiteral("Default");
    case ExportAspectRatio::widescreen:
        return QStringLiteral("16:9");
    case ExportAspectRatio::vertical:
        return QStringLiteral("9:16");
    case ExportAspectRatio::square:
        return QStringLiteral("1:1");
    }
    return {};
}

QString fpsLabel(ExportFPSOption fps)
{
    // The automatic option has the value 0 and would otherwise read "0 fps".
    if (fps == ExportFPSOption::automatic)
        return QStringLiteral("Default");
    return QStringLiteral("%1 fps").arg(fpsValue(fps));
}

std::optional<ExportFPSOption> exportFPSOptionFromValue(int value)
{
    for (const auto option : kAllExportFPSOptions) {
        if (fpsValue(option) == value)
            return option;
    }
    return std::nullopt;
}

// The floor matters for small or slow exports, where the scaled base rate would fall below it; see
// bitrate().
QualityRates qualityRates(ExportQuality quality)
{
    switch (quality) {
    case ExportQuality::automatic:
        return { 0.5, 850000 };
    case ExportQuality::compact:
        return { 0.28, 450000 };
    case ExportQuality::standard:
        return { 0.5, 850000 };
    case ExportQuality::high:
        return { 0.72, 1200000 };
    case ExportQuality::maximum:
        return { 1.0, 1500000 };
    }
    return { 0.5, 850000 };
}

QString qualityLabel(ExportQuality quality)
{
    switch (quality) {
    case ExportQuality::automatic:
        return QStringLiteral("Default");
    case ExportQuality::compact:
        return QStringLiteral("Compact");
    case ExportQuality::standard:
        return QStringLiteral("Standard");
    case ExportQuality::high:
        return QStringLiteral("High");
    case ExportQuality::maximum:
        return QStringLiteral("Maximum");
    }
    return {};
}

ExportKindPreset preset(ExportKind kind)
{
    switch (kind) {
    case ExportKind::web1080:
        return { 1920, 1080, 60, 18000000 };
    case ExportKind::fourK:
        return { 3840, 2160, 60, 55000000 };
    case ExportKind::vertical:
        return { 1080, 1920, 30, 16000000 };
    case ExportKind::square:
        return { 1080, 1080, 30, 14000000 };
    case ExportKind::gif:
        return { 1280, 720, 24, 10000000 };
    }
    // Only a value outside the enumeration gets here; it is treated as web1080.
    return { 1920, 1080, 60, 18000000 };
}

QString ExportSettings::summary() const
{
    return aspectLabel(aspect) + QStringLiteral(" / ") + fpsLabel(fps) + QStringLiteral(" / ") + qualityLabel(quality);
}

QString ExportProfile::summary() const
{
    return QStringLiteral("%1x%2 \u00B7 %3 fps \u00B7 %4")
        .arg(truncatedInt64(size.width()))
        .arg(truncatedInt64(size.height()))
        .arg(fps)
        .arg(qualityLabel(quality));
}

QSizeF ExportProfile::evenPixelSize(double width, double height)
{
    return QSizeF(evenSide(width), evenSide(height));
}

std::optional<QSizeF> canvasSize(ExportKind kind, ExportAspectRatio aspect)
{
    const ExportKindPreset p = preset(kind);
    // Only the preset's longer side counts, so an upright preset can still give a wide canvas:
    // vertical (1080 x 1920) with widescreen gives 1920 x 1080.
    const double longer = std::max(p.width, p.height);
    switch (aspect) {
    case ExportAspectRatio::automatic:
        return std::nullopt;
    case ExportAspectRatio::widescreen:
        // 0.0625 is 1/16 exactly. The result may be fractional, as 1080 gives 607.5; profile()
        // makes it even later.
        return QSizeF(longer, longer * 9 * 0.0625);
    case ExportAspectRatio::vertical:
        return QSizeF(longer * 9 * 0.0625, longer);
    case ExportAspectRatio::square: {
        // The longer side is capped so that a square does not outgrow the preset: web1080 gives
        // 1080 and not 1920, fourK gives 2160.
        const double side = std::min(longer, kind == ExportKind::fourK ? 2160.0 : 1080.0);
        return QSizeF(side, side);
    }
    }
    return std::nullopt;
}

std::int64_t bitrate(std::int64_t baseBitrate, int presetFps, int chosenFps, double duration,
    std::optional<std::int64_t> targetBytes, ExportQuality quality, double presetWidth, double presetHeight,
    double width, double height)
{
    // The lower bounds of 1 keep an empty size or a zero frame rate from causing a division by
    // zero.
    const double pixelRatio = std::max(width * height, 1.0) / std::max(presetWidth * presetHeight, 1.0);
    const double fpsRatio = double(chosenFps) / double(std::max(presetFps, 1));
    // The upper bound keeps a larger or faster export at the base rate. For 640 x 360 at 24 fps
    // under web1080 the ratios 0.111 and 0.4 give 0.044, which is raised to 0.08.
    const double scale = std::clamp(pixelRatio * fpsRatio, 0.08, 1.0);
    const QualityRates rates = qualityRates(quality);
    // In that example standard quality gives 0.08 * 0.5 * 18000000 = 720000, so its floor of
    // 850000 applies.
    const std::int64_t rate = std::max(truncatedInt64(scale * (rates.multiplier * double(baseBitrate))), rates.floor);

    if (!targetBytes || !std::isfinite(duration) || !(duration > 0))
        return rate;
    // 10000000 bytes over 60 seconds leave about 1040000 bit/s; over 600 seconds about 104000,
    // which is raised to 180000.
    const std::int64_t budget = truncatedInt64(double(*targetBytes) * 8 * kTargetEfficiency / duration);
    if (budget < kMinimumTargetBitrate)
        return kMinimumTargetBitrate;
    // The budget may go below the quality's floor, since the target size takes precedence over it.
    return std::min(rate, budget);
}

ExportProfile profile(ExportKind kind, const ExportSettings &settings, double duration,
    std::optional<QSizeF> sourceSize, bool leaveOutTargetSize)
{
    const ExportKindPreset p = preset(kind);

    QSizeF base(p.width, p.height);
    // A usable source size takes precedence over the aspect's canvas, and the preset's own size
    // remains when neither gives one.
    if (sourceSize && sourceSize->width() > 0 && sourceSize->height() > 0)
        base = *sourceSize;
    else if (const auto canvas = canvasSize(kind, settings.aspect))
        base = *canvas;

    const double longer = std::max(base.width(), base.height());
    // The cap only shrinks. 1920 x 1080 with a cap of 960 is scaled by 0.5 to 960 x 540; a cap of
    // 4000 changes nothing.
    if (settings.maxLongEdge && *settings.maxLongEdge > 0 && *settings.maxLongEdge < longer) {
        const double factor = *settings.maxLongEdge / longer;
        base = QSizeF(base.width() * factor, base.height() * factor);
    }

    ExportProfile result;
    result.size = ExportProfile::evenPixelSize(base);
    result.fps = settings.fps == ExportFPSOption::automatic ? p.fps : fpsValue(settings.fps);
    // Uses the size after capping and rounding, measured against the preset's own size rather than
    // the canvas.
    result.bitrate
        = bitrate(p.baseBitrate, p.fps, result.fps, duration, leaveOutTargetSize ? std::nullopt : settings.targetBytes,
            settings.quality, p.width, p.height, result.size.width(), result.size.height());
    result.quality = settings.quality;
    return result;
}

} // namespace ombrix::exporting
