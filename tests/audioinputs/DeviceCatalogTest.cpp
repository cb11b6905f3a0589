// The device lists against scripted sound servers and camera lists.
#include "capture/DeviceCatalog.h"
#include "platform/fake/FakeAudioCapture.h"
#include "platform/fake/FakeVideoDevices.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using namespace ombrix;
using namespace ombrix::capture;
using platform::AudioSourceInfo;

namespace {

using Kind = CaptureDevice::Kind;

// The five sources each stand for one rule: a monitor, a plain named microphone, an input with an
// empty description, a source with no identifier, and a description padded with spaces. Three of
// them should come out as microphones. The order matters, because "alsa_input.usb-mic" is the
// first source that is not a monitor and the tests below expect it as the fallback.
void addSources(platform::FakeAudioCapture &audio)
{
    audio.sourceList = {
        { QStringLiteral("alsa_output.speakers.monitor"), QStringLiteral("Monitor of Speakers"), true, 2, 48000 },
        { QStringLiteral("alsa_input.usb-mic"), QStringLiteral("USB Microphone"), false, 1, 44100 },
        { QStringLiteral("alsa_input.builtin"), QString(), false, 2, 48000 },
        { QString(), QStringLiteral("Nameless"), false, 2, 48000 },
        { QStringLiteral("bluez_input.headset"), QStringLiteral("  Headset  "), false, 1, 16000 },
    };
    // The default is the second microphone rather than the first, so a list that moved the default
    // to the front would not match the expected server order.
    audio.defaultSource = QStringLiteral("alsa_input.builtin");
}

} // namespace

TEST(DeviceCatalog, MicrophonesAreTheInputSourcesWithoutMonitorsInServerOrder)
{
    platform::FakeAudioCapture audio;
    addSources(audio);
    // The monitor and the source without an identifier are gone. The empty description has become
    // "Unknown", and the spaces around "Headset" are trimmed.
    const QList<CaptureDevice> expected {
        { Kind::microphone, QStringLiteral("alsa_input.usb-mic"), QStringLiteral("USB Microphone") },
        { Kind::microphone, QStringLiteral("alsa_input.builtin"), QStringLiteral("Unknown") },
        { Kind::microphone, QStringLiteral("bluez_input.headset"), QStringLiteral("Headset") },
    };
    EXPECT_EQ(DeviceCatalog::microphones(audio), expected);

    // The sound server's view carries the formats under the same identifiers, which
    // is how a stored choice matches either list.
    const QList<DeviceCatalog::AudioInput> inputs = DeviceCatalog::audioInputs(audio);
    // Must stop the test on a mismatch, since the loop indexes `expected` by the size of `inputs`.
    ASSERT_EQ(inputs.size(), expected.size());
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].uniqueID, expected[i].uniqueID);
        EXPECT_EQ(inputs[i].displayName, expected[i].localizedName);
    }
    EXPECT_EQ(inputs[0],
        (DeviceCatalog::AudioInput {
            QStringLiteral("alsa_input.usb-mic"), QStringLiteral("USB Microphone"), 1, 44100 }));
    // A hash that ignored the fields would give both entries the same value.
    EXPECT_NE(qHash(inputs[0]), qHash(inputs[1]));

    // Built afresh on every call: a device plugged in shows up at once.
    audio.sourceList.append({ QStringLiteral("alsa_input.new"), QStringLiteral("New"), false, 1, 48000 });
    // The three microphones from addSources() plus the one just appended.
    EXPECT_EQ(DeviceCatalog::microphones(audio).size(), 4);
}

