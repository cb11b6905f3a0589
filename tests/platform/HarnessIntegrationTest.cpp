// Proves that the test harness gives integration tests a real desktop: an X display
// with a window manager, a sound server whose default sink can be recorded through
// its monitor, a virtual microphone carrying a tone, and an unlocked keyring.
#include "foundation/Async.h"
#include "platform/SecretStore.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <QUuid>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The second request argument, 0, lets the server create an atom it does not have yet, so
// XCB_ATOM_NONE comes back only when the request itself failed, not when the name is new.
xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<uint8_t> windowProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // The length of 1024 counts 32-bit units, so at most 4096 bytes of the property are fetched; a
    // longer value would be cut off there.
    auto cookie = xcb_get_property(c, 0, window, property, type, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(xcb_get_property_reply(c, cookie, nullptr), &free);
    if (!reply)
        return {};
    const auto *data = static_cast<const uint8_t *>(xcb_get_property_value(reply.get()));
    // A property that is not set, or is set with another type, still gets a reply, but one whose
    // value is empty. Callers therefore see an empty vector both for a failed request and for a
    // missing property.
    return { data, data + xcb_get_property_value_length(reply.get()) };
}

struct PulseDeleter {
    void operator()(pa_simple *s) const { pa_simple_free(s); }
};
using Pulse = std::unique_ptr<pa_simple, PulseDeleter>;

Pulse openPulse(pa_stream_direction_t direction, const char *device, int channels)
{
    pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, 48000, static_cast<uint8_t>(channels) };
    // The four fields at -1 leave the choice to the server. The last is the recording fragment:
    // 4800 frames of 4-byte samples per channel, so 38400 bytes in stereo, or 100 ms, the same
    // length loudestWindowRms reads at a time.
    pa_buffer_attr attr { static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
        static_cast<uint32_t>(-1), 4800 * 4 * static_cast<uint32_t>(channels) };
    int error = 0;
    Pulse stream(pa_simple_new(nullptr, "ombrix-test", direction, device, "harness check", &spec, nullptr,
        direction == PA_STREAM_RECORD ? &attr : nullptr, &error));
    // An EXPECT, since a gtest ASSERT cannot be used in a function that returns a value. A null
    // stream still reaches the caller, who has to check it before reading or writing.
    EXPECT_TRUE(stream) << "pa_simple_new(" << (device ? device : "default") << "): " << pa_strerror(error);
    return stream;
}

// Reads `seconds` of audio and returns the RMS of the loudest 100 ms window.
double loudestWindowRms(pa_simple *stream, int channels, double seconds)
{
    // Counted in frames: 4800 at 48000 Hz are 100 ms, so the rate here must stay the one openPulse
    // asks for.
    const int window = 4800;
    std::vector<float> buffer(static_cast<size_t>(window * channels));
    double loudest = 0;
    // Ten windows to the second, so 3.0 seconds make 30 blocking reads.
    for (int i = 0; i < int(seconds * 10); ++i) {
        int error = 0;
        if (pa_simple_read(stream, buffer.data(), buffer.size() * sizeof(float), &error) < 0) {
            ADD_FAILURE() << "pa_simple_read: " << pa_strerror(error);
            return 0;
        }
        double sum = 0;
        for (float v : buffer)
            sum += double(v) * v;
        // Taking the maximum instead of an average keeps silence before or after a tone from
        // pulling the result down; one window filled by the tone is enough.
        loudest = std::max(loudest, std::sqrt(sum / buffer.size()));
    }
    return loudest;
}

} // namespace

TEST(IntegrationHarness, XDisplayHasAWindowManager)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY"));
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect hands back a connection object even when it fails, so failure shows only through
    // this call.
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    EXPECT_EQ(screen->width_in_pixels, 1920);
    EXPECT_EQ(screen->height_in_pixels, 1080);
    EXPECT_EQ(screen->root_depth, 24);

    const auto check = windowProperty(c, screen->root, internAtom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    // The size must match exactly before the memcpy below; with no such property the vector is
    // empty and there is no window id to copy.
    ASSERT_EQ(check.size(), sizeof(xcb_window_t)) << "no EWMH window manager";
    xcb_window_t wmWindow = 0;
    memcpy(&wmWindow, check.data(), sizeof wmWindow);
    const auto name = windowProperty(c, wmWindow, internAtom(c, "_NET_WM_NAME"), internAtom(c, "UTF8_STRING"));
    EXPECT_FALSE(name.empty());
    xcb_disconnect(c);
}

TEST(IntegrationHarness, ToneIntoTheDefaultSinkComesBackFromItsMonitor)
{
    // Recording opens before playback, so the tone cannot start before there is a stream to catch
    // it.
    Pulse monitor = openPulse(PA_STREAM_RECORD, "@DEFAULT_MONITOR@", 2);
    Pulse playback = openPulse(PA_STREAM_PLAYBACK, nullptr, 2);
    ASSERT_TRUE(monitor && playback);
    // The write and the drain block until the sound has played, so they run beside the recording
    // loop rather than ahead of it.
    std::thread player([&] {
        // Two seconds of interleaved stereo: 48000 frames * 2 s * 2 channels = 192000 floats.
        std::vector<float> tone(48000 * 2 * 2);
        for (size_t i = 0; i < tone.size() / 2; ++i)
            tone[2 * i] = tone[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
        int error = 0;
        pa_simple_write(playback.get(), tone.data(), tone.size() * sizeof(float), &error);
        pa_simple_drain(playback.get(), &error);
    });
    // Three seconds of reading outlast the two seconds of tone, which leaves room for a late
    // start. Each 100 ms window holds 44 whole periods of 440 Hz, so its phase does not change the
    // RMS.
    const double rms = loudestWindowRms(monitor.get(), 2, 3.0);
    player.join();
    // A sine of amplitude 0.5 has an RMS of 0.354.
    EXPECT_GT(rms, 0.3);
}

TEST(IntegrationHarness, VirtualMicrophoneCarriesATone)
{
    const QByteArray mic = qgetenv("OMBRIX_TEST_MIC_SOURCE");
    ASSERT_FALSE(mic.isEmpty());
    Pulse source = openPulse(PA_STREAM_RECORD, mic.constData(), 1);
    ASSERT_TRUE(source);
    EXPECT_GT(loudestWindowRms(source.get(), 1, 2.0), 0.1);
}

TEST(IntegrationHarness, KeyringWritesReadsAndDeletesASecret)
{
    auto store = ombrix::platform::SecretStore::createSystem();
    const QString service = QStringLiteral("app.ombrix.test");
    // A fresh account name for each run keeps an entry left by an earlier run from answering the
    // read.
    const QString account = QUuid::createUuid().toString();
    ombrix::waitFor(store->write(service, account, QStringLiteral("s3cret value")));
    EXPECT_EQ(ombrix::waitFor(store->read(service, account)), QStringLiteral("s3cret value"));
    ombrix::waitFor(store->remove(service, account));
    // A removed secret reads as no value at all, which differs from an empty string.
    EXPECT_EQ(ombrix::waitFor(store->read(service, account)), std::nullopt);
}
