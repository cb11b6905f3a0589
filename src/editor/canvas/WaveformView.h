#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace ombrix::editor {

class WaveformCache;

// The bars of one audio row: the part of the file's peak list that the clip uses,
// resampled to the drawn width and normalised. The bars are computed when the peaks,
// the width or the window change, never per paint; painting opens no file.
class WaveformView {
public:
    // Seconds of the audio file that the clip uses.
    struct SourceWindow {
        double start = 0;
        double duration = 0;
        friend bool operator==(const SourceWindow &, const SourceWindow &) = default;
    };

    static constexpr int kTargetCount = 160;
    static constexpr double kBarPitch = 2.5;
    static constexpr double kBarWidth = 1.5;
    static constexpr double kMinimumBarHeight = 1.5;
    static constexpr double kPlaceholderLevel = 0.05;

    // Looks a file's duration up without opening it; nothing when it is not known yet.
    using DurationLookup = std::function<std::optional<double>(const QString &path)>;

    WaveformView(QString path, QColor color, int targetCount = kTargetCount, std::optional<SourceWindow> window = {},
        DurationLookup durations = {});

    const QString &path() const { return m_path; }
    const QColor &color() const { return m_color; }
    const std::vector<float> &peaks() const { return m_peaks; }
    const std::vector<float> &displayedPeaks() const { return m_displayed; }
    double lastWidth() const { return m_lastWidth; }

    // Asks `cache` for the peaks; `changed` runs when they arrive later (not on a hit).
    void load(WaveformCache &cache, QObject *receiver, std::function<void()> changed = {});
    void receivePeaks(std::vector<float> peaks);
    void setSourceWindow(std::optional<SourceWindow> window);
    // Recomputes the bars for `width` (clamped to 0..4000) when it changed, or always
    // with `force`.
    void recompute(bool force, double width);
    // Draws the bars across `rect`: 1.5 wide on a 2.5 pitch, centred, at least 1.5 tall;
    // only those inside the painter's clip.
    void paint(QPainter &painter, const QRectF &rect) const;

    // The peaks of `window` in a file of `duration` seconds holding `peaks`.
    static std::vector<float> windowPeaks(const std::vector<float> &peaks, SourceWindow window, double duration);
    // `source` resampled to the bars of `width` by bucket maxima and normalised (the
    // loudest bar reaches 1 when above 0.05; quieter audio is raised at most 20 times);
    // a flat line at 0.05 while `source` is empty.
    static std::vector<float> downsamplePeaks(const std::vector<float> &source, double width);

private:
    QString m_path;
    QColor m_color;
    int m_targetCount;
    std::optional<SourceWindow> m_window;
    DurationLookup m_durations;
    std::vector<float> m_peaks;
    std::vector<float> m_displayed;
    double m_lastWidth = 0;
};

} // namespace ombrix::editor
