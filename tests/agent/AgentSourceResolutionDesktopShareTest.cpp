// An agent's recording on a desktop that lists only what the user shares (a Wayland
// session): a request for a screen asks the desktop to share one, with the choice it
// keeps, and records what was shared.
#include "TempHome.h"

#include "agent/AgentSourceResolution.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakeDesktopSourceChooser.h"
#include "platform/ScreenCapture.h"
#include "recording/DesktopShare.h"

#include <gtest/gtest.h>

using namespace ombrix;
using agent::KovaDeepLink;
using platform::DesktopChooserError;
using platform::DesktopSourceKind;
using recording::RecordingSourceKind;

namespace {

// Lists what its chooser shared, as the portal's capture does.
class SharingDesktop final : public platform::ScreenCapture {
public:
    platform::FakeDesktopSourceChooser chooser;

    platform::ShareableContent shareableContent(const QList<platform::ScreenScale> &) override
    {
        platform::ShareableContent content;
        if (const auto shared = chooser.current()) {
            platform::CaptureDisplay display;
            display.id = shared->id;
            display.nativeGeometry = QRect(QPoint(0, 0), shared->size);
            content.displays.append(display);
        }
        return content;
    }
    bool hasComposite() const override { return false; }
    platform::DesktopSourceChooser *desktopChooser() override { return &chooser; }
    std::unique_ptr<platform::FrameGrabber> createDisplayGrabber(
        const platform::CaptureDisplay &, const platform::GrabOptions &) override
    {
        return nullptr;
    }
    std::unique_ptr<platform::FrameGrabber> createWindowGrabber(
        const platform::CaptureWindow &, const platform::GrabOptions &) override
    {
        return nullptr;
    }
    std::unique_ptr<platform::FrameGrabber> createApplicationGrabber(
        const platform::CaptureApplication &, const platform::CaptureDisplay &, const platform::GrabOptions &) override
    {
        return nullptr;
    }
};

platform::DesktopChoice sharedScreen(quint32 id, const QString &token)
{
    platform::DesktopChoice choice;
    choice.id = id;
    choice.restoreToken = token;
    choice.size = QSize(1920, 1080);
    return choice;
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
        const auto source = ombrix::waitFor(agent::resolveAgentRecordingSource(c.request, &desktop));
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
    const auto shared = ombrix::waitFor(agent::resolveAgentRecordingSource(fromTool(), &desktop));
    EXPECT_TRUE(desktop.chooser.calls.isEmpty());
    ASSERT_TRUE(shared && shared->display());
    EXPECT_EQ(shared->display()->id, 3u);

    desktop.chooser.listed.reset();
    desktop.chooser.answers.append(DesktopChooserError(
        DesktopChooserError::Kind::Cancelled, QStringLiteral("Nothing was shared: the desktop's dialog was closed.")));
    try {
        ombrix::waitFor(agent::resolveAgentRecordingSource(fromTool(), &desktop));
        ADD_FAILURE() << "the refusal is thrown";
    } catch (const DesktopChooserError &error) {
        EXPECT_EQ(error.kind(), DesktopChooserError::Kind::Cancelled);
    }
}
