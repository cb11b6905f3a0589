/*
 * Decodes a plan's JSON into steps and works out the moment of each one. decodeActionPlan() takes
 * an object with a steps list or a bare array and hands each element to decodeStep(), whose
 * helpers read a field under the first of several spellings that holds a value. A wrong type
 * throws with the field's place, and one bad step rejects the whole plan, whereas unknown keys and
 * action names pass. stepMoments() and the action-name functions then serve the code that plays
 * the decoded plan.
 */
#include "agent/AgentActionPlan.h"

#include "agent/AgentLookup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <initializer_list>

namespace ombrix::agent {

namespace {

using Kind = ActionPlanErrorKind;

// The names carry their article because they are put straight after "found" in the message. The
// default covers null and undefined.
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("null");
    }
}

// Gives messages such as "steps[2].x: expected a number, found a string".
[[noreturn]] void wrongType(const QString &place, const char *expected, const QJsonValue &found)
{
    throw ActionPlanError(Kind::shape,
        QStringLiteral("%1: expected %2, found %3").arg(place, QString::fromLatin1(expected), typeName(found)));
}

// The first key of `keys` that holds a value other than null, with its name.
std::optional<std::pair<QString, QJsonValue>> firstPresent(
    const QJsonObject &object, std::initializer_list<const char *> keys)
{
    // The order of the keys is their priority, and null counts as absent: with "end_x" null and
    // "endX" 0.4 the result is 0.4. The name is returned too, so that an error cites the spelling
    // the document used.
    for (const char *key : keys) {
        const QString name = QString::fromLatin1(key);
        const QJsonValue value = object.value(name);
        if (!value.isUndefined() && !value.isNull())
            return std::pair { name, value };
    }
    return std::nullopt;
}

// "steps[0]" and "x" give "steps[0].x"; a top-level key has no prefix and stands alone.
QString placeOf(const QString &prefix, const QString &key)
{
    return prefix.isEmpty() ? key : prefix + QLatin1Char('.') + key;
}

std::optional<double> number(const QJsonObject &object, const QString &prefix, std::initializer_list<const char *> keys)
{
    const auto found = firstPresent(object, keys);
    if (!found)
        return std::nullopt;
    // A wrong type under the first present key is an error; a later spelling with a usable value
    // is not tried.
    if (!found->second.isDouble())
        wrongType(placeOf(prefix, found->first), "a number", found->second);
    return found->second.toDouble();
}

std::optional<QString> text(const QJsonObject &object, const QString &prefix, std::initializer_list<const char *> keys)
{
    const auto found = firstPresent(object, keys);
    if (!found)
        return std::nullopt;
    if (!found->second.isString())
        wrongType(placeOf(prefix, found->first), "a string", found->second);
    return found->second.toString();
}

// A list of texts: an array of strings under the first key that holds one, else a
// string of "|"-separated texts; anything unusable leaves the field absent.
std::optional<QStringList> textList(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QString::fromLatin1(key));
        if (value.isUndefined() || value.isNull())
            continue;
        // The first key with a value decides: if it holds no array, the second loop tries it as a
        // string.
        if (!value.isArray())
            break;
        QStringList list;
        bool strings = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!element.isString()) {
                strings = false;
                break;
            }
            list.append(element.toString());
        }
        // One element that is not a string spoils the whole array. The second loop then meets the
        // same array, finds no string and returns nothing.
        if (!strings)
            break;
        // An empty array comes back as an empty list, which is present but names no text.
        return list;
    }
    for (const char *key : keys) {
        const QJsonValue value = object.value(QString::fromLatin1(key));
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            return std::nullopt;
        // Split at whole "|" characters: a bar carrying a combining mark is text.
        static const auto isBar = separatorTest(QStringLiteral("|"));
        // Empty parts are dropped, so "a||b" gives "a" and "b".
        return splitAtCharacters(value.toString(), isBar, Qt::SkipEmptyParts);
    }
    return std::nullopt;
}

