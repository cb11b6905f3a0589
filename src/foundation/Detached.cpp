/*
 * Turns a held exception into text by rethrowing it inside a try block, and logs that text as a
 * warning; a null pointer gives "no error", since rethrowing null is undefined.
 */
#include "foundation/Detached.h"

namespace ombrix {

QString exceptionText(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void logEscapedException(const QLoggingCategory &category, const QString &what, std::exception_ptr error)
{
    qCWarning(category).noquote() << QStringLiteral("%1 failed: %2").arg(what, exceptionText(std::move(error)));
}

} // namespace ombrix
