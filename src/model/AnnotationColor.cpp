/*
 * A single stateless switch turns each enumerator into fixed RGB fractions, leaving alpha at the
 * opaque default of fromRgbF.
 */
#include "model/AnnotationColor.h"

namespace ombrix::model {

QColor annotationColor(AnnotationColor color)
{
    switch (color) {
    case AnnotationColor::accent:
        return QColor::fromRgbF(0.32f, 0.38f, 0.52f);
    case AnnotationColor::red:
        return QColor::fromRgbF(0.9f, 0.3f, 0.28f);
    case AnnotationColor::green:
        return QColor::fromRgbF(0.28f, 0.72f, 0.44f);
    case AnnotationColor::yellow:
        return QColor::fromRgbF(0.95f, 0.78f, 0.2f);
    case AnnotationColor::white:
        return QColor::fromRgbF(1.0f, 1.0f, 1.0f);
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which then gets the
    // accent colour.
    return QColor::fromRgbF(0.32f, 0.38f, 0.52f);
}

} // namespace ombrix::model
