/*
 * Shows a script in a floating panel that scrolls, can be edited in place and keeps out of the
 * keyboard focus unless the user is editing. The controller holds the shared state: sliders,
 * buttons, drags and the editor write to it, and its change signals come back to remeasure() and
 * syncFromController(), with m_syncing stopping the echo. The script is laid out once per text,
 * font size and width, then drawn as cached image strips, so scrolling mostly just moves finished
 * images. The panel window adds edge resizing, dragging by the header and borrowing the focus from
 * another window and returning it.
 */
#include "recording/ui/TeleprompterOverlayView.h"

#include "foundation/FutureResult.h"
#include "foundation/WorkerPool.h"
#include "platform/WindowActivation.h"
#include "platform/WindowWorkspaces.h"
#include "recording/TeleprompterText.h"
#include "render/compose/OffscreenLayer.h"
#include "services/ui/SymbolImage.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QTextOption>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace ombrix::recording {

namespace {

QColor white(double alpha)
{
    QColor c(Qt::white);
    c.setAlphaF(float(alpha));
    return c;
}

QColor black(double alpha)
{
    QColor c(Qt::black);
    c.setAlphaF(float(alpha));
    return c;
}

// One shadow pass behind the text. The radius is in logical pixels and is scaled to a blur sigma
// and to the device in strip(); dy moves the shadow down.
struct Shadow {
    double alpha;
    double radius;
    double dy;
};
// Drawn in this order, from tight and dark to wide and soft. The margin below repeats the 18 and 3
// of the last entry, so a larger shadow here needs a larger margin there, or strips would show cut
// shadows at their seams.
constexpr Shadow kShadows[] = { { 0.95, 3, 1 }, { 0.78, 10, 2 }, { 0.50, 18, 3 } };
// How far the softest shadow reaches past the text.
const int kShadowMargin = int(std::ceil(18 * render::kBlurSigmaPerRadius * render::kBlurReach + 3));
// Limits the memory held by rendered strips; strip() drops the one rendered longest ago when a
// ninth is added.
constexpr int kMaximumCachedStrips = 8;

QPainterPath rounded(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

// --- script renderer ----------------------------------------------------------------

QFont TeleprompterScriptRenderer::scriptFont(double fontSize)
{
    QFont font;
    font.setWeight(QFont::DemiBold);
    // Rounded to whole pixels and kept at 1 or more, since QFont rejects a pixel size of zero or
    // less.
    font.setPixelSize(std::max(1, int(std::lround(fontSize))));
    return font;
}

// Takes over the drawing inputs and returns whether any of them changed. paintEvent() calls this
// on every repaint, so the early return is what keeps the strip cache alive while scrolling.
bool TeleprompterScriptRenderer::setContent(
    const QString &displayText, double fontSize, QSizeF area, double opacity, qreal devicePixelRatio)
{
    if (displayText == m_text && fontSize == m_fontSize && area == m_area && opacity == m_opacity
        && devicePixelRatio == m_dpr)
        return false;
    // Line breaks depend only on text, font size and width. A new height, opacity or pixel ratio
    // keeps the layouts and just redraws the strips.
    const bool layoutChanged = displayText != m_text || fontSize != m_fontSize || area.width() != m_area.width();
    m_text = displayText;
    m_fontSize = fontSize;
    m_area = area;
    m_opacity = opacity;
    m_dpr = devicePixelRatio;
    if (layoutChanged)
        relayout();
    // The share of the visible height is blank space after the text, which lets the last lines
    // scroll up from the bottom edge. It makes the content height depend on the area, not on the
    // text alone.
    m_contentHeight = m_textHeight + 2 * kPadding + m_area.height() * kBottomShare;
    // Every strip has the opacity, the pixel ratio and the outline of the whole block baked in, so
    // none can be kept.
    m_strips.clear();
    m_stripOrder.clear();
    return true;
}

// Breaks the text into lines, one QTextLayout per paragraph, with y running on across paragraphs.
// m_lines therefore stays sorted from top to bottom, which the binary search in drawLines() relies
// on.
void TeleprompterScriptRenderer::relayout()
{
    m_layouts.clear();
    m_lines.clear();
    const QFont font = scriptFont(m_fontSize);
    // Stays positive when the area is narrower than its two paddings, as it can be before the
    // first real resize.
    const double wrapWidth = std::max(m_area.width() - 2 * kPadding, 1.0);
    // The gap grows with the font but is at least 4: size 18 gives 3.24 and so 4, size 54 gives
    // 9.72.
    const double spacing = std::max(m_fontSize * 0.18, 4.0);
    QTextOption option;
    // A word longer than a line is broken inside instead of running out of the area.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    double y = 0;
    bool first = true;
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(wrapWidth);
            // The gap goes between lines, across paragraph ends too, but not above the very first
            // line.
            if (!first)
                y += spacing;
            first = false;
            line.setPosition(QPointF(0, y));
            // The layout is added to m_layouts only after this loop, so the current size is
            // already the index it will get.
            m_lines.push_back({ int(m_layouts.size()), line.lineNumber(), y, line.height() });
            y += line.height();
        }
        layout->endLayout();
        m_layouts.push_back(std::move(layout));
    }
    m_textHeight = y;
}

