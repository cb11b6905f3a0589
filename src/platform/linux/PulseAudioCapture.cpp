// Sound input through the PulseAudio client API (also served by PipeWire's pulse
// layer). One threaded main loop and one context per process, connected on first use
// and reconnected after the server went away.
#include "platform/AudioCapture.h"

#include "platform/linux/PulseLoop.h"

#include "foundation/Logging.h"

#include <QMutex>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

namespace ombrix::platform {

OMBRIX_LOG_AREA(lcAudioCapture, "Ombrix.AudioCapture")

namespace {

using pulse::kConnectTimeoutMs;
// Bounds one server operation and, separately, the wait for a new record stream to become ready.
// defaultOutputMonitorName() runs two operations, so it can spend up to about twice this.
constexpr int kOperationTimeoutMs = 3000;

// Block timestamps are on this clock, which does not jump when the wall clock is set.
qint64 monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

using pulse::errorText;
using pulse::LoopLock;

// Waits on the loop's condition (lock held) until `done` or the deadline.
template <typename Done> bool waitLocked(pa_threaded_mainloop *loop, Done done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline, so a result that arrives with the last wake-up
    // still counts. `done` runs with the lock held; the wait itself releases the lock so that the
    // loop's thread can run callbacks.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // pa_threaded_mainloop_wait has no timeout: callbacks signal, and a timer event
        // below wakes the wait at least every 50 ms so that the deadline is honoured.
        pa_threaded_mainloop_wait(loop);
    }
    return true;
}

class PulseStream;

// Two locks are at work: m_mutex serialises queries, starts and reconnects among calling threads,
// and the loop's lock guards the PulseAudio objects against the loop's own thread. Where both are
// needed, m_mutex is taken first.
class PulseConnection final : public AudioCapture {
public:
    ~PulseConnection() override { shutdown(); }

    QList<AudioSourceInfo> sources() override;
    std::optional<QString> defaultSourceName() override;
    std::optional<QString> defaultOutputMonitorName() override;
    std::unique_ptr<AudioCaptureStream> start(
        const AudioCaptureRequest &request, BlockHandler onBlock, FailureHandler onFailure) override;

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }

private:
    // Connects when needed; returns with the loop lock held by `lock`.
    void ensureConnected();
    void shutdown();
    // `setup` is called with the loop lock held and returns the operation to wait for, or null
    // when it could not be issued.
    template <typename Setup> void runOperation(Setup setup);

    static void contextState(pa_context *, void *self)
    {
        // Wakes ensureConnected(), which waits for the context to become ready or fail. The 0
        // means the loop's thread does not wait for the woken thread to react.
        pa_threaded_mainloop_signal(static_cast<PulseConnection *>(self)->m_loop, 0);
    }
    static void tick(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *self);

    QMutex m_mutex;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    // Repeating timer that wakes waitLocked(); it is created and freed together with the context.
    pa_time_event *m_tick = nullptr;
};

void PulseConnection::tick(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *self)
{
    auto *connection = static_cast<PulseConnection *>(self);
    pa_threaded_mainloop_signal(connection->m_loop, 0);
    timeval next {};
    pa_gettimeofday(&next);
    pa_timeval_add(&next, 50 * PA_USEC_PER_MSEC);
    // A time event fires once, so it has to be re-armed each time. Without this, a wait on a
    // silent server would sleep past its deadline.
    api->time_restart(event, &next);
}

