/*
 * Turns caption text into a wrapped, centred box of white lines and paints the one due at a given
 * time. Text passes through makeCaptionLayout for geometry, then drawn, which paints the layout
 * once into a transparent picture that drawCaption places on the frame. CaptionRenderCache picks
 * the active caption by time and keeps these pictures by trimmed text, sharing its search position
 * and its map between workers under one mutex. Without a cache the same two steps run again for
 * the frame.
 */
#include "render/compose/CaptionRendering.h"

#include "render/compose/ExportText.h"
#include "render/compose/RoundedClipPath.h"
#include "render/SceneRenderSnapshot.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace ombrix::render {

namespace {

// Room kept at each side of the box.
constexpr double kCaptionSideMargin = 24;
// Yields to the side margins on canvases narrower than 208 pixels (160 + 2 x 24).
constexpr double kCaptionMinBoxWidth = 160;
constexpr double kCaptionHeightInLines = 3.6; // times F
// Rounding slack when adding line heights.
constexpr double kFitSlack = 1e-6;

// QTextLayout breaks lines at LineSeparator, not at a newline. The pair "\r\n" goes first, or it
// would become two breaks.
QString flowingText(const QString &trimmed)
{
    QString text = trimmed;
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    for (QChar &c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QChar::LineSeparator;
    return text;
}

QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c == QChar::LineSeparator)
            c = QLatin1Char(' ');
    return text.trimmed();
}

// A missing layout gives null, which the cache stores like a picture.
std::shared_ptr<const CaptionRenderCache::Drawn> drawn(std::optional<CaptionLayout> layout)
{
    if (!layout)
        return nullptr;
    auto result = std::make_shared<CaptionRenderCache::Drawn>();
    const QRectF box = layout->backgroundRect;
    // The picture covers whole pixels around the box: left 100.5 and right 260.5 give origin 100
    // and width 161.
    result->origin = QPoint(int(std::floor(box.left())), int(std::floor(box.top())));
    const QSize size(
        int(std::ceil(box.right())) - result->origin.x(), int(std::ceil(box.bottom())) - result->origin.y());
    result->picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
    result->picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the picture is handed on; the shift brings
        // canvas coordinates to the picture's origin.
        QPainter p(&result->picture);
        p.translate(-QPointF(result->origin));
        paintCaption(p, *layout);
    }
    result->layout = std::move(*layout);
    return result;
}

} // namespace

