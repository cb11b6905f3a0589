/*
 * Turns a loosely worded request into one capture source. The request's texts are first normalized
 * into AgentSourceQueries, which every later step shares; windows and applications are then scored
 * and sorted, while displays are picked by id or name. chooseAgentSource() tries these matchers in
 * an order set by the preferred kind. resolveAgentRecordingSource() runs the whole path: it asks
 * the desktop to share something if it must, loads the catalog, then chooses.
 */
#include "agent/AgentSourceResolution.h"
#include "foundation/ListOrderings.h"
#include "foundation/UserDefaults.h"
#include "platform/ScreenCapture.h"
#include "recording/DesktopShare.h"

#include <QCollator>

#include <algorithm>

namespace ombrix::agent {

using recording::ApplicationSource;
using recording::DisplaySource;
using recording::RecordingSource;
using recording::RecordingSourceKind;
using recording::WindowSource;

namespace {

// A blank text has to become absent: an empty query would be contained in every field and so match
// every source.
std::optional<QString> normalized(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString value = text->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value.toLower();
}

// Expects a query that is already normalized; only the bundle identifier is lower-cased here.
bool namesOwnApp(const std::optional<QString> &query, const std::optional<QString> &ownBundle)
{
    if (!query)
        return false;
    return query->contains(QLatin1String("ombrix")) || query->contains(QLatin1String("kova"))
        || (ownBundle && *query == ownBundle->toLower());
}

} // namespace

AgentSourceQueries agentSourceQueries(
    const KovaDeepLink::AgentRecordingRequest &request, const std::optional<QString> &ownBundleIdentifier)
{
    AgentSourceQueries q;
    q.target = normalized(request.target);
    q.appName = normalized(request.appName);
    q.bundle = normalized(request.appBundleID);
    q.title = normalized(request.windowTitle);
    q.scenario = normalized(request.scenario);
    q.specific = q.target || q.appName || q.bundle || q.title || request.windowID || request.displayID;
    const bool named = namesOwnApp(q.target, ownBundleIdentifier) || namesOwnApp(q.appName, ownBundleIdentifier)
        || namesOwnApp(q.bundle, ownBundleIdentifier) || namesOwnApp(q.title, ownBundleIdentifier)
        || namesOwnApp(q.scenario, ownBundleIdentifier);
    // The scenario counts here but not in `specific`: a request with nothing but the scenario
    // "kova-self-demo" includes the own application, yet leaves every window with the same score
    // of 1.
    q.includeOwnApp = named || request.windowID.has_value();
    return q;
}

// The query must already be trimmed and lower-cased, since only the field is normalized here.
// Containment runs one way: the query "notes" partly matches the field "My Notes", but the query
// "my notes" scores 0 against the field "Notes".
int agentSourceMatchScore(
    const std::optional<QString> &field, const std::optional<QString> &query, int exactWeight, int partialWeight)
{
    if (!query || !field)
        return 0;
    const QString value = field->trimmed();
    if (value.isEmpty())
        return 0;
    const QString lower = value.toLower();
    if (lower == *query)
        return exactWeight;
    if (lower.contains(*query))
        return partialWeight;
    return 0;
}

int agentSourceScore(
    const WindowSource &window, const KovaDeepLink::AgentRecordingRequest &request, const AgentSourceQueries &q)
{
    if (!q.specific)
        return 1;
    // Other windows are still scored by their texts, so an id that is no longer listed can be made
    // up for by a name or title. With the id alone, they all score 0 and no window is found.
    if (request.windowID && window.id == *request.windowID)
        return 1200;
    const std::optional<QString> appName = window.appName;
    const std::optional<QString> title = window.title;
    // The best single match counts, not the sum: an application name matched exactly and a title
    // matched partly give 1020, not 1620. The lowest exact weight (700) lies above the highest
    // partial one (680), so any exact match beats any partial match; keep that gap when changing
    // weights.
    const int best = std::max({ agentSourceMatchScore(window.bundleIdentifier, q.bundle, 1060, 680),
        agentSourceMatchScore(appName, q.appName, 1020, 640), agentSourceMatchScore(title, q.title, 960, 600),
        agentSourceMatchScore(appName, q.target, 900, 540),
        agentSourceMatchScore(window.bundleIdentifier, q.target, 880, 520),
        agentSourceMatchScore(title, q.target, 700, 440) });
    return std::max(best, 0);
}

std::optional<WindowSource> bestAgentWindowMatch(
    const QList<WindowSource> &windows, const KovaDeepLink::AgentRecordingRequest &request, const AgentSourceQueries &q)
{
    QList<std::pair<int, WindowSource>> scored;
    for (const WindowSource &window : windows) {
        const int score = agentSourceScore(window, request, q);
        // Dropping zero scores lets a specific request end with no window, so that the next
        // matcher gets its turn.
        if (score > 0)
            scored.append({ score, window });
    }
    // The sort is stable, so windows that compare equal keep the order of the list passed in.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        const auto key = [](const auto &candidate) {
            return orderings::WindowKey { candidate.first, candidate.second.width, candidate.second.height,
                candidate.second.appName, candidate.second.title };
        };
        return orderings::windowCandidateLess(key(a), key(b));
    });
    if (scored.isEmpty())
        return std::nullopt;
    return scored.first().second;
}

