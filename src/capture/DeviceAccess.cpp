/*
 * Reduces what the sound server or the camera nodes report to one access state, with check()
 * running the chosen query on a worker and handing its state back to the awaiting coroutine.
 */
#include "capture/DeviceAccess.h"

#include "foundation/Async.h"
#include "platform/AudioCapture.h"
#include "platform/VideoDevices.h"

namespace ombrix::capture {

DeviceAccessState DeviceAccess::microphone(platform::AudioCapture &audio)
{
    QList<platform::AudioSourceInfo> sources;
    try {
        sources = audio.sources();
    } catch (const platform::AudioCaptureError &) {
        return DeviceAccessState::noServer;
    }
    for (const platform::AudioSourceInfo &source : sources) {
        // One source that is not a monitor is enough; a server that lists only monitors ends at
        // none.
        if (!source.isMonitor)
            return DeviceAccessState::ready;
    }
    return DeviceAccessState::none;
}

DeviceAccessState DeviceAccess::camera(platform::VideoDevices &devices)
{
    if (!devices.cameras().isEmpty())
        return DeviceAccessState::ready;
    // Refused nodes count only when no camera was listed, so a usable camera beside a refused one
    // still gives ready.
    return devices.accessDeniedNodes().isEmpty() ? DeviceAccessState::none : DeviceAccessState::blocked;
}

DeviceAccess::Query DeviceAccess::systemQuery()
{
    return [](Kind kind) {
        return kind == Kind::microphone ? microphone(platform::AudioCapture::system())
                                        : camera(platform::VideoDevices::system());
    };
}

QCoro::Task<DeviceAccessState> DeviceAccess::check(Kind kind, Query query)
{
    if (!query)
        query = systemQuery();
    // The query moves into the job and the kind is copied, so the worker reads nothing from this
    // coroutine's frame.
    auto job = [query = std::move(query), kind] { return query(kind); };
    auto asking = runOnWorker(std::move(job));
    const DeviceAccessState state = co_await std::move(asking);
    co_return state;
}

} // namespace ombrix::capture