// Every field is optional, so an empty object is a valid step. Types are checked even for fields
// the step's action does not use: a numeric label rejects the plan.
AgentActionStep decodeStep(const QJsonValue &value, const QString &place)
{
    if (!value.isObject())
        wrongType(place, "an object", value);
    const QJsonObject o = value.toObject();
    AgentActionStep step;
    step.time = number(o, place, { "time", "executed_at", "at" });
    step.wait = number(o, place, { "wait" });
    step.postWait = number(o, place, { "post_wait", "postWait", "after_wait", "afterWait" });
    step.action = text(o, place, { "action" });
    step.duration = number(o, place, { "duration", "drag_seconds" });
    step.moveSeconds = number(o, place, { "move_seconds", "moveSeconds" });
    step.x = number(o, place, { "x" });
    step.y = number(o, place, { "y" });
    step.endX = number(o, place, { "end_x", "endX", "to_x", "x2" });
    step.endY = number(o, place, { "end_y", "endY", "to_y", "y2" });
    step.label = text(o, place, { "label" });
    step.target = text(o, place, { "target" });
    step.match = text(o, place, { "match" });
    step.title = text(o, place, { "title" });
    step.narration = text(o, place, { "narration" });
    step.browserSelector = text(o, place, { "browser_selector", "browserSelector" });
    step.selector = text(o, place, { "selector" });
    step.browserText = text(o, place, { "browser_text", "browserText" });
    // The list fields take no place because a wrong type there leaves the field absent and throws
    // nothing.
    step.browserTextAny = textList(o, { "browser_text_any", "browserTextAny" });
    step.browserHrefContains = text(o, place, { "browser_href_contains", "browserHrefContains" });
    step.browserHrefContainsAny = textList(o, { "browser_href_contains_any", "browserHrefContainsAny" });
    step.hrefContains = text(o, place, { "href_contains", "hrefContains" });
    step.aria = text(o, place, { "aria" });
    step.role = text(o, place, { "role" });
    step.text = text(o, place, { "text" });
    step.keys = text(o, place, { "keys" });
    return step;
}

QList<AgentActionStep> decodeSteps(const QJsonValue &value, const QString &place)
{
    // A bare array has no place of its own, so the message calls it "the plan" instead.
    if (!value.isArray())
        wrongType(place.isEmpty() ? QStringLiteral("the plan") : place, "an array", value);
    QList<AgentActionStep> steps;
    const QJsonArray array = value.toArray();
    steps.reserve(array.size());
    // Places count from 0: "steps[3]" in the object form, "[3]" in a bare array.
    for (qsizetype i = 0; i < array.size(); ++i)
        steps.append(decodeStep(array.at(i), place + QStringLiteral("[%1]").arg(i)));
    return steps;
}

// Line and column (both from 1) of a byte offset.
std::pair<int, int> lineAndColumn(const QByteArray &json, int offset)
{
    int line = 1;
    int column = 1;
    for (int i = 0; i < std::min<qsizetype>(offset, json.size()); ++i) {
        if (json.at(i) == '\n') {
            ++line;
            column = 1;
        } else if ((json.at(i) & 0xc0) != 0x80) {
            // Only the first byte of a UTF-8 character moves the column; continuation bytes are
            // skipped, so "é" counts once although it takes two bytes.
            ++column;
        }
    }
    return { line, column };
}

// Text made of spaces alone counts as absent.
bool trimmedNonEmpty(const std::optional<QString> &value)
{
    return value && !value->trimmed().isEmpty();
}

bool anyTrimmedNonEmpty(const std::optional<QStringList> &values)
{
    return values
        && std::any_of(values->begin(), values->end(), [](const QString &v) { return !v.trimmed().isEmpty(); });
}

} // namespace

// Label, target, match, title and text do not count. The runner uses the answer to choose, for a
// step without a point, between failing it and passing over it.
bool AgentActionStep::hasBrowserTarget() const
{
    return trimmedNonEmpty(browserSelector) || trimmedNonEmpty(selector) || trimmedNonEmpty(browserText)
        || trimmedNonEmpty(browserHrefContains) || trimmedNonEmpty(hrefContains) || trimmedNonEmpty(aria)
        || trimmedNonEmpty(role) || anyTrimmedNonEmpty(browserTextAny) || anyTrimmedNonEmpty(browserHrefContainsAny);
}

QString AgentActionStep::normalizedAction() const
{
    // Only an absent action means a click; one that is present but empty stays empty and matches
    // no known name. " Double_Click " becomes "double_click".
    return action ? action->trimmed().toLower() : QStringLiteral("click");
}

