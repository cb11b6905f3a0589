#pragma once

#include "model/VideoOverlayClip.h"

#include <QUrl>

#include <optional>

namespace ombrix::editor {

// Keeps one overlay video in step with the editor's playhead, as pure decisions: what
// to tell the overlay's decoder for one update of the canvas.
// - A new URL or media kind reattaches: the media loads anew and the seek logic
//   starts over.
// - Paused: a playing decoder is paused and sought once; after that, an exact seek
//   only when the local time moved more than 0.03 s from the last one sought.
// - Playing: the decoder runs on its own clock; it is sought (tolerance 1/30 s)
//   when it starts, and again only when it drifted more than 0.16 s.
// - A negative local time counts as 0. Images and logos never seek.
class OverlaySync {
public:
    static constexpr double kPausedStep = 0.03;
    static constexpr double kDrift = 0.16;
    static constexpr double kPlayTolerance = 1.0 / 30;

    struct Step {
        bool reattach = false;
        bool pause = false;
        std::optional<double> seekTo;
        double tolerance = 0; // seconds either side; 0: exact
        bool play = false;

        friend bool operator==(const Step &, const Step &) = default;
    };

    // `decoderTime`: the decoder's own clock (none: unknown, taken as on time).
    Step update(const QUrl &url, model::VideoOverlayClip::MediaKind kind, bool isPlaying, double localTime,
        std::optional<double> decoderTime);
    // Forgets the attachment (the overlay left the canvas).
    void reset();

private:
    std::optional<QUrl> m_url;
    std::optional<model::VideoOverlayClip::MediaKind> m_kind;
    double m_lastSeekTime = -1;
    bool m_wasPlaying = false;
};

} // namespace ombrix::editor
