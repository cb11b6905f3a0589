/*
 * Draws the pictures of the virtual takes: an animated demo screen, a still of the editor, and the
 * window frame put around either. A layout function first turns its input into a list of draw
 * commands, and paintLayout() then runs the list in order, later commands covering earlier ones.
 * For the animated demo, plan steps become timed actions, these become four phase times, and the
 * screen at time t follows from comparing t with the phases. Layouts are written in points from
 * the bottom-left and stored from the top-left; pixels come in only when an image is made and when
 * it is fitted to the video size.
 */
#include "agent/VirtualDemoScreens.h"

#include "agent/StillFrameVideoWriter.h"
#include "api/Configuration.h"
#include "render/compose/SymbolPicture.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace ombrix::agent {

namespace {

QColor colourOf(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Replaces the alpha instead of multiplying it: kMuted faded to 0.5 would have alpha 0.5, not
// 0.39.
QColor faded(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// The demo screen's palette.
const QColor kInk = colourOf(0.12, 0.11, 0.09);
const QColor kMuted = colourOf(0.40, 0.37, 0.31, 0.78);
const QColor kAccent = colourOf(0.17, 0.34, 0.70);
const QColor kGreen = colourOf(0.12, 0.52, 0.32);
const QColor kAmber = colourOf(0.93, 0.70, 0.20);
const QColor kPaper = colourOf(0.96, 0.94, 0.89);
const QColor kBeige = colourOf(0.84, 0.80, 0.70);
const QColor kChip = colourOf(0.88, 0.84, 0.75);
const QColor kWhite = colourOf(1, 1, 1);

double unitInterval(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// Builds a layout from rectangles measured from the bottom-left.
class DemoLayoutBuilder {
public:
    explicit DemoLayoutBuilder(QSizeF size) { m_layout.size = size; }

    // An invalid fill leaves the inside unpainted and an invalid outline forces the width to 0, so
    // a rectangle with neither is invisible but still holds its place in the list.
    void rect(const QRectF &r, const QColor &fill, qreal radius = 0, const QColor &outline = {}, qreal width = 0)
    {
        DemoDrawCommand c;
        c.rect = flipped(r, m_layout.size.height());
        c.fill = fill;
        c.radius = radius;
        c.outline = outline;
        c.outlineWidth = outline.isValid() ? width : 0;
        m_layout.commands.append(c);
    }

    void ellipse(const QRectF &r, const QColor &fill)
    {
        DemoDrawCommand c;
        c.kind = DemoDrawCommand::Kind::ellipse;
        c.rect = flipped(r, m_layout.size.height());
        c.fill = fill;
        m_layout.commands.append(c);
    }

    // An empty clip means no clipping, not that everything is hidden. A caller whose clip can
    // shrink to nothing has to leave the call out.
    void text(const QString &text, const QRectF &r, qreal size, QFont::Weight weight, const QColor &colour,
        Qt::Alignment alignment = Qt::AlignLeft, const QRectF &clip = {})
    {
        DemoDrawCommand c;
        c.kind = DemoDrawCommand::Kind::text;
        c.rect = flipped(r, m_layout.size.height());
        if (!clip.isEmpty())
            c.clip = flipped(clip, m_layout.size.height());
        c.text = text;
        c.fontSize = size;
        c.weight = weight;
        c.fill = colour;
        c.alignment = alignment;
        m_layout.commands.append(c);
    }

    // One line whose box has its lower-left corner at `point`.
    void label(const QString &text, QPointF point, qreal size, QFont::Weight weight, const QColor &colour)
    {
        // The font's line height is needed to turn the lower-left corner into the top edge that
        // the painter uses. The box runs to the canvas's right edge, so the text is not held to a
        // column.
        const qreal height = QFontMetricsF(StillFrameVideoWriter::textFont(size, weight)).height();
        DemoDrawCommand c;
        c.kind = DemoDrawCommand::Kind::label;
        c.rect
            = flipped(QRectF(point.x(), point.y(), m_layout.size.width() - point.x(), height), m_layout.size.height());
        c.text = text;
        c.fontSize = size;
        c.weight = weight;
        c.fill = colour;
        m_layout.commands.append(c);
    }

    // Reuses two text fields: the symbol's name travels in text and the side of its square in
    // fontSize. The picture is centred in the rectangle, whose size does not scale it.
    void symbol(const QString &name, const QRectF &r, qreal size, const QColor &colour)
    {
        DemoDrawCommand c;
        c.kind = DemoDrawCommand::Kind::symbol;
        c.rect = flipped(r, m_layout.size.height());
        c.text = name;
        c.fontSize = size;
        c.fill = colour;
        m_layout.commands.append(c);
    }

    // A rounded square with a centred glyph: accent when active, else the chip colour.
    void iconChip(const QRectF &r, const QString &glyph, bool active, const QColor &textColour)
    {
        rect(r, active ? kAccent : kChip, 8, colourOf(0.50, 0.45, 0.36, 0.18), 1);
        // The glyph's box starts 7 points above the chip's lower edge whatever the chip's size, so
        // a 34-point chip carries it a little lower than a 28-point one.
        text(glyph, QRectF(r.x(), r.y() + 7, r.width(), 18), 13, QFont::DemiBold, active ? kWhite : textColour,
            Qt::AlignHCenter);
    }

    // A header button: its fill and a centred label in (x + 13, y + 8, width − 26, 18).
    void button(const QString &label, qreal x, qreal y, qreal width, qreal height, qreal radius, const QColor &fill,
        const QColor &labelColour)
    {
        rect(QRectF(x, y, width, height), fill, radius);
        text(label, QRectF(x + 13, y + 8, width - 26, 18), 12, QFont::DemiBold, labelColour, Qt::AlignHCenter);
    }

    // Moves the layout out, so the builder is finished after this call.
    DemoLayout take() { return std::move(m_layout); }

private:
    DemoLayout m_layout;
};

// A configured value without a scheme parses as a path and has an empty host; the whole text is
// then shown as it is.
QString shareHostName()
{
    const QUrl host(
        api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromLatin1(api::defaults::kShareHost)));
    return host.host().isEmpty() ? host.toString() : host.host();
}

void paintShape(QPainter &painter, const DemoDrawCommand &c);

// The save and restore pair keeps one command's clip from reaching the next. Intersecting, rather
// than replacing, also keeps a clip the caller has set, as VirtualDemoFrames::frame() does for the
// picture's area.
void paintCommand(QPainter &painter, const DemoDrawCommand &c)
{
    if (c.clip.isEmpty()) {
        paintShape(painter, c);
        return;
    }
    painter.save();
    painter.setClipRect(c.clip, Qt::IntersectClip);
    paintShape(painter, c);
    painter.restore();
}

void paintShape(QPainter &painter, const DemoDrawCommand &c)
{
    using Kind = DemoDrawCommand::Kind;
    switch (c.kind) {
    case Kind::rectangle:
    case Kind::ellipse: {
        // Pen and brush are both set for each shape because the painter still holds those of the
        // command before.
        painter.setPen(c.outlineWidth > 0 ? QPen(c.outline, c.outlineWidth) : QPen(Qt::NoPen));
        painter.setBrush(c.fill.isValid() ? QBrush(c.fill) : QBrush(Qt::NoBrush));
        if (c.kind == Kind::ellipse)
            painter.drawEllipse(c.rect);
        else if (c.radius > 0)
            painter.drawRoundedRect(c.rect, c.radius, c.radius);
        else
            painter.drawRect(c.rect);
        break;
    }
    case Kind::text:
        StillFrameVideoWriter::drawText(painter, c.text, c.rect, c.fontSize, c.weight, c.fill, c.alignment);
        break;
    case Kind::label:
        painter.setFont(StillFrameVideoWriter::textFont(c.fontSize, c.weight));
        painter.setPen(c.fill);
        painter.drawText(c.rect, int(Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine), c.text);
        break;
    case Kind::symbol: {
        // The symbol is asked for at the device's pixel ratio so that it stays sharp: size 13 is a
        // 13-point square, which covers 26 pixels at ratio 2.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const int side = int(std::ceil(c.fontSize));
        const QImage image = render::SymbolPicture::image(c.text, QSize(side, side), c.fill, ratio);
        // A symbol without a picture is left out, and the rest of the layout is still painted.
        if (image.isNull())
            break;
        const QSizeF logical = image.deviceIndependentSize();
        // Centred by its size in points; the pixel size would shift and enlarge it at ratios above
        // 1.
        painter.drawImage(QRectF(c.rect.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), image);
        break;
    }
    }
}

QImage paintedImage(const DemoLayout &layout, qreal pixelRatio)
{
    // A ratio of zero or below counts as 1. At 1.5 a layout of 1280 by 760 points becomes 1920 by
    // 1140 pixels; fractions are rounded up so that the last points are not cut off.
    const qreal ratio = pixelRatio > 0 ? pixelRatio : 1.0;
    QImage image(QSize(int(std::ceil(layout.size.width() * ratio)), int(std::ceil(layout.size.height() * ratio))),
        QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // Has to be set before the painter is opened, so that the layout's points are scaled to
    // pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    paintLayout(painter, layout);
    return image;
}

} // namespace

// Looks for an exact match and returns a copy of the first one in drawing order. A text drawn
// twice, such as the share card's bar label, is found in its first form.
std::optional<DemoDrawCommand> DemoLayout::textCommand(const QString &text) const
{
    for (const DemoDrawCommand &c : commands) {
        if ((c.kind == DemoDrawCommand::Kind::text || c.kind == DemoDrawCommand::Kind::label) && c.text == text)
            return c;
    }
    return std::nullopt;
}

// Mirrors the vertical position only. On a 760-point canvas a box at y 697 with height 36 gets its
// top at 760 - 697 - 36 = 27. Applying it twice gives the first rectangle back.
QRectF flipped(const QRectF &r, qreal canvasHeight)
{
    return QRectF(r.x(), canvasHeight - r.y() - r.height(), r.width(), r.height());
}

QList<TimedAgentAction> timedAgentActions(
    const std::optional<AgentActionPlan> &plan, const KovaDeepLink::AgentRecordingRequest &request)
{
    QList<TimedAgentAction> actions;
    if (!plan || plan->steps.isEmpty())
        return actions;
    // Read by step index below, so the list needs an entry for each step, those without a point
    // included.
    const QList<double> moments = plan->stepMoments();
    // An infinite or NaN duration counts as 1 s, and shorter ones are raised to 1 s, which keeps
    // this bound above the 0.1 s floor used below.
    const double latest = std::max(std::isfinite(request.duration) ? request.duration : 1.0, 1.0);
    const QRectF crop = request.cropRect.value_or(QRectF());
    // A missing crop becomes an empty rectangle, and one without area is ignored; the points then
    // stay relative to the full frame.
    const bool cropped = crop.width() > 0 && crop.height() > 0;
    for (qsizetype i = 0; i < plan->steps.size(); ++i) {
        const AgentActionStep &step = plan->steps.at(i);
        if (!step.hasPoint())
            continue;
        double x = unitInterval(*step.x);
        double y = unitInterval(*step.y);
        if (cropped) {
            // Maps a point inside the crop to the full frame: with a crop starting at 0.25 and 0.5
            // wide, x = 0.2 becomes 0.25 + 0.2 * 0.5 = 0.35. The result is bounded again because
            // the crop may reach past the edge.
            x = unitInterval(crop.x() + x * crop.width());
            y = unitInterval(crop.y() + y * crop.height());
        }
        QString label;
        // The first text that is not blank wins, in this order. The label matters beyond display,
        // since demoPhases() searches the actions by keyword.
        for (const std::optional<QString> *text :
            { &step.label, &step.target, &step.match, &step.title, &step.narration }) {
            if (*text && !(*text)->trimmed().isEmpty()) {
                label = (*text)->trimmed();
                break;
            }
        }
        const QString action = step.normalizedAction();
        if (label.isEmpty())
            label = action;
        // In a 10 s take a step at 0 s moves to 0.1 s and one at 12 s to 10 s, so no step falls
        // outside the take.
        actions.append({ std::min(latest, std::max(moments.at(i), 0.1)), x, y, label, action });
    }
    return actions;
}

// Each phase takes the time of the action found by keywords and a screen region, and otherwise
// follows the phase before it. Without actions the times are 1.8, 3.0, 4.2 and 5.3 s; with only
// tools found, at 6 s, timeline becomes 7.2 and share 8.3. Found times are used as they are, so
// the phases need not come in order.
DemoPhases demoPhases(const QList<TimedAgentAction> &actions)
{
    const auto find = [&](const QStringList &keywords, ClosedRange x, ClosedRange y) -> std::optional<double> {
        const std::optional<TimedAgentAction> hit = firstMatchingKeywords(actions, keywords, x, y);
        return hit ? std::optional(hit->time) : std::nullopt;
    };
    DemoPhases phases;
    phases.select
        = find({ QStringLiteral("select"), QStringLiteral("recording") }, { 0.08, 0.28 }, { 0.22, 0.38 }).value_or(1.8);
    phases.tools = find({ QStringLiteral("tool"), QStringLiteral("editor") }, { 0.66, 0.80 }, { 0.08, 0.20 })
                       .value_or(phases.select + 1.2);
    phases.timeline = find({ QStringLiteral("timeline"), QStringLiteral("playhead") }, { 0.54, 0.72 }, { 0.78, 0.90 })
                          .value_or(phases.tools + 1.2);
    phases.share = find({ QStringLiteral("export"), QStringLiteral("share") }, { 0.82, 0.94 }, { 0.07, 0.18 })
                       .value_or(phases.timeline + 1.1);
    return phases;
}

// Turns the time into three bar positions between 0 and 1. It depends on nothing but its
// arguments, so frames can be drawn in whatever order they are asked for.
DemoProgress demoProgress(const DemoPhases &phases, double t, double duration)
{
    DemoProgress values;
    // For a duration of 1 s or less the time itself is the fraction, which avoids dividing by
    // zero.
    values.progress = unitInterval(duration > 1 ? t / duration : t);
    // The playhead rests at 0.18, jumps to 0.24 when the timeline phase starts and then moves
    // evenly. With the phase at 4.2 s and a duration of 10.2 s, t = 7.2 gives 0.24 + 0.52 * 3 / 6
    // = 0.50. The divisor is at least 1 so that a phase near or after the end cannot make it zero
    // or negative.
    values.playhead = t < phases.timeline
        ? 0.18
        : std::min(0.82, 0.24 + 0.52 * (t - phases.timeline) / std::max(duration - phases.timeline, 1.0));
    // One second into the phase the bar is half full. It starts from 0.18 so that some fill shows
    // at once, waits at 0.86 from 1.72 s, and jumps to full at 2 s, the same moment that
    // shareReady turns true in demoScreenLayout().
    values.share = t < phases.share + 2 ? std::clamp((t - phases.share) * 0.5, 0.18, 0.86) : 1.0;
    return values;
}

// Describes the whole screen for one moment. The phases act as switches that stay on once passed,
// and the parts are appended back to front: sidebar, header, editor, tools, timeline, then the
// share card on top.
DemoLayout demoScreenLayout(const DemoPhases &phases, double t, double duration, const QString &displayName)
{
    DemoLayoutBuilder b(QSizeF(kDemoScreenWidth, kDemoScreenHeight));
    const bool selected = t >= phases.select;
    const bool toolsOpen = t >= phases.tools;
    const bool timelineRuns = t >= phases.timeline;
    const bool sharing = t >= phases.share;
    const bool shareReady = t >= phases.share + 2;
    const DemoProgress values = demoProgress(phases, t, duration);

    // The sidebar.
    b.rect(QRectF(0, 0, 1280, 760), colourOf(0.93, 0.90, 0.82));
    b.rect(QRectF(0, 0, 292, 760), colourOf(0.88, 0.85, 0.77));
    b.rect(QRectF(291, 0, 1, 760), colourOf(0.76, 0.71, 0.62, 0.45));
    b.text(displayName, QRectF(28, 697, 210, 36), 28, QFont::DemiBold, kInk);
    b.iconChip(QRectF(248, 704, 28, 28), QStringLiteral("i"), false, kInk);
    b.rect(QRectF(22, 642, 238, 42), kInk, 9);
    b.text(QStringLiteral("+  New Recording"), QRectF(22, 654, 238, 18), 12, QFont::DemiBold, kWhite, Qt::AlignHCenter);
    b.rect(QRectF(22, 594, 238, 34), kPaper, 8, colourOf(0.47, 0.42, 0.32, 0.16), 1);
    b.symbol(QStringLiteral("magnifyingglass"), QRectF(33, 602, 18, 18), 13, kMuted);
    b.text(QStringLiteral("Search recordings..."), QRectF(54, 603, 180, 16), 12, QFont::Normal,
        colourOf(0.43, 0.40, 0.34, 0.72));
    b.rect(QRectF(22, 546, 238, 36), colourOf(0.92, 0.76, 0.18, 0.18), 8, faded(kAmber, 0.38), 1);
    b.text(QStringLiteral("Screen access still missing"), QRectF(36, 556, 190, 16), 11, QFont::DemiBold,
        colourOf(0.55, 0.39, 0.08));
    b.text(QStringLiteral("Projects"), QRectF(28, 513, 160, 16), 10, QFont::DemiBold, kMuted);
    struct Row {
        const char *title;
        const char *subtitle;
        QColor colour;
    };
    const Row rows[] = {
        { "Ombrix CLI Native Meta Demo Current...", "0:18  \u2022  Window", kAccent },
        { "Ombrix Demo", "0:36  \u2022  Voiceover", kGreen },
        { "Hosted share walkthrough", "0:42  \u2022  Shared", colourOf(0.55, 0.34, 0.75) },
        { "Logo overlay test", "1:05  \u2022  Media", colourOf(0.80, 0.42, 0.18) },
    };
    for (int k = 0; k < 4; ++k) {
        const qreal x = 18;
        // Positions count from the bottom, so the first row is the highest: 454, 382, 310, 238.
        const qreal y = 454 - 72 * k;
        // Only the first row can look selected; its title is also the one the header shows after
        // the select phase.
        if (k == 0 && selected)
            b.rect(QRectF(x, y, 252, 60), faded(kWhite, 0.94), 10, faded(kAccent, 0.45), 1.4);
        else
            b.rect(QRectF(x, y, 252, 60), faded(kWhite, 0.40), 10, colourOf(0.52, 0.47, 0.38, 0.10), 1);
        b.rect(QRectF(x + 10, y + 10, 52, 38), colourOf(0.16, 0.16, 0.15), 7);
        b.rect(QRectF(x + 16, y + 17, 40, 24), rows[k].colour, 4);
        b.text(QString::fromUtf8(rows[k].title), QRectF(x + 74, y + 33, 160, 16), 11, QFont::DemiBold, kInk);
        b.text(QString::fromUtf8(rows[k].subtitle), QRectF(x + 74, y + 14, 150, 14), 10, QFont::Normal, kMuted);
    }

    // The header.
    b.text(selected ? QStringLiteral("Ombrix CLI Native Meta Demo Current Recording") : QStringLiteral("Recordings"),
        QRectF(326, 699, 390, 24), 18, QFont::DemiBold, kInk);
    b.button(QStringLiteral("Record"), 724, 693, 82, 34, 9, kInk, kWhite);
    // Half transparent until a recording is selected, which makes the button look disabled.
    b.button(QStringLiteral("Play"), 816, 693, 66, 34, 9, faded(kBeige, selected ? 1.0 : 0.5), kInk);
    b.iconChip(QRectF(896, 693, 34, 34), QStringLiteral("\u21ba"), false, kInk);
    b.iconChip(QRectF(938, 693, 34, 34), QStringLiteral("\u2301"), toolsOpen, kInk);
    b.button(QStringLiteral("Export"), 1098, 693, 78, 34, 9, kBeige, kInk);
    b.button(QStringLiteral("Share"), 1184, 693, 70, 34, 9, kAccent, kWhite);

    // Until the select phase an empty card takes the editor's place and the function ends here, so
    // later phases show in the body only after it. The tools chip in the header does not wait.
    if (!selected) {
        b.rect(QRectF(420, 162, 732, 412), kPaper, 18, colourOf(0.53, 0.48, 0.38, 0.14), 1);
        b.text(QStringLiteral("Select a recording"), QRectF(550, 384, 360, 32), 25, QFont::DemiBold, kInk,
            Qt::AlignHCenter);
        b.text(QStringLiteral("The CLI can inspect available windows, choose Ombrix, and start a virtual demo plan "
                              "without moving the real cursor."),
            QRectF(490, 350, 480, 40), 13, QFont::Normal, kMuted, Qt::AlignHCenter);
        return b.take();
    }

    // The editor.
    const qreal w = toolsOpen ? 670 : 920;
    // The preview gives up 250 points when the tools open: it then ends at 326 + 670 = 996, clear
    // of the panel at 1030. Without them it ends at 1246, level with the timeline strip.
    b.rect(QRectF(326, 188, w, 448), colourOf(0.105, 0.11, 0.115), 17);
    b.rect(QRectF(352, 214, w - 52, 396), colourOf(0.18, 0.19, 0.20), 12);
    b.rect(QRectF(378, 524, 250, 48), colourOf(0.08, 0.085, 0.09, 0.70), 10);
    b.text(QStringLiteral("Ombrix editor preview"), QRectF(396, 542, 215, 20), 15, QFont::DemiBold, kWhite);
    b.text(QStringLiteral("Window source  \u2022  18s"), QRectF(396, 520, 180, 16), 11, QFont::Normal,
        faded(kWhite, 0.65));
    b.rect(QRectF(382, 254, w - 112, 42), colourOf(0.08, 0.085, 0.09, 0.74), 8);
    // The fill lies 14 points inside its track on both sides, hence w - 140 against the track's w
    // - 112. At half time with the tools open it is 265 points long.
    b.rect(QRectF(396, 267, values.progress * (w - 140), 16), kAccent, 5);
    b.text(sharing
            ? (shareReady ? QStringLiteral("Hosted share ready") : QStringLiteral("Rendering voiceover + hosted share"))
            : QStringLiteral("Action plan controls cursor, zooms, and narration"),
        QRectF(386, 214, w - 120, 18), 12, QFont::Medium, faded(kWhite, 0.82), Qt::AlignHCenter);
    if (timelineRuns) {
        // Placed relative to the preview's width so that it stays within the preview in both
        // states: from 786 to 940 with the tools open, from 1036 to 1190 without.
        b.rect(QRectF(w + 116, 518, 154, 48), faded(kAccent, 0.88), 10);
        b.text(QStringLiteral("Zoom from click"), QRectF(w + 134, 536, 118, 18), 12, QFont::DemiBold, kWhite);
        b.text(QStringLiteral("Timeline event"), QRectF(w + 134, 518, 118, 14), 10, QFont::Normal, faded(kWhite, 0.76));
    }
    if (toolsOpen) {
        b.rect(QRectF(1030, 110, 222, 526), kPaper, 14, colourOf(0.53, 0.48, 0.38, 0.16), 1);
        b.text(QStringLiteral("Tools"), QRectF(1048, 594, 130, 22), 15, QFont::DemiBold, kInk);
        const std::pair<const char *, const char *> tools[] = {
            { "AI Script", "Action-aware" },
            { "Voiceover", "ElevenLabs" },
            { "Cursor", "Virtual path" },
            { "Zooms", "From clicks" },
            { "Logo", "Overlay layer" },
        };
        for (int k = 0; k < 5; ++k) {
            // Rows go down in steps of 66: 544, 478, 412, 346, 280. The second one is tinted in
            // every frame, whatever the plan does.
            const QRectF row(1044, 544 - 66 * k, 194, 52);
            if (k == 1)
                b.rect(row, faded(kAccent, 0.12), 9, faded(kAccent, 0.32), 1);
            else
                b.rect(row, faded(kWhite, 0.72), 9, colourOf(0.50, 0.45, 0.36, 0.12), 1);
            b.text(QString::fromUtf8(tools[k].first), QRectF(row.x() + 12, row.y() + 29, row.width() - 24, 16), 12,
                QFont::DemiBold, kInk);
            b.text(QString::fromUtf8(tools[k].second), QRectF(row.x() + 12, row.y() + 11, row.width() - 24, 14), 10,
                QFont::Normal, kMuted);
        }
    }
    b.text(QStringLiteral("Timeline"), QRectF(326, 142, 110, 16), 11, QFont::DemiBold, kMuted);
    b.rect(QRectF(326, 68, 920, 64), colourOf(0.80, 0.75, 0.64), 11, colourOf(0.52, 0.47, 0.38, 0.14), 1);
    // The lanes start 22 points inside the strip and leave 22 at its end: 326 + 22 = 348 and 920 -
    // 44 = 876. Clip lengths and the playhead are fractions of this inner width.
    const qreal left = 348;
    const qreal inner = 876;
    b.rect(QRectF(left, 101, 0.66 * inner, 16), kInk, 5);
    b.rect(QRectF(left + 0.68 * inner, 101, 0.22 * inner, 16), kAccent, 5);
    b.rect(QRectF(left, 81, 0.88 * inner, 8), colourOf(0.58, 0.52, 0.42, 0.5), 4);
    // Shifted by half its width so that the line is centred on its position: a playhead of 0.5 is
    // at 348 + 438 = 786, and the line starts at 784.5.
    b.rect(QRectF(left + values.playhead * inner - 1.5, 78, 3, 44), colourOf(0.98, 0.98, 0.95));
    // One of two fixed texts; it does not count along with the playhead.
    b.text(timelineRuns ? QStringLiteral("00:06 / 00:18") : QStringLiteral("00:00 / 00:18"), QRectF(1138, 141, 100, 16),
        11, QFont::Medium, kMuted, Qt::AlignRight);
    // Appended last because the card overlaps the preview and the tools panel. It ends at y 674,
    // below the header buttons at 693.
    if (sharing) {
        const QRectF card(936, 484, 306, 190);
        // A negative offset moves the shadow down here, since the positions are flipped only when
        // they are added.
        b.rect(card.translated(0, -4), colourOf(0, 0, 0, 0.16), 14);
        b.rect(card, kWhite, 14, colourOf(0.40, 0.35, 0.27, 0.18), 1);
        b.text(QStringLiteral("Share Link"), QRectF(954, 634, 150, 20), 14, QFont::DemiBold, kInk);
        b.text(shareReady ? QStringLiteral("Your video is ready on %1.").arg(shareHostName())
                          : QStringLiteral("Exporting MP4 and mixing ElevenLabs voiceover."),
            QRectF(954, 608, 270, 18), 11, QFont::Normal, kMuted);
        b.rect(QRectF(954, 570, 270, 28), colourOf(0.93, 0.91, 0.86), 7);
        const QRectF filled(954, 570, values.share * 270, 28);
        b.rect(filled, shareReady ? kGreen : kAccent, 7);
        // White over the fill, ink over the pale track it has not reached yet.
        const QString barLabel = shareReady ? QStringLiteral("Ready") : QStringLiteral("Rendering");
        const QRectF labelRect(954, 577, 270, 16);
        // The same label is drawn in the same box twice, each time clipped to one side of the
        // fill's edge. At a share of 0.5 that edge is at 954 + 135 = 1089, and a letter crossing
        // it changes colour there.
        b.text(barLabel, labelRect, 11, QFont::DemiBold, kWhite, Qt::AlignHCenter, filled);
        // Once ready, the fill spans all 270 points and the remaining clip would be empty. As an
        // empty clip means unclipped, a second pass would put ink over the white label.
        if (!shareReady) {
            b.text(barLabel, labelRect, 11, QFont::DemiBold, kInk, Qt::AlignHCenter,
                QRectF(filled.right(), 570, 270 - filled.width(), 28));
        }
        b.rect(QRectF(954, 506, 132, 34), kChip, 8);
        b.text(
            QStringLiteral("Comment access"), QRectF(967, 516, 105, 14), 10, QFont::DemiBold, kInk, Qt::AlignHCenter);
        b.rect(QRectF(1124, 506, 100, 34), kAccent, 8);
        b.text(shareReady ? QStringLiteral("Copy URL") : QStringLiteral("Sharing..."), QRectF(1137, 516, 74, 14), 10,
            QFont::DemiBold, kWhite, Qt::AlignHCenter);
    }
    return b.take();
}

// The still counterpart of demoScreenLayout(): it has no phases or time, so the display name is
// its only input. Most texts are placed by their lower-left corner instead of inside a box.
DemoLayout editorStillLayout(const QString &displayName)
{
    DemoLayoutBuilder b(QSizeF(kDemoScreenWidth, kDemoScreenHeight));
    const QColor ink = colourOf(0.12, 0.11, 0.09);
    const QColor quiet = colourOf(0.32, 0.30, 0.25, 0.72);
    const QColor dark = colourOf(0.16, 0.15, 0.13);
    const QColor blue = colourOf(0.20, 0.36, 0.68);
    b.rect(QRectF(0, 0, 1280, 760), colourOf(0.94, 0.91, 0.84));
    b.rect(QRectF(0, 0, 290, 760), colourOf(0.89, 0.86, 0.79));
    // Names of 11 characters or more get the smaller size, because a label is not clipped and
    // would run out of the 290-point sidebar.
    b.label(displayName, QPointF(32, 696), displayName.size() >= 11 ? 21 : 28, QFont::DemiBold, ink);
    b.rect(QRectF(24, 634, 230, 42), colourOf(0.14, 0.13, 0.11), 10);
    b.label(QStringLiteral("+  New Recording"), QPointF(40, 645), 13, QFont::DemiBold, kWhite);
    const std::pair<const char *, const char *> rows[] = {
        { "CLI native meta demo", "36s" },
        { "Voiceover export proof", "1m 23s" },
        { "Hosted share walkthrough", "42s" },
    };
    for (int k = 0; k < 3; ++k) {
        const qreal x = 22;
        const qreal y = 542 - 66 * k;
        b.rect(QRectF(x, y, 236, 52), faded(kWhite, k == 0 ? 0.72 : 0.34), 10);
        b.label(QString::fromUtf8(rows[k].first), QPointF(x + 14, y + 27), 12, QFont::DemiBold, ink);
        b.label(QString::fromUtf8(rows[k].second), QPointF(x + 14, y + 10), 10, QFont::Normal,
            colourOf(0.35, 0.32, 0.27, 0.72));
    }
    // The section label's line reaches into the first row's top: drawn after the rows so
    // that the row does not cover it.
    b.label(QStringLiteral("Projects"), QPointF(32, 590), 10, QFont::DemiBold, quiet);
    b.label(QStringLiteral("Ombrix CLI Native Demo"), QPointF(340, 692), 18, QFont::DemiBold, ink);
    // The text starts 16 points from the button's left edge and is not centred, so the widths
    // passed in have to suit the words.
    const auto button = [&](const QString &text, qreal x, qreal width, const QColor &fill, const QColor &colour) {
        b.rect(QRectF(x, 684, width, 34), fill, 10);
        b.label(text, QPointF(x + 16, 684 + 11), 13, QFont::DemiBold, colour);
    };
    button(QStringLiteral("Record"), 710, 82, dark, kWhite);
    button(QStringLiteral("Play"), 804, 68, kBeige, dark);
    button(QStringLiteral("Export"), 1040, 86, kBeige, dark);
    button(QStringLiteral("Share"), 1138, 78, blue, kWhite);
    b.rect(QRectF(340, 148, 860, 500), colourOf(0.11, 0.115, 0.12), 18);
    b.rect(QRectF(368, 176, 804, 444), colourOf(0.18, 0.19, 0.20), 12);
    b.label(QStringLiteral("Native Ombrix editor"), QPointF(394, 560), 28, QFont::DemiBold, kWhite);
    b.label(QStringLiteral("Synthetic cursor, click ripples, zooms, and hosted narration"), QPointF(394, 530), 14,
        QFont::Normal, faded(kWhite, 0.72));
    b.label(QStringLiteral("ElevenLabs voiceover"), QPointF(394, 230), 14, QFont::DemiBold, faded(kWhite, 0.86));
    b.label(QStringLiteral("Hosted share ready"), QPointF(970, 230), 14, QFont::DemiBold, faded(kWhite, 0.86));
    b.rect(QRectF(340, 62, 860, 48), colourOf(0.78, 0.73, 0.62), 10);
    b.rect(QRectF(360, 78, 560, 16), colourOf(0.14, 0.13, 0.11), 5);
    b.rect(QRectF(930, 78, 180, 16), blue, 5);
    b.label(QStringLiteral("Timeline"), QPointF(340, 120), 12, QFont::DemiBold, quiet);
    return b.take();
}

// Surrounds a picture with 28 points on each side and a 42-point title bar above it, so 1280 by
// 760 becomes 1336 by 858. Callers rely on the last command being the picture's place.
DemoLayout windowChromeLayout(const QSizeF &picture, const QString &title)
{
    const qreal w = picture.width();
    const qreal h = picture.height();
    DemoLayoutBuilder b(QSizeF(w + 56, h + 98));
    const QColor body = colourOf(0.96, 0.94, 0.89);
    b.rect(QRectF(0, 0, w + 56, h + 98), colourOf(0.92, 0.88, 0.79));
    const QRectF window(28, 28, w, h + 42);
    // Two faint offset rectangles under the window stand in for a soft shadow. They have to come
    // before the window, which covers all but their lower edges.
    b.rect(window.translated(0, -5), colourOf(0.30, 0.25, 0.18, 0.055), 20);
    b.rect(window.translated(0, -2), colourOf(0.30, 0.25, 0.18, 0.035), 18);
    b.rect(window, body, 18);
    const QRectF bar(28, 28 + h, w, 42);
    b.rect(bar, colourOf(0.84, 0.81, 0.75), 18);
    // The bar is rounded at all four corners; this strip covers its lower 18 points in the
    // window's colour, hiding the bottom corners and leaving 24 points of bar visible.
    b.rect(QRectF(28, 28 + h, w, 18), body);
    const QColor buttons[] = { colourOf(1.0, 0.37, 0.34), colourOf(1.0, 0.75, 0.18), colourOf(0.20, 0.78, 0.35) };
    for (int i = 0; i < 3; ++i)
        b.ellipse(QRectF(bar.left() + 18 * (i + 1), bar.center().y() - 5, 10, 10), buttons[i]);
    // Centres the title by an estimate of 8 points per character, not by measuring it: 20
    // characters start 80 points left of the middle. From 45 characters on the start stays at 180.
    const qreal titleX = bar.center().x() - std::min(4.0 * qreal(title.size()), 180.0);
    b.label(title, QPointF(titleX, bar.center().y() - 8), 13, QFont::Medium, colourOf(0.22, 0.20, 0.17, 0.78));
    // The picture's place.
    b.rect(QRectF(28, 28, w, h), QColor());
    // Nothing may be appended after the invisible rectangle above: framedInWindowChrome() and
    // VirtualDemoFrames::frame() read the picture's place from the last command.
    return b.take();
}

void paintLayout(QPainter &painter, const DemoLayout &layout)
{
    for (const DemoDrawCommand &c : layout.commands)
        paintCommand(painter, c);
}

// The screen alone, without a window around it and not yet fitted to the video.
QImage drawVirtualDemoScreen(const DemoPhases &phases, double t, double duration, qreal pixelRatio)
{
    return paintedImage(demoScreenLayout(phases, t, duration, api::bundleDisplayName()), pixelRatio);
}

QImage drawVirtualDemoScreen(const QList<TimedAgentAction> &actions, double t, double duration, qreal pixelRatio)
{
    return drawVirtualDemoScreen(demoPhases(actions), t, duration, pixelRatio);
}

QImage renderSyntheticEditorFrame(const QString &title, qreal pixelRatio)
{
    return framedInWindowChrome(paintedImage(editorStillLayout(api::bundleDisplayName()), pixelRatio), title);
}

// Draws the frame at the picture's own pixel ratio and then copies the picture into the place left
// for it. A null picture, or a frame that cannot be allocated, gives a null image.
QImage framedInWindowChrome(const QImage &picture, const QString &title)
{
    if (picture.isNull())
        return {};
    // The layout needs points: a picture of 2560 by 1520 pixels at ratio 2 counts as 1280 by 760.
    const QSizeF points = picture.deviceIndependentSize();
    const DemoLayout layout = windowChromeLayout(points, title);
    QImage framed = paintedImage(layout, picture.devicePixelRatio());
    if (framed.isNull())
        return {};
    QPainter painter(&framed);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Replaces the pixels underneath instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(layout.commands.constLast().rect, picture);
    return framed;
}

// Shrinks a picture that exceeds either limit and does not enlarge a smaller one. The result has
// pixel ratio 1, so its size in points is its size in pixels.
QImage fitVirtualVideoFrame(const QImage &picture, int maxWidth, int maxHeight)
{
    if (picture.isNull())
        return {};
    // A limit of at least 2 leaves room for the smallest even side used below.
    const int limitW = std::max(2, maxWidth);
    const int limitH = std::max(2, maxHeight);
    const int width = std::max(1, picture.width());
    const int height = std::max(1, picture.height());
    const double sx = double(limitW) / width;
    const double sy = double(limitH) / height;
    QImage result = picture;
    result.setDevicePixelRatio(1);
    if (sx >= 1 && sy >= 1)
        return result;
    const double s = std::min(sx, sy);
    // An excess of less than about a thousandth is not worth resampling: 1921 pixels against 1920
    // gives 0.9995, and the picture stays as it is.
    if (s >= 0.999)
        return result;
    // Rounds a side and then lowers an odd result by one, so both sides come out even. The demo at
    // ratio 2 is 2672 by 1716 pixels; the height decides with 1080 / 1716, which gives 1682 by
    // 1080.
    const auto side = [s](int length) {
        const int scaled = std::max(2, int(std::lround(length * s)));
        return scaled - scaled % 2;
    };
    // Both sides are already worked out from one scale, so the aspect ratio is ignored here;
    // keeping it could change one of them and make it odd again.
    return result.scaled(side(width), side(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

// Draws one frame from nothing, window included. VirtualDemoFrames::frame() is the way for a whole
// take, since it draws the window only once.
QImage renderVirtualDemoFrame(
    const QString &title, const DemoPhases &phases, double duration, double t, qreal pixelRatio)
{
    return fitVirtualVideoFrame(framedInWindowChrome(drawVirtualDemoScreen(phases, t, duration, pixelRatio), title),
        kVirtualVideoMaxWidth, kVirtualVideoMaxHeight);
}

// Reads the display name once for all frames. The window is not drawn here but at the first
// frame() call, so that work happens on the caller's thread.
VirtualDemoFrames::VirtualDemoFrames(QString title, DemoPhases phases, double duration, qreal pixelRatio)
    : m_title(std::move(title))
    , m_phases(phases)
    , m_duration(duration)
    , m_pixelRatio(pixelRatio > 0 ? pixelRatio : 1.0)
    , m_displayName(api::bundleDisplayName())
{
}

// Changes the cached window on first use and takes no lock, so calls on one object must not
// overlap.
QImage VirtualDemoFrames::frame(double t)
{
    if (m_chrome.isNull()) {
        const DemoLayout chrome = windowChromeLayout(QSizeF(kDemoScreenWidth, kDemoScreenHeight), m_title);
        // Kept beside the image because the layout is dropped after this block, while each later
        // frame still needs the place.
        m_picture = chrome.commands.constLast().rect;
        m_chrome = paintedImage(chrome, m_pixelRatio);
        // The cache stays null after a failure, so the next call tries again.
        if (m_chrome.isNull())
            return {};
    }
    // The screen's background covers its whole place, so it is painted over the frame's
    // copy as it would be put there.
    QImage framed = m_chrome.copy();
    if (framed.isNull())
        return {};
    {
        QPainter painter(&framed);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        // Set before the translation because the place is given in the frame's coordinates. It
        // keeps the screen's drawing off the window around it.
        painter.setClipRect(m_picture);
        painter.translate(m_picture.topLeft());
        // The commands count from the screen's own corner; the translation moves them into the
        // window.
        paintLayout(painter, demoScreenLayout(m_phases, t, m_duration, m_displayName));
    }
    return fitVirtualVideoFrame(framed, kVirtualVideoMaxWidth, kVirtualVideoMaxHeight);
}

} // namespace ombrix::agent
