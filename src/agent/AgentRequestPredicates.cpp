/*
 * Yes-or-no questions about a request, answered by comparing its texts after lower-casing them.
 * isVirtualAgentRequest() combines the others: a self-demo scenario is enough alone, while any
 * other request needs both virtual control and a text that names this application.
 */
#include "agent/AgentRequestPredicates.h"

#include <array>

namespace ombrix::agent {

namespace {

// An absent text becomes an empty one, which equals no self-demo name and contains neither
// application name.
QString lowered(const std::optional<QString> &text)
{
    return text ? text->trimmed().toLower() : QString();
}

bool isSelfDemoName(const QString &value)
{
    return value == QLatin1String("kova-self-demo") || value == QLatin1String("ombrix-self-demo");
}

} // namespace

bool isSelfDemoScenario(const std::optional<QString> &scenario)
{
    return scenario && isSelfDemoName(lowered(scenario));
}

bool agentRequestTargetsSelf(
    const KovaDeepLink::AgentRecordingRequest &request, const std::optional<QString> &ownBundleIdentifier)
{
    const std::array values { lowered(request.scenario), lowered(request.target), lowered(request.appName),
        lowered(request.appBundleID), lowered(request.windowTitle) };
    for (const QString &value : values) {
        if (isSelfDemoName(value))
            return true;
    }
    // The identifier must equal a whole text, unlike the names below, which match anywhere in one:
    // "My Kova Window" counts.
    if (ownBundleIdentifier) {
        const QString own = ownBundleIdentifier->toLower();
        for (const QString &value : values) {
            if (value == own)
                return true;
        }
    }
    for (const QString &value : values) {
        if (value.contains(QLatin1String("ombrix")) || value.contains(QLatin1String("kova")))
            return true;
    }
    return false;
}

bool isVirtualAgentControl(
    const KovaDeepLink::AgentRecordingRequest &request, const std::optional<AgentActionPlan> &plan)
{
    if (lowered(request.controlMode) == QLatin1String("virtual"))
        return true;
    // A plan counts only when the request carries a plan URL, and its mode is compared as written,
    // so "Virtual" in a plan does not match though it would in the request.
    return request.actionPlanURL && plan && plan->controlMode == QLatin1String("virtual");
}

bool agentRequestTargetsSimulator(const KovaDeepLink::AgentRecordingRequest &request)
{
    // The scenario is not looked at here.
    for (const std::optional<QString> *text :
        { &request.appBundleID, &request.appName, &request.target, &request.windowTitle }) {
        if (*text && (*text)->toLower().contains(QLatin1String("simulator")))
            return true;
    }
    return false;
}

bool isVirtualAgentRequest(const KovaDeepLink::AgentRecordingRequest &request,
    const std::optional<AgentActionPlan> &plan, const std::optional<QString> &ownBundleIdentifier)
{
    if (isSelfDemoScenario(request.scenario))
        return true;
    // A self-demo name in the target, for example, gets here and still needs virtual control.
    return isVirtualAgentControl(request, plan) && agentRequestTargetsSelf(request, ownBundleIdentifier);
}

} // namespace ombrix::agent
