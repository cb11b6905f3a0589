/*
 * Fills the widget with the live preview and lays a set of controls over it that shows only while
 * the pointer is inside. Clicks and slider moves call the model directly, and syncFromModel()
 * carries session, mirroring and radius the other way, from the model to the widgets. setShape()
 * brings in the outline, cuts preview and window to it, and stores the radius that
 * layoutControls() reads again after each resize. A left press that reaches the view itself starts
 * a move or a resize of the top-level window, computed from the geometry saved at the press.
 */
#include "capture/ui/FaceCameraView.h"

#include "capture/FaceCameraGeometry.h"
#include "capture/ui/WebcamLivePreview.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace ombrix::capture {

namespace {

const QColor kPillFill(0, 0, 0, 140); // black at 55 %
const QColor kLabel(255, 255, 255, 235); // white at 92 %
// Width in pixels of the band along each side that resizes instead of moving. On a view 200 wide,
// x from 0 to 5 is the left band and 194 to 199 the right.
constexpr int kEdgeGrip = 6;
constexpr int kControlsPadding = 8;

// A capsule with the bubble's dark translucent fill behind a row of controls.
class Pill : public QWidget {
public:
    Pill(QMargins padding, QWidget *parent)
        : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(padding);
        row->setSpacing(4);
    }
    // The cast holds because the constructor installs a QHBoxLayout; giving a Pill another kind of
    // layout would break it.
    QHBoxLayout *row() const { return static_cast<QHBoxLayout *>(layout()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPillFill);
        const QRectF r = QRectF(rect());
        // A corner radius of half the height turns both ends into half circles.
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

QFont labelFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    // Pixels rather than points, so the text keeps its proportion to the buttons' fixed pixel
    // sizes whatever the screen's DPI.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// A plain button showing a symbol, a text, or both, drawn in the bubble's colours.
class PillButton : public QAbstractButton {
public:
    PillButton(QString symbol, int symbolSize, QString text, QSize size, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(std::move(symbol))
        , m_symbolSize(symbolSize)
    {
        setText(std::move(text));
        setFocusPolicy(Qt::NoFocus);
        // A child without its own cursor inherits its parent's, so a resize cursor set by the view
        // would otherwise show over the button.
        setCursor(Qt::ArrowCursor);
        // A default QSize() is invalid and leaves the button to its sizeHint(), so its width can
        // follow its text.
        if (size.isValid())
            setFixedSize(size);
        // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent() relies
        // on.
        setAttribute(Qt::WA_Hover);
    }

    // The mirror button is a capsule of its own, light when active.
    void setCapsule(bool capsule, QMargins padding)
    {
        m_capsule = capsule;
        m_padding = padding;
        updateGeometry();
    }
    void setInverted(bool inverted)
    {
        m_inverted = inverted;
        update();
    }
    void setTextFont(QFont font)
    {
        m_font = std::move(font);
        updateGeometry();
    }

    // Adds symbol, a gap of 4 if both parts are present, text and padding. With a symbol of 9,
    // text 20 wide and side padding of 8, the width is 9 + 4 + 20 + 16 = 49. paintEvent() repeats
    // the content sum, so the two must change together.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(m_font);
        int width = 0;
        if (!m_symbol.isEmpty())
            width += m_symbolSize;
        if (!text().isEmpty())
            width += (width > 0 ? 4 : 0) + metrics.horizontalAdvance(text());
        const int height = std::max(m_symbolSize, metrics.height());
        return QSize(width + m_padding.left() + m_padding.right(), height + m_padding.top() + m_padding.bottom());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        QColor ink = m_inverted ? QColor(Qt::black) : kLabel;
        // A capsule keeps its fill whatever the pointer does; a plain button gets a highlight only
        // when hovered, and a stronger one while pressed.
        if (m_capsule) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_inverted ? QColor(Qt::white) : kPillFill);
            painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        } else if (underMouse() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, isDown() ? 70 : 40));
            painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        const QFontMetrics metrics(m_font);
        int contentWidth = 0;
        if (!m_symbol.isEmpty())
            contentWidth += m_symbolSize;
        if (!text().isEmpty())
            contentWidth += (contentWidth > 0 ? 4 : 0) + metrics.horizontalAdvance(text());
        // Centres symbol and text as one block. In the 49 wide example the content is 33, so x =
        // 24.5 - 16.5 = 8, which is exactly the left padding.
        double x = r.center().x() - contentWidth / 2.0;
        if (!m_symbol.isEmpty()) {
            const QPixmap symbol
                = app::SymbolImage::pixmap(m_symbol, QSize(m_symbolSize, m_symbolSize), ink, devicePixelRatioF());
            painter.drawPixmap(QPointF(x, r.center().y() - m_symbolSize / 2.0), symbol);
            x += m_symbolSize + 4;
        }
        if (!text().isEmpty()) {
            painter.setFont(m_font);
            painter.setPen(ink);
            painter.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        }
    }

private:
    QString m_symbol;
    int m_symbolSize = 10;
    QFont m_font = labelFont(10, QFont::Medium);
    bool m_capsule = false;
    bool m_inverted = false;
    QMargins m_padding;
};

} // namespace

