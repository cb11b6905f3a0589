// The device layers under the walkthrough: whether a microphone or camera can be used,
// and which program opens the desktop's sound settings.
#include "capture/DeviceAccess.h"
#include "foundation/Async.h"
#include "platform/DesktopSettings.h"
#include "platform/fake/FakeAudioCapture.h"
#include "platform/fake/FakeVideoDevices.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace ombrix;
using capture::DeviceAccess;
using capture::DeviceAccessState;
using platform::DesktopSettings;

// One pair of fakes is changed step by step, so each expectation builds on the state left by the
// lines before it; reordering them changes what is proved.
TEST(DeviceAccess, MicrophonesAndCamerasByWhatTheServerAndTheNodesAllow)
{
    platform::FakeAudioCapture audio;
    EXPECT_EQ(DeviceAccess::microphone(audio), DeviceAccessState::none);
    audio.sourceList = { { QStringLiteral("out.monitor"), QStringLiteral("Monitor"), true, 2, 48000 } };
    EXPECT_EQ(DeviceAccess::microphone(audio), DeviceAccessState::none) << "a monitor is no microphone";
    audio.sourceList.append({ QStringLiteral("mic"), QStringLiteral("USB Mic"), false, 1, 48000 });
    EXPECT_EQ(DeviceAccess::microphone(audio), DeviceAccessState::ready);
    // The USB microphone is still listed here, so the result shows that an unavailable server
    // outweighs a usable source.
    audio.available = false;
    EXPECT_EQ(DeviceAccess::microphone(audio), DeviceAccessState::noServer);

    platform::FakeVideoDevices video;
    EXPECT_EQ(DeviceAccess::camera(video), DeviceAccessState::none);
    video.deniedList = { QStringLiteral("/dev/video0") };
    EXPECT_EQ(DeviceAccess::camera(video), DeviceAccessState::blocked);
    // The denied /dev/video0 stays in place, so this also proves that a usable camera takes
    // precedence over a blocked one.
    video.deviceList = { { QStringLiteral("/dev/video2"), QStringLiteral("Cam"), QStringLiteral("usb-1") } };
    EXPECT_EQ(DeviceAccess::camera(video), DeviceAccessState::ready) << "one usable camera is enough";

    // check() asks on a worker and answers on the calling thread.
    QThread *asked = nullptr;
    // The probe captures two locals by reference; waiting for the result here keeps both alive
    // while the worker uses them, and lets asked be read afterwards.
    const DeviceAccessState state
        = ombrix::waitFor(DeviceAccess::check(DeviceAccess::Kind::camera, [&asked, &video](DeviceAccess::Kind kind) {
              asked = QThread::currentThread();
              return kind == DeviceAccess::Kind::camera ? DeviceAccess::camera(video) : DeviceAccessState::none;
          }));
    EXPECT_EQ(state, DeviceAccessState::ready);
    EXPECT_NE(asked, QThread::currentThread());
}

TEST(DesktopSettings, TheSoundPaneOpensInTheDesktopsProgramElseTheVolumeControl)
{
    // Builds a program lookup that needs nothing installed on the test machine: a listed name
    // gives its /usr/bin path, any other an empty string. The inner lambda copies the list because
    // it outlives the outer call's parameter.
    const auto installed = [](QStringList programs) {
        return [programs](const QString &program) {
            return programs.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
        };
    };
    const QStringList all { QStringLiteral("gnome-control-center"), QStringLiteral("systemsettings"),
        QStringLiteral("pavucontrol") };
    // With everything installed, the desktop name alone decides. The last two rows shrink the
    // list: GNOME without its own program falls back to /usr/bin/pavucontrol, and KDE with nothing
    // installed expects an empty command.
    const struct {
        const char *desktop;
        QStringList programs;
        // Program path first, then its arguments, if it takes one for the sound pane.
        QStringList command;
    } cases[] = {
        { "GNOME", all, { QStringLiteral("/usr/bin/gnome-control-center"), QStringLiteral("sound") } },
        { "ubuntu:GNOME", all, { QStringLiteral("/usr/bin/gnome-control-center"), QStringLiteral("sound") } },
        { "KDE", all, { QStringLiteral("/usr/bin/systemsettings"), QStringLiteral("kcm_pulseaudio") } },
        { "XFCE", all, { QStringLiteral("/usr/bin/pavucontrol") } },
        { "", all, { QStringLiteral("/usr/bin/pavucontrol") } },
        { "GNOME", { QStringLiteral("pavucontrol") }, { QStringLiteral("/usr/bin/pavucontrol") } },
        { "KDE", {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(platform::desktopSettingsCommand(
                      DesktopSettings::Pane::sound, QString::fromUtf8(c.desktop), installed(c.programs)),
            c.command);
    }
}
