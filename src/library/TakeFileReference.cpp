/*
 * Turns references in project files into paths inside a take's folder, and back.
 * resolveInTakeFolder() tests a path twice, first as text and then by where its existing part
 * leads on disk; isFileInsideFolder() compares canonical paths, and fileReference() compares text.
 */
#include "library/TakeFileReference.h"

#include "library/LibraryFiles.h"

#include <QDir>
#include <QFileInfo>

namespace ombrix::library {

namespace {

QString folderPrefix(const QString &folder)
{
    // The closing slash keeps "/takes/ab/x" from counting as below "/takes/a", and the root "/"
    // does not become "//".
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool liesBelow(const QString &path, const QString &folder)
{
    return path.startsWith(folderPrefix(folder));
}

QString standardized(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

std::optional<QString> resolveInTakeFolder(const QString &folderPath, const QString &reference)
{
    const QString folder = standardized(folderPath);
    // With folder "/takes/a", the reference "../b/x" becomes "/takes/b/x" and is refused below,
    // while "/x" becomes "/takes/a/x".
    const QString candidate = QDir::cleanPath(folderPrefix(folder) + reference);
    if (!liesBelow(candidate, folder))
        return std::nullopt;

    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return candidate; // no folder on disk: nothing below it to lead anywhere
    // The deepest part of the path that exists decides where the path leads.
    for (QString part = candidate; liesBelow(part, folder); part = QFileInfo(part).path()) {
        if (!fs::itemExists(part))
            continue;
        const QString canonical = QFileInfo(part).canonicalFilePath();
        // An item that exists but has no canonical path is a dangling link. Checking the deepest
        // existing part is enough, since its canonical path already follows the links above it.
        if (canonical.isEmpty() || !(canonical == canonicalFolder || liesBelow(canonical, canonicalFolder)))
            return std::nullopt;
        break;
    }
    return candidate;
}

bool isFileInsideFolder(const QString &path, const QString &folderPath)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const QString canonical = info.canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folderPath).canonicalFilePath();
    return !canonical.isEmpty() && !canonicalFolder.isEmpty() && liesBelow(canonical, canonicalFolder);
}

QString fileReference(const QString &filePath, const QString &folderPath, ReferenceMatch match)
{
    const QString file = match == ReferenceMatch::standardized ? standardized(filePath) : filePath;
    const QString folder = match == ReferenceMatch::standardized ? standardized(folderPath) : folderPath;
    // With folder "/takes/a", "/takes/a/audio/v.m4a" gives "audio/v.m4a" and "/other/v.m4a" gives
    // "v.m4a".
    if (!folder.isEmpty() && liesBelow(file, folder))
        return file.mid(folderPrefix(folder).size());
    return lastComponent(file);
}

} // namespace ombrix::library
