// What the PulseAudio capture and playback streams share about their threaded main
// loop: the connect time-out, the loop lock and the wording of the context's error.
#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

namespace ombrix::platform::pulse {

inline constexpr int kConnectTimeoutMs = 3000;

// Holds the main-loop lock unless the caller already runs on the loop's thread
// (callbacks), where locking again would deadlock.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop *loop)
        : m_loop(loop)
        , m_locked(loop && !pa_threaded_mainloop_in_thread(loop))
    {
        if (m_locked)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_locked)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
    bool m_locked;
};

inline QString errorText(pa_context *context)
{
    return QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN));
}

} // namespace ombrix::platform::pulse
