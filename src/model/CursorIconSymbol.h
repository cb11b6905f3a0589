#pragma once

#include <QSet>
#include <QString>

namespace ombrix::model {

// The symbol the icon look draws when a stored or received one is not accepted.
inline constexpr const char *kDefaultCursorIconSymbol = "sparkle";

// Exactly "sparkle", "hand.tap.fill" and "scope"; built once and shared.
const QSet<QString> &allowedCursorIconSymbols();

// `symbol` trimmed of white space and line breaks when the result is an accepted
// symbol (matched case-sensitively), otherwise "sparkle".
QString sanitizedCursorIconSymbol(const QString &symbol);

} // namespace ombrix::model
