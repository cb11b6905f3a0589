#pragma once

#include "agent/KovaDeepLink.h"
#include "capture/RecordingSource.h"
#include "recording/SourceCatalog.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ombrix::platform {
class ScreenCapture;
}

// Which display, window or application an agent recording captures: the request's loose
// description (ids, application name or identity, window title, free target text, the
// preferred kind) scored against the desktop's sources with fixed weights. Pure over a
// catalog snapshot; resolveAgentRecordingSource() loads the snapshot first.
namespace ombrix::agent {

// The request's texts trimmed and lower-cased (absent when blank), and the two flags
// derived from them.
struct AgentSourceQueries {
    std::optional<QString> target;
    std::optional<QString> appName;
    std::optional<QString> bundle;
    std::optional<QString> title;
    std::optional<QString> scenario;
    // A text query, a window id or a display id is given (the scenario does not count).
    bool specific = false;
    // The application's own windows may be chosen: a query names the application (its
    // name or its own identity) or a window id is given.
    bool includeOwnApp = false;
};

AgentSourceQueries agentSourceQueries(
    const KovaDeepLink::AgentRecordingRequest &request, const std::optional<QString> &ownBundleIdentifier);

// One field against one query: the exact weight when the trimmed, lower-cased field
// equals the query, the partial weight when it contains it, else 0.
int agentSourceMatchScore(
    const std::optional<QString> &field, const std::optional<QString> &query, int exactWeight, int partialWeight);
// A window's score: 1 for every window of an unspecific request, 1200 for the window of
// the request's window id, else the best of its field matches.
int agentSourceScore(const recording::WindowSource &window, const KovaDeepLink::AgentRecordingRequest &request,
    const AgentSourceQueries &queries);

std::optional<recording::WindowSource> bestAgentWindowMatch(const QList<recording::WindowSource> &windows,
    const KovaDeepLink::AgentRecordingRequest &request, const AgentSourceQueries &queries);
std::optional<recording::ApplicationSource> bestAgentApplicationMatch(
    const QList<recording::ApplicationSource> &applications, const AgentSourceQueries &queries);
// The display the request names by id or by a target text; without a target the first
// display, unless the request names a window or an application and comes from outside
// the command-line tool (then none: a display is never a fall-back for another program).
std::optional<recording::DisplaySource> pickAgentDisplay(const KovaDeepLink::AgentRecordingRequest &request,
    const QList<recording::DisplaySource> &displays, const AgentSourceQueries &queries);

// The matchers in the order the preferred kind gives; the first that finds a source decides.
std::optional<recording::RecordingSource> chooseAgentSource(const KovaDeepLink::AgentRecordingRequest &request,
    const recording::SourceCatalog::Snapshot &snapshot, const AgentSourceQueries &queries);

// Loads the desktop's sources (the application's own only when the request names it) and
// chooses. Where the desktop shows programs only what the user shares (a Wayland
// session) and nothing is shared, it is first asked to share what the request would
// take (recording::DesktopShare, the standard user defaults): a screen where a display
// would be chosen, a window for a request of a window. Errors of the catalog and the
// desktop's (platform::DesktopChooserError) reach the caller unchanged; nothing when no
// source fits.
QCoro::Task<std::optional<recording::RecordingSource>> resolveAgentRecordingSource(
    KovaDeepLink::AgentRecordingRequest request, platform::ScreenCapture *capture = nullptr);

} // namespace ombrix::agent
