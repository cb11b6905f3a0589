#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

namespace ombrix::model {

// The five looks of the pointer: a drawn arrow, a highlight ring around the pointer
// position, a large arrow (drawn like `pointer` by the highlight overlay), no pointer
// at all (`touch`), or a symbol icon on a coloured disc.
enum class CursorVisualStyle { pointer, ring, largePointer, touch, icon };

template <> struct RawNames<CursorVisualStyle> {
    static constexpr std::array kValues { "pointer", "ring", "largePointer", "touch", "icon" };
};

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::CursorVisualStyle, "CursorVisualStyle")
