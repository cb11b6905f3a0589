/*
 * Looks up the content type of a file by its name and its size on disk; the type lookup never
 * opens the file, so a wrong extension gives a wrong type.
 */
#include "api/UploadFiles.h"

#include <QFileInfo>

namespace ombrix::api {

QString mimeType(const QString &filePath)
{
    static const struct {
        const char *extension;
        const char *type;
    } kTypes[] = {
        { "json", "application/json" },
        { "gif", "image/gif" },
        { "mov", "video/quicktime" },
        { "webm", "video/webm" },
        { "mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
    };
    // suffix() takes what follows the last dot: "clip.final.MOV" gives "mov".
    const QString extension = QFileInfo(filePath).suffix().toLower();
    for (const auto &entry : kTypes) {
        if (extension == QLatin1String(entry.extension))
            return QString::fromLatin1(entry.type);
    }
    return QStringLiteral("video/mp4");
}

qint64 fileSize(const QString &filePath)
{
    const QFileInfo info(filePath);
    // A result of 0 may also be an empty file, so it does not prove the file is missing.
    return info.exists() && info.isFile() ? info.size() : 0;
}

} // namespace ombrix::api