void PulseConnection::shutdown()
{
    if (!m_loop)
        return;
    // The timer and context are released under the lock because the loop's thread is still
    // running. m_loop has to stay set meanwhile, since disconnecting can call contextState(),
    // which signals it.
    pa_threaded_mainloop_lock(m_loop);
    if (m_tick) {
        pa_threaded_mainloop_get_api(m_loop)->time_free(m_tick);
        m_tick = nullptr;
    }
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock is given up
    // first. For the same reason this must not run on the loop's own thread.
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

// Callers hold m_mutex. On failure everything built so far is taken down before the throw, so the
// next call starts afresh.
void PulseConnection::ensureConnected()
{
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return;
    if (m_context) {
        qCInfo(lcAudioCapture) << "sound server connection lost; reconnecting";
        shutdown();
    }
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0)
        throw AudioCaptureError(
            AudioCaptureError::Kind::ServerUnavailable, QStringLiteral("The sound server could not be reached."));
    bool ready = false;
    QString reason;
    {
        // The scope ends the lock before the shutdown() below, which stops the loop and so must
        // not run with the lock held.
        LoopLock lock(m_loop);
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        timeval first {};
        pa_gettimeofday(&first);
        pa_timeval_add(&first, 50 * PA_USEC_PER_MSEC);
        // Has to exist before the first waitLocked(), whose deadline depends on its wake-ups.
        m_tick = api->time_new(api, &first, &PulseConnection::tick, this);
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ombrix");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ombrix");
        m_context = pa_context_new_with_proplist(api, "Ombrix", props);
        pa_proplist_free(props);
        pa_context_set_state_callback(m_context, &PulseConnection::contextState, this);
        // With NOAUTOSPAWN a missing server is reported as a failure instead of being started by
        // the client library.
        const bool connecting = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        ready = connecting
            && waitLocked(
                m_loop,
                [&] {
                    const auto state = pa_context_get_state(m_context);
                    // A context that failed or ended stops the wait as well, which is why
                    // readiness is checked again afterwards.
                    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                },
                kConnectTimeoutMs);
        ready = ready && pa_context_get_state(m_context) == PA_CONTEXT_READY;
        if (!ready)
            reason = errorText(m_context);
    }
    if (!ready) {
        shutdown();
        qCWarning(lcAudioCapture).noquote() << "cannot connect to the sound server:" << reason;
        throw AudioCaptureError(AudioCaptureError::Kind::ServerUnavailable,
            QStringLiteral("The sound server could not be reached (%1).").arg(reason));
    }
}

template <typename Setup> void PulseConnection::runOperation(Setup setup)
{
    LoopLock lock(m_loop);
    pa_operation *operation = setup();
    if (!operation)
        throw AudioCaptureError(AudioCaptureError::Kind::StreamFailed, errorText(m_context));
    const bool finished = waitLocked(
        m_loop, [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, kOperationTimeoutMs);
    // The callbacks write into a state object on the caller's stack. Cancelling guarantees that
    // none of them runs after the timeout, when that object is gone.
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!finished)
        throw AudioCaptureError(
            AudioCaptureError::Kind::ServerUnavailable, QStringLiteral("The sound server did not answer."));
}

// Lives on the stack of sources() and is filled on the loop's thread; runOperation() returns only
// when the operation has ended or been cancelled.
struct SourceListState {
    pa_threaded_mainloop *loop;
    QList<AudioSourceInfo> sources;
};

QList<AudioSourceInfo> PulseConnection::sources()
{
    QMutexLocker guard(&m_mutex);
    ensureConnected();
    SourceListState state { m_loop, {} };
    runOperation([&] {
        return pa_context_get_source_info_list(
            m_context,
            [](pa_context *, const pa_source_info *info, int eol, void *data) {
                auto *s = static_cast<SourceListState *>(data);
                // The callback comes once per source and then once more with a non-zero eol, on
                // the end of the list or an error, and without an info to read.
                if (eol || !info) {
                    pa_threaded_mainloop_signal(s->loop, 0);
                    return;
                }
                // The strings belong to the library and are valid only during the callback, so
                // they are copied. A source without a description shows its name, and one that
                // belongs to a sink is marked as that sink's monitor.
                s->sources.append(AudioSourceInfo { QString::fromUtf8(info->name),
                    QString::fromUtf8(info->description ? info->description : info->name),
                    info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec.channels,
                    int(info->sample_spec.rate) });
            },
            &state);
    });
    return state.sources;
}

