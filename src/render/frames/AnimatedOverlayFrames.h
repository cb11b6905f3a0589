#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QImageReader;

namespace ombrix::render {

// The display time of one frame of an animated image: its stored delay in seconds;
// a missing delay, or one under 0.02 s, shows for 0.1 s.
double animatedFrameDelay(std::optional<double> storedSeconds);

// The stored delay of each image of a GIF file, in file order (hundredths of a
// second as seconds), read from its graphic control extensions; nothing for an
// image without one. Empty when the bytes are not a GIF. Stops quietly at the first
// block that runs past the end of the data.
std::vector<std::optional<double>> gifFrameDelays(const QByteArray &bytes);

// The frames of an animated image file (GIF or any multi-frame format the image
// plugins read), decoded once, fitted into a size, each with its display time; the
// animation starts with frame 0 at local time 0 and loops.
//
// Frames are kept decoded while they take at most `memoryBudget` bytes; beyond it
// only the times are kept and frames are decoded on demand, forward, from the file
// (a reader kept open, restarted when the animation loops back).
//
// Belongs to one thread (the frame loop's decode stage).
class AnimatedOverlayFrames {
public:
    static constexpr qint64 kDefaultMemoryBudget = 256ll * 1024 * 1024;

    // Nothing when the file cannot be read, has fewer than two frames that decode, or
    // its frames take no time. `fit` (empty: natural size) bounds every frame,
    // aspect kept, never enlarged.
    static std::unique_ptr<AnimatedOverlayFrames> load(
        const QString &path, QSize fit = {}, qint64 memoryBudget = kDefaultMemoryBudget);
    ~AnimatedOverlayFrames();
    AnimatedOverlayFrames(const AnimatedOverlayFrames &) = delete;
    AnimatedOverlayFrames &operator=(const AnimatedOverlayFrames &) = delete;

    // Entry i is the sum of the display times of frames 0 to i.
    const std::vector<double> &cumulativeEndTimes() const { return m_ends; }
    double totalDuration() const { return m_ends.empty() ? 0 : m_ends.back(); }
    int frameCount() const { return int(m_ends.size()); }
    bool decodesOnDemand() const { return m_frames.isEmpty(); }

    // The frame shown at `localTime` (seconds since the overlay began, wrapped into
    // the animation; negative times wrap too): the first whose cumulative end time is
    // above it, else the last.
    int frameIndex(double localTime) const;
    QImage frame(double localTime);

private:
    AnimatedOverlayFrames() = default;
    QImage decodeOnDemand(int index);

    QString m_path;
    QSize m_fit;
    std::vector<double> m_ends;
    // The file's image numbers of the kept frames (failed ones left out).
    std::vector<int> m_fileIndex;
    QList<QImage> m_frames;
    std::unique_ptr<QImageReader> m_reader;
    int m_readerNext = 0; // the file image the reader gives next
    int m_cachedIndex = -1;
    QImage m_cached;
};

} // namespace ombrix::render
