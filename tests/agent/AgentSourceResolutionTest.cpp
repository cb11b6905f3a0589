#include "agent/AgentSourceResolution.h"

#include <gtest/gtest.h>

using namespace ombrix;
using agent::KovaDeepLink;
using recording::ApplicationSource;
using recording::DisplaySource;
using recording::RecordingSourceKind;
using recording::WindowSource;

namespace {

WindowSource window(quint32 id, const char *appName, const char *title, int width, int height, const char *bundle)
{
    WindowSource w;
    w.id = id;
    w.appName = QString::fromUtf8(appName);
    w.title = QString::fromUtf8(title);
    w.width = width;
    w.height = height;
    w.bundleIdentifier = QString::fromUtf8(bundle);
    return w;
}

ApplicationSource application(qint32 id, const char *name, const char *bundle)
{
    ApplicationSource a;
    a.id = id;
    a.name = QString::fromUtf8(name);
    a.bundleIdentifier = QString::fromUtf8(bundle);
    a.displayID = 1;
    return a;
}

DisplaySource display(quint32 id, const char *name)
{
    DisplaySource d;
    d.id = id;
    d.name = QString::fromUtf8(name);
    return d;
}

// A desktop with two displays, a browser, an editor and a terminal.
recording::SourceCatalog::Snapshot desktop()
{
    recording::SourceCatalog::Snapshot s;
    s.displays = { display(1, "Display 1"), display(2, "Display 2") };
    s.windows = { window(10, "Firefox", "Docs - Mozilla Firefox", 1200, 800, "firefox"),
        window(11, "Firefox", "docs", 1200, 800, "firefox"), window(12, "Firefox", "Docs", 1200, 800, "firefox"),
        window(20, "Kate", "notes.txt — Kate", 1600, 900, "kate"),
        window(30, "XTerm", "firefox --help", 800, 600, "xterm") };
    s.applications = { application(300, "xterm", "xterm"), application(100, "Firefox", "firefox"),
        application(200, "kate", "kate") };
    return s;
}

// "display:1", "window:10", "app:100:1" or "none".
std::string chosen(
    const KovaDeepLink::AgentRecordingRequest &request, const recording::SourceCatalog::Snapshot &snapshot = desktop())
{
    const auto source
        = agent::chooseAgentSource(request, snapshot, agent::agentSourceQueries(request, QStringLiteral("ombrix")));
    return source ? source->id().toStdString() : "none";
}

} // namespace