struct ServerNames {
    pa_threaded_mainloop *loop;
    std::optional<QString> defaultSource;
    std::optional<QString> defaultSink;
    std::optional<QString> monitor;
};

std::optional<QString> PulseConnection::defaultSourceName()
{
    QMutexLocker guard(&m_mutex);
    ensureConnected();
    ServerNames names { m_loop, {}, {}, {} };
    runOperation([&] {
        return pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *data) {
                auto *n = static_cast<ServerNames *>(data);
                // A server without a default source leaves the result empty, which is not an
                // error.
                if (info && info->default_source_name)
                    n->defaultSource = QString::fromUtf8(info->default_source_name);
                if (info && info->default_sink_name)
                    n->defaultSink = QString::fromUtf8(info->default_sink_name);
                pa_threaded_mainloop_signal(n->loop, 0);
            },
            &names);
    });
    return names.defaultSource;
}

std::optional<QString> PulseConnection::defaultOutputMonitorName()
{
    QMutexLocker guard(&m_mutex);
    ensureConnected();
    ServerNames names { m_loop, {}, {}, {} };
    runOperation([&] {
        return pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *data) {
                auto *n = static_cast<ServerNames *>(data);
                if (info && info->default_sink_name)
                    n->defaultSink = QString::fromUtf8(info->default_sink_name);
                pa_threaded_mainloop_signal(n->loop, 0);
            },
            &names);
    });
    // The monitor can only be asked for through its sink, so without a default sink there is
    // nothing to look up.
    if (!names.defaultSink)
        return std::nullopt;
    // A named copy, so that the pointer passed to the request below stays valid while it is
    // issued.
    const QByteArray sink = names.defaultSink->toUtf8();
    runOperation([&] {
        return pa_context_get_sink_info_by_name(
            m_context, sink.constData(),
            [](pa_context *, const pa_sink_info *info, int eol, void *data) {
                auto *n = static_cast<ServerNames *>(data);
                // The monitor stays empty when the sink vanished between the two requests: then
                // only the closing call with a non-zero eol arrives.
                if (!eol && info && info->monitor_source_name)
                    n->monitor = QString::fromUtf8(info->monitor_source_name);
                if (eol)
                    pa_threaded_mainloop_signal(n->loop, 0);
            },
            &names);
    });
    return names.monitor;
}

// --- streams ------------------------------------------------------------------------

class PulseStream final : public AudioCaptureStream {
public:
    // Takes over the caller's reference to `stream`, which stop() gives back. The connection is
    // kept by reference and has to outlive this object.
    PulseStream(PulseConnection &connection, pa_stream *stream, int channels, int rate,
        AudioCapture::BlockHandler onBlock, AudioCapture::FailureHandler onFailure)
        : m_connection(connection)
        , m_stream(stream)
        , m_channels(channels)
        , m_rate(rate)
        , m_onBlock(std::move(onBlock))
        , m_onFailure(std::move(onFailure))
    {
    }

    ~PulseStream() override { stop(); }

