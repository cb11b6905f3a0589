/*
 * Converts source kinds to their stored texts and back. Parsing compares the input with the text
 * of each listed kind, so the switch is the only mapping; a new kind needs an entry in both the
 * switch and the list, or its text will not parse.
 */
#include "capture/RecordingSourceKind.h"

namespace ombrix::recording {

QString rawValue(RecordingSourceKind kind)
{
    switch (kind) {
    case RecordingSourceKind::display:
        return QStringLiteral("display");
    case RecordingSourceKind::window:
        return QStringLiteral("window");
    case RecordingSourceKind::application:
        return QStringLiteral("application");
    case RecordingSourceKind::imported:
        return QStringLiteral("import");
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return {};
}

std::optional<RecordingSourceKind> fromRawValue(const QString &raw, std::type_identity<RecordingSourceKind>)
{
    for (RecordingSourceKind kind : allRecordingSourceKinds()) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QList<RecordingSourceKind> allRecordingSourceKinds()
{
    return { RecordingSourceKind::display, RecordingSourceKind::window, RecordingSourceKind::application,
        RecordingSourceKind::imported };
}

} // namespace ombrix::recording