// Returns the text of each line as wrapped, cut out of its paragraph by the start and length of
// the line.
QStringList TeleprompterScriptRenderer::lineTexts() const
{
    QStringList texts;
    for (const Line &l : m_lines) {
        const QTextLayout &layout = *m_layouts[size_t(l.layout)];
        const QTextLine line = layout.lineAt(l.line);
        texts.append(layout.text().mid(line.textStart(), line.textLength()));
    }
    return texts;
}

// Draws the lines that touch the range from top to bottom. The search skips lines that end above
// top, and the loop stops at the first line that starts below bottom, so the cost follows the
// range and not the script length.
void TeleprompterScriptRenderer::drawLines(QPainter &painter, double top, double bottom, QPointF shift) const
{
    // Lines are in text coordinates; `shift` places text y 0 on the target.
    auto it = std::lower_bound(
        m_lines.begin(), m_lines.end(), top, [](const Line &l, double y) { return l.top + l.height < y; });
    for (; it != m_lines.end() && it->top <= bottom; ++it) {
        const QTextLine line = m_layouts[size_t(it->layout)]->lineAt(it->line);
        line.draw(&painter, shift);
    }
}

// Returns the image of one horizontal slice of the text block, rendering it on first use. The
// reference points into the cache, so use it before asking for another strip.
const QImage &TeleprompterScriptRenderer::strip(int index)
{
    if (auto found = m_strips.find(index); found != m_strips.end())
        return *found;
    const double width = m_area.width();
    const double stripTop = double(index) * kStripHeight;
    // Rounded up so that a fractional pixel ratio still covers the whole slice: a width of 301 at
    // 1.5 is 451.5 and becomes 452 pixels.
    const QSize pixels(std::max(1, int(std::ceil(width * m_dpr))), int(std::ceil(kStripHeight * m_dpr)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(m_dpr);
    image.fill(Qt::transparent);

    // The text of this strip and the margin its shadows reach into, in white.
    const double margin = kShadowMargin;
    // Taller than the strip by the margin on both sides, because text in a neighbouring strip can
    // cast its shadow into this one. Without it the shadows would break at each seam.
    QImage text(QSize(pixels.width(), int(std::ceil((kStripHeight + 2 * margin) * m_dpr))),
        QImage::Format_ARGB32_Premultiplied);
    text.setDevicePixelRatio(m_dpr);
    text.fill(Qt::transparent);
    {
        QPainter p(&text);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(Qt::white);
        // Text y 0 sits at block y 18; the layer starts at block y stripTop − margin.
        const QPointF shift(kPadding, kPadding - (stripTop - margin));
        // The range is in text coordinates, hence kPadding is taken off the block coordinates.
        drawLines(p, stripTop - margin - kPadding, stripTop + kStripHeight + margin - kPadding, shift);
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The path outlines the whole block, moved up by the start of the strip. Rounded corners thus
    // show only where a strip reaches the top or bottom of the block, and inner strips join
    // without a gap.
    const QPainterPath block = rounded(QRectF(0, -stripTop, width, m_contentHeight), 10);
    p.setClipPath(block);
    if (m_opacity > 0)
        p.fillPath(block, black(std::min(m_opacity, 1.0)));
    for (const Shadow &shadow : kShadows) {
        // Each pass blurs its own copy, since the sharp text is needed again for the next pass and
        // for the final draw.
        QImage layer = text.copy();
        render::blurImage(layer, shadow.radius * render::kBlurSigmaPerRadius * m_dpr);
        {
            QPainter tint(&layer);
            // SourceIn keeps the blurred coverage of the layer and replaces its white with black
            // at the strength of this shadow.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            // The layer is measured in device pixels while the painter works in logical ones, so
            // the size is divided by the ratio.
            tint.fillRect(QRectF(QPointF(), QSizeF(layer.size()) / m_dpr), black(shadow.alpha));
        }
        p.drawImage(QPointF(0, shadow.dy - margin), layer);
    }
    // Drawn last so the sharp white text lies on top of all its shadows.
    p.drawImage(QPointF(0, -margin), text);
    p.end();

    m_stripOrder.removeAll(index);
    m_stripOrder.append(index);
    // Strips leave in the order they were rendered; a cache hit does not move one back. The new
    // index stands at the end of the list, so it is not the one removed.
    while (m_stripOrder.size() > kMaximumCachedStrips)
        m_strips.remove(m_stripOrder.takeFirst());
    return *m_strips.insert(index, std::move(image));
}

// Draws the visible part of the block with its top at origin, moved up by offset. If strips were
// 100 high, an offset of 250 in an area of 300 would draw strips 2 to 5 at y -50, 50, 150 and 250.
// The caller clips what sticks out.
void TeleprompterScriptRenderer::paint(QPainter &painter, QPointF origin, double offset)
{
    if (m_area.isEmpty())
        return;
    // Stops at the end of the content, so no empty strips are rendered below it.
    const double bottom = std::min(offset + m_area.height(), m_contentHeight);
    const int first = std::max(0, int(std::floor(offset / kStripHeight)));
    for (int index = first; double(index) * kStripHeight < bottom; ++index)
        painter.drawImage(origin + QPointF(0, double(index) * kStripHeight - offset), strip(index));
}

// --- scrolling script -----------------------------------------------------------------

TeleprompterScrollingScript::TeleprompterScrollingScript(TeleprompterController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setFocusPolicy(Qt::NoFocus);
    setToolTip(QStringLiteral("Drag to scroll"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    for (auto signal : { &TeleprompterController::scriptChanged, &TeleprompterController::fontSizeChanged,
             &TeleprompterController::opacityChanged })
        connect(&controller, signal, this, &TeleprompterScrollingScript::remeasure);
    // The largest offset depends on the height of this widget, so the view is what supplies the
    // limit to the controller.
    connect(&controller, &TeleprompterController::scrollOffsetChanged, this, [this] {
        m_controller.clampScrollOffset(maxOffset());
        update();
    });
    remeasure();
}

// The offset at which the end of the content meets the bottom edge: content of 900 in a height of
// 300 gives 600, and content that fits gives 0.
double TeleprompterScrollingScript::maxOffset() const
{
    return std::max(m_contentHeight - height(), 0.0);
}

// Limits the offset again for drawing alone, so a value the controller has not yet had clamped
// cannot show a place past the end.
double TeleprompterScrollingScript::shownOffset() const
{
    return std::max(0.0, std::min(m_controller.scrollOffset(), maxOffset()));
}

// Brings the renderer up to date with the controller and the widget size. The offset is clamped
// only when the content height changed, as a shorter script can leave it past the new end.
void TeleprompterScrollingScript::remeasure()
{
    m_renderer.setContent(teleprompterDisplayText(m_controller.script()), m_controller.fontSize(), QSizeF(size()),
        m_controller.opacity(), devicePixelRatioF());
    const double height = m_renderer.contentHeight();
    if (height != m_contentHeight) {
        m_contentHeight = height;
        m_controller.clampScrollOffset(std::max(height - this->height(), 0.0));
    }
    update();
}

void TeleprompterScrollingScript::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    remeasure();
    // Repeated here because the limit also moves with the widget height, even if the content
    // height came out the same.
    m_controller.clampScrollOffset(maxOffset());
}

void TeleprompterScrollingScript::paintEvent(QPaintEvent *)
{
    // A screen change can alter the pixel ratio without a resize.
    m_renderer.setContent(teleprompterDisplayText(m_controller.script()), m_controller.fontSize(), QSizeF(size()),
        m_controller.opacity(), devicePixelRatioF());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rounds the corners of the visible window; those drawn by strip() belong to the whole block
    // and scroll with it.
    painter.setClipPath(rounded(QRectF(rect()), 10));
    m_renderer.paint(painter, QPointF(), shownOffset());
}

void TeleprompterScrollingScript::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Only the position is kept, as a press is not a drag yet. Accepting the event below stops it
    // from reaching the panel window, which would otherwise be offered the same press.
    m_pressPos = event->position();
    m_dragStartOffset.reset();
    event->accept();
}

void TeleprompterScrollingScript::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressPos)
        return QWidget::mouseMoveEvent(event);
    const QPointF translation = event->position() - *m_pressPos;
    // The drag begins once the pointer is 2 pixels from the press, so a plain click leaves
    // auto-scrolling on.
    if (!m_dragStartOffset) {
        if (std::hypot(translation.x(), translation.y()) < 2)
            return;
        m_dragStartOffset = m_controller.scrollOffset();
        // Automatic scrolling ends first, or it would keep moving the offset against the pointer.
        m_controller.setAutoScrolling(false);
        m_controller.stopScrollTimer();
    }
    // Always counted from the start of the drag, so errors do not add up. From 200, moving the
    // pointer up 30 gives 230, and moving it down 250 gives -50, which is held at 0.
    m_controller.setScrollOffset(std::min(std::max(*m_dragStartOffset - translation.y(), 0.0), maxOffset()));
}

void TeleprompterScrollingScript::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressPos.reset();
    m_dragStartOffset.reset();
    event->accept();
}