    // Can be called repeatedly; the destructor calls it too. Callbacks run on the loop's thread
    // under the lock taken here, so once this returns no block or failure handler is running or
    // will be started.
    void stop() override
    {
        LoopLock lock(m_connection.loop());
        if (!m_stream)
            return;
        if (m_timingRequest) {
            // Cancelled because a late answer would call timingArrived() with a pointer to a
            // destroyed object. A finished request only needs its reference dropped.
            if (pa_operation_get_state(m_timingRequest) == PA_OPERATION_RUNNING)
                pa_operation_cancel(m_timingRequest);
            pa_operation_unref(m_timingRequest);
            m_timingRequest = nullptr;
        }
        // Callbacks go before the disconnect; otherwise stateChanged() would report the deliberate
        // end as a source that went away.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    std::optional<QString> failure() const override
    {
        // The text is written on the loop's thread and read from other threads, hence a mutex of
        // its own.
        QMutexLocker guard(&m_failureMutex);
        return m_failure;
    }
    int channels() const override { return m_channels; }
    int sampleRate() const override { return m_rate; }

    // Called by start() before the stream is connected, so that no state change or first block is
    // missed. The callbacks keep a raw `this`, which stays valid until stop() removes them.
    void attach()
    {
        pa_stream_set_read_callback(m_stream, &PulseStream::readable, this);
        pa_stream_set_state_callback(m_stream, &PulseStream::stateChanged, this);
    }

private:
    static void readable(pa_stream *stream, size_t, void *self) { static_cast<PulseStream *>(self)->drain(stream); }

    static void stateChanged(pa_stream *stream, void *self)
    {
        auto *me = static_cast<PulseStream *>(self);
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            me->fail(state == PA_STREAM_FAILED ? errorText(pa_stream_get_context(stream))
                                               : QStringLiteral("the sound source went away"));
        // Wakes start(), which waits for the stream to become ready or fail.
        pa_threaded_mainloop_signal(me->m_connection.loop(), 0);
    }

    void fail(const QString &reason)
    {
        {
            QMutexLocker guard(&m_failureMutex);
            // Only the first failure is kept and passed on. The mutex is released before the
            // handler runs, so the handler may call failure().
            if (m_failure)
                return;
            m_failure = reason;
        }
        qCWarning(lcAudioCapture).noquote() << "record stream failed:" << reason;
        if (m_onFailure)
            m_onFailure(reason);
    }

    // Blocks are stamped on one line of sample counts: block n starts at the first
    // sample's time plus the samples before it, so bursts of delivery do not smear
    // time. The first sample's time comes from the stream's own timing, asked for once
    // sound flows: how much the server had recorded at that moment, the device's
    // buffer and, for a monitor, the sink's (its sound is heard that much after the
    // monitor has it). The timing a stream holds when its first block arrives was
    // taken before any sound flowed, and its interpolated latency then counts the wait
    // since connecting (hundreds of milliseconds behind an idle sink), so it is not
    // used. Until the answer comes (a round trip) the first blocks wait here.
    void drain(pa_stream *stream)
    {
        const void *data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            // Zero bytes means an empty buffer, and in that case nothing may be dropped.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            const int frameBytes = int(sizeof(float)) * m_channels;
            const qint64 frames = qint64(bytes) / frameBytes;
            // Until the first sample's time is known, blocks are queued. A hole is queued as well:
            // its null data becomes zeros in hold().
            if (m_firstSampleNs < 0) {
                hold(stream, static_cast<const float *>(data), frames);
            } else if (data) {
                deliver(static_cast<const float *>(data), frames);
            } else {
                // A hole in the stream: silence of that length.
                m_silence.assign(size_t(frames) * m_channels, 0.0f);
                deliver(m_silence.data(), frames);
            }
            // Releases the block just peeked, so pointers into it end here and the next turn sees
            // the following one.
            pa_stream_drop(stream);
        }
    }

    void deliver(const float *samples, qint64 frames)
    {
        // Computed from the total count, so rounding does not add up from block to block: at 48000
        // Hz, after 4800 delivered frames, the next block is stamped 100 ms after the first
        // sample.
        const qint64 timestamp = m_firstSampleNs + m_framesDelivered * 1000000000LL / m_rate;
        // The block only borrows its samples; the memory is released or reused after the handler
        // returns, so a handler that keeps them has to copy.
        AudioBlock block { samples, int(frames), m_channels, m_rate, timestamp };
        if (m_onBlock)
            m_onBlock(block);
        m_framesDelivered += frames;
    }

