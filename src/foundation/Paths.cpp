/*
 * Joins the application's paths onto the folders QStandardPaths gives, asked afresh at each call,
 * with no state kept here. The plain getters touch nothing on disk; the two temporary-folder
 * functions pass their path through ensurePrivateFolder before returning it, and temporaryFilePath
 * builds on the first of them.
 */
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace ombrix::Paths {

namespace {

QString location(QStandardPaths::StandardLocation which)
{
    return QStandardPaths::writableLocation(which);
}

} // namespace

QString applicationSupport()
{
    return location(QStandardPaths::GenericDataLocation);
}

QString appDataRoot()
{
    return applicationSupport() + QStringLiteral("/Ombrix");
}

QString serviceData()
{
    return appDataRoot() + QStringLiteral("/Service");
}

QString caches()
{
    return location(QStandardPaths::GenericCacheLocation);
}

QString desktop()
{
    return location(QStandardPaths::DesktopLocation);
}

QString pictures()
{
    return location(QStandardPaths::PicturesLocation);
}

QString config()
{
    return location(QStandardPaths::GenericConfigLocation);
}

QString userDefaultsFile()
{
    return config() + QStringLiteral("/Ombrix/Ombrix.conf");
}

bool ensurePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    const auto privateMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // QFile::permissions reports the calling user's rights beside the owner's, so a folder of this
    // user at 0700 shows both sets. One at 0755 has group and other bits as well, differs, and is
    // set back to 0700.
    if (QFile::permissions(path) != (privateMode | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser))
        return QFile::setPermissions(path, privateMode);
    return true;
}

QString privateTemporaryFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    // A runtime folder that is named but does not exist falls back to the caches as well.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        folder = runtime + QStringLiteral("/ombrix");
    else
        folder = caches() + QStringLiteral("/ombrix-tmp");
    ensurePrivateFolder(folder);
    return folder;
}

QString renderTemporaryFolder()
{
    const QString folder = caches() + QStringLiteral("/Ombrix/RenderTemporary");
    ensurePrivateFolder(folder);
    return folder;
}

QString temporaryFilePath(const QString &prefix, const QString &suffix)
{
    return privateTemporaryFolder() + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + suffix;
}

} // namespace ombrix::Paths
