#pragma once

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

// The filmstrip of a clip row: side-by-side tiles of one media file spread evenly
// over a span of it. Tiles are at least 24 points wide and otherwise as wide as the
// aspect ratio asks at the strip's height; each shows the middle of its slice.
struct ClipFrameStrip {
    static constexpr double kMinimumTileWidth = 24;
    static constexpr double kMinimumSpan = 0.01;

    double width = 0;
    double height = 1;
    double sourceStart = 0;
    double sourceEnd = 0;
    int count = 1;

    static ClipFrameStrip tile(double width, double height, double aspect, double sourceStart, double sourceEnd)
    {
        ClipFrameStrip strip;
        strip.width = std::isfinite(width) ? std::max(width, 0.0) : 0.0;
        strip.height = std::isfinite(height) ? std::max(height, 1.0) : 1.0;
        strip.sourceStart = sourceStart;
        strip.sourceEnd = sourceEnd;
        const double tileWidth = std::max(aspect * strip.height, kMinimumTileWidth);
        const double tiles = std::ceil(strip.width / tileWidth);
        strip.count = std::max(int(std::min(tiles, 1e6)), 1);
        return strip;
    }

    double tileWidth() const { return width / count; }
    double step() const { return std::max(sourceEnd - sourceStart, kMinimumSpan) / count; }
    // The file time that tile i shows.
    double timeOf(int i) const { return sourceStart + (i + 0.5) * step(); }
    // The tiles meeting [from, to] of the strip's own x (0 = its left edge).
    int firstMeeting(double from) const
    {
        const double w = tileWidth();
        return w > 0 ? std::clamp(int(std::floor(from / w)), 0, count - 1) : 0;
    }
    int lastMeeting(double to) const
    {
        const double w = tileWidth();
        return w > 0 ? std::clamp(int(std::ceil(to / w)) - 1, 0, count - 1) : count - 1;
    }
};

} // namespace ombrix::editor