    void hold(pa_stream *stream, const float *samples, qint64 frames)
    {
        // Nothing is recorded before it arrives: the first sample was captured at the
        // latest this block's arrival less everything held so far.
        m_heldFrames += frames;
        // Later blocks can only lower this bound. At 48000 Hz, 480 frames arriving at 1000 ms give
        // 990 ms; 480 more at 1008 ms make 960 held and give 988 ms, so the first block had been
        // delayed by at least 2 ms.
        m_latestFirstSampleNs = std::min(m_latestFirstSampleNs, monotonicNs() - m_heldFrames * 1000000000LL / m_rate);
        const size_t count = size_t(frames) * size_t(m_channels);
        // Copied, because drain() drops the library's buffer as soon as this returns.
        m_held.push_back(samples ? std::vector<float>(samples, samples + count) : std::vector<float>(count, 0.0f));
        // Sent once, with the first held block. The finished request stays in the member until
        // stop(), so no second one is issued.
        if (!m_timingRequest) {
            m_timingRequest = pa_stream_update_timing_info(stream, &PulseStream::timingArrived, this);
            if (!m_timingRequest)
                settle(std::nullopt);
        } else if (m_heldFrames >= m_rate / 5) {
            // A fifth of a second without an answer: the arrival alone places it.
            settle(std::nullopt);
        }
    }

    static void timingArrived(pa_stream *stream, int success, void *self)
    {
        auto *me = static_cast<PulseStream *>(self);
        // The answer came after the fallback had placed the stream; moving the start now would
        // make the timestamps jump.
        if (me->m_firstSampleNs >= 0)
            return;
        const pa_timing_info *info = success ? pa_stream_get_timing_info(stream) : nullptr;
        // Without a valid, positive write index there is no count to work back from, so the
        // arrival time is used.
        if (!info || info->write_index_corrupt || info->write_index <= 0) {
            me->settle(std::nullopt);
            return;
        }
        // The sample being captured (for a monitor: heard) when the server answered,
        // counted from the first: what it had written to us, plus what the device still
        // held, less what the sink had queued ahead of the speaker.
        const qint64 recordedNs
            = qint64(info->write_index / (int64_t(sizeof(float)) * me->m_channels)) * 1000000000LL / me->m_rate;
        // Stereo float at 48000 Hz with 38400 bytes written is 4800 frames, or 100 ms; a device
        // buffer of 10 ms and a sink latency of 30 ms make the position 80 ms.
        const qint64 positionNs = recordedNs + qint64(info->source_usec) * 1000 - qint64(info->sink_usec) * 1000;
        // The transport time is how long the answer travelled. Continuing the example, an answer
        // handled at 1000 ms after 1 ms of travel was given at 999 ms, which puts the first sample
        // at 919 ms.
        const qint64 answeredNs = monotonicNs() - qint64(info->transport_usec) * 1000;
        me->settle(FirstSampleTiming { answeredNs - positionNs, qint64(info->sink_usec) * 1000 });
    }

    struct FirstSampleTiming {
        qint64 firstSampleNs;
        qint64 sinkLatencyNs;
    };

    // Runs once per stream, from hold() or timingArrived(), both on the loop's thread, and
    // switches drain() from queueing to direct delivery.
    void settle(std::optional<FirstSampleTiming> timing)
    {
        qint64 first = m_latestFirstSampleNs;
        if (timing) {
            // A monitor's sound is heard up to the sink's latency after it arrives.
            first = std::min(timing->firstSampleNs, m_latestFirstSampleNs + std::max<qint64>(0, timing->sinkLatencyNs));
        } else {
            qCInfo(lcAudioCapture) << "no stream timing for the first sound block; placing it by its arrival";
        }
        // Set before the queue is delivered, because deliver() computes each timestamp from it.
        m_firstSampleNs = first;
        std::vector<std::vector<float>> held;
        held.swap(m_held);
        // Oldest first: the frame count grows from 0 through the queue, so the blocks that follow
        // directly continue on the same line of time.
        for (const std::vector<float> &samples : held)
            deliver(samples.data(), qint64(samples.size()) / m_channels);
    }

