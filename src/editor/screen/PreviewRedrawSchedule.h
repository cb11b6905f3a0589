#pragma once

#include "foundation/Clock.h"

#include <QObject>

#include <limits>

namespace ombrix::editor {

class EditorScreenState;

// The preview's redraw schedule: while the editor plays and no scrub time is shown,
// each new picture of the player becomes a repaint, at most 60 a second; otherwise
// nothing runs (the preview still repaints on its own changes). GUI thread only.
class PreviewRedrawSchedule : public QObject {
    Q_OBJECT
public:
    static constexpr double kMinimumIntervalMs = 1000.0 / 60;

    PreviewRedrawSchedule(EditorScreenState &screen, Clock &clock, QObject *parent = nullptr);

    // A new picture is ready (connect the player's frame signal here).
    void frameArrived();
    int redrawCount() const { return m_redraws; }

Q_SIGNALS:
    void redraw();

private:
    void fire();

    EditorScreenState &m_screen;
    Clock &m_clock;
    qint64 m_lastRedrawAt = std::numeric_limits<qint64>::min() / 2;
    TimerHandle m_deferred;
    int m_redraws = 0;
};

} // namespace ombrix::editor
