#pragma once

#include <QString>

// Facts about a file to upload. Both functions hold no state and run on any thread.
namespace ombrix::api {

// The content type announced for a file, by its extension in any letter case: json,
// gif, mov, webm, mp3, m4a, png, jpg/jpeg; "video/mp4" for anything else or none.
QString mimeType(const QString &filePath);

// The byte size of a file; 0 when it cannot be read (missing, no permission) or is
// not a regular file. Never throws.
qint64 fileSize(const QString &filePath);

} // namespace ombrix::api
