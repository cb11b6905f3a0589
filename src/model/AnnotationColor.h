#pragma once

#include "foundation/Json.h"
#include "model/RawEnum.h"

#include <QColor>

namespace ombrix::model {

// The colour of a click mark. Each case stands for one opaque sRGB colour.
enum class AnnotationColor { accent, red, green, yellow, white };

template <> struct RawNames<AnnotationColor> {
    static constexpr std::array kValues { "accent", "red", "green", "yellow", "white" };
};

// The opaque sRGB colour a mark of this colour is drawn with.
QColor annotationColor(AnnotationColor color);

} // namespace ombrix::model

OMBRIX_JSON_RAW_ENUM(ombrix::model::AnnotationColor, "AnnotationColor")
