/*
 * Makes export fonts from a family resolved once per process and a size forced to a usable whole
 * number.
 */
#include "render/compose/ExportText.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace ombrix::render {

QFont exportFont(double pixelSize, QFont::Weight weight)
{
    static const QString family = [] {
        const QString wanted = QString::fromLatin1(kExportFontFamily);
        if (QFontDatabase::hasFamily(wanted))
            return wanted;
        QFont fallback;
        fallback.setStyleHint(QFont::SansSerif);
        return fallback.defaultFamily();
    }();
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(weight);
    // Finiteness is checked before rounding, as lround has no defined result for NaN; 12.5 gives
    // 13, 0.3 gives 1.
    font.setPixelSize(std::max(1, int(std::lround(std::isfinite(pixelSize) ? pixelSize : 1.0))));
    font.setKerning(true);
    return font;
}

} // namespace ombrix::render