// --- controls ---------------------------------------------------------------------------

TeleprompterIconButton::TeleprompterIconButton(const QString &symbol, const QString &tooltip, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    // A click must not take the keyboard focus away from whatever holds it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setFixedSize(26, 26);
}

void TeleprompterIconButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void TeleprompterIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres and keeps it inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(white(0.20), 1));
    painter.setBrush(black(isDown() ? 0.40 : 0.24));
    painter.drawRoundedRect(box, 7, 7);
    const QPixmap pixmap = app::SymbolImage::pixmap(m_symbol, QSize(11, 11), Qt::white, devicePixelRatioF());
    // The pixmap size is in device pixels: 22 at a ratio of 2 is 11 logical, which is centred in
    // the 26-pixel button at 7.5.
    const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pixmap);
}

TeleprompterSliderControl::TeleprompterSliderControl(
    const QString &symbol, const QString &tooltip, double minimum, double maximum, int sliderWidth, QWidget *parent)
    : QWidget(parent)
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_minimum(minimum)
    , m_maximum(maximum)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFocusPolicy(Qt::NoFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(7, 5, 7, 5);
    row->setSpacing(6);
    auto *icon = new QLabel(this);
    icon->setPixmap(app::SymbolImage::pixmap(symbol, QSize(10, 10), white(0.86), devicePixelRatioF()));
    row->addWidget(icon);
    // Fine enough to be continuous at these widths.
    m_slider->setRange(0, 10000);
    m_slider->setFixedWidth(sliderWidth);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setToolTip(tooltip);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,70); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: rgba(255,255,255,220); border-radius: 2px; }"
        "QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; background: white; }"));
    row->addWidget(m_slider);
    connect(m_slider, &QSlider::valueChanged, this, [this](int) { Q_EMIT valueEdited(value()); });
}

