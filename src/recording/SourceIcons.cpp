/*
 * Collects icon images for recording sources, keyed by source id. The window pass asks the capture
 * backend first and falls back to a file search through the theme's folders. It also keeps one
 * icon per process, which the application pass reads, so the window loop has to run first. Theme
 * lookups are cached for the length of one call, misses included. The theme settings come in as
 * plain strings, so the search works with files and QImage and leaves QIcon alone.
 */
#include "recording/SourceIcons.h"

#include "platform/ScreenCapture.h"

#include <QFileInfo>
#include <QIcon>
#include <QImageReader>

namespace ombrix::recording {

IconThemeInfo IconThemeInfo::current()
{
    IconThemeInfo info;
    info.searchPaths = QIcon::themeSearchPaths();
    info.themeName = QIcon::themeName();
    return info;
}

namespace {

// The target size is set before read() so that a vector file is rendered at that size instead of
// being enlarged afterwards. A 128 × 64 file asked for at 48 comes out as 48 × 24; when the size
// can't be read up front, the result is forced square.
QImage readScaled(const QString &path, int size)
{
    QImageReader reader(path);
    const QSize natural = reader.size();
    if (natural.isValid())
        reader.setScaledSize(natural.scaled(QSize(size, size), Qt::KeepAspectRatio));
    else
        reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage scaledIcon(const QImage &icon, int size)
{
    if (icon.isNull())
        return icon;
    return icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QImage themeApplicationIcon(const IconThemeInfo &theme, const QString &name, int size)
{
    // The name becomes part of a file path, so one with a slash or a leading dot is not looked up.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    // Order of preference, not of size: the first readable file wins, so a 48x48 icon is scaled up
    // to 256 even when a 256x256 one exists.
    static const char *kSizes[] = { "48x48", "64x64", "scalable", "128x128", "256x256", "32x32", "96x96", "512x512",
        "24x24", "22x22", "16x16" };
    QStringList themes;
    if (!theme.themeName.isEmpty())
        themes << theme.themeName;
    // hicolor is the common fallback theme; the test keeps it from being searched twice.
    if (!themes.contains(QStringLiteral("hicolor")))
        themes << QStringLiteral("hicolor");
    for (const QString &base : theme.searchPaths) {
        for (const QString &themeName : themes) {
            for (const char *sizeDir : kSizes) {
                const QString folder = base + QLatin1Char('/') + themeName + QLatin1Char('/') + QLatin1String(sizeDir)
                    + QStringLiteral("/apps/") + name;
                for (const char *suffix : { ".png", ".svg" }) {
                    const QString path = folder + QLatin1String(suffix);
                    if (QFileInfo::exists(path)) {
                        QImage image = readScaled(path, size);
                        // A file that exists but can't be decoded does not end the search.
                        if (!image.isNull())
                            return image;
                    }
                }
            }
        }
    }
    for (const char *suffix : { ".png", ".svg", ".xpm" }) {
        const QString path = QStringLiteral("/usr/share/pixmaps/") + name + QLatin1String(suffix);
        if (QFileInfo::exists(path)) {
            QImage image = readScaled(path, size);
            if (!image.isNull())
                return image;
        }
    }
    return {};
}

QHash<QString, QImage> loadSourceIcons(
    platform::ScreenCapture &capture, const SourceCatalog::Snapshot &snapshot, const IconThemeInfo &theme, int size)
{
    QHash<QString, QImage> themed;
    auto themeIcon = [&](const QString &name) -> QImage {
        const QString key = name.toLower();
        if (auto it = themed.constFind(key); it != themed.constEnd())
            return *it;
        QImage image = themeApplicationIcon(theme, key, size);
        // A null image is stored too, so windows sharing a class without an icon cost one disk
        // search.
        themed.insert(key, image);
        return image;
    };
    QHash<QString, QImage> icons;
    QHash<qint32, QImage> byProcess;
    for (const WindowSource &window : snapshot.windows) {
        QImage icon;
        // A throw from the backend counts as no icon, so one bad window does not lose the others.
        try {
            icon = scaledIcon(capture.windowIcon(window.id, size), size);
        } catch (...) {
        }
        if (icon.isNull())
            icon = themeIcon(window.platformWindow.wmClass);
        if (icon.isNull())
            icon = themeIcon(window.platformWindow.wmInstance);
        if (icon.isNull())
            continue;
        const QString id = RecordingSource(window).id();
        icons.insert(id, icon);
        if (window.processID && !byProcess.contains(*window.processID))
            byProcess.insert(*window.processID, icon);
    }
    for (const ApplicationSource &application : snapshot.applications) {
        QImage icon = byProcess.value(application.id);
        if (icon.isNull())
            icon = themeIcon(application.platformApplication.wmClass);
        if (icon.isNull())
            icon = themeIcon(application.platformApplication.identifier);
        if (!icon.isNull())
            icons.insert(RecordingSource(application).id(), icon);
    }
    return icons;
}

} // namespace ombrix::recording
