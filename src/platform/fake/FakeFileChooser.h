#pragma once

#include "platform/FileChooser.h"

#include <QList>

#include <optional>

namespace ombrix::platform {

// Answers each panel with the next queued answer (none: cancelled) and keeps the
// requests it saw.
class FakeFileChooser final : public FileChooser {
public:
    QList<std::optional<QString>> answers;
    QList<FileChooserRequest> requests;

    QCoro::Task<std::optional<QString>> choose(FileChooserRequest request) override
    {
        requests.append(request);
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

} // namespace ombrix::platform
