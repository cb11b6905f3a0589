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

    bool isCancelled() const { return kind() == Kind::cancelled; }
    QString errorDomain() const override { return QStringLiteral("ExportError"); }

    static QString description(Kind kind);

private:
    ExportError(Kind kind, QString message);
};

// Throws ExportError(cancelled) when `token` has been asked to stop. Long work calls
// it between frames and blocks.
void throwIfCancelled(const std::stop_token &token);

// True when `error` is the cancelled kind of ExportError.
bool isCancellation(const std::exception_ptr &error);
bool isCancellation(const std::exception &error);

} // namespace ombrix::exporting

namespace ombrix::exporting {

// The sentence a failed export row shows for `error`: its trimmed user message,
// "The export could not be completed." when that is empty or the error is not one
// of ours.
QString exportErrorMessage(const std::exception_ptr &error);

} // namespace ombrix::exporting
