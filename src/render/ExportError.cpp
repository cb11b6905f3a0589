#include "render/ExportError.h"

namespace ombrix::exporting {

ExportError::ExportError(Kind kind)
    : ExportError(kind, description(kind))
{
}

ExportError::ExportError(Kind kind, QString message)
    : KindedError<ExportErrorKind>(kind, std::move(message))
{
}

ExportError ExportError::shareFailed(const QString &message)
{
    return ExportError(Kind::shareFailed, message);
}

QString ExportError::description(Kind kind)
{
    switch (kind) {
    case Kind::shareFailed:
        return QStringLiteral("Sharing failed.");
    case Kind::emptyTimeline:
        return QStringLiteral("Nothing to export.");
    case Kind::writerSetup:
        return QStringLiteral("Could not configure the video writer.");
    case Kind::pixelBuffer:
        return QStringLiteral("Could not render a frame.");
    case Kind::ffmpegMissing:
        return QStringLiteral(
            "FFmpeg is required for this export action. Install ffmpeg or choose MP4 without audio muxing.");
    case Kind::audioMixFailed:
        return QStringLiteral("Could not mix export audio.");
    case Kind::shareNotConfigured:
        return QStringLiteral("Sharing is not configured. Add backend URL, access key, and bucket in Settings.");
    case Kind::cancelled:
        return QStringLiteral("Export cancelled.");
    }
    return {};
}

void throwIfCancelled(const std::stop_token &token)
{
    if (token.stop_requested())
        throw ExportError(ExportError::Kind::cancelled);
}

bool isCancellation(const std::exception &error)
{
    const auto *exportError = dynamic_cast<const ExportError *>(&error);
    return exportError && exportError->isCancelled();
}

bool isCancellation(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isCancellation(e);
    } catch (...) {
        return false;
    }
}

} // namespace ombrix::exporting

namespace ombrix::exporting {

QString exportErrorMessage(const std::exception_ptr &error)
{
    QString message;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error &known) {
        message = known.userMessage().trimmed();
    } catch (...) {
    }
    return message.isEmpty() ? QStringLiteral("The export could not be completed.") : message;
}

} // namespace ombrix::exporting