// Maps the value onto the integer range of the slider: with bounds 8 and 110, a value of 59 is a
// share of 0.5 and lands on 5000. Values outside the bounds go to the nearest end, and equal
// bounds give 0 instead of a division by zero.
void TeleprompterSliderControl::setValue(double value)
{
    const double share = m_maximum > m_minimum ? (value - m_minimum) / (m_maximum - m_minimum) : 0;
    // Without the blocker valueEdited would fire for updates from the controller too, and send
    // back a value rounded to a slider step.
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(int(std::lround(std::clamp(share, 0.0, 1.0) * m_slider->maximum())));
}

// The inverse of setValue(), exact to within half a slider step.
double TeleprompterSliderControl::value() const
{
    return m_minimum + (m_maximum - m_minimum) * m_slider->value() / double(m_slider->maximum());
}

void TeleprompterSliderControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(white(0.18), 1));
    painter.setBrush(black(0.24));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

// --- overlay view -------------------------------------------------------------------------

TeleprompterOverlayView::TeleprompterOverlayView(TeleprompterController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("teleprompterOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(10);

    // Wide: title, spacer, the controls with the hide button at their end.
    m_wide = new QWidget(this);
    {
        auto *row = new QHBoxLayout(m_wide);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(makeTitle());
        row->addStretch(1);
        row->addSpacing(0);
        m_wideControls = makeControls(true);
        row->addWidget(m_wideControls.row);
    }
    // Compact: title and hide button above the controls, which scroll sideways.
    m_compactHeader = new QWidget(this);
    {
        auto *column = new QVBoxLayout(m_compactHeader);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(10);
        titleRow->addWidget(makeTitle());
        titleRow->addStretch(1);
        m_compactHide = new TeleprompterIconButton(QStringLiteral("xmark"), QStringLiteral("Hide"), m_compactHeader);
        connect(m_compactHide, &QAbstractButton::clicked, &m_controller, &TeleprompterController::hide);
        titleRow->addWidget(m_compactHide);
        column->addLayout(titleRow);
        auto *strip = new QScrollArea(m_compactHeader);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setFocusPolicy(Qt::NoFocus);
        strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        strip->viewport()->setAutoFillBackground(false);
        m_compactControls = makeControls(false);
        m_compactControls.row->setAutoFillBackground(false);
        // The scroll area takes ownership of the row and reparents it.
        strip->setWidget(m_compactControls.row);
        strip->setFixedHeight(m_compactControls.row->sizeHint().height());
        column->addWidget(strip);
    }
    // The header in use follows the width; neither one holds the panel wider.
    m_wide->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_compactHeader->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    root->addWidget(m_wide);
    root->addWidget(m_compactHeader);
    // Starts with the wide header; chooseHeader() corrects this at the first resize.
    m_compactHeader->hide();

    auto *area = new QWidget(this);
    area->setMinimumHeight(96);
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Script and editor share one place, and syncFromController() decides which of them shows.
    m_area = new QStackedLayout(area);
    m_script = new TeleprompterScrollingScript(m_controller, area);
    m_editor = new QPlainTextEdit(area);
    m_editor->setObjectName(QStringLiteral("teleprompterEditor"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFocusPolicy(Qt::StrongFocus);
    // Tab leaves the editor instead of putting a tab character into the script.
    m_editor->setTabChangesFocus(true);
    m_area->addWidget(m_script);
    m_area->addWidget(m_editor);
    root->addWidget(area, 1);

    // The signal also fires when syncFromController() replaces the text, and m_syncing keeps that
    // from being written back as an edit.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncing)
            m_controller.setScript(m_editor->toPlainText());
    });
    for (auto signal : { &TeleprompterController::scriptChanged, &TeleprompterController::isEditingChanged,
             &TeleprompterController::isAutoScrollingChanged, &TeleprompterController::fontSizeChanged,
             &TeleprompterController::opacityChanged, &TeleprompterController::scrollSpeedChanged })
        connect(&m_controller, signal, this, &TeleprompterOverlayView::syncFromController);
    // Must come last, as it uses both sets of controls, the editor and the stacked layout.
    syncFromController();
}

// Builds a new title on each call, because a widget can sit in only one layout and both headers
// need one.
QWidget *TeleprompterOverlayView::makeTitle()
{
    auto *title = new QWidget(this);
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto *symbol = new QLabel(title);
    symbol->setPixmap(
        app::SymbolImage::pixmap(QStringLiteral("text.alignleft"), QSize(13, 13), Qt::white, devicePixelRatioF()));
    auto *text = new QLabel(QStringLiteral("Teleprompter"), title);
    QFont font = text->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    row->addWidget(symbol);
    row->addWidget(text);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *shadow = new QGraphicsDropShadowEffect(title);
    shadow->setColor(black(0.84));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 1);
    title->setGraphicsEffect(shadow);
    return title;
}

