/*
 * Turns each canvas update into a Step of decoder commands by comparing it with what was last
 * attached, sought and played. Changed media clears that memory first, then the paused or playing
 * branch decides. The caller must carry out each Step, since the state assumes it was done.
 */
#include "editor/preview/OverlaySync.h"

#include <cmath>

namespace ombrix::editor {

using model::VideoOverlayClip;

OverlaySync::Step OverlaySync::update(const QUrl &url, VideoOverlayClip::MediaKind kind, bool isPlaying,
    double localTime, std::optional<double> decoderTime)
{
    Step step;
    if (!m_url || *m_url != url || !m_kind || *m_kind != kind) {
        step.reattach = true;
        m_url = url;
        m_kind = kind;
        // Times are clamped to 0 or more, so -1 is always over kPausedStep away and forces the
        // next paused seek.
        m_lastSeekTime = -1;
        m_wasPlaying = false;
    }
    if (kind != VideoOverlayClip::MediaKind::video)
        return step;
    const double t = std::isfinite(localTime) ? std::max(localTime, 0.0) : 0.0;
    if (!isPlaying) {
        if (m_wasPlaying) {
            step.pause = true;
            m_wasPlaying = false;
            m_lastSeekTime = -1;
        }
        // Measured from the last seek, so small moves add up: after 2.00, 2.02 is skipped and 2.04
        // seeks.
        if (std::abs(t - m_lastSeekTime) > kPausedStep) {
            m_lastSeekTime = t;
            step.seekTo = t;
        }
        return step;
    }
    const double current = decoderTime && std::isfinite(*decoderTime) ? *decoderTime : t;
    if (!m_wasPlaying || std::abs(current - t) > kDrift) {
        step.seekTo = t;
        step.tolerance = kPlayTolerance;
        m_lastSeekTime = t;
    }
    if (!m_wasPlaying)
        step.play = true;
    m_wasPlaying = true;
    return step;
}

void OverlaySync::reset()
{
    m_url.reset();
    m_kind.reset();
    m_lastSeekTime = -1;
    m_wasPlaying = false;
}

} // namespace ombrix::editor
