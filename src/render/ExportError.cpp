/*
 * Builds the typed errors of exports and shares, tells cancellations and size refusals from other
 * failures, and turns a caught exception into the sentence a person reads. Long work calls
 * throwIfCancelled(), and isCancellation() later recognizes the error it threw.
 * exportErrorMessage() tests for a size limit first, then takes the error's own description, and
 * falls back to a generic sentence with a domain and code. The overloads for exception_ptr rethrow
 * what they hold to look inside it and leave the decision to the overload for std::exception.
 */
#include "render/ExportError.h"

#include "services/AppAnalytics.h"

#include <system_error>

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

ExportError ExportError::shareFailed(const QString &message, const QString &fullText)
{
    // The constructor takes only the sentence to show, so the full text is set afterwards;
    // isShareSizeLimitError() searches both.
    ExportError error(Kind::shareFailed, message);
    error.m_fullText = fullText;
    return error;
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
    // Reached only by a value outside the enumeration. Without a default case a compiler can warn
    // about a new kind that has no sentence.
    return {};
}

void throwIfCancelled(const std::stop_token &token)
{
    if (token.stop_requested())
        throw ExportError(ExportError::Kind::cancelled);
}

bool isCancellation(const std::exception &error)
{
    // Looks at the outermost error only: a cancellation nested inside another exception is not
    // found.
    const auto *exportError = dynamic_cast<const ExportError *>(&error);
    return exportError && exportError->isCancelled();
}

bool isCancellation(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so "no error" is answered before the
    // try block.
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

bool isShareSizeLimitError(const std::exception &error)
{
    const auto *exportError = dynamic_cast<const ExportError *>(&error);
    if (!exportError || exportError->kind() != ExportError::Kind::shareFailed)
        return false;
    // The newline keeps the two texts apart: a message ending in "4" and a full text starting with
    // "13" do not join into "413".
    const QString lower = (exportError->userMessage() + QLatin1Char('\n') + exportError->fullText()).toLower();
    for (const char *phrase : { "413", "payload too large", "maximum allowed size", "object exceeded" }) {
        if (lower.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

bool isShareSizeLimitError(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isShareSizeLimitError(e);
    } catch (...) {
        return false;
    }
}

QString shareSizeLimitMessage()
{
    return QStringLiteral(
        "This video is over the hosted-share size limit. Try a shorter recording or a lower export resolution.");
}

namespace {

// Whether the error's description is meant for people: ours and the system's are.
bool hasUserDescription(const std::exception_ptr &error)
{
    // Rethrows to learn the type, so `error` must not be null; exportErrorMessage() tests that
    // before it calls this.
    try {
        std::rethrow_exception(error);
    } catch (const Error &) {
        return true;
    } catch (const std::system_error &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isGenericDescription(const QString &text)
{
    // The typewriter apostrophe and the typographic one (U+2019) are different characters, so each
    // spelling has its own test.
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("could not be completed"))
        || lower.contains(QStringLiteral("couldn\u2019t be completed"))
        || lower.contains(QLatin1String("couldn't be completed"));
}

QString domainAndCode(const app::AppAnalytics::ErrorInfo &info)
{
    return QStringLiteral(" (") + info.domain + QLatin1Char(' ') + QString::number(info.code) + QLatin1Char(')');
}

} // namespace

QString exportErrorMessage(const std::exception_ptr &error)
{
    // This test comes first because a share refusal has a readable description of its own, which
    // would otherwise be returned below.
    if (isShareSizeLimitError(error))
        return shareSizeLimitMessage();
    const app::AppAnalytics::ErrorInfo info = app::AppAnalytics::errorInfo(error);
    QString message = error && hasUserDescription(error) ? info.description.trimmed() : QString();
    if (!message.isEmpty() && !isGenericDescription(message))
        return message;
    // A generic description is kept and only extended. With none, domain "X" and code 5 give "The
    // export could not be completed. (X 5)".
    if (message.isEmpty())
        message = QStringLiteral("The export could not be completed.");
    message += domainAndCode(info);
    // Only the direct cause is added; causes nested deeper are not followed.
    if (const app::AppAnalytics::ErrorInfo *cause = info.underlying.get())
        message += QStringLiteral(" \u2014 ") + cause->description + domainAndCode(*cause);
    return message;
}

} // namespace ombrix::exporting
