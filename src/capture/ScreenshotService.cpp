/*
 * Takes a picture of one display, writes it as a PNG under a timestamped name and reports the
 * outcome. The capture coroutine drives it all: the grab and the encoding with its write run on
 * workers, while the choice of the name and the reports stay on the GUI thread. The steps signal
 * failure by throwing, and capture gathers that into one exception for the log, the analytics and
 * the toast. Names chosen but not yet written are kept in a set shared by overlapping captures.
 * Encoding and writing are separate steps, so they can also be used on a picture from elsewhere.
 */
#include "capture/ScreenshotService.h"

#include "capture/CaptureLog.h"
#include "foundation/AppEvents.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Detached.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "platform/PointerSampler.h"
#include "services/AppAnalytics.h"
#include "services/ToastCenter.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QLocale>

namespace ombrix::capture {

using app::AppAnalytics;
using app::ToastCenter;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Files chosen by captures whose write has not finished yet (GUI thread only): a
// second capture in the same second must not pick the same name before the first
// file is on disk.
QSet<QString> &pendingFiles()
{
    static QSet<QString> files;
    return files;
}

// Runs on the worker that grabs, with a sampler made for each call. Without a sampler or a sample
// it gives nothing, and displayUnderPointer then falls back to the primary display.
std::optional<QPointF> readPointer()
{
    const auto sampler = platform::PointerSampler::createX11();
    if (!sampler)
        return std::nullopt;
    const auto sample = sampler->sample();
    if (!sample)
        return std::nullopt;
    return sample->position;
}

} // namespace

ScreenshotError::ScreenshotError(Kind kind)
    : KindedError(kind,
        kind == Kind::noDisplay ? QStringLiteral("No display was reported by the X server.")
                                : QStringLiteral("Couldn't encode the captured image as PNG."))
{
}

QString ScreenshotError::caseName(Kind kind)
{
    return kind == Kind::noDisplay ? QStringLiteral("noDisplay") : QStringLiteral("encodingFailed");
}

QString ScreenshotService::rawValue(Destination destination)
{
    return destination == Destination::desktop ? QStringLiteral("desktop") : QStringLiteral("project");
}

const QList<ScreenshotService::Destination> &ScreenshotService::allDestinations()
{
    static const QList<Destination> all { Destination::project, Destination::desktop };
    return all;
}

ScreenshotService::Destination ScreenshotService::destinationFromStoredValue(const std::optional<QString> &stored)
{
    // An absent or unknown value counts as the project folder; the comparison is case-sensitive.
    return stored && *stored == QLatin1String("desktop") ? Destination::desktop : Destination::project;
}

ScreenshotService::Destination ScreenshotService::currentDestination(const UserDefaults &defaults)
{
    return destinationFromStoredValue(defaults.string(kDestinationKey));
}

