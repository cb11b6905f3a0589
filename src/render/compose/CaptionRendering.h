#pragma once

#include "model/CaptionSegment.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ombrix::render {

struct SceneRenderSnapshot;

// The corner radius of a caption's box and its fill's opacity (black).
inline constexpr double kCaptionCornerRadius = 12;
inline constexpr double kCaptionBoxAlpha = 0.68;

// One caption laid out for a canvas: white Bold text centred on a dark rounded box
// near the bottom edge. Rectangles are canvas pixels, y down.
struct CaptionLayout {
    QString text; // trimmed
    QFont font;
    double fontSize = 0; // F: 3 % of the width, 24...52 px
    double maxTextWidth = 0; // M: 74 % of the width, 320...1120 px, within the box
    QRectF backgroundRect;
    QRectF textRect;
    struct Line {
        QString text;
        QPointF position; // left end of the baseline
    };
    QList<Line> lines; // only those that fit; the last ends with "…" when text was left out
};

// The layout of `text` (trimmed) on a canvas of `canvas` pixels: lines wrap at word
// boundaries, or anywhere in a word wider than the text width; at most 3.6 x F of
// lines. The box's bottom edge sits max(7.5 % of the height, 36) px above the
// canvas's bottom (nearer when the canvas is too low for a line there), and the box
// lies inside the canvas. Nothing for a blank text or a canvas too small for a line.
std::optional<CaptionLayout> makeCaptionLayout(const QString &text, QSize canvas);

// Draws a layout: the box, then its lines. Touches no pixel outside the box.
void paintCaption(QPainter &painter, const CaptionLayout &layout);

// The captions of one render pass at one output size. The active caption at t is the
// first caption (sorted by start, blank ones left out) whose end is not before t,
// when it has started by t: both ends inclusive. Layouts are made once per distinct
// text and drawn once, as pictures, so a frame costs one blit.
//
// Frames may be drawn by several workers at once and so a little out of order: the
// search index only moves forward with the latest time seen, and an earlier time is
// answered from the whole list, as a pass in order would have answered it.
class CaptionRenderCache {
public:
    CaptionRenderCache(const SceneRenderSnapshot &snapshot, QSize canvas);

    struct Drawn {
        CaptionLayout layout;
        QImage picture; // the drawn layout, over `origin`
        QPoint origin;
    };
    // The caption active at t, or nothing.
    std::shared_ptr<const Drawn> layout(double t);

    qsizetype activeIndex() const;
    qsizetype layoutCount() const;
    const QList<model::CaptionSegment> &captions() const { return m_captions; }

private:
    QSize m_canvas;
    QList<model::CaptionSegment> m_captions;
    std::vector<double> m_latestEnd; // the largest end among captions 0...i
    mutable std::mutex m_mutex;
    qsizetype m_activeIndex = 0;
    double m_latestTime = -std::numeric_limits<double>::infinity();
    std::map<QString, std::shared_ptr<const Drawn>> m_layouts;
};

// Draws the caption active at t when the snapshot shows captions. With a cache, its
// layouts; without one, the first caption in the snapshot's order holding t, laid out
// afresh for `canvas`. The rectangle it painted (painter coordinates), empty when none.
QRectF drawCaption(
    QPainter &painter, const SceneRenderSnapshot &snapshot, CaptionRenderCache *cache, double t, const QRectF &canvas);

} // namespace ombrix::render
