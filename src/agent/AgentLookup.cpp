/*
 * Stateless helpers over lists and strings: a search through timed actions, the file names of a
 * set of paths, and a split by user-perceived characters. separatorTest() builds the kind of
 * predicate that splitAtCharacters() calls on each grapheme cluster, so neither cuts a base letter
 * from its combining marks.
 */
#include "agent/AgentLookup.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace ombrix::agent {

std::optional<TimedAgentAction> firstMatchingKeywords(const QList<TimedAgentAction> &actions,
    const QStringList &keywords, std::optional<ClosedRange> xRange, std::optional<ClosedRange> yRange)
{
    for (const TimedAgentAction &action : actions) {
        // The space keeps the label's end and the action's start from running together into a
        // false match; a keyword holding a space can still span both, as "open click" does for
        // "Open" and "click".
        const QString text = (action.label + QLatin1Char(' ') + action.action).toLower();
        for (const QString &keyword : keywords)
            if (text.contains(keyword))
                return action;
        if (xRange && yRange && xRange->contains(action.x) && yRange->contains(action.y))
            return action;
    }
    return std::nullopt;
}

QStringList lastPathComponents(const QSet<QString> &paths)
{
    QStringList names;
    names.reserve(paths.size());
    for (const QString &path : paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

// The separator is normalized once and captured by value, so the test outlives the argument.
std::function<bool(const QString &character)> separatorTest(const QString &separator)
{
    return [captured = separator.normalized(QString::NormalizationForm_C)](
               const QString &character) { return character.normalized(QString::NormalizationForm_C) == captured; };
}

QStringList splitAtCharacters(
    const QString &text, const std::function<bool(const QString &)> &isSeparator, Qt::SplitBehavior behavior)
{
    QStringList parts;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype partStart = 0;
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end != -1; end = clusters.toNextBoundary()) {
        if (isSeparator(text.mid(start, end - start))) {
            const QString part = text.mid(partStart, start - partStart);
            if (!part.isEmpty() || behavior == Qt::KeepEmptyParts)
                parts.append(part);
            partStart = end;
        }
        start = end;
    }
    // The tail has no separator after it: "a|b|" split at "|" gives "a", "b" and "", or just "a"
    // and "b" when empty parts are skipped.
    const QString last = text.mid(partStart);
    if (!last.isEmpty() || behavior == Qt::KeepEmptyParts)
        parts.append(last);
    return parts;
}

} // namespace ombrix::agent
