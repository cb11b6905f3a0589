#include "app/LaunchAtLoginController.h"

namespace ombrix::app {

LaunchAtLoginController::LaunchAtLoginController(QObject *parent)
    : QObject(parent)
{
}

void LaunchAtLoginController::refresh()
{
    Q_EMIT changed();
}

void LaunchAtLoginController::setEnabled(bool)
{
    refresh();
}

void LaunchAtLoginController::configureDefaultOnFirstLaunch()
{
    refresh();
}

} // namespace ombrix::app