QString ScreenshotService::timestamp(const QDateTime &time)
{
    // The C locale keeps the name the same whatever the user's language. The quotes stop the
    // letters of "at" from being read as format codes, and dots stand in for the colons of the
    // time. The text is only exact to the second, which is why destinationURL has to number names.
    return QLocale::c().toString(time.toLocalTime(), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
}

// Makes one path component of a project's name: separators become dashes and leading dots go, so
// the name can neither climb out of the root folder nor be hidden. " ../a:b " is trimmed, becomes
// "..-a-b", then "-a-b". A name of dots alone ends up empty, which the caller must handle.
QString ScreenshotService::sanitizedFolderName(const QString &name)
{
    QString text = name.trimmed();
    for (QChar &c : text) {
        switch (c.unicode()) {
        case '/':
        case '\\':
        case ':':
        case '|':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
            c = QLatin1Char('-');
            break;
        default:
            break;
        }
    }
    qsizetype dots = 0;
    while (dots < text.size() && text.at(dots) == QLatin1Char('.'))
        ++dots;
    text.remove(0, dots);
    return AppAnalytics::prefixCharacters(text, kFolderNameLength);
}

// Only works out the path; destinationURL creates the folder. The project's name has no effect on
// the desktop destination.
QString ScreenshotService::destinationFolder(Destination destination, const std::optional<QString> &projectName)
{
    if (destination == Destination::desktop) {
        const QString desktop = Paths::desktop();
        return desktop.isEmpty() ? QDir::home().filePath(QStringLiteral("Desktop")) : desktop;
    }
    QString pictures = Paths::pictures();
    if (pictures.isEmpty())
        pictures = QDir::home().filePath(QStringLiteral("Pictures"));
    const QString root = QDir(pictures).filePath(kRootFolderName);
    if (!projectName || projectName->isEmpty())
        return root;
    const QString folder = sanitizedFolderName(*projectName);
    // The test is repeated after the cleaning, since a name such as "..." is not empty before it
    // but is after.
    return folder.isEmpty() ? root : QDir(root).filePath(folder);
}

// Picks a free name but reserves nothing: the caller has to add the result to `taken` before
// another choice can be made.
QString ScreenshotService::destinationURL(const QString &folder, const QDateTime &now, const QSet<QString> &taken)
{
    const QFileInfo info(folder);
    // The last test uses a new QFileInfo, because `info` may still hold its cached answer from
    // before mkpath.
    if (!(info.isDir() || QDir().mkpath(folder)) || !QFileInfo(folder).isDir())
        throw ScreenshotFileError(QStringLiteral("Couldn't create the folder “%1”.").arg(folder));
    const QDir dir(folder);
    const QString base = QStringLiteral("Ombrix ") + timestamp(now);
    QString path = dir.filePath(base + QStringLiteral(".png"));
    // Tries "name.png", then "name (2).png", "name (3).png" and so on. `taken` covers the names
    // whose files are not on the disk yet, which the exists test cannot see.
    for (int n = 2; taken.contains(path) || QFileInfo::exists(path); ++n)
        path = dir.filePath(base + QStringLiteral(" (%1).png").arg(n));
    return path;
}

std::optional<platform::CaptureDisplay> ScreenshotService::displayUnderPointer(
    const QList<platform::CaptureDisplay> &displays, std::optional<QPointF> pointer)
{
    if (pointer) {
        for (const auto &display : displays) {
            // The rectangle's own pixels: x from left to left + width - 1.
            const QRectF area(display.nativeGeometry);
            // The far edges are excluded, so neighbouring displays do not both claim a point. With
            // two displays 1920 wide side by side, x = 1919.5 is on the first and x = 1920 on the
            // second.
            if (pointer->x() >= area.left() && pointer->x() < area.right() && pointer->y() >= area.top()
                && pointer->y() < area.bottom())
                return display;
        }
    }
    // Reached when the pointer is unknown or lies on none of the displays. The primary comes
    // first, then the first in the list; only an empty list gives nothing.
    for (const auto &display : displays) {
        if (display.primary)
            return display;
    }
    if (displays.isEmpty())
        return std::nullopt;
    return displays.first();
}

// Blocks until the frame has been read, so capture runs it on a worker.
QImage ScreenshotService::captureDisplayImage(
    platform::ScreenCapture &capture, const QList<platform::ScreenScale> &scales, std::optional<QPointF> pointer)
{
    const platform::ShareableContent content = capture.shareableContent(scales);
    const auto display = displayUnderPointer(content.displays, pointer);
    if (!display)
        throw ScreenshotError(ScreenshotError::Kind::noDisplay);
    platform::GrabOptions options;
    options.drawCursor = true;
    const auto grabber = capture.createDisplayGrabber(*display, options);
    const platform::GrabResult result = grabber->grab();
    // A status other than Frame and a null frame are reported alike, with the monitor's name in
    // the text the user sees.
    if (result.status != platform::GrabResult::Status::Frame || result.frame.isNull())
        throw platform::CaptureError(platform::CaptureError::Kind::ConnectionLost,
            QStringLiteral("The display “%1” could not be read.").arg(display->monitorName));
    // The frame points into the grabber's pool: the copy outlives it. Frames are
    // opaque BGRA, which is RGB32 without a conversion.
    QImage image = result.frame.image().copy();
    // Changes only the format label; the pixel bytes stay as they are.
    image.reinterpretAsFormat(QImage::Format_RGB32);
    // Tags the image as sRGB without converting its values.
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

QByteArray ScreenshotService::pngData(const QImage &image)
{
    QByteArray data;
    if (image.isNull())
        return data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        data.clear();
    return data;
}

void ScreenshotService::writeFile(const QByteArray &data, const QString &path)
{
    QString error;
    // The owner may read and write the file, everyone else may read it.
    if (!files::writeAtomically(path, data,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther, &error))
        throw ScreenshotFileError(
            QStringLiteral("“%1” could not be written: %2").arg(QFileInfo(path).fileName(), error));
}

void ScreenshotService::writePNG(const QImage &image, const QString &path)
{
    // Encoding comes first, so a failure there leaves a file already at `path` untouched.
    const QByteArray data = pngData(image);
    if (data.isEmpty())
        throw ScreenshotError(ScreenshotError::Kind::encodingFailed);
    writeFile(data, path);
}

QString ScreenshotService::failureDescription(std::exception_ptr error)
{
    // Our errors' what() is their user-facing text.
    return exceptionText(std::move(error));
}

// `error` must hold an exception, as rethrowing an empty pointer is undefined; capture calls this
// only after a failure.
QString ScreenshotService::failureReason(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. A ScreenshotError
        // gives its short case name; the empty handler lets the others fall through to their
        // cleaned and shortened text.
        std::rethrow_exception(error);
    } catch (const ScreenshotError &e) {
        return ScreenshotError::caseName(e.kind());
    } catch (...) {
    }
    return AppAnalytics::prefixCharacters(AppAnalytics::safeText(failureDescription(error)), kReasonLength);
}

// Failures of the grab and the write are reported here and not passed on, so awaiting the task
// does not tell whether a file was written. What the environment points to must live until the
// coroutine ends, since it is used again after the waits.
QCoro::Task<void> ScreenshotService::capture(std::optional<QString> projectName, Environment environment)
{
    UserDefaults &defaults = environment.defaults ? *environment.defaults : UserDefaults::standard();
    ToastCenter &toasts = environment.toasts ? *environment.toasts : ToastCenter::shared();
    Clock &clock = environment.clock ? *environment.clock : Clock::system();
    auto screenCapture = environment.screenCapture
        ? environment.screenCapture
        : std::function<platform::ScreenCapture &()>(
            []() -> platform::ScreenCapture & { return platform::ScreenCapture::system(); });
    auto pointerPosition = environment.pointerPosition ? environment.pointerPosition
                                                       : std::function<std::optional<QPointF>()>(readPointer);

    std::exception_ptr failure;
    QString path;
    QSize size;
    try {
        // Read before the worker starts and handed to it by value.
        const QList<platform::ScreenScale> scales = platform::currentScreenScales();
        auto grabbing = runOnWorker([screenCapture, pointerPosition, scales] {
            // Both functions are called on the worker, so replacements given in the environment
            // must be able to run there.
            return captureDisplayImage(screenCapture(), scales, pointerPosition());
        });
        const QImage image = co_await std::move(grabbing);
        size = image.size();

        // The name is chosen here, on the GUI thread, and held until the write ends.
        const QString folder = destinationFolder(currentDestination(defaults), projectName);
        path = destinationURL(folder, clock.wallNow(), pendingFiles());
        // No co_await stands between choosing the name and this line, so another capture on this
        // thread cannot pick the same one in between.
        pendingFiles().insert(path);
        std::exception_ptr writeFailure;
        try {
            auto writing = runOnWorker([image, path] { writePNG(image, path); });
            co_await std::move(writing);
        } catch (...) {
            // Held back so that the name is released below after a failure as well as after a
            // success.
            writeFailure = std::current_exception();
        }
        // From here the file on the disk guards the name; after a failed write the name is free
        // again.
        pendingFiles().remove(path);
        if (writeFailure)
            std::rethrow_exception(writeFailure);
    } catch (...) {
        // Keeps failures of the grab, the folder, the encoding and the write for the single report
        // below.
        failure = std::current_exception();
    }

    if (failure) {
        // The toast shows the full description, while the log and the analytics get it through
        // safeText.
        const QString description = failureDescription(failure);
        qCWarning(lcCaptureEngine).noquote() << "screenshot failed:" << AppAnalytics::safeText(description);
        AppAnalytics::capture(AppAnalytics::Event::screenshotFailed, { { s("reason"), failureReason(failure) } });
        toasts.post(ToastCenter::Level::warning, QStringLiteral("Screenshot failed"), description);
        co_return;
    }

    const bool desktop = currentDestination(defaults) == Destination::desktop;
    AppAnalytics::capture(AppAnalytics::Event::screenshotCaptured,
        {
            { s("destination"), desktop ? s("desktop") : s("project") },
            { s("has_active_project"), projectName.has_value() },
            { s("width_px"), size.width() },
            { s("height_px"), size.height() },
        });
    // Posted only once the write has ended, so a listener that reads the folder finds the new
    // file.
    AppEvents::shared().post(kScreenshotsDidChangeNotification);
    if (environment.openCropper)
        environment.openCropper(path);
}

} // namespace ombrix::capture