std::optional<CaptionLayout> makeCaptionLayout(const QString &text, QSize canvas)
{
    const QString trimmed = text.trimmed();
    const double W = canvas.width();
    const double H = canvas.height();
    if (trimmed.isEmpty() || !(W > 0) || !(H > 0))
        return std::nullopt;

    CaptionLayout layout;
    layout.text = trimmed;
    // On 1920 x 1080: F = 57.6 held to 52, P = 33.8, Q = 19.76, and M = 1420.8 held to 1120. On a
    // width of 300 the box limits M instead: 252 - 2 x 18 = 216.
    const double F = std::min(std::max(0.03 * W, 24.0), 52.0);
    const double P = std::max(0.65 * F, 18.0);
    const double Q = std::max(0.38 * F, 10.0);
    const double widestBox = W - 2 * kCaptionSideMargin;
    // The text width, within the widest box's inside.
    const double M = std::min(std::min(std::max(0.74 * W, 320.0), 1120.0), widestBox - 2 * P);
    if (!(M >= 1))
        return std::nullopt;
    layout.fontSize = F;
    layout.maxTextWidth = M;
    layout.font = exportFont(F, QFont::Bold);

    const QString flowing = flowingText(trimmed);
    QTextLayout lines(flowing, layout.font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lines.setTextOption(option);
    lines.setCacheEnabled(true);
    lines.beginLayout();
    double y = 0;
    // Wraps the whole text first, stacking lines from y = 0; how many are kept is decided
    // afterwards. Leading must be included before the height is read, so that it counts in the
    // spacing.
    for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(M);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    lines.endLayout();
    if (lines.lineCount() == 0)
        return std::nullopt;

    // How high the lines may reach: 3.6 x F, and no higher than the canvas allows
    // above the box's bottom edge; that edge comes down when not even a line fits.
    const double firstLine = lines.lineAt(0).height();
    double bottomMargin = std::max(0.075 * H, 36.0);
    if (H - bottomMargin - 2 * Q < firstLine)
        bottomMargin = std::max(0.0, H - 2 * Q - firstLine);
    const double room = std::min(kCaptionHeightInLines * F, H - bottomMargin - 2 * Q);
    // Past this check the first line fits, so at least one line is kept below.
    if (room + kFitSlack < firstLine)
        return std::nullopt;

    const QFontMetricsF metrics(layout.font);
    double height = 0;
    double widest = 0;
    int kept = 0;
    while (kept < lines.lineCount() && height + lines.lineAt(kept).height() <= room + kFitSlack)
        height += lines.lineAt(kept++).height();
    struct Placed {
        QString text;
        double width;
        double top;
        double ascent;
    };
    QList<Placed> placed;
    for (int i = 0; i < kept; ++i) {
        const QTextLine line = lines.lineAt(i);
        QString shown = flowing.mid(line.textStart(), line.textLength());
        // The last kept line takes on all the remaining text. Once breaks are spaces that may fit
        // in M, and elidedText would return it unchanged, so the "…" is appended beforehand.
        if (i == kept - 1 && kept < lines.lineCount())
            shown = metrics.elidedText(oneLine(flowing.mid(line.textStart())) + QChar(0x2026), Qt::ElideRight, M);
        else
            shown = oneLine(shown);
        const double width = std::min(metrics.horizontalAdvance(shown), M);
        widest = std::max(widest, width);
        placed.append({ shown, width, line.y(), line.ascent() });
    }

    // The measured bounds, rounded outward to whole pixels.
    const double w = std::ceil(widest);
    const double h = std::ceil(height);
    // Rounding up can push the text past M by less than a pixel; the outer limit still holds the
    // box inside the side margins.
    const double boxWidth = std::min(std::max(w + 2 * P, kCaptionMinBoxWidth), widestBox);
    const double boxHeight = std::max(F + 2 * Q, h + 2 * Q);
    const double top = std::max(0.0, H - bottomMargin - boxHeight);
    layout.backgroundRect = QRectF(W / 2 - boxWidth / 2, top, boxWidth, std::min(boxHeight, H - top));
    layout.textRect = layout.backgroundRect.adjusted(P, Q, -P, -Q);
    for (const Placed &line : placed) {
        // drawText takes the baseline's left end, hence the ascent; lines are centred one by one
        // by their own width.
        layout.lines.append({ line.text,
            QPointF(layout.textRect.center().x() - line.width / 2, layout.textRect.top() + line.top + line.ascent) });
    }
    return layout;
}

// The clip is intersected with the caller's, so glyph overhang stays in the box, and restore gives
// the caller its state back.
void paintCaption(QPainter &painter, const CaptionLayout &layout)
{
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setClipRect(layout.backgroundRect, Qt::IntersectClip);
    painter.fillPath(roundedClipPath(layout.backgroundRect, kCaptionCornerRadius),
        QColor::fromRgbF(0, 0, 0, float(kCaptionBoxAlpha)));
    painter.setFont(layout.font);
    painter.setPen(Qt::white);
    for (const CaptionLayout::Line &line : layout.lines)
        painter.drawText(line.position, line.text);
    painter.restore();
}

CaptionRenderCache::CaptionRenderCache(const SceneRenderSnapshot &snapshot, QSize canvas)
    : m_canvas(canvas)
{
    for (const model::CaptionSegment &caption : snapshot.captions)
        if (!caption.text.trimmed().isEmpty())
            m_captions.append(caption);
    // Stable, so captions with equal starts keep the snapshot's order.
    std::stable_sort(m_captions.begin(), m_captions.end(),
        [](const model::CaptionSegment &a, const model::CaptionSegment &b) { return a.start < b.start; });
    // Ends 5, 3, 8 give 5, 5, 8: never falling, as the binary search in layout() needs. The first
    // entry not below t belongs to the first caption that itself ends at t or later.
    double latest = -std::numeric_limits<double>::infinity();
    for (const model::CaptionSegment &caption : m_captions) {
        latest = std::max(latest, caption.end);
        m_latestEnd.push_back(latest);
    }
}

std::shared_ptr<const CaptionRenderCache::Drawn> CaptionRenderCache::layout(double t)
{
    if (!std::isfinite(t))
        return nullptr;
    std::unique_lock lock(m_mutex);
    const qsizetype count = m_captions.size();
    qsizetype i = 0;
    // Captions skipped here ended before t, so they stay ended for later times and the index need
    // not go back.
    if (t >= m_latestTime) {
        i = m_activeIndex;
        while (i < count && m_captions[i].end < t)
            ++i;
        m_activeIndex = i;
        m_latestTime = t;
    } else {
        // An earlier frame than one already drawn: the first caption not ended by t.
        i = std::lower_bound(m_latestEnd.begin(), m_latestEnd.end(), t) - m_latestEnd.begin();
    }
    // Starts are sorted, so if this caption has not begun, none after it has.
    if (i >= count || m_captions[i].start > t)
        return nullptr;
    const QString text = m_captions[i].text.trimmed();
    if (const auto it = m_layouts.find(text); it != m_layouts.end())
        return it->second;
    // Drawing happens unlocked so other workers can go on. Two may draw the same text at once;
    // try_emplace keeps the first result and both return it. Null results are kept too, so a text
    // that does not fit is not laid out again.
    lock.unlock();
    std::shared_ptr<const Drawn> made = drawn(makeCaptionLayout(text, m_canvas));
    lock.lock();
    return m_layouts.try_emplace(text, std::move(made)).first->second;
}

// Equals the caption count once the search has passed the last one.
qsizetype CaptionRenderCache::activeIndex() const
{
    std::lock_guard lock(m_mutex);
    return m_activeIndex;
}

// Counts texts that gave no picture as well.
qsizetype CaptionRenderCache::layoutCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_layouts.size());
}

QRectF drawCaption(
    QPainter &painter, const SceneRenderSnapshot &snapshot, CaptionRenderCache *cache, double t, const QRectF &canvas)
{
    if (!snapshot.showCaptions)
        return {};
    std::shared_ptr<const CaptionRenderCache::Drawn> caption;
    if (cache) {
        // The cache laid this out for its own canvas size; here `canvas` gives only the offset, so
        // the two sizes must agree.
        caption = cache->layout(t);
    } else {
        for (const model::CaptionSegment &segment : snapshot.captions) {
            if (segment.start <= t && t <= segment.end && !segment.text.trimmed().isEmpty()) {
                caption = drawn(makeCaptionLayout(segment.text, canvas.size().toSize()));
                break;
            }
        }
    }
    if (!caption || caption->picture.isNull())
        return {};
    const QPointF at = canvas.topLeft() + QPointF(caption->origin);
    painter.drawImage(at, caption->picture);
    return QRectF(at, caption->picture.deviceIndependentSize());
}

} // namespace ombrix::render
