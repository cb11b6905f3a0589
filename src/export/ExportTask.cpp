/*
 * Turns a task's stage into its line of status text; running may give no text, while failed
 * without a message gives an empty string.
 */
#include "export/ExportTask.h"

namespace ombrix::exporting {

std::optional<QString> ExportTask::statusText() const
{
    switch (stage.kind) {
    case Stage::Case::queued:
        return QStringLiteral("Queued");
    case Stage::Case::running:
        return stage.message;
    case Stage::Case::succeeded:
        return QStringLiteral("Done");
    case Stage::Case::failed:
        return stage.message.value_or(QString());
    case Stage::Case::cancelled:
        return QStringLiteral("Cancelled");
    }
    return std::nullopt;
}

} // namespace ombrix::exporting