// The model is held by reference and used by the handlers connected below, so it has to outlive
// the view.
FaceCameraView::FaceCameraView(FaceCameraControls &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    // Delivers moves with no button down, which mouseMoveEvent() needs to change the cursor near
    // an edge.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    m_preview = new WebcamLivePreview(this);
    // Lets presses on the picture fall through to the view, which does the dragging.
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Created after the preview, so it is stacked above it. A plain QWidget passes unhandled mouse
    // events to its parent, so the gaps between the controls still move or resize the window.
    m_controls = new QWidget(this);
    m_controls->setMouseTracking(true);
    auto *column = new QVBoxLayout(m_controls);
    column->setContentsMargins(kControlsPadding, kControlsPadding, kControlsPadding, kControlsPadding);
    column->setSpacing(0);

    // Top row: shape presets and the corner radius side by side at the left.
    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    m_topRow = top;
    auto *shapes = new Pill(QMargins(5, 4, 5, 4), m_controls);
    const struct {
        const char *symbol;
        FaceCameraShapePreset preset;
    } presets[] = {
        { "square", FaceCameraShapePreset::rectangle },
        { "rectangle.roundedtop", FaceCameraShapePreset::rounded },
        { "circle", FaceCameraShapePreset::circle },
    };
    for (const auto &entry : presets) {
        auto *button = new PillButton(QString::fromLatin1(entry.symbol), 10, QString(), QSize(22, 18), shapes);
        // Copied so that the lambda owns its value: the array that entry refers to is gone once
        // the constructor returns.
        const FaceCameraShapePreset preset = entry.preset;
        connect(button, &QAbstractButton::clicked, this, [this, preset] { m_model.applyShape(preset); });
        shapes->row()->addWidget(button);
        m_shapeButtons.append(button);
    }
    top->addWidget(shapes);
    auto *radius = new Pill(QMargins(8, 5, 8, 5), m_controls);
    m_radius = new QSlider(Qt::Horizontal, radius);
    // Tenths of a point: the radius follows the drag without steps.
    m_radius->setRange(0, int(FaceCameraGeometry::kSliderMaximumRadius * 10));
    m_radius->setFixedSize(90, 14);
    m_radius->setFocusPolicy(Qt::NoFocus);
    m_radius->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 3px; background: rgba(255,255,255,90); border-radius: 1px; }"
        "QSlider::sub-page:horizontal { height: 3px; background: rgba(255,255,255,235); border-radius: 1px; }"
        "QSlider::handle:horizontal { width: 10px; height: 10px; margin: -4px 0; border-radius: 5px;"
        " background: white; }"));
    // A slider value of 125 sets a radius of 12.5. The signal fires for setValue() in code as well
    // as for a drag, which is why syncFromModel() blocks it.
    connect(m_radius, &QSlider::valueChanged, this, [this](int value) { m_model.setCornerRadius(value / 10.0); });
    radius->row()->addWidget(m_radius);
    top->addWidget(radius);
    top->addStretch(1);
    column->addLayout(top);
    // Takes the spare height, which holds one row at the top and the other at the bottom.
    column->addStretch(1);

    // Bottom row: size presets and mirroring.
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    m_bottomRow = bottom;
    auto *sizes = new Pill(QMargins(5, 4, 5, 4), m_controls);
    const struct {
        const char *label;
        double side;
    } sizePresets[] = {
        { "S", FaceCameraControls::kSmallSide },
        { "M", FaceCameraControls::kMediumSide },
        { "L", FaceCameraControls::kLargeSide },
    };
    for (const auto &entry : sizePresets) {
        auto *button = new PillButton(QString(), 0, QString::fromLatin1(entry.label), QSize(20, 18), sizes);
        button->setTextFont(labelFont(10, QFont::DemiBold));
        const double side = entry.side;
        button->setToolTip(QStringLiteral("Resize face camera to %1 pt square").arg(qRound(side)));
        connect(button, &QAbstractButton::clicked, this, [this, side] { m_model.resizeSquare(side); });
        sizes->row()->addWidget(button);
        m_sizeButtons.append(button);
    }
    bottom->addWidget(sizes);
    bottom->addStretch(1);
    // No fixed size here, because the label switches between two texts of different width.
    auto *flip = new PillButton(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"), 9,
        QStringLiteral("Flip"), QSize(), m_controls);
    flip->setCapsule(true, QMargins(8, 5, 8, 5));
    flip->setToolTip(QString::fromUtf8("Mirror the camera horizontally — applies to both preview and recording"));
    // Only the model changes here; the label and colours follow when syncFromModel() runs.
    connect(flip, &QAbstractButton::clicked, this, [this] { m_model.setFlipped(!m_model.isFlipped()); });
    m_flip = flip;
    bottom->addWidget(flip);
    column->addLayout(bottom);

    // Hidden explicitly, to match m_hovering, as children would otherwise appear together with the
    // view.
    m_controls->setVisible(false);
    // Has to come last: it uses the preview, the slider and the flip button without null checks.
    syncFromModel();
}

