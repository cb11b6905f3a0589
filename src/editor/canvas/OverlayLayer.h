#pragma once

#include "render/compose/OffscreenLayer.h"

#include <QWidget>

namespace ombrix::editor {

using render::blurBounds;
using render::blurImage;
using render::devicePixelRatio;
using render::kBlurReach;
using render::kBlurSigmaPerRadius;
using render::OffscreenLayer;

// Makes a widget a transparent, input-transparent overlay: it never takes mouse or
// focus and paints nothing but what its paintEvent draws.
void makeTransparentOverlay(QWidget &widget);

} // namespace ombrix::editor
