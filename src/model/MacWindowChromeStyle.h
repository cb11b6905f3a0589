#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// The look of the window frame drawn around the recording. `automatic` is stored
// as "auto" (a C++ keyword) and follows the application's appearance.
enum class MacWindowChromeStyle { automatic, light, dark, translucent };

template <> struct RawNames<MacWindowChromeStyle> {
    static constexpr std::array kValues { "auto", "light", "dark", "translucent" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::MacWindowChromeStyle, "MacWindowChromeStyle")