QList<double> AgentActionPlan::stepMoments() const
{
    // A negative delay counts as 0.
    const double t0 = actionStartDelay && *actionStartDelay >= 0 ? *actionStartDelay : 0.0;
    // Runs along the waits and already includes the start delay.
    double clock = t0;
    QList<double> moments;
    moments.reserve(steps.size());
    for (const AgentActionStep &step : steps) {
        const double reached = clock + std::max(0.0, step.wait.value_or(0.0));
        // An explicit time counts from the start delay, not from the steps before it, so moments
        // need not ascend. The clock still advances by the step's wait, but not by its post wait.
        // With delay 1, a step with wait 2 and post wait 1 is at 3, a next one with time 0.5 at
        // 1.5, and a third with wait 1 at 5.
        if (step.time) {
            moments.append(t0 + std::max(0.0, *step.time));
            clock = reached;
        } else {
            moments.append(reached);
            // The post wait delays only the steps that follow, not this one.
            clock = reached + std::max(0.0, step.postWait.value_or(0.0));
        }
    }
    return moments;
}

// Compares exactly, so it expects a name from normalizedAction(), as does isClickLikeAction().
bool isDragLikeAction(const QString &action)
{
    return action == QLatin1String("drag") || action == QLatin1String("swipe") || action == QLatin1String("underline");
}

bool isClickLikeAction(const QString &action)
{
    static const QStringList names { QStringLiteral("click"), QStringLiteral("double_click"),
        QStringLiteral("right_click"), QStringLiteral("press"), QStringLiteral("navigate_click"),
        QStringLiteral("navigation_click") };
    return names.contains(action);
}

// Repeats the names of the two tests above and adds scroll, move, type and key; a new click or
// drag name has to be entered in both places.
const QStringList &knownActionNames()
{
    static const QStringList names { QStringLiteral("click"), QStringLiteral("double_click"),
        QStringLiteral("right_click"), QStringLiteral("press"), QStringLiteral("navigate_click"),
        QStringLiteral("navigation_click"), QStringLiteral("drag"), QStringLiteral("swipe"),
        QStringLiteral("underline"), QStringLiteral("scroll"), QStringLiteral("move"), QStringLiteral("type"),
        QStringLiteral("key") };
    return names;
}

double dragDuration(const AgentActionStep &step)
{
    // "duration" wins over "move_seconds" when both are given. The result lies between 0.15 and
    // 2.5 s: 0 becomes 0.15 and 5 becomes 2.5.
    const std::optional<double> seconds = step.duration ? step.duration : step.moveSeconds;
    if (!seconds)
        return 0.7;
    // A NaN cannot come from JSON; the clamp keeps a huge or negative value in range.
    return std::clamp(*seconds, 0.15, 2.5);
}

AgentActionPlan decodeActionPlan(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The parser reports a byte offset, which is turned into a position a person can find in
        // an editor.
        const auto [line, column] = lineAndColumn(json, parseError.offset);
        throw ActionPlanError(
            Kind::syntax, QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString()));
    }
    AgentActionPlan plan;
    if (document.isObject()) {
        // The object form; a bare array is the other form, so an object's own error is
        // the one that explains what is wrong.
        const QJsonObject object = document.object();
        plan.controlMode = text(object, QString(), { "control_mode", "controlMode" });
        plan.actionStartDelay = number(object, QString(), { "action_start_delay", "actionStartDelay" });
        // Only a missing key is caught here; a null "steps" goes on to decodeSteps(), which
        // reports "expected an array, found null".
        const QJsonValue steps = object.value(QStringLiteral("steps"));
        if (steps.isUndefined())
            throw ActionPlanError(Kind::shape, QStringLiteral("steps: missing (a plan object lists its steps)"));
        plan.steps = decodeSteps(steps, QStringLiteral("steps"));
        return plan;
    }
    if (document.isArray()) {
        // The bare form carries no control mode or start delay, so both stay absent and
        // stepMoments() counts from 0. An empty array gives a plan without steps.
        plan.steps = decodeSteps(document.array(), QString());
        return plan;
    }
    throw ActionPlanError(Kind::shape, QStringLiteral("the plan: expected an object or an array of steps"));
}

} // namespace ombrix::agent
