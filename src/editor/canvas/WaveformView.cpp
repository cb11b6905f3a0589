/*
 * Draws a waveform as a row of bars. load() asks the cache for a file's peaks, receivePeaks()
 * stores them, and recompute() cuts out the source window and reduces it to one scaled level per
 * bar. paint() only draws those levels, so a change of peaks, window or width shows once
 * recompute() has run.
 */
#include "editor/canvas/WaveformView.h"

#include "editor/canvas/WaveformCache.h"
#include "model/ClipSourceDurationCache.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

WaveformView::WaveformView(
    QString path, QColor color, int targetCount, std::optional<SourceWindow> window, DurationLookup durations)
    : m_path(std::move(path))
    , m_color(color)
    , m_targetCount(targetCount)
    , m_window(window)
    , m_durations(std::move(durations))
{
    if (!m_durations)
        m_durations = [](const QString &file) { return model::ClipSourceDurationCache::shared().cachedDuration(file); };
}

void WaveformView::load(WaveformCache &cache, QObject *receiver, std::function<void()> changed)
{
    // The completion may outlive this view (a row rebuilt meanwhile): it reaches the
    // view only through the receiver's lifetime, which the caller ties to the view.
    const bool hit = cache
                         .requestPeaks(m_path, m_targetCount, receiver,
                             [this, changed](const std::vector<float> &peaks) {
                                 receivePeaks(peaks);
                                 if (changed)
                                     changed();
                             })
                         .has_value();
    // On a hit the callback has already run by now, so the returned list has nothing to add.
    Q_UNUSED(hit);
}

void WaveformView::receivePeaks(std::vector<float> peaks)
{
    m_peaks = std::move(peaks);
    // Forced, because the width is the same as before and the unforced path would keep the old
    // bars.
    recompute(true, m_lastWidth);
}

void WaveformView::setSourceWindow(std::optional<SourceWindow> window)
{
    if (window == m_window)
        return;
    m_window = window;
    recompute(true, m_lastWidth);
}

void WaveformView::recompute(bool force, double width)
{
    const double w = std::clamp(width, 0.0, 4000.0);
    // Without a positive width the bars and the remembered width stay as they are.
    if (!(w > 0))
        return;
    if (!force && w == m_lastWidth && !m_displayed.empty())
        return;
    m_lastWidth = w;
    // While the duration is unknown the whole list is shown instead of the window; a later forced
    // call or a new width looks the duration up again.
    if (m_window && !m_peaks.empty()) {
        const std::optional<double> duration = m_durations(m_path);
        if (duration && *duration > 0) {
            m_displayed = downsamplePeaks(windowPeaks(m_peaks, *m_window, *duration), w);
            return;
        }
    }
    m_displayed = downsamplePeaks(m_peaks, w);
}

std::vector<float> WaveformView::windowPeaks(const std::vector<float> &peaks, SourceWindow window, double duration)
{
    const auto n = qsizetype(peaks.size());
    // With 1000 peaks over 20 s, a window starting at 5 s and lasting 5 s gives a = 0.25 and b =
    // 0.5, hence peaks 250 to 499.
    const double a = std::clamp(window.start / duration, 0.0, 1.0);
    const double b = std::clamp((window.start + window.duration) / duration, a, 1.0);
    const auto lo = qsizetype(std::floor(a * double(n)));
    // A very short window still keeps one peak. A start at or past the file's end gives lo == n
    // and an empty list, which downsamplePeaks() turns into placeholder bars.
    const qsizetype hi = std::min(std::max(lo + 1, qsizetype(std::ceil(b * double(n)))), n);
    if (lo >= n)
        return {};
    return { peaks.begin() + lo, peaks.begin() + hi };
}

std::vector<float> WaveformView::downsamplePeaks(const std::vector<float> &source, double width)
{
    const auto bars = qsizetype(std::min(std::max(std::floor(width / kBarPitch), 1.0), 2000.0));
    if (source.empty())
        return std::vector<float>(size_t(bars), float(kPlaceholderLevel));
    const auto n = qsizetype(source.size());
    std::vector<float> result;
    if (n == bars) {
        result = source;
    } else {
        result.resize(size_t(bars));
        for (qsizetype i = 0; i < bars; ++i) {
            // Ten peaks over four bars split into 0-1, 2-4, 5-6 and 7-9, without gap or overlap.
            // With fewer peaks than bars, lo + 1 keeps each range non-empty and peaks repeat: two
            // over four bars give 0, 0, 1, 1.
            const qsizetype lo = i * n / bars;
            const qsizetype hi = std::min(std::max(lo + 1, (i + 1) * n / bars), n);
            float m = 0;
            for (qsizetype j = lo; j < hi; ++j)
                m = std::max(m, source[size_t(j)]);
            result[size_t(i)] = m;
        }
    }
    const float largest = *std::max_element(result.begin(), result.end());
    // The loudest bar shown is scaled to full height, so a bar's height depends on the window
    // around it. Below the placeholder level the divisor stays at that level, which keeps near
    // silence from being blown up.
    const float divisor = largest > float(kPlaceholderLevel) ? largest : float(kPlaceholderLevel);
    for (float &bar : result)
        bar = std::min(bar / divisor, 1.0f);
    return result;
}

void WaveformView::paint(QPainter &painter, const QRectF &rect) const
{
    if (m_displayed.empty() || rect.width() < 0)
        return;
    const double height = rect.height();
    // A long row is painted a few bars at a time (the playhead's strip, a scroll).
    double from = 0;
    double to = rect.width();
    if (painter.hasClipping()) {
        // The clip only chooses which bars are drawn; their positions come from rect, so partial
        // repaints line up. One pitch is taken off the left to include a bar that starts before
        // the clip and reaches into it.
        const QRectF clip = painter.clipBoundingRect();
        from = std::max(clip.left() - rect.left() - kBarPitch, 0.0);
        to = std::min(clip.right() - rect.left(), to);
    }
    QPainterPath bars;
    const auto firstBar = size_t(std::floor(from / kBarPitch));
    for (size_t i = firstBar; i < m_displayed.size(); ++i) {
        const double x = kBarPitch * double(i);
        if (i > 0 && x > to)
            break;
        // Silent bars keep a minimum height, and each bar is centred on the middle of the row.
        const double h = std::max(double(m_displayed[i]) * height, kMinimumBarHeight);
        bars.addRoundedRect(QRectF(rect.left() + x, rect.top() + height / 2 - h / 2, kBarWidth, h), 0.75, 0.75);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(bars, m_color);
    painter.restore();
}

} // namespace ombrix::editor
