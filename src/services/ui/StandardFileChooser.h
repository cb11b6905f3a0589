#pragma once

#include "platform/FileChooser.h"

namespace ombrix::app {

// The file panel of Qt (QFileDialog), opened window-modal and awaited through its
// finished signal.
class StandardFileChooser final : public platform::FileChooser {
public:
    QCoro::Task<std::optional<QString>> choose(platform::FileChooserRequest request) override;

    // The process-wide panel.
    static platform::FileChooser &shared();
};

} // namespace ombrix::app
