#pragma once

#include "foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// An agent's action plan: the JSON file an agent hands over with an agent recording,
// listing timed pointer actions (moves, clicks, drags, scrolls) and the texts and
// selectors that name what each step acts on in a browser page. The application reads
// it, stamps the moment the recorder started into it and reads back the action runner's
// completion stamp and error; the command-line tool's runner plays it.
//
// The file is either an object {"control_mode", "action_start_delay", "steps": [...]}
// or a bare array of steps. The reader is strict: a value of the wrong JSON type anywhere
// fails the whole plan (null counts as absent, integers read as numbers), except the two
// list fields, which degrade to absent. Keys it does not know are ignored.
//
// Plan points are unit coordinates (0...1) of the request's crop rectangle when it has
// one, else of the captured source frame; readers clamp them.
namespace ombrix::agent {

struct AgentActionStep {
    std::optional<double> time; // "time", "executed_at", "at"
    std::optional<double> wait;
    std::optional<double> postWait; // "post_wait", "postWait", "after_wait", "afterWait"
    std::optional<QString> action;
    std::optional<double> duration; // "duration", "drag_seconds"
    std::optional<double> moveSeconds; // "move_seconds", "moveSeconds"
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> endX; // "end_x", "endX", "to_x", "x2"
    std::optional<double> endY; // "end_y", "endY", "to_y", "y2"
    std::optional<QString> label;
    std::optional<QString> target;
    std::optional<QString> match;
    std::optional<QString> title;
    std::optional<QString> narration;
    std::optional<QString> browserSelector; // "browser_selector", "browserSelector"
    std::optional<QString> selector;
    std::optional<QString> browserText; // "browser_text", "browserText"
    std::optional<QStringList> browserTextAny; // "browser_text_any", "browserTextAny"
    std::optional<QString> browserHrefContains; // "browser_href_contains", "browserHrefContains"
    std::optional<QStringList> browserHrefContainsAny; // "browser_href_contains_any", "browserHrefContainsAny"
    std::optional<QString> hrefContains; // "href_contains", "hrefContains"
    std::optional<QString> aria;
    std::optional<QString> role;
    // The command-line runner's own actions: "type" types `text`, "key" presses `keys`
    // ("ctrl+l", "Return"). The application ignores both.
    std::optional<QString> text;
    std::optional<QString> keys;

    // Whether the step names a page element (a selector, text, link or accessibility
    // locator that is not blank).
    bool hasBrowserTarget() const;
    // The action trimmed and lower-cased; "click" when absent.
    QString normalizedAction() const;
    bool hasPoint() const { return x && y; }
    bool operator==(const AgentActionStep &) const = default;
};

struct AgentActionPlan {
    std::optional<QString> controlMode; // "control_mode", "controlMode"
    std::optional<double> actionStartDelay; // "action_start_delay", "actionStartDelay"
    QList<AgentActionStep> steps;

    // Each step's moment on the recording clock (seconds from the recorder's start), in
    // file order: t0 = the start delay (0 when absent or negative); a running clock of
    // waits, and post-waits of steps without a time; a step with a time sits at t0 + time.
    QList<double> stepMoments() const;
    bool operator==(const AgentActionPlan &) const = default;
};

// The action name sets every reader uses (names as normalizedAction() gives them).
bool isDragLikeAction(const QString &action); // "drag", "swipe", "underline"
bool isClickLikeAction(const QString &action); // "click", "double_click", "right_click", "press", navigation clicks
// Every action name the plan's readers and the runner know, "move", "scroll", "type"
// and "key" included.
const QStringList &knownActionNames();
// A drag-like step's length: its duration, else its move time, within 0.15...2.5 s;
// 0.7 s when it has neither.
double dragDuration(const AgentActionStep &step);

enum class ActionPlanErrorKind {
    // Not JSON at all; the message gives the line and column.
    syntax,
    // JSON of the wrong shape; the message names the place ("steps[2].x: ...").
    shape,
};

class ActionPlanError final : public KindedError<ActionPlanErrorKind> {
public:
    using KindedError::KindedError;
    QString errorDomain() const override { return QStringLiteral("Ombrix.ActionPlan"); }
};

// Decodes a plan; throws ActionPlanError. Pure.
AgentActionPlan decodeActionPlan(const QByteArray &json);

} // namespace ombrix::agent
