#pragma once

#include "foundation/Clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <stop_token>

// What the storage uploads share: reply texts, the addresses they may send to, the
// cancelled ending of a stop and a wait that a stop cuts short.
namespace ombrix::share::detail {

// The bytes as UTF-8 text; nothing when they are not valid UTF-8 (empty bytes give an
// empty text).
std::optional<QString> utf8Text(const QByteArray &bytes);

// Where a signed upload may go: https, or http to a loopback host.
bool isAllowedUploadAddress(const QUrl &url);

// Rethrows `error`, as ExportError(cancelled) when `stop` was asked or the error is the
// HTTP helper's cancelled transport error.
[[noreturn]] void rethrowStopAware(std::exception_ptr error, const std::stop_token &stop);

// True when `error` ends the work at once rather than being retried: a stop.
bool isStopError(const std::exception_ptr &error, const std::stop_token &stop);

// Waits `delay` on `clock`, or less when `stop` is asked; throws ExportError(cancelled)
// when `stop` has been asked by its end. Resumes on the calling thread.
QCoro::Task<void> waitUnlessStopped(Clock &clock, Milliseconds delay, std::stop_token stop);

} // namespace ombrix::share::detail
