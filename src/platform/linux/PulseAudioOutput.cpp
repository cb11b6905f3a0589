// Sound playback through the PulseAudio client API. Each stream owns a threaded
// main loop and a context of its own, so that a stalled or vanished server affects
// only that stream; the preview keeps one stream open while an editor is shown.
#include "platform/AudioOutput.h"

#include "platform/linux/PulseLoop.h"

#include "foundation/Logging.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace ombrix::platform {

// Plays interleaved float samples that the caller pushes in. Opening a stream blocks until the
// context and then the playback stream are ready, or throws. After that the caller asks how many
// frames fit, writes them and unpauses, while PulseAudio's own thread reports state changes
// through callbacks. The loop lock guards the PulseAudio objects and the frame count, and a
// separate mutex guards the failure text. The first failure is kept, and from then on the stream
// accepts no frames.
OMBRIX_LOG_AREA(lcAudioOutput, "Ombrix.AudioOutput")

namespace {

using pulse::errorText;
using pulse::kConnectTimeoutMs;
using pulse::LoopLock;

class PulseOutputStream final : public AudioOutputStream {
public:
    PulseOutputStream(const AudioOutputRequest &request)
        : m_rate(request.sampleRate)
        , m_channels(request.channels)
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0) {
            // A throwing constructor never reaches the destructor, so what exists so far has to be
            // released by hand.
            release();
            throw AudioOutputError(
                AudioOutputError::Kind::ServerUnavailable, QStringLiteral("The sound server could not be reached."));
        }
        QString failure;
        {
            // The lock ends with this block because release() takes it again itself and stops the
            // loop, which must not happen with the lock held.
            LoopLock lock(m_loop);
            failure = connect(request);
        }
        if (!failure.isEmpty()) {
            release();
            throw AudioOutputError(AudioOutputError::Kind::ServerUnavailable,
                QStringLiteral("The sound server could not be reached (%1).").arg(failure));
        }
    }

    ~PulseOutputStream() override { release(); }

    int writableFrames() override
    {
        LoopLock lock(m_loop);
        if (!ready())
            return 0;
        const size_t bytes = pa_stream_writable_size(m_stream);
        if (bytes == size_t(-1))
            return 0;
        // Rounds down to whole frames: in stereo a frame is 2 * 4 = 8 bytes, so 4100 writable
        // bytes give 512 frames.
        return int(bytes / frameBytes());
    }

    int write(const float *interleaved, int frames) override
    {
        LoopLock lock(m_loop);
        if (!ready() || frames <= 0)
            return 0;
        const size_t writable = pa_stream_writable_size(m_stream);
        if (writable == size_t(-1))
            return 0;
        // A write may be partial: with 1000 stereo frames offered and 4096 bytes writable, 512 are
        // taken. The caller has to offer the remaining 488 again.
        const int taken = std::min<int>(frames, int(writable / frameBytes()));
        if (taken <= 0)
            return 0;
        // Without a free callback PulseAudio copies the samples, so the caller may reuse its
        // buffer as soon as this returns.
        if (pa_stream_write(m_stream, interleaved, size_t(taken) * frameBytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            markFailed(errorText(m_context));
            return 0;
        }
        m_writtenFrames += taken;
        return taken;
    }

    void setPaused(bool paused) override
    {
        LoopLock lock(m_loop);
        // Records the request at once; the server carries out the cork later, and nothing here
        // waits for it.
        m_paused = paused;
        if (ready())
            unref(pa_stream_cork(m_stream, paused ? 1 : 0, nullptr, nullptr));
    }
    bool isPaused() const override { return m_paused; }

    void flush() override
    {
        LoopLock lock(m_loop);
        // The count covers frames since the last flush, because queuedSeconds() uses it as the
        // upper limit of what can still be queued.
        m_writtenFrames = 0;
        // Set before the request goes out. The lock keeps the loop thread from running flushed()
        // until this method is done.
        m_flushing = true;
        if (ready())
            unref(pa_stream_flush(m_stream, &PulseOutputStream::flushed, this));
    }

    // Takes the server's latency, limited to what was written. At 48000 Hz, 24000 written frames
    // are 0.5 s: a latency of 120000 µs gives 0.12 s, one of 700000 µs gives 0.5 s. Without a
    // usable latency, the written length is the answer.
    double queuedSeconds() override
    {
        LoopLock lock(m_loop);
        const double written = double(m_writtenFrames) / m_rate;
        if (!ready() || m_flushing)
            return written;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(m_stream, &latency, &negative) < 0)
            return written;
        const double queued = negative ? 0.0 : double(latency) / PA_USEC_PER_SEC;
        return std::clamp(queued, 0.0, written);
    }

    std::optional<QString> failure() const override
    {
        // Needs only this mutex, so asking for the failure never waits for the loop lock.
        std::lock_guard guard(m_failureMutex);
        return m_failure;
    }
    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }

