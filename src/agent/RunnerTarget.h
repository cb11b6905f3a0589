#pragma once

#include "agent/ActionPlanRunner.h"
#include "agent/KovaDeepLink.h"

#include <QString>

#include <optional>

// Where the command-line runner plays a plan under real control: the source an
// agent-record request names, chosen from the X client list the way the recording
// chooses it. A window (or an application's frontmost window) is raised with
// _NET_ACTIVE_WINDOW and its client area is read again whenever the runner asks; a
// display is its monitor's area.
namespace ombrix::agent {

struct RunnerTarget {
    RunnerWindow window;
    // "window 0x1e00004 “Docs — Firefox”", for the tool's messages.
    QString description;
};

// Nothing (with `error`) when no X display can be read or no source matches.
std::optional<RunnerTarget> x11RunnerTarget(const KovaDeepLink::AgentRecordingRequest &request, QString *error);

} // namespace ombrix::agent
