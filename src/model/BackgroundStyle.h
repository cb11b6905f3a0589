#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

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

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::BackgroundStyle, "BackgroundStyle")