    PulseConnection &m_connection;
    pa_stream *m_stream;
    int m_channels;
    int m_rate;
    AudioCapture::BlockHandler m_onBlock;
    AudioCapture::FailureHandler m_onFailure;
    // Negative means not known yet, which is what drain() and timingArrived() test.
    qint64 m_firstSampleNs = -1;
    qint64 m_framesDelivered = 0;
    // Until the first sample's time is known.
    std::vector<std::vector<float>> m_held;
    qint64 m_heldFrames = 0;
    // Starts at the maximum so that the first std::min() in hold() takes the first block's value.
    qint64 m_latestFirstSampleNs = std::numeric_limits<qint64>::max();
    pa_operation *m_timingRequest = nullptr;
    std::vector<float> m_silence;
    mutable QMutex m_failureMutex;
    std::optional<QString> m_failure;
};

std::unique_ptr<AudioCaptureStream> PulseConnection::start(
    const AudioCaptureRequest &request, BlockHandler onBlock, FailureHandler onFailure)
{
    // Asked before m_mutex is taken, because sources() locks it itself and QMutex is not
    // recursive. The lock is free in between, so the connection is checked again below.
    QList<AudioSourceInfo> known = sources();
    QMutexLocker guard(&m_mutex);
    ensureConnected();
    QString sourceName = request.sourceName;
    int channels = request.channels;
    if (!sourceName.isEmpty()) {
        const auto it = std::find_if(
            known.cbegin(), known.cend(), [&](const AudioSourceInfo &info) { return info.name == sourceName; });
        if (it == known.cend())
            throw AudioCaptureError(AudioCaptureError::Kind::SourceNotFound,
                QStringLiteral("The sound source \"%1\" is not available.").arg(sourceName));
        // A request without a channel count takes the named source's own; with no name either, it
        // becomes stereo at the next test.
        if (channels <= 0)
            channels = it->channels;
    }
    if (channels <= 0)
        channels = 2;
    const int rate = request.sampleRate > 0 ? request.sampleRate : 48000;

    LoopLock lock(m_loop);
    pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, uint32_t(rate), uint8_t(channels) };
    pa_stream *stream = pa_stream_new(m_context, "Ombrix capture", &spec, nullptr);
    if (!stream)
        throw AudioCaptureError(AudioCaptureError::Kind::StreamFailed, errorText(m_context));
    // From here the object owns the stream, so each throw below disconnects and releases it. That
    // happens with the loop lock still held, which works because PulseAudio's loop lock is
    // recursive.
    auto result
        = std::make_unique<PulseStream>(*this, stream, channels, rate, std::move(onBlock), std::move(onFailure));
    result->attach();
    pa_buffer_attr attr {};
    attr.maxlength = uint32_t(-1);
    // The fragment size sets how much sound comes per block, with at least 5 ms: 10 ms of stereo
    // float at 48000 Hz is 480 frames, or 3840 bytes.
    attr.fragsize
        = uint32_t(pa_usec_to_bytes(pa_usec_t(std::max(5, request.blockMilliseconds)) * PA_USEC_PER_MSEC, &spec));
    const QByteArray device = sourceName.toUtf8();
    // ADJUST_LATENCY lets the server tune the source's latency to that fragment size. DONT_MOVE
    // ties the stream to its source, so it is not switched to another device while recording.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // A null device selects the server's default source.
    if (pa_stream_connect_record(stream, device.isEmpty() ? nullptr : device.constData(), &attr, flags) < 0)
        throw AudioCaptureError(AudioCaptureError::Kind::StreamFailed, errorText(m_context));
    const bool ready = waitLocked(
        m_loop,
        [&] {
            const auto state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kOperationTimeoutMs);
    // The wait also ends on a failed stream, so only the ready state counts as success.
    if (!ready || pa_stream_get_state(stream) != PA_STREAM_READY)
        throw AudioCaptureError(AudioCaptureError::Kind::StreamFailed,
            QStringLiteral("The sound source could not be recorded (%1).").arg(errorText(m_context)));
    return result;
}

} // namespace

AudioCapture &AudioCapture::system()
{
    // Created on the first call, which C++ makes thread-safe, but connected only when a query or
    // start needs it. Its destructor runs at process exit, so streams have to be destroyed before
    // then.
    static PulseConnection connection;
    return connection;
}

} // namespace ombrix::platform
