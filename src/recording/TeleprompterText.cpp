/*
 * Prepares a script for display: it is trimmed, then long unbroken runs get zero-width spaces so
 * that lines can wrap inside them.
 */
#include "recording/TeleprompterText.h"

#include <QStringView>

namespace ombrix::recording {

namespace {

bool resetsRun(char32_t c)
{
    switch (c) {
    case U'-':
    case U'/':
    case U'\\':
    case U'_':
    case U'.':
    case U',':
    case U':':
    case U';':
        return true;
    default:
        return QChar::isSpace(c) || c == U'\u2028' || c == U'\u2029' || c == U'\u0085';
    }
}

} // namespace

QString insertingBreakOpportunities(const QString &text, int maximumRun)
{
    if (maximumRun < 1)
        return text;
    QString result;
    result.reserve(text.size() + text.size() / maximumRun + 1);
    int run = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is copied and counted as one character, so no break lands inside it. A
        // lone surrogate counts as one too.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        result.append(QStringView(text).mid(i, pair ? 2 : 1));
        i += pair ? 2 : 1;
        if (resetsRun(c)) {
            run = 0;
            continue;
        }
        // With a maximum of 3, "abcdefg" gets breaks after c and f. A run of exactly 3 gets one at
        // its end.
        if (++run >= maximumRun) {
            result.append(QChar(0x200B));
            run = 0;
        }
    }
    return result;
}

QString teleprompterDisplayText(const QString &script)
{
    const QString trimmed = script.trimmed();
    if (trimmed.isEmpty())
        return QString::fromLatin1(kTeleprompterPlaceholder);
    return insertingBreakOpportunities(trimmed, kTeleprompterMaximumRun);
}

} // namespace ombrix::recording
