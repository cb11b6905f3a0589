#pragma once

#include "platform/DesktopSettings.h"

#include <QList>

namespace ombrix::platform {

// A desktop whose settings panes are the ones listed in `available`; every open is
// recorded.
class FakeDesktopSettings final : public DesktopSettings {
public:
    QList<Pane> available { Pane::sound };
    QList<Pane> opened;

    bool has(Pane pane) override { return available.contains(pane); }
    bool open(Pane pane) override
    {
        if (!available.contains(pane))
            return false;
        opened.append(pane);
        return true;
    }
};

} // namespace ombrix::platform
