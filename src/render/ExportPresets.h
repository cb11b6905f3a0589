#pragma once

#include "model/ExportAspectRatio.h"
#include "model/ExportKind.h"
#include "model/RawEnum.h"

#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

// Export presets and the encoding profile an export resolves to. Pure value
// computations without state, callable from any thread.
namespace ombrix::exporting {

using model::ExportAspectRatio;
using model::ExportKind;
using model::fromRawValue;
using model::rawValue;

// The user's frame-rate choice; its value is the integer frames per second, 0 for
// automatic (the preset's own rate).
enum class ExportFPSOption { automatic = 0, fps24 = 24, fps30 = 30, fps60 = 60 };

inline constexpr std::array kAllExportFPSOptions { ExportFPSOption::automatic, ExportFPSOption::fps24,
    ExportFPSOption::fps30, ExportFPSOption::fps60 };

inline constexpr int fpsValue(ExportFPSOption option)
{
    return static_cast<int>(option);
}
// Exactly 0, 24, 30 and 60 give an option; any other value gives nothing.
std::optional<ExportFPSOption> exportFPSOptionFromValue(int value);

enum class ExportQuality { automatic, compact, standard, high, maximum };

} // namespace ombrix::exporting

template <> struct ombrix::model::RawNames<ombrix::exporting::ExportQuality> {
    static constexpr std::array kValues { "automatic", "compact", "standard", "high", "maximum" };
};

namespace ombrix::exporting {

// The bit-rate multiplier and floor a quality applies to a preset's base rate, and
// the label the export menu and task rows show ("Default" for automatic).
struct QualityRates {
    double multiplier;
    std::int64_t floor;
};
QualityRates qualityRates(ExportQuality quality);
QString qualityLabel(ExportQuality quality);
// The labels of the other two options: "Default", "16:9", "9:16", "1:1"; "Default",
// "24 fps", "30 fps", "60 fps".
QString aspectLabel(ExportAspectRatio aspect);
QString fpsLabel(ExportFPSOption fps);

// The fixed values of a preset kind.
struct ExportKindPreset {
    int width;
    int height;
    int fps;
    std::int64_t baseBitrate;
};
ExportKindPreset preset(ExportKind kind);

// The user's export options. `maxLongEdge` caps the longer side in pixels;
// `targetBytes` asks for a bit rate that keeps the file near that size.
struct ExportSettings {
    ExportAspectRatio aspect = ExportAspectRatio::automatic;
    ExportFPSOption fps = ExportFPSOption::automatic;
    ExportQuality quality = ExportQuality::automatic;
    std::optional<double> maxLongEdge;
    std::optional<std::int64_t> targetBytes;

    // "16:9 / 30 fps / High": aspect, frame rate and quality labels.
    QString summary() const;

    friend bool operator==(const ExportSettings &, const ExportSettings &) = default;
};

// What an export encodes with. `size` is always even whole pixels, at least 2 x 2;
// `quality` is the settings' own (automatic stays automatic).
struct ExportProfile {
    QSizeF size;
    int fps = 0;
    std::int64_t bitrate = 0;
    ExportQuality quality = ExportQuality::automatic;

    // "1920x1080 · 60 fps · Default".
    QString summary() const;

    // Each side truncated toward zero, its lowest bit cleared, then at least 2
    // (1365.9 -> 1364; 607.5 -> 606; 1 -> 2). A side that is not finite counts as 2.
    static QSizeF evenPixelSize(double width, double height);
    static QSizeF evenPixelSize(const QSizeF &size) { return evenPixelSize(size.width(), size.height()); }

    friend bool operator==(const ExportProfile &, const ExportProfile &) = default;
};

// The canvas the aspect asks for under this kind's preset; nothing for automatic.
std::optional<QSizeF> canvasSize(ExportKind kind, ExportAspectRatio aspect);

// The bit rate for the final size and frame rate: the quality-adjusted base rate
// scaled by pixel and frame-rate ratios (the scale kept within 0.08...1), never
// below the quality's floor; a target size lowers it to its budget, but never below
// 180000 bit/s. A target counts only for a finite duration above 0. Intermediate
// values are kept within the 64-bit range.
std::int64_t bitrate(std::int64_t baseBitrate, int presetFps, int chosenFps, double duration,
    std::optional<std::int64_t> targetBytes, ExportQuality quality, double presetWidth, double presetHeight,
    double width, double height);

// Resolves a preset kind and the user's options into the profile an export encodes
// with. `duration` is the exported span in seconds; `sourceSize`, when both sides are
// above 0, is the base size whatever the aspect (an export without a background
// keeps the recording's own size); `leaveOutTargetSize` ignores the settings'
// target bytes for the bit rate.
ExportProfile profile(ExportKind kind, const ExportSettings &settings, double duration,
    std::optional<QSizeF> sourceSize = std::nullopt, bool leaveOutTargetSize = false);

} // namespace ombrix::exporting
