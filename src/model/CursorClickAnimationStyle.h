#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// The animation drawn at a click; `none` draws nothing. Also the type of the take-wide
// click animation setting of the editor.
enum class CursorClickAnimationStyle { ripple, pulse, brush, bounce, none };

template <> struct RawNames<CursorClickAnimationStyle> {
    static constexpr std::array kValues { "ripple", "pulse", "brush", "bounce", "none" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::CursorClickAnimationStyle, "CursorClickAnimationStyle")
