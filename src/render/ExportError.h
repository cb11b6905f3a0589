#pragma once

#include "foundation/Error.h"

#include <exception>
#include <stop_token>

namespace ombrix::exporting {

// The failures of an export, a share or a social post, thrown by the renderer, the
// audio tools and the share clients inside a queued job. userMessage() is the
// sentence a failed task row or a toast shows.
//
// `cancelled` is the end of every export whose stop token was triggered: it is
// neither a failure nor a success, and callers tell it apart with isCancellation()
// before they report anything.
enum class ExportErrorKind {
    shareFailed,
    emptyTimeline,
    writerSetup,
    pixelBuffer,
    ffmpegMissing,
    audioMixFailed,
    shareNotConfigured,
    cancelled,
};

class ExportError : public KindedError<ExportErrorKind> {
public:
    using Kind = ExportErrorKind;

    explicit ExportError(Kind kind);
    // A share failure carrying its own sentence; `message` is the whole description.
    static ExportError shareFailed(const QString &message);
    // A share failure shown as `message` (a backend's reply cut short for a task row)
    // whose whole reply text `fullText` still decides whether it was a size limit.
    static ExportError shareFailed(const QString &message, const QString &fullText);

    // The text a shortened message was cut from; empty when the message is whole.
    QString fullText() const { return m_fullText; }

    bool isCancelled() const { return kind() == Kind::cancelled; }
    QString errorDomain() const override { return QStringLiteral("ExportError"); }

    static QString description(Kind kind);

private:
    ExportError(Kind kind, QString message);
    QString m_fullText;
};

// Throws ExportError(cancelled) when `token` has been asked to stop. Long work calls
// it between frames and blocks.
void throwIfCancelled(const std::stop_token &token);

// True when `error` is the cancelled kind of ExportError.
bool isCancellation(const std::exception_ptr &error);
bool isCancellation(const std::exception &error);

} // namespace ombrix::exporting

namespace ombrix::exporting {

// True exactly when `error` is ExportError::shareFailed whose message, in any letter
// case, holds "413", "payload too large", "maximum allowed size" or "object exceeded":
// a backend refused the file as too large, so a share tries its next, more compact
// export. Errors of the hosted API never count.
bool isShareSizeLimitError(const std::exception &error);
bool isShareSizeLimitError(const std::exception_ptr &error);

// The sentence of a share refused as too large.
QString shareSizeLimitMessage();

// The sentence a failed export or share row shows for `error`:
// - the size-limit sentence for a size-limit error;
// - else the error's own trimmed description (an error of ours or a system error;
//   other exceptions carry developer text and count as without one), unchanged when
//   it is not empty and not one of the generic "could not be completed" sentences;
// - else that generic sentence ("The export could not be completed." when empty)
//   followed by " (" + domain + " " + code + ")";
// - then, when the error was thrown with std::throw_with_nested, " — " + the cause's
//   description + " (" + its domain + " " + its code + ")".
// Domains and codes are those of AppAnalytics::errorInfo.
QString exportErrorMessage(const std::exception_ptr &error);

} // namespace ombrix::exporting
