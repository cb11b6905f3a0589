/*
 * Reduces an icon symbol to one of three accepted names, falling back to a default.
 */
#include "model/CursorIconSymbol.h"

namespace ombrix::model {

const QSet<QString> &allowedCursorIconSymbols()
{
    static const QSet<QString> symbols { QStringLiteral("sparkle"), QStringLiteral("hand.tap.fill"),
        QStringLiteral("scope") };
    return symbols;
}

QString sanitizedCursorIconSymbol(const QString &symbol)
{
    // The trimmed copy is returned, so " scope " gives "scope" while "Scope" gives "sparkle".
    const QString trimmed = symbol.trimmed();
    return allowedCursorIconSymbols().contains(trimmed) ? trimmed : QString::fromLatin1(kDefaultCursorIconSymbol);
}

} // namespace ombrix::model
