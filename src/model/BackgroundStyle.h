#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

#include <QString>

#include <array>

namespace ombrix::model {

// The canvas background: none (the recording fills the canvas), one of the named
// wallpapers, or a user-chosen image (`customImage`, stored as "custom").
enum class BackgroundStyle {
    none,
    bone,
    chalk,
    obsidian,
    sequoiaOrange,
    sequoiaTeal,
    sonomaPurple,
    sonomaGreen,
    venturaBlue,
    venturaRed,
    montereyPurple,
    bigSurOrange,
    win11Blue,
    win11Purple,
    customImage,
};

template <> struct RawNames<BackgroundStyle> {
    static constexpr std::array kValues { "none", "bone", "chalk", "obsidian", "sequoiaOrange", "sequoiaTeal",
        "sonomaPurple", "sonomaGreen", "venturaBlue", "venturaRed", "montereyPurple", "bigSurOrange", "win11Blue",
        "win11Purple", "custom" };
};

// The name shown under the style's tile in the picker ("Sequoia", "Big Sur").
QString displayName(BackgroundStyle style);

// The styles the picker offers as tiles: every case but `customImage`, in
// declaration order.
inline constexpr std::array kBackgroundPresets { BackgroundStyle::none, BackgroundStyle::bone, BackgroundStyle::chalk,
    BackgroundStyle::obsidian, BackgroundStyle::sequoiaOrange, BackgroundStyle::sequoiaTeal,
    BackgroundStyle::sonomaPurple, BackgroundStyle::sonomaGreen, BackgroundStyle::venturaBlue,
    BackgroundStyle::venturaRed, BackgroundStyle::montereyPurple, BackgroundStyle::bigSurOrange,
    BackgroundStyle::win11Blue, BackgroundStyle::win11Purple };

// The presets followed by `customImage`: all fifteen cases in declaration order.
inline constexpr std::array<BackgroundStyle, kBackgroundPresets.size() + 1> kAllBackgroundStyles = [] {
    std::array<BackgroundStyle, kBackgroundPresets.size() + 1> all {};
    for (std::size_t i = 0; i < kBackgroundPresets.size(); ++i)
        all[i] = kBackgroundPresets[i];
    all.back() = BackgroundStyle::customImage;
    return all;
}();

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::BackgroundStyle, "BackgroundStyle")
