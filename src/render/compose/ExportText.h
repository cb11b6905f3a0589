#pragma once

#include <QFont>

namespace ombrix::render {

// The family export text is set in, when the system has it.
inline constexpr char kExportFontFamily[] = "Liberation Sans";

// The font for text drawn into export frames at `pixelSize` output pixels: Liberation
// Sans, else the system's default sans serif. Weights the family lacks fall to the
// nearest face it has (Liberation Sans has Regular and Bold). Sizes are pixels of the
// output, never points at a screen's resolution; Qt takes whole pixels, so the size
// is rounded.
QFont exportFont(double pixelSize, QFont::Weight weight);

} // namespace ombrix::render
