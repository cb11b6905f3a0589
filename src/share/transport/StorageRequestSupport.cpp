#include "share/transport/StorageRequestSupport.h"

#include "api/HttpTransfer.h"
#include "api/TransportError.h"
#include "render/ExportError.h"

#include <QMetaObject>
#include <QObject>
#include <QStringDecoder>

#include <atomic>
#include <coroutine>
#include <memory>

namespace ombrix::share::detail {

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isAllowedUploadAddress(const QUrl &url)
{
    return url.isValid() && !url.isRelative() && !url.host().isEmpty() && api::isSecureOrLoopbackURL(url);
}

bool isStopError(const std::exception_ptr &error, const std::stop_token &stop)
{
    if (stop.stop_requested() || exporting::isCancellation(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const api::TransportError &transport) {
        return transport.kind() == api::TransportErrorKind::Cancelled;
    } catch (...) {
        return false;
    }
}

void rethrowStopAware(std::exception_ptr error, const std::stop_token &stop)
{
    if (isStopError(error, stop))
        throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
    std::rethrow_exception(error);
}

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Shared by the clock's callback and the stop callback; whichever comes first resumes.
struct WaitState {
    std::atomic<bool> resumed { false };
    std::coroutine_handle<> handle;
    TimerHandle timer;
    // Lives on the waiting thread: the clock's callback and a stop from another thread
    // both run there. Deleted there too, whichever thread drops the last reference.
    std::unique_ptr<QObject, DeleteLater> context { new QObject };

    void resumeOnce()
    {
        if (!resumed.exchange(true))
            handle.resume();
    }
};

struct StopResume {
    std::weak_ptr<WaitState> weak;
    void operator()() const
    {
        const std::shared_ptr<WaitState> state = weak.lock();
        if (!state)
            return;
        QMetaObject::invokeMethod(
            state->context.get(),
            [weak = weak] {
                if (const std::shared_ptr<WaitState> s = weak.lock()) {
                    s->timer.cancel();
                    s->resumeOnce();
                }
            },
            Qt::QueuedConnection);
    }
};

// The wait itself: a named local of the waiting coroutine, which it outlives.
struct WaitOperation {
    Clock &clock;
    Milliseconds delay;
    std::stop_token stop;
    std::shared_ptr<WaitState> state = std::make_shared<WaitState>();
    std::optional<std::stop_callback<StopResume>> onStop;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state->handle = handle;
        state->timer = clock.schedule(
            delay,
            [weak = std::weak_ptr<WaitState>(state)] {
                if (const std::shared_ptr<WaitState> s = weak.lock())
                    s->resumeOnce();
            },
            state->context.get());
        onStop.emplace(stop, StopResume { state });
    }
    void await_resume() noexcept { onStop.reset(); }
};

// What co_await takes (and may copy): a reference to the operation.
struct WaitAwaiter {
    WaitOperation &operation;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { operation.await_suspend(handle); }
    void await_resume() noexcept { operation.await_resume(); }
};

} // namespace

QCoro::Task<void> waitUnlessStopped(Clock &clock, Milliseconds delay, std::stop_token stop)
{
    exporting::throwIfCancelled(stop);
    if (delay.count() > 0) {
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        WaitOperation waiting { clock, delay, stop };
        co_await WaitAwaiter { waiting };
    }
    exporting::throwIfCancelled(stop);
}

} // namespace ombrix::share::detail
