#pragma once

namespace ombrix::editor {

// The state of a take's automatic zooms, shown beside the editor's auto-zoom
// control. Only `ready` carries a value (the number of zooms generated); the other
// cases compare equal whatever `count` holds.
struct AutoZoomStatus {
    enum class Kind {
        ready, // zooms were generated from the clicks
        unknown, // nothing to report (automatic zooms off or suppressed)
        computing, // a cursor track is expected and the zooms are being worked out
        pendingDuration, // the media length is not known yet
        noClicks, // the track has no clicks
        noCursorTrack, // the take has no cursor track
        clickCaptureDisabled, // the take was recorded with click capture off
    };

    Kind kind = Kind::unknown;
    int count = 0; // meaningful for `ready` only

    static AutoZoomStatus ready(int count) { return { Kind::ready, count }; }
    static AutoZoomStatus unknown() { return { Kind::unknown, 0 }; }
    static AutoZoomStatus computing() { return { Kind::computing, 0 }; }
    static AutoZoomStatus pendingDuration() { return { Kind::pendingDuration, 0 }; }
    static AutoZoomStatus noClicks() { return { Kind::noClicks, 0 }; }
    static AutoZoomStatus noCursorTrack() { return { Kind::noCursorTrack, 0 }; }
    static AutoZoomStatus clickCaptureDisabled() { return { Kind::clickCaptureDisabled, 0 }; }

    friend bool operator==(const AutoZoomStatus &a, const AutoZoomStatus &b)
    {
        return a.kind == b.kind && (a.kind != Kind::ready || a.count == b.count);
    }
};

} // namespace ombrix::editor