void FaceCameraView::syncFromModel()
{
    m_preview->setSession(m_model.session());
    // The picture is shown as in a mirror; "flipped" turns it once more.
    m_preview->setMirrored(!m_model.isFlipped());
    // The header knows this button only as a QAbstractButton, since PillButton is local to this
    // source; the constructor stores a PillButton in it.
    auto *flip = static_cast<PillButton *>(m_flip);
    flip->setText(m_model.isFlipped() ? QStringLiteral("Flipped") : QStringLiteral("Flip"));
    flip->setInverted(m_model.isFlipped());
    flip->adjustSize();
    // Without the blocker, setValue() would write the rounded value back to the model: a radius of
    // 12.34 becomes 123 on the slider and would return as 12.3. A radius beyond the slider's range
    // would likewise be cut to its limit.
    const QSignalBlocker blocker(m_radius);
    m_radius->setValue(
        int(std::lround(std::clamp(m_model.cornerRadius(), 0.0, FaceCameraGeometry::kSliderMaximumRadius) * 10)));
}

void FaceCameraView::setHovering(bool hovering)
{
    m_hovering = hovering;
    m_controls->setVisible(hovering);
}

void FaceCameraView::setShape(const QRectF &bounds, double cornerRadius)
{
    // Stored before layoutControls() is called below, which places the controls by it.
    m_cornerRadius = cornerRadius;
    const QPainterPath shape = FaceCameraGeometry::maskPath(bounds, cornerRadius);
    m_preview->setShape(shape);
    if (QWidget *top = window(); top && top != this)
        top->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    layoutControls();
}

// Both rows are treated as one size, the larger width with the larger height: 190 x 28 and 150 x
// 30 count as 190 x 30. toAlignedRect() rounds outwards, so the result is clipped to the view
// again.
void FaceCameraView::layoutControls()
{
    const QSize top = m_topRow->sizeHint(), bottom = m_bottomRow->sizeHint();
    const QSizeF row(std::max(top.width(), bottom.width()), std::max(top.height(), bottom.height()));
    const QRectF area = FaceCameraGeometry::controlsArea(QRectF(rect()), m_cornerRadius, row, kControlsPadding);
    m_controls->setGeometry(area.toAlignedRect().intersected(rect()));
}

void FaceCameraView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // Moving on to a child control sends the view no leave event, so the controls stay up while
    // they are used.
    setHovering(true);
}

void FaceCameraView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void FaceCameraView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_preview->setGeometry(rect());
    layoutControls();
}

// Two edges together mean a corner: in a 200 x 200 view, (3, 198) gives left and bottom. No edge
// means the interior.
Qt::Edges FaceCameraView::edgesAt(QPoint p) const
{
    Qt::Edges edges;
    if (p.x() < kEdgeGrip)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - kEdgeGrip)
        edges |= Qt::RightEdge;
    if (p.y() < kEdgeGrip)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - kEdgeGrip)
        edges |= Qt::BottomEdge;
    return edges;
}

void FaceCameraView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_dragEdges = edgesAt(event->position().toPoint());
    // Global coordinates, because the window moves under the pointer during the drag and local
    // ones would shift with it.
    m_pressGlobal = event->globalPosition().toPoint();
    m_pressGeometry = window()->geometry();
    event->accept();
}

void FaceCameraView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        const Qt::Edges edges = edgesAt(event->position().toPoint());
        // Corners are tested first, as they would also match the single-edge tests below. Top-left
        // and bottom-right share one diagonal cursor, the other two corners the opposite one.
        if ((edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge)))
            setCursor((edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
                    ? Qt::SizeFDiagCursor
                    : Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else if (edges)
            setCursor(Qt::SizeVerCursor);
        else
            unsetCursor();
        return QWidget::mouseMoveEvent(event);
    }
    // Measured from the press, not from the last move, so clamping at the minimum size builds up
    // no offset between pointer and edge.
    const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
    QWidget *top = window();
    if (!m_dragEdges) {
        top->move(m_pressGeometry.topLeft() + delta);
        return;
    }
    QRect g = m_pressGeometry;
    const QSize minimum = top->minimumSize();
    // Each dragged edge stops where the minimum size is reached while the opposite edge stays put.
    // QRect's right is left + width - 1: with right at 299 and a minimum width of 120, left goes
    // no further than 180.
    if (m_dragEdges & Qt::LeftEdge)
        g.setLeft(std::min(g.left() + delta.x(), g.right() - minimum.width() + 1));
    if (m_dragEdges & Qt::RightEdge)
        g.setRight(std::max(g.right() + delta.x(), g.left() + minimum.width() - 1));
    if (m_dragEdges & Qt::TopEdge)
        g.setTop(std::min(g.top() + delta.y(), g.bottom() - minimum.height() + 1));
    if (m_dragEdges & Qt::BottomEdge)
        g.setBottom(std::max(g.bottom() + delta.y(), g.top() + minimum.height() - 1));
    top->setGeometry(g);
}

void FaceCameraView::mouseReleaseEvent(QMouseEvent *event)
{
    // The edges and start geometry may stay as they are, since the next left press overwrites them
    // before they are read.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

} // namespace ombrix::capture
