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

TEST(AgentSourceResolutionDesktopShare, ARequestForAScreenAsksTheDesktopWithTheChoiceItKeeps)
{
    struct Case {
        const char *what;
        KovaDeepLink::AgentRecordingRequest request;
        QString kept;
        bool asked;
        std::optional<quint32> recorded;
    };
    KovaDeepLink::AgentRecordingRequest display = fromTool();
    display.preferredKind = RecordingSourceKind::display;
    KovaDeepLink::AgentRecordingRequest window = fromTool();
    window.preferredKind = RecordingSourceKind::window;
    KovaDeepLink::AgentRecordingRequest titled = fromTool();
    titled.windowTitle = QStringLiteral("Terminal");
    const Case cases[] = {
        { "nothing named, a kept choice", fromTool(), QStringLiteral("kept"), true, 7 },
        { "a display, nothing kept", display, QString(), true, 7 },
        { "a window", window, QStringLiteral("kept"), false, std::nullopt },
        { "a window by its title", titled, QStringLiteral("kept"), false, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        if (!c.kept.isEmpty())
            UserDefaults::standard().setString(recording::DesktopShare::kScreenTokenKey, c.kept);
        SharingDesktop desktop;
        desktop.chooser.answers.append(sharedScreen(7, QStringLiteral("new")));
        const auto source = resolved(c.request, desktop.capture);
        ASSERT_EQ(desktop.chooser.calls.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(desktop.chooser.calls.first().kind, DesktopSourceKind::screen);
            EXPECT_EQ(desktop.chooser.calls.first().restoreToken, c.kept) << "the desktop restores its choice";
            EXPECT_EQ(UserDefaults::standard().string(recording::DesktopShare::kScreenTokenKey), QStringLiteral("new"))
                << "and the new one is kept";
        }
        ASSERT_EQ(source.has_value(), c.recorded.has_value());
        if (c.recorded) {
            ASSERT_NE(source->display(), nullptr);
            EXPECT_EQ(source->display()->id, *c.recorded);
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
