#pragma once

#include "platform/KeyGrabber.h"

#include <QList>
#include <QPair>
#include <QSet>

namespace ombrix::platform {

// Keeps grabs in a set; `heldElsewhere` are grabs another client holds (they fail as
// a BadAccess would); `present` false stands for no display.
class FakeKeyGrabber final : public KeyGrabber {
public:
    using Grab = QPair<quint32, quint16>;
    bool present = true;
    QSet<Grab> grabs;
    QSet<Grab> heldElsewhere;
    int attempts = 0;

    bool available() const override { return present; }
    bool grab(quint32 keysym, quint16 modifiers) override
    {
        ++attempts;
        if (!present || heldElsewhere.contains({ keysym, modifiers }) || grabs.contains({ keysym, modifiers }))
            return false;
        grabs.insert({ keysym, modifiers });
        return true;
    }
    void ungrab(quint32 keysym, quint16 modifiers) override { grabs.remove({ keysym, modifiers }); }

    // As the server would report a press.
    void press(quint32 keysym, quint16 state)
    {
        if (grabs.contains({ keysym, state }) && pressed)
            pressed(keysym, state);
    }
};

} // namespace ombrix::platform
