#pragma once

#include "platform/PointerSampler.h"

#include <QMutex>

#include <functional>
#include <optional>

namespace ombrix::platform {

// A pointer for tests: the position and left button the test sets, stamped with the
// monotonic clock when sampled. Thread-safe, so a test may move it while a sampler
// runs on its own queue. Copies share one state (the recorder owns its copy).
class FakePointerSampler final : public PointerSampler {
public:
    struct State {
        QMutex mutex;
        QPointF position;
        bool leftDown = false;
        bool clickMonitorAvailable = true;
        bool monitoring = false;
        bool readable = true;
        // What the readings say of the application's own panels under the pointer.
        bool onOwnPanel = false;
        int samples = 0;
        // Runs on the sampler's thread before the click monitor starts or stops, outside
        // the lock: a test holds it there to play a display that is slow to answer.
        std::function<void()> beforeClickMonitorCall;
    };

    FakePointerSampler();
    explicit FakePointerSampler(std::shared_ptr<State> state);
    std::shared_ptr<State> state() const { return m_state; }

    void setPosition(QPointF position);
    void setLeftDown(bool down);

    bool startClickMonitor() override;
    void stopClickMonitor() override;
    bool leftButtonDown() override;
    std::optional<Sample> sample() override;

private:
    std::shared_ptr<State> m_state;
    // leftButtonDown() and the sample() after it read one moment of the state, so a
    // test that changes several fields at once is never read half old, half new.
    std::optional<Sample> m_moment;
};

} // namespace ombrix::platform