// Builds one row of controls wired to the controller. It is called once per header, so both rows
// exist all the time and syncFromController() updates the two together.
TeleprompterOverlayView::Controls TeleprompterOverlayView::makeControls(bool withHide)
{
    Controls controls;
    controls.row = new QWidget(this);
    controls.row->setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(controls.row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const auto button = [&](const QString &symbol, const QString &tooltip, void (TeleprompterController::*action)()) {
        auto *b = new TeleprompterIconButton(symbol, tooltip, controls.row);
        connect(b, &QAbstractButton::clicked, &m_controller, action);
        row->addWidget(b);
        controls.buttons.append(b);
        return b;
    };
    controls.play
        = button(QStringLiteral("play.fill"), QStringLiteral("Start/pause"), &TeleprompterController::toggleAutoScroll);
    button(QStringLiteral("backward.end.fill"), QStringLiteral("Reset"), &TeleprompterController::resetScroll);
    controls.edit = button(QStringLiteral("pencil"), QStringLiteral("Edit"), &TeleprompterController::toggleEditing);
    const auto slider = [&](const QString &symbol, const QString &tooltip, double min, double max, int width,
                            void (TeleprompterController::*setter)(double)) {
        auto *s = new TeleprompterSliderControl(symbol, tooltip, min, max, width, controls.row);
        const std::function<void(double)> apply = std::bind_front(setter, &m_controller);
        // apply is captured by copy, because the locals of this call are gone by the time the
        // slider moves.
        connect(s, &TeleprompterSliderControl::valueEdited, this, [this, apply](double v) {
            if (!m_syncing)
                apply(v);
        });
        row->addWidget(s);
        controls.sliders.append(s);
    };
    // The order of these three calls is fixed: syncFromController() reads sliders 0, 1 and 2 as
    // speed, text size and opacity.
    slider(
        QStringLiteral("speedometer"), QStringLiteral("Speed"), 8, 110, 104, &TeleprompterController::setScrollSpeed);
    slider(QStringLiteral("textformat.size"), QStringLiteral("Text size"), 18, 54, 82,
        &TeleprompterController::setFontSize);
    slider(QStringLiteral("circle.lefthalf.filled"), QStringLiteral("Text plate"), 0, 0.35, 78,
        &TeleprompterController::setOpacity);
    // The compact header has its own hide button beside the title, so its row goes without one.
    if (withHide)
        button(QStringLiteral("xmark"), QStringLiteral("Hide"), &TeleprompterController::hide);
    controls.row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return controls;
}

// Copies the whole controller state into the widgets, whichever signal came. Running it again with
// nothing changed has no visible effect.
void TeleprompterOverlayView::syncFromController()
{
    m_syncing = true;
    const bool editing = m_controller.isEditing();
    for (Controls *controls : { &m_wideControls, &m_compactControls }) {
        controls->play->setSymbol(
            m_controller.isAutoScrolling() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
        controls->edit->setSymbol(editing ? QStringLiteral("checkmark") : QStringLiteral("pencil"));
        controls->sliders[0]->setValue(m_controller.scrollSpeed());
        controls->sliders[1]->setValue(m_controller.fontSize());
        controls->sliders[2]->setValue(m_controller.opacity());
    }
    // While the user types, the controller already holds the same text, so the editor is left
    // alone. Setting it anyway would reset the cursor and the undo history.
    if (m_editor->toPlainText() != m_controller.script())
        m_editor->setPlainText(m_controller.script());
    // The editor uses text 4 pixels smaller than the script but not below 18: 54 becomes 50, and
    // 20 becomes 18.
    QFont font = TeleprompterScriptRenderer::scriptFont(std::max(m_controller.fontSize() - 4, 18.0));
    m_editor->setFont(font);
    // The editor keeps a visible plate even when the script has none: an opacity of 0 becomes
    // 0.16, which is an alpha of 41 out of 255.
    const double plate = std::max(m_controller.opacity(), 0.16);
    m_editor->setStyleSheet(
        QStringLiteral("QPlainTextEdit#teleprompterEditor { color: white; background: rgba(0,0,0,%1);"
                       " border: 1px solid rgba(255,255,255,56); border-radius: 10px; padding: 8px; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px; }"
                       "QScrollBar::handle:vertical { background: rgba(255,255,255,90); border-radius: 2px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(int(std::lround(std::clamp(plate, 0.0, 1.0) * 255))));
    m_area->setCurrentWidget(editing ? static_cast<QWidget *>(m_editor) : m_script);
    m_syncing = false;
}

// Picks the header by whether the wide one fits. Its size hint does not depend on being shown, so
// the choice can go back to wide when the panel grows.
void TeleprompterOverlayView::chooseHeader()
{
    // Takes off the left and right margins of the root layout, 8 each.
    const int available = width() - 16;
    const bool compact = m_wide->sizeHint().width() > available;
    // The second test makes sure the visible header really matches the flag before the work is
    // skipped.
    if (compact == m_compact && m_wide->isHidden() == compact)
        return;
    m_compact = compact;
    m_wide->setVisible(!compact);
    m_compactHeader->setVisible(compact);
}

void TeleprompterOverlayView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    chooseHeader();
}

QWidget *TeleprompterOverlayView::header() const
{
    return m_compact ? m_compactHeader : m_wide;
}

// Finds a button of the header in use by its tooltip, or returns null. The compact hide button is
// not in the list of its row and is handled first.
TeleprompterIconButton *TeleprompterOverlayView::button(const QString &tooltip) const
{
    if (m_compact && tooltip == QLatin1String("Hide"))
        return m_compactHide;
    for (auto *b : (m_compact ? m_compactControls : m_wideControls).buttons)
        if (b->toolTip() == tooltip)
            return b;
    return nullptr;
}

TeleprompterSliderControl *TeleprompterOverlayView::slider(const QString &tooltip) const
{
    for (auto *s : (m_compact ? m_compactControls : m_wideControls).sliders)
        if (s->toolTip() == tooltip)
            return s;
    return nullptr;
}

// --- panel window ----------------------------------------------------------------------------

namespace {
// Width in pixels of the band along each edge that resizes the panel.
constexpr int kResizeMargin = 6;
}

TeleprompterPanelWindow::TeleprompterPanelWindow(
    TeleprompterController &controller, const QRectF &frame, platform::WindowActivation *activation)
    : m_controller(controller)
    , m_view(new TeleprompterOverlayView(controller, this))
    , m_activation(activation ? activation : &platform::WindowActivation::system())
{
    setObjectName(QStringLiteral("teleprompterPanel"));
    setWindowTitle(QStringLiteral("Teleprompter"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Move events must arrive with no button held, or the resize cursors would not appear on
    // hover.
    setMouseTracking(true);
    setMinimumSize(int(TeleprompterGeometry::kMinimumSize.width()), int(TeleprompterGeometry::kMinimumSize.height()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Grows a fractional frame outward to whole pixels: x 10.5 with width 300 becomes x 10 with
    // width 301.
    setGeometry(frame.toAlignedRect());
    // Registered before it is ever shown: no capture sees the panel.
    registerPanel();
    connect(&controller, &TeleprompterController::isEditingChanged, this, &TeleprompterPanelWindow::followEditing);
}

TeleprompterPanelWindow::~TeleprompterPanelWindow() = default;

void TeleprompterPanelWindow::orderFront()
{
    platform::showOnAllWorkspaces(windowHandle());
    show();
    raise();
    // Repeated because the window handle is null until the native window exists, and show()
    // creates it if needed.
    platform::showOnAllWorkspaces(windowHandle());
}

void TeleprompterPanelWindow::orderOut()
{
    // Must come before hide(): the focus is returned only while the panel still holds it.
    giveFocusBack();
    hide();
}

QRectF TeleprompterPanelWindow::frame() const
{
    return QRectF(geometry());
}

void TeleprompterPanelWindow::followEditing()
{
    // The panel never takes the focus, except that typing must reach the editor.
    const bool editing = m_controller.isEditing();
    // Runs before the flag below changes, while the panel can still be the focus window.
    if (!editing)
        giveFocusBack();
    if (QWindow *window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !editing);
    // The flag has been cleared by now, so the window may accept the activation asked for here.
    if (editing && isVisible())
        takeFocusForEditing();
    else if (!editing && m_view->editor()->hasFocus())
        m_view->editor()->clearFocus();
}

void TeleprompterPanelWindow::takeFocusForEditing()
{
    // Which window had the focus is asked on a worker (a round trip to the X server);
    // the panel takes it once the answer is in, unless editing ended meanwhile.
    const quint64 round = ++m_focusRound;
    platform::WindowActivation *activation = m_activation;
    // The worker gets only the activation pointer, not the panel. The answer comes back with this
    // as its context object.
    onFutureResult(QtConcurrent::run(workerPool(), [activation] { return activation->focusedWindow(); }), this,
        [this, round](quint32 previous) {
            // If editing goes on, off and on again, the first answer carries an old round number
            // and is dropped, while the latest one is used.
            if (round != m_focusRound || !m_controller.isEditing() || !isVisible())
                return;
            // The panel does not record itself as the window to return to.
            if (previous != quint32(winId()))
                m_focusBeforeEditing = previous;
            activateWindow();
            m_view->editor()->setFocus(Qt::OtherFocusReason);
        });
}

// Returns the focus to the window that had it before editing. Raising the round number also
// cancels a request still under way, so a late answer cannot take the focus again.
void TeleprompterPanelWindow::giveFocusBack()
{
    ++m_focusRound;
    // Cleared as it is read, so the focus is returned once per recorded window.
    const quint32 previous = std::exchange(m_focusBeforeEditing, 0);
    // Only while the panel still holds the focus: a window the user chose meanwhile keeps it.
    if (previous == 0 || !windowHandle() || QGuiApplication::focusWindow() != windowHandle())
        return;
    platform::WindowActivation *activation = m_activation;
    // The job holds no pointer to the panel and may finish after it is gone, but the activation
    // object has to outlive it.
    workerPool()->start([activation, previous] { activation->focusWindow(previous); });
}

void TeleprompterPanelWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    m_controller.saveFrame();
}

void TeleprompterPanelWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_controller.saveFrame();
}

// Tells which resize bands a point lies in, with two edges set in a corner. At a width of 400, x
// below 6 is left and x from 394 is right.
Qt::Edges TeleprompterPanelWindow::edgesAt(QPointF pos) const
{
    Qt::Edges edges;
    if (pos.x() < kResizeMargin)
        edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeMargin)
        edges |= Qt::RightEdge;
    if (pos.y() < kResizeMargin)
        edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

void TeleprompterPanelWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPointF pos = event->position();
    // Edges are tested before the header, so the top band resizes instead of moving the panel. If
    // the platform refuses the system resize, the press falls through and may still start a drag.
    if (const Qt::Edges edges = edgesAt(pos)) {
        if (windowHandle() && windowHandle()->startSystemResize(edges))
            return;
    }
    const QWidget *header = m_view->header();
    const QRect headerRect(header->mapTo(this, QPoint(0, 0)), header->size());
    // Includes the space above the header and 5 pixels below it. A header at y 8 with height 26
    // has its bottom at 33, so presses down to y 38 move the panel.
    if (pos.y() <= headerRect.bottom() + 5) {
        startDrag(event->globalPosition());
    }
}

void TeleprompterPanelWindow::mouseMoveEvent(QMouseEvent *event)
{
    // While a drag is going on the pointer moves the panel, and the cursor shape is left as it is.
    if (followDrag(event->globalPosition()))
        return;
    const Qt::Edges edges = edgesAt(event->position());
    // Corners are tested before single edges, since a corner point would pass those tests too.
    if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

void TeleprompterPanelWindow::mouseReleaseEvent(QMouseEvent *event)
{
    endDrag();
    QWidget::mouseReleaseEvent(event);
}

// Passes no activation object, so the panel uses the one of the system.
std::unique_ptr<TeleprompterPanel> makeTeleprompterPanel(TeleprompterController &controller, const QRectF &frame)
{
    return std::make_unique<TeleprompterPanelWindow>(controller, frame);
}

} // namespace ombrix::recording