TEST(DeviceCatalog, LooksUpMicrophonesAndTheDefaultOne)
{
    platform::FakeAudioCapture audio;
    addSources(audio);
    EXPECT_EQ(DeviceCatalog::microphone(QStringLiteral("bluez_input.headset"), audio)->localizedName,
        QStringLiteral("Headset"));
    // The monitor is in the server's list, yet looking it up by its exact identifier finds
    // nothing: lookups see only what counts as a microphone.
    EXPECT_FALSE(DeviceCatalog::microphone(QStringLiteral("alsa_output.speakers.monitor"), audio));
    EXPECT_FALSE(DeviceCatalog::microphone(QStringLiteral("gone"), audio));
    // One scripted source has an empty identifier, so an empty lookup must not match it.
    EXPECT_FALSE(DeviceCatalog::microphone(QString(), audio));

    // The server's default is taken only if it is a listed microphone. Otherwise the first
    // microphone in server order is used: with "gone", the monitor at the head of the list is
    // passed over and "alsa_input.usb-mic" is found.
    const struct {
        const char *name;
        std::optional<QString> serverDefault;
        QString expected;
    } cases[] = {
        { "default is a microphone", QStringLiteral("bluez_input.headset"), QStringLiteral("bluez_input.headset") },
        // Recording a monitor would record the computer's own sound instead of a voice.
        { "default is a monitor", QStringLiteral("alsa_output.speakers.monitor"),
            QStringLiteral("alsa_input.usb-mic") },
        { "default is unknown", QStringLiteral("gone"), QStringLiteral("alsa_input.usb-mic") },
        { "no default", std::nullopt, QStringLiteral("alsa_input.usb-mic") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        audio.defaultSource = c.serverDefault;
        const std::optional<CaptureDevice> found = DeviceCatalog::defaultMicrophone(audio);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->uniqueID, c.expected);
        EXPECT_EQ(found->kind, Kind::microphone);
    }

    // With nothing but a monitor there is no microphone to fall back to, even though the server
    // names that monitor as its default.
    audio.sourceList = { { QStringLiteral("sink.monitor"), QStringLiteral("Monitor"), true, 2, 48000 } };
    audio.defaultSource = QStringLiteral("sink.monitor");
    EXPECT_FALSE(DeviceCatalog::defaultMicrophone(audio));
}

TEST(DeviceCatalog, AnUnreachableSoundServerGivesNoMicrophones)
{
    platform::FakeAudioCapture audio;
    addSources(audio);
    // The scripted sources stay in place, so the empty results below come from the server being
    // unavailable and not from an empty list.
    audio.available = false;
    EXPECT_TRUE(DeviceCatalog::microphones(audio).isEmpty());
    EXPECT_TRUE(DeviceCatalog::audioInputs(audio).isEmpty());
    EXPECT_FALSE(DeviceCatalog::defaultMicrophone(audio));
    EXPECT_FALSE(DeviceCatalog::microphone(QStringLiteral("alsa_input.usb-mic"), audio));
}

TEST(DeviceCatalog, CamerasAreTheVideoCaptureNodes)
{
    platform::FakeVideoDevices video;
    EXPECT_TRUE(DeviceCatalog::cameras(video).isEmpty());
    EXPECT_FALSE(DeviceCatalog::defaultCamera(video));

    // The second node has no name and is expected as "Unknown", the same substitute the
    // microphones get.
    video.deviceList = {
        { QStringLiteral("/dev/video0"), QStringLiteral("Integrated Camera"), QStringLiteral("usb-1") },
        { QStringLiteral("/dev/video2"), QString(), QStringLiteral("usb-2") },
    };
    const QList<CaptureDevice> expected {
        { Kind::camera, QStringLiteral("/dev/video0"), QStringLiteral("Integrated Camera") },
        { Kind::camera, QStringLiteral("/dev/video2"), QStringLiteral("Unknown") },
    };
    EXPECT_EQ(DeviceCatalog::cameras(video), expected);
    // The first node listed is the default. Comparing the optional with a plain value also fails
    // when it is empty, so no separate check for presence is needed.
    EXPECT_EQ(DeviceCatalog::defaultCamera(video), expected.first());
    EXPECT_EQ(DeviceCatalog::camera(QStringLiteral("/dev/video2"), video), expected[1]);
    // The number falls in the gap between the two listed nodes; a camera is matched by its whole
    // path, not by its position.
    EXPECT_FALSE(DeviceCatalog::camera(QStringLiteral("/dev/video1"), video));
}

TEST(DeviceCatalog, NodesThatAreNotCamerasAreLeftOut)
{
    // Files named like device nodes answer no capability query: nothing is listed,
    // nothing fails.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Two names have the form of a video node with a number, one has a letter in place of the
    // number, and one has another prefix. The first two show that a fitting name alone does not
    // make a camera.
    for (const char *name : { "video0", "video12", "videoX", "media0" }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a device");
    }
    EXPECT_TRUE(platform::scanVideoDevices(folder.path()).isEmpty());
    // A folder that does not exist gives an empty list as well, not an error.
    EXPECT_TRUE(platform::scanVideoDevices(folder.filePath(QStringLiteral("missing"))).isEmpty());
}
