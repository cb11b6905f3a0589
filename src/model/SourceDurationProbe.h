#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace ombrix::model {

// Measures the duration in seconds of the media file at a local path; nothing when
// the file cannot be opened or has no duration. May block while the file is opened.
using SourceDurationProbe = std::function<std::optional<double>(const QString &path)>;

// The probe the application measures clip sources with: the media layer's probe of
// a file's container.
SourceDurationProbe defaultSourceDurationProbe();

} // namespace ombrix::model
