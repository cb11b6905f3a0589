#include "foundation/AppEvents.h"

namespace ombrix {

AppEvents &AppEvents::shared()
{
    static AppEvents *instance = new AppEvents; // lives until the process ends
    return *instance;
}

void AppEvents::post(const QString &name, const QVariantMap &userInfo)
{
    Q_EMIT posted(name, userInfo);
}

} // namespace ombrix
