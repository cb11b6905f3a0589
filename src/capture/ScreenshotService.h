#pragma once

#include "foundation/Error.h"
#include "platform/CaptureTypes.h"
#include "platform/ScreenCapture.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace ombrix {
class Clock;
class UserDefaults;
} // namespace ombrix
namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::capture {

// The kinds of ScreenshotError, in the order the system lists them.
enum class ScreenshotErrorKind { noDisplay, encodingFailed };

// Failures the screenshot service raises itself. Folder and write failures are
// ScreenshotFileError instead: their "reason" is their text, not a case name.
class ScreenshotError : public KindedError<ScreenshotErrorKind> {
public:
    using Kind = ScreenshotErrorKind;
    explicit ScreenshotError(Kind kind);
    // "noDisplay", "encodingFailed": what the failure event reports.
    static QString caseName(Kind kind);
    QString errorDomain() const override { return QStringLiteral("ScreenshotService.ScreenshotError"); }
};

// The folder could not be made, or the file could not be written.
class ScreenshotFileError : public Error {
public:
    using Error::Error;
    QString errorDomain() const override { return QStringLiteral("ScreenshotService.File"); }
};

// What a capture talks to. Every member has a default for the application.
struct ScreenshotEnvironment {
    UserDefaults *defaults = nullptr; // UserDefaults::standard()
    app::ToastCenter *toasts = nullptr; // ToastCenter::shared()
    Clock *clock = nullptr; // Clock::system(): the file name's time
    // Called on a worker. Default: ScreenCapture::system() (throws CaptureError
    // without a display).
    std::function<platform::ScreenCapture &()> screenCapture;
    // The pointer's root position, called on a worker. Default: one reading of an
    // X11 pointer sampler; nothing when it cannot be read.
    std::function<std::optional<QPointF>()> pointerPosition;
    // Opens the written file in the cropper (GUI thread). None: no cropper.
    std::function<void(const QString &path)> openCropper;
};

// Takes a still picture of the display under the pointer and saves it as a PNG in
// the folder the screenshot setting picks, then tells the application and opens the
// file in the cropper. Holds no state of its own: every capture reads the setting,
// the folders and the clock anew.
//
//   co_await ScreenshotService::capture(library.screenshotsProject().name);
//
// Threads: the listing, the pointer and the grab run on a worker (the X server may
// be slow to answer), the PNG encode and the atomic write on another; the file name
// is picked on the GUI thread, where the events, the toast and the cropper happen.
class ScreenshotService {
public:
    ScreenshotService() = delete;

    enum class Destination { project, desktop };
    static QString rawValue(Destination destination);
    static const QList<Destination> &allDestinations();

    static inline const QString kDestinationKey = QStringLiteral("kovaScreenshotDestination");
    // Posted on AppEvents (no user info) when a screenshot file was written or cropped.
    static inline const QString kScreenshotsDidChangeNotification
        = QStringLiteral("app.ombrix.kova.screenshotsDidChange");
    static inline const QString kRootFolderName = QStringLiteral("Ombrix Screenshots");
    static constexpr int kFolderNameLength = 96;
    static constexpr int kReasonLength = 120;

    using Environment = ScreenshotEnvironment;

    // The whole operation: never throws, reports its own outcome (the captured or
    // failed event, the notification and the cropper, or a warning toast).
    static QCoro::Task<void> capture(std::optional<QString> projectName, Environment environment = {});

    // One frame of the display under the pointer with the pointer drawn, the
    // registered panels left out, copied out of the grabber's pool at the monitor's
    // native size. Blocking: call on a worker. Throws ScreenshotError::noDisplay or the
    // capture layer's CaptureError.
    static QImage captureDisplayImage(
        platform::ScreenCapture &capture, const QList<platform::ScreenScale> &scales, std::optional<QPointF> pointer);

    // The display whose native rectangle holds `pointer`, else the primary one, else
    // the first; nothing for an empty list.
    static std::optional<platform::CaptureDisplay> displayUnderPointer(
        const QList<platform::CaptureDisplay> &displays, std::optional<QPointF> pointer);

    // Only the exact text "desktop" selects the Desktop; anything else, or nothing, the
    // project folder.
    static Destination destinationFromStoredValue(const std::optional<QString> &stored);
    static Destination currentDestination(const UserDefaults &defaults);

    // The folder a screenshot goes to (not created): the Desktop, or Pictures/"Ombrix
    // Screenshots", with the sanitised project name below it when that is not empty.
    static QString destinationFolder(Destination destination, const std::optional<QString> &projectName);
    // Creates `folder` with its parents and returns the path of a file not on disk and
    // not in `taken`: "Ombrix <timestamp>.png", else " (2)", " (3)" ... before ".png".
    // Throws ScreenshotFileError when the folder cannot be made.
    static QString destinationURL(const QString &folder, const QDateTime &now, const QSet<QString> &taken);

    // "yyyy-MM-dd 'at' HH.mm.ss" in local time.
    static QString timestamp(const QDateTime &time);
    // Trimmed; each of / \ : | * ? " < > becomes "-"; leading dots removed; at most
    // kFolderNameLength user-perceived characters. May be empty.
    static QString sanitizedFolderName(const QString &name);

    // PNG bytes of `image` (no extra properties); empty when it cannot be encoded.
    static QByteArray pngData(const QImage &image);
    // Replaces `path` with `data` atomically (a temporary file renamed into place),
    // readable by all, writable by the owner. Throws ScreenshotFileError.
    static void writeFile(const QByteArray &data, const QString &path);
    // Encodes and writes `image` to `path`. Throws ScreenshotError::encodingFailed or
    // ScreenshotFileError. Blocking: call on a worker.
    static void writePNG(const QImage &image, const QString &path);

    // The failure event's "reason": a ScreenshotError's case name, else the error's
    // text with paths scrubbed, cut to kReasonLength characters.
    static QString failureReason(std::exception_ptr error);
    // The toast's detail: the error's user-facing text.
    static QString failureDescription(std::exception_ptr error);
};

} // namespace ombrix::capture
