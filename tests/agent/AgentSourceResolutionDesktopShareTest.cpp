// An agent's recording on a desktop that lists only what the user shares (a Wayland
// session): a request for a screen asks the desktop to share one, with the choice it
// keeps, and records what was shared.
#include "TempHome.h"

#include "agent/AgentSourceResolution.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakeDesktopSourceChooser.h"
#include "platform/fake/FakeScreenCapture.h"
#include "recording/DesktopShare.h"

#include <gtest/gtest.h>

using namespace ombrix;
using agent::KovaDeepLink;
using platform::DesktopChooserError;
using platform::DesktopSourceKind;
using recording::RecordingSourceKind;

namespace {

// The capture of a desktop that lists only what its chooser shared.
struct SharingDesktop {
    SharingDesktop() { capture.setDesktopChooser(&chooser); }
    platform::FakeDesktopSourceChooser chooser;
    platform::FakeScreenCapture capture;
};

platform::DesktopChoice sharedScreen(quint32 id, const QString &token)
{
    platform::DesktopChoice choice;
    choice.id = id;
    choice.restoreToken = token;
    choice.size = QSize(1920, 1080);
    return choice;
}

// The source chosen for `request`, waited for through a named result (GCC 12 destroys
// a co_await temporary twice, and the source's strings are shared).
std::optional<recording::RecordingSource> resolved(
    KovaDeepLink::AgentRecordingRequest request, platform::ScreenCapture &capture)
{
    std::optional<recording::RecordingSource> source;
    auto resolving = [&]() -> QCoro::Task<void> {
        auto task = agent::resolveAgentRecordingSource(std::move(request), &capture);
        std::optional<recording::RecordingSource> got = co_await std::move(task);
        source = std::move(got);
    };
    ombrix::waitFor(resolving());
    return source;
}

KovaDeepLink::AgentRecordingRequest fromTool()
{
    KovaDeepLink::AgentRecordingRequest request;
    request.origin = agent::RequestOrigin::tool(QString());
    return request;
}

} // namespace

TEST(AgentSourceResolutionDesktopShare, TheDesktopIsAskedForWhatTheRequestWouldTakeWithTheChoiceItKeeps)
{
    // Asked for a screen where a display would be chosen (as where all is listed), for
    // a window where the request is of one; the kept choice of that kind is handed over
    // and the new one kept; what was shared is recorded.
    struct Case {
        const char *what;
        KovaDeepLink::AgentRecordingRequest request;
        QString kept;
        std::optional<DesktopSourceKind> asked;
    };
    KovaDeepLink::AgentRecordingRequest display = fromTool();
    display.preferredKind = RecordingSourceKind::display;
    KovaDeepLink::AgentRecordingRequest window = fromTool();
    window.preferredKind = RecordingSourceKind::window;
    KovaDeepLink::AgentRecordingRequest titled = fromTool();
    titled.windowTitle = QStringLiteral("Terminal");
    KovaDeepLink::AgentRecordingRequest titledFromOutside = titled;
    titledFromOutside.origin = agent::RequestOrigin::outside();
    const Case cases[] = {
        { "nothing named, a kept choice", fromTool(), QStringLiteral("kept"), DesktopSourceKind::screen },
        { "a display, nothing kept", display, QString(), DesktopSourceKind::screen },
        { "a window's title from the tool: the display comes first", titled, QString(), DesktopSourceKind::screen },
        { "a window", window, QStringLiteral("kept"), DesktopSourceKind::window },
        { "a window's title from outside: never a display in its place", titledFromOutside, QStringLiteral("kept"),
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        const DesktopSourceKind kind = c.asked.value_or(DesktopSourceKind::screen);
        const QString key = recording::DesktopShare::tokenKey(kind);
        if (!c.kept.isEmpty())
            UserDefaults::standard().setString(key, c.kept);
        SharingDesktop desktop;
        platform::DesktopChoice answer = sharedScreen(7, QStringLiteral("new"));
        answer.kind = kind;
        desktop.chooser.answers.append(answer);
        const auto source = resolved(c.request, desktop.capture);
        ASSERT_EQ(desktop.chooser.calls.size(), c.asked ? 1 : 0);
        if (!c.asked) {
            EXPECT_FALSE(source);
            continue;
        }
        EXPECT_EQ(desktop.chooser.calls.first().kind, *c.asked);
        EXPECT_EQ(desktop.chooser.calls.first().restoreToken, c.kept) << "the desktop restores its choice";
        EXPECT_EQ(UserDefaults::standard().string(key), QStringLiteral("new")) << "and the new one is kept";
        ASSERT_TRUE(source);
        if (*c.asked == DesktopSourceKind::window) {
            ASSERT_NE(source->window(), nullptr);
            EXPECT_EQ(source->window()->id, 7u);
        } else {
            ASSERT_NE(source->display(), nullptr);
            EXPECT_EQ(source->display()->id, 7u);
        }
    }
}

TEST(AgentSourceResolutionDesktopShare, WhatIsSharedAlreadyIsRecordedAndARefusalIsTheAnswer)
{
    test::TempHome home;
    SharingDesktop desktop;
    desktop.chooser.listed = sharedScreen(3, QString());
    const auto shared = resolved(fromTool(), desktop.capture);
    EXPECT_TRUE(desktop.chooser.calls.isEmpty());
    ASSERT_TRUE(shared && shared->display());
    EXPECT_EQ(shared->display()->id, 3u);

    desktop.chooser.listed.reset();
    desktop.chooser.answers.append(DesktopChooserError(
        DesktopChooserError::Kind::Cancelled, QStringLiteral("Nothing was shared: the desktop's dialog was closed.")));
    try {
        resolved(fromTool(), desktop.capture);
        ADD_FAILURE() << "the refusal is thrown";
    } catch (const DesktopChooserError &error) {
        EXPECT_EQ(error.kind(), DesktopChooserError::Kind::Cancelled);
    }
}