std::optional<ApplicationSource> bestAgentApplicationMatch(
    const QList<ApplicationSource> &applications, const AgentSourceQueries &q)
{
    QList<std::pair<int, ApplicationSource>> scored;
    for (const ApplicationSource &application : applications) {
        int score = 1;
        // Neither the window title nor the ids are scored here. A request with only a window id is
        // specific but has no text to match, so every application gets 0 and none is chosen.
        if (q.specific) {
            const std::optional<QString> name = application.name.trimmed();
            score = std::max({ agentSourceMatchScore(application.bundleIdentifier, q.bundle, 980, 620),
                agentSourceMatchScore(name, q.appName, 940, 590), agentSourceMatchScore(name, q.target, 880, 520),
                agentSourceMatchScore(application.bundleIdentifier, q.target, 860, 500), 0 });
        }
        if (score > 0)
            scored.append({ score, application });
    }
    // Built once for the whole sort; the comparator holds it by reference.
    const orderings::LocalizedText text;
    std::stable_sort(scored.begin(), scored.end(), [&text](const auto &a, const auto &b) {
        return orderings::applicationCandidateLess(a.first, a.second.name, b.first, b.second.name, text);
    });
    if (scored.isEmpty())
        return std::nullopt;
    return scored.first().second;
}

std::optional<DisplaySource> pickAgentDisplay(const KovaDeepLink::AgentRecordingRequest &request,
    const QList<DisplaySource> &displays, const AgentSourceQueries &q)
{
    if (request.displayID) {
        for (const DisplaySource &display : displays) {
            if (display.id == *request.displayID)
                return display;
        }
        // An id that is not listed ends the search, even when the request also has a target text
        // that would fit a display.
        return std::nullopt;
    }
    if (!q.target) {
        // A request that names a window or an application is never given a whole display
        // in its place when it comes from outside the command-line tool.
        if (q.specific && !request.origin.isTool())
            return std::nullopt;
        return displays.isEmpty() ? std::nullopt : std::optional(displays.first());
    }
    // Names are compared in two passes, so an exact match later in the list wins over an earlier
    // partial one: for the target "display 2", "Display 2" is taken even when "Display 20" comes
    // first.
    const auto name = [](const DisplaySource &display) { return display.name.trimmed().toLower(); };
    for (const DisplaySource &display : displays) {
        if (!name(display).isEmpty() && name(display) == *q.target)
            return display;
    }
    for (const DisplaySource &display : displays) {
        if (!name(display).isEmpty() && name(display).contains(*q.target))
            return display;
    }
    return std::nullopt;
}