TEST(AgentSourceResolution, TheRequestsDescriptionPicksOneSource)
{
    using Request = KovaDeepLink::AgentRecordingRequest;
    const auto request = [](auto edit) {
        Request r;
        edit(r);
        return r;
    };
    // `fromOutside`: the same request from another program than the command-line tool,
    // which is never given a whole display in place of the window or application it names.
    const struct {
        const char *name;
        Request request;
        const char *expected;
        const char *fromOutside = nullptr; // as `expected` when null
    } cases[] = {
        { "nothing named: the first display", {}, "display:1" },
        { "any window: the largest", request([](Request &r) { r.preferredKind = RecordingSourceKind::window; }),
            "window:20" },
        { "any application: the first by name, ignoring case",
            request([](Request &r) { r.preferredKind = RecordingSourceKind::application; }), "app:100:1" },
        { "a window id beats an exact bundle match", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::window;
             r.windowID = 30;
             r.appBundleID = QStringLiteral("firefox");
         }),
            "window:30" },
        { "a window id that is gone: the first display", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::window;
             r.windowID = 99;
         }),
            "display:1", "none" },
        { "no kind and no target: the display matcher runs first", request([](Request &r) { r.windowID = 30; }),
            "display:1", "window:30" },
        { "a target naming an application beats a title that contains it",
            request([](Request &r) { r.target = QStringLiteral("  FIREFOX "); }), "window:12" },
        { "equal scores and sizes: titles in plain order", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::window;
             r.appName = QStringLiteral("firefox");
         }),
            "window:12" },
        { "a title query", request([](Request &r) { r.windowTitle = QStringLiteral("notes"); }), "display:1",
            "window:20" },
        { "a title that matches nothing", request([](Request &r) { r.windowTitle = QStringLiteral("Calculator"); }),
            "display:1", "none" },
        { "an application that is not running", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::application;
             r.appName = QStringLiteral("Calculator");
         }),
            "display:1", "none" },
        { "a title query for a window", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::window;
             r.windowTitle = QStringLiteral("notes");
         }),
            "window:20" },
        { "a display that does not exist, even when a name would match", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::display;
             r.displayID = 7;
             r.target = QStringLiteral("display 2");
         }),
            "none" },
        { "a display by name", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::display;
             r.target = QStringLiteral("display 2");
         }),
            "display:2" },
        { "a display by id", request([](Request &r) { r.displayID = 2; }), "display:2" },
        { "a blank target is absent", request([](Request &r) { r.target = QStringLiteral(" \n "); }), "display:1" },
        { "an application by name for an application kind", request([](Request &r) {
             r.preferredKind = RecordingSourceKind::application;
             r.appName = QStringLiteral("Kate");
         }),
            "app:200:1" },
        { "an imported kind never resolves",
            request([](Request &r) { r.preferredKind = RecordingSourceKind::imported; }), "none" },
        { "a target that matches nothing", request([](Request &r) { r.target = QStringLiteral("gimp"); }), "none" },
    };
    for (const auto &c : cases) {
        Request tool = c.request;
        tool.origin = agent::RequestOrigin::tool(QStringLiteral("/home/ada"));
        EXPECT_EQ(chosen(tool), c.expected) << c.name;
        Request outside = c.request;
        outside.origin = agent::RequestOrigin::outside();
        EXPECT_EQ(chosen(outside), c.fromOutside ? c.fromOutside : c.expected) << c.name << ", from outside";
    }

    recording::SourceCatalog::Snapshot empty;
    EXPECT_EQ(chosen({}, empty), "none");
}

TEST(AgentSourceResolution, ScoresAndTheOwnApplicationFlag)
{
    const struct {
        const char *field;
        const char *query;
        int expected;
    } scores[] = {
        { "  Firefox ", "firefox", 900 },
        { "Mozilla Firefox", "firefox", 540 },
        { "Kate", "firefox", 0 },
        { "   ", "firefox", 0 },
        { "Firefox", nullptr, 0 },
        { nullptr, "firefox", 0 },
    };
    for (const auto &c : scores) {
        const std::optional<QString> field = c.field ? std::optional(QString::fromUtf8(c.field)) : std::nullopt;
        const std::optional<QString> query = c.query ? std::optional(QString::fromUtf8(c.query)) : std::nullopt;
        EXPECT_EQ(agent::agentSourceMatchScore(field, query, 900, 540), c.expected)
            << (c.field ? c.field : "-") << " / " << (c.query ? c.query : "-");
    }

    KovaDeepLink::AgentRecordingRequest request;
    const auto own = [&] { return agent::agentSourceQueries(request, QStringLiteral("ombrix")).includeOwnApp; };
    EXPECT_FALSE(own());
    request.scenario = QStringLiteral("Ombrix demo");
    EXPECT_TRUE(own()) << "a scenario naming the application";
    EXPECT_FALSE(agent::agentSourceQueries(request, QStringLiteral("ombrix")).specific)
        << "the scenario is not specific";
    request.scenario.reset();
    request.appBundleID = QStringLiteral("OMBRIX");
    EXPECT_TRUE(own());
    request.appBundleID = QStringLiteral("firefox");
    EXPECT_FALSE(own());
    request.windowID = 5;
    EXPECT_TRUE(own()) << "a window id may name one of the application's windows";
}
