/*
 * Saves a grabbed widget or a ready image as a PNG in the folder named by OMBRIX_SCREENSHOT_DIR,
 * creating the folder when needed; without the variable, a widget or a non-null image it does
 * nothing.
 */
#include "TempHome.h"

#include <QDir>
#include <QImage>
#include <QWidget>

namespace ombrix::test {

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void saveScreenshot(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty() || image.isNull())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace ombrix::test