private:
    size_t frameBytes() const { return size_t(m_channels) * sizeof(float); }
    // Call with the loop lock held. m_failed is tested as well because a failed write marks the
    // stream broken even if PulseAudio still reports it as ready.
    bool ready() const { return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY && !m_failed; }

    static void unref(pa_operation *operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    // Wakes waitFor(). The 0 means the loop thread does not wait for the woken thread to
    // acknowledge.
    static void signal(void *self) { pa_threaded_mainloop_signal(static_cast<PulseOutputStream *>(self)->m_loop, 0); }

    static void flushed(pa_stream *, int, void *data)
    {
        // The latency measured before the flush no longer applies; the flush asks the
        // server for new timing, which has arrived with this answer.
        static_cast<PulseOutputStream *>(data)->m_flushing = false;
    }

    void markFailed(const QString &reason)
    {
        // Reached from the loop thread through streamState() and from the writing thread through
        // write(). The exchange lets just the first caller store its reason, so later errors do
        // not hide the original one.
        if (m_failed.exchange(true))
            return;
        {
            std::lock_guard guard(m_failureMutex);
            m_failure = reason;
        }
        qCWarning(lcAudioOutput).noquote() << "the playback stream broke:" << reason;
    }

    static void streamState(pa_stream *stream, void *data)
    {
        auto *self = static_cast<PulseOutputStream *>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            self->markFailed(errorText(self->m_context));
        // Signals on every change, good or bad, so that waitFor() tests its condition again.
        signal(data);
    }

    // Lock held. Empty on success, else the reason.
    QString connect(const AudioOutputRequest &request)
    {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ombrix");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ombrix");
        m_context = pa_context_new_with_proplist(api, "Ombrix", props);
        // The context keeps its own copy of the properties.
        pa_proplist_free(props);
        if (!m_context)
            return QStringLiteral("no context");
        // Installed before connecting, so that no state change passes without a signal.
        pa_context_set_state_callback(
            m_context, [](pa_context *, void *self) { signal(self); }, this);
        // The null server name selects the default server; the flag makes a missing server an
        // error instead of starting one.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return errorText(m_context);
        // The wait also ends when the context fails, so the state is checked once more afterwards
        // to tell the two apart. The stream below does the same.
        if (!waitFor([&] {
                const auto state = pa_context_get_state(m_context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            })
            || pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return errorText(m_context);

        pa_sample_spec spec {};
        // Has to agree with the float samples of write() and the sample size in frameBytes().
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = uint32_t(request.sampleRate);
        spec.channels = uint8_t(request.channels);
        m_stream = pa_stream_new(m_context, request.name.toUtf8().constData(), &spec, nullptr);
        if (!m_stream)
            return errorText(m_context);
        pa_stream_set_state_callback(m_stream, &PulseOutputStream::streamState, this);
        pa_buffer_attr attr {};
        attr.maxlength = uint32_t(-1);
        // The target fill level in bytes: 100 ms of stereo at 48000 Hz is 4800 frames * 8 = 38400
        // bytes. Fields set to uint32_t(-1) leave the choice to the server.
        attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(request.bufferMilliseconds) * PA_USEC_PER_MSEC, &spec));
        attr.prebuf = 0; // play whatever is there: a short write must not wait for a full buffer
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        // The two timing flags keep the latency that queuedSeconds() reads up to date between
        // server reports. Starting corked holds playback until setPaused(false).
        const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
            | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
            return errorText(m_context);
        if (!waitFor([&] {
                const auto state = pa_stream_get_state(m_stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            })
            || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return errorText(m_context);
        m_paused = true;
        return {};
    }

    template <typename Done> bool waitFor(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // Gives up the loop lock while asleep, which lets the loop thread run the callbacks
            // that signal, and holds it again on return.
            pa_threaded_mainloop_wait(m_loop);
        }
        return true;
    }

    // Does nothing on a second call, as m_loop is null by then. Must not run on the loop's own
    // thread, which it stops and waits for.
    void release()
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            // Detached first, or the disconnect below would reach streamState() as a termination
            // and be recorded as a failure.
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        // Stopping waits for the loop thread to end, and that thread needs the lock to get there.
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }

    const int m_rate;
    const int m_channels;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    // Atomic because isPaused() reads it without the loop lock.
    std::atomic<bool> m_paused { true };
    std::atomic<bool> m_failed { false };
    std::atomic<bool> m_flushing { false };
    qint64 m_writtenFrames = 0; // under the loop lock
    mutable std::mutex m_failureMutex;
    std::optional<QString> m_failure;
};

class PulseAudioOutput final : public AudioOutput {
public:
    std::unique_ptr<AudioOutputStream> open(const AudioOutputRequest &request) override
    {
        // Blocks while connecting; an AudioOutputError from the constructor passes through to the
        // caller.
        return std::make_unique<PulseOutputStream>(request);
    }
};

} // namespace

AudioOutput &AudioOutput::system()
{
    // Created on the first call and shared by all callers; it holds no state, so streams opened
    // through it are independent.
    static PulseAudioOutput output;
    return output;
}

} // namespace ombrix::platform