std::optional<RecordingSource> chooseAgentSource(const KovaDeepLink::AgentRecordingRequest &request,
    const recording::SourceCatalog::Snapshot &snapshot, const AgentSourceQueries &q)
{
    enum class Matcher { display, window, application };
    QList<Matcher> order;
    // A preferred display is strict and has no fall-back, while a preferred window or application
    // falls back to the other kinds, with displays last. With no preference and no target,
    // displays come first; a request from outside the tool that names just an application is
    // refused there and goes on to the application matcher.
    if (!request.preferredKind)
        order = q.target ? QList { Matcher::window, Matcher::application, Matcher::display }
                         : QList { Matcher::display, Matcher::application, Matcher::window };
    else if (*request.preferredKind == RecordingSourceKind::display)
        order = { Matcher::display };
    else if (*request.preferredKind == RecordingSourceKind::window)
        order = { Matcher::window, Matcher::application, Matcher::display };
    else if (*request.preferredKind == RecordingSourceKind::application)
        order = { Matcher::application, Matcher::window, Matcher::display };
    for (Matcher matcher : order) {
        switch (matcher) {
        case Matcher::display:
            if (auto display = pickAgentDisplay(request, snapshot.displays, q))
                return RecordingSource(*display);
            break;
        case Matcher::window:
            if (auto window = bestAgentWindowMatch(snapshot.windows, request, q))
                return RecordingSource(*window);
            break;
        case Matcher::application:
            if (auto application = bestAgentApplicationMatch(snapshot.applications, q))
                return RecordingSource(*application);
            break;
        }
    }
    return std::nullopt;
}

namespace {

// Whether the request is given a whole display where one is listed.
bool takesADisplay(const KovaDeepLink::AgentRecordingRequest &request, const AgentSourceQueries &queries)
{
    // A trial run of the real choice over a catalog holding one made-up display, so the answer
    // follows the same rules as chooseAgentSource(). The display takes the requested id, which
    // makes a request by id match; windows and applications stay empty and cannot answer.
    recording::SourceCatalog::Snapshot listed;
    DisplaySource display;
    display.id = request.displayID.value_or(0);
    listed.displays = { display };
    const std::optional<RecordingSource> chosen = chooseAgentSource(request, listed, queries);
    return chosen && chosen->display();
}

} // namespace

// The request is taken by value because the coroutine uses it again after its waits, when a
// caller's object might be gone. `capture` is held just as a pointer or reference and must live
// until the task ends.
QCoro::Task<std::optional<RecordingSource>> resolveAgentRecordingSource(
    KovaDeepLink::AgentRecordingRequest request, platform::ScreenCapture *capture)
{
    const AgentSourceQueries queries
        = agentSourceQueries(request, recording::SourceCatalog::OwnProcess::current().bundleIdentifier);
    // A desktop that lists only what the user shares (Wayland) is asked to share what
    // the request would take, restoring the choice it keeps without asking: a screen
    // where a display would be chosen, a window for a request of one (the user picks
    // it in the desktop's dialog; a desktop that shares no windows says so).
    platform::ScreenCapture &screens = capture ? *capture : platform::ScreenCapture::system();
    platform::DesktopSourceChooser *chooser = screens.desktopChooser();
    // Skipped when something is already shared, so the user is not asked twice.
    if (chooser && !chooser->current()) {
        std::optional<platform::DesktopSourceKind> kind;
        // Tested first because a request for a window can fall back to a display, and would
        // otherwise ask for a screen.
        if (request.preferredKind == RecordingSourceKind::window)
            kind = platform::DesktopSourceKind::window;
        else if (takesADisplay(request, queries))
            kind = platform::DesktopSourceKind::screen;
        if (kind) {
            UserDefaults &defaults = UserDefaults::standard();
            auto sharing = recording::DesktopShare::share(
                *chooser, *kind, recording::DesktopShare::keptToken(*kind, defaults), defaults);
            // The wait must end before the catalog is loaded, so that the snapshot is taken after
            // the user has answered. The returned choice is not used: the source is chosen from
            // the snapshot alone.
            const platform::DesktopChoice shared = co_await std::move(sharing);
            Q_UNUSED(shared);
        }
    }
    const recording::SourceCatalog::Snapshot snapshot
        = co_await recording::SourceCatalog::load(queries.includeOwnApp, &screens);
    co_return chooseAgentSource(request, snapshot, queries);
}

} // namespace ombrix::agent
