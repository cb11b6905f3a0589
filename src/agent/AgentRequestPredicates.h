#pragma once

#include "agent/AgentActionPlan.h"
#include "agent/KovaDeepLink.h"

#include <QString>

#include <optional>

// What an agent recording request asks for, read from its texts (and the plan it names):
// whether it names this application, runs under virtual control (the agent never moves
// the real pointer), aims at a device simulator, or is to be served as a virtual take
// that the application draws itself. Pure; each is evaluated afresh every time it is used.
namespace ombrix::agent {

// "kova-self-demo" or "ombrix-self-demo", trimmed and in any case.
bool isSelfDemoScenario(const std::optional<QString> &scenario);

// Scenario, target, application name, identity or window title, trimmed and lower-cased:
// one is a self-demo name, one is `ownBundleIdentifier` (lower-cased), or one contains
// "ombrix" or "kova".
bool agentRequestTargetsSelf(
    const KovaDeepLink::AgentRecordingRequest &request, const std::optional<QString> &ownBundleIdentifier);

// The request's control mode, trimmed and lower-cased, is "virtual", or else the plan's
// own control mode is exactly "virtual". `plan` is the request's plan as read (none
// when it names none, or it does not read or decode).
bool isVirtualAgentControl(
    const KovaDeepLink::AgentRecordingRequest &request, const std::optional<AgentActionPlan> &plan);

// The application identity, name, target or window title, lower-cased, contains "simulator".
bool agentRequestTargetsSimulator(const KovaDeepLink::AgentRecordingRequest &request);

// A self-demo scenario, or virtual control of this application itself.
bool isVirtualAgentRequest(const KovaDeepLink::AgentRecordingRequest &request,
    const std::optional<AgentActionPlan> &plan, const std::optional<QString> &ownBundleIdentifier);

} // namespace ombrix::agent
