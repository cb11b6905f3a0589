#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Small lookups of the agent automation: the first timed action that names a keyword
// or lies in an area, the file names of a set of paths, and the separator test of a
// plan step's lists.
namespace ombrix::agent {

// One action of an agent's plan placed on the recording's time line.
struct TimedAgentAction {
    double time = 0;
    // In the units of the query ranges (the virtual renderer's: fractions of the frame).
    double x = 0;
    double y = 0;
    QString label;
    QString action;
    bool operator==(const TimedAgentAction &) const = default;
};

// A closed range: both bounds belong to it.
struct ClosedRange {
    double lower = 0;
    double upper = 0;
    bool contains(double value) const { return value >= lower && value <= upper; }
};

// The first action, in list order, whose lower-cased "<label> <action>" holds one of
// `keywords` (passed in lower case), or that lies inside both ranges when both are
// given. An earlier action in the area wins over a later keyword match.
std::optional<TimedAgentAction> firstMatchingKeywords(const QList<TimedAgentAction> &actions,
    const QStringList &keywords, std::optional<ClosedRange> xRange, std::optional<ClosedRange> yRange);

// The file name of each path (read as a file path), one per path, in the set's order;
// two paths ending in the same name give it twice.
QStringList lastPathComponents(const QSet<QString> &paths);

// The test of one user-perceived character (a grapheme cluster) against `separator`,
// canonically equivalent forms being equal: a "|" followed by a combining mark is not
// the separator "|".
std::function<bool(const QString &character)> separatorTest(const QString &separator);

// `text` split at the characters `isSeparator` accepts, the parts without them.
QStringList splitAtCharacters(const QString &text, const std::function<bool(const QString &)> &isSeparator,
    Qt::SplitBehavior behavior = Qt::KeepEmptyParts);

} // namespace ombrix::agent
