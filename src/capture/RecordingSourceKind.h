#pragma once

#include "foundation/Json.h"

#include <QList>
#include <QString>

#include <optional>
#include <type_traits>

namespace ombrix::recording {

// The four kinds of take that menus, requests and stored metadata name. The raw
// value is what metadata and request parameters carry; `imported` is stored as
// "import". Parsing accepts exactly the four raw values, case-sensitively.
enum class RecordingSourceKind { display, window, application, imported };

QString rawValue(RecordingSourceKind kind);
std::optional<RecordingSourceKind> fromRawValue(const QString &raw, std::type_identity<RecordingSourceKind>);
inline std::optional<RecordingSourceKind> recordingSourceKindFromRawValue(const QString &raw)
{
    return fromRawValue(raw, std::type_identity<RecordingSourceKind> {});
}
// All cases in declaration order.
QList<RecordingSourceKind> allRecordingSourceKinds();

} // namespace ombrix::recording

OMBRIX_JSON_RAW_ENUM(ombrix::recording::RecordingSourceKind, "RecordingSourceKind")
