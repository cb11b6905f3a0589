/*
 * Draws the floating bar shown during a recording and passes its button clicks to the panel store.
 * The bar keeps no take state of its own: RecordingControlPanel signals a change, and refresh()
 * reads the store again and picks the starting face with its spinner or the running face with its
 * dot and clock. A click goes the other way, straight to pressButton(). Most colours are looked up
 * while painting, but the labels get theirs from applyColours() when the appearance changes. The
 * window is cut to its rounded shape on resize, and a left press on its background starts a drag.
 */
#include "recording/ui/RecordingControlBar.h"

#include "recording/ui/RecordingControlPanel.h"
#include "services/KovaTheme.h"
#include "services/ui/PulseDot.h"
#include "services/ui/SymbolImage.h"

#include <QBitmap>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>

namespace ombrix::recording {

namespace {

using app::KovaTheme::Color;

QColor themeColour(Color color)
{
    return app::KovaTheme::color(color);
}

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed-size bar whatever
// the font DPI. With `fixed` the system's fixed-width font is used, whose equal digits keep the
// clock from shifting sideways as it counts.
QFont pixelFont(int pixels, QFont::Weight weight, bool fixed = false)
{
    QFont font = fixed ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QPainterPath roundedOutline(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

// --- spinner -------------------------------------------------------------------

RecordingControlSpinner::RecordingControlSpinner(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(80);
    // Eight steps of 45 degrees at 80 ms make a full turn in 640 ms; the remainder wraps 315 + 45
    // back to 0.
    connect(m_timer, &QTimer::timeout, this, [this] { setAngle((m_angle + 45) % 360); });
}

void RecordingControlSpinner::setAngle(int degrees)
{
    m_angle = degrees;
    update();
}

// The timer runs only while the spinner is visible. The stacked layout hides the face that is not
// current, so a switch to the running face reaches hideEvent() and stops the animation.
void RecordingControlSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void RecordingControlSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void RecordingControlSpinner::paintEvent(QPaintEvent *)
{
    // Eight spokes, the leading one solid and the trailing ones fading.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(QRectF(rect()).center());
    painter.rotate(m_angle);
    const QColor tint = themeColour(Color::blue);
    // At 16 wide this gives 7, so a spoke runs from 3.15 to 7 from the centre, and the 1 left free
    // has room for the pen's round cap of 0.9.
    const double outer = width() / 2.0 - 1.0;
    for (int i = 0; i < 8; ++i) {
        QColor spoke = tint;
        // Alpha falls from 1.0 for the first spoke to 0.23 for the eighth (1.0 - 7 * 0.11).
        spoke.setAlphaF(float(1.0 - i * 0.11));
        painter.setPen(QPen(spoke, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer));
        // Stepping back against the clockwise spin puts each fainter spoke behind the leading one,
        // like a tail.
        painter.rotate(-45);
    }
}

// --- button --------------------------------------------------------------------

namespace {
constexpr int kButtonPaddingX = 12;
constexpr int kButtonPaddingY = 7;
constexpr int kButtonSpacing = 5;
constexpr int kSymbolSize = 10;
} // namespace

RecordingControlButton::RecordingControlButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setStarting(false);
}

// The width follows the text, so the layout has to measure again when "Stop" becomes "Cancel". The
// symbol needs no step here, because symbol() derives it from the flag at paint time.
void RecordingControlButton::setStarting(bool starting)
{
    m_starting = starting;
    setText(starting ? tr("Cancel") : tr("Stop"));
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString RecordingControlButton::symbol() const
{
    return m_starting ? QStringLiteral("xmark") : QStringLiteral("stop.fill");
}

QFont RecordingControlButton::labelFont() const
{
    return pixelFont(12, QFont::DemiBold);
}

// Measured with the same labelFont() that paintEvent() draws with; a different font in one of them
// would clip the text or leave a gap. The fixed parts add up to 39, so a text 40 wide gives a
// capsule 79 wide.
QSize RecordingControlButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    const int textWidth = metrics.horizontalAdvance(text());
    const int height = std::max(metrics.height(), kSymbolSize);
    return { kButtonPaddingX * 2 + kSymbolSize + kButtonSpacing + textWidth, kButtonPaddingY * 2 + height };
}

void RecordingControlButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize hint = sizeHint();
    // The capsule keeps its hinted size and sits centred, so a larger widget gains empty space
    // around it instead of a stretched shape.
    const QRectF capsule(QPointF((width() - hint.width()) / 2.0, (height() - hint.height()) / 2.0), QSizeF(hint));
    QColor fill = themeColour(Color::solidRed);
    if (isDown())
        fill = fill.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);

    const qreal dpr = devicePixelRatioF();
    const QPixmap glyph = app::SymbolImage::pixmap(symbol(), QSize(kSymbolSize, kSymbolSize), Qt::white, dpr);
    const double x = capsule.left() + kButtonPaddingX;
    painter.drawPixmap(QPointF(x, capsule.center().y() - kSymbolSize / 2.0), glyph);
    painter.setPen(Qt::white);
    painter.setFont(labelFont());
    // What is left after both paddings, the symbol and the spacing: the capsule's width less 39,
    // which is the text width sizeHint() measured.
    const QRectF textRect(x + kSymbolSize + kButtonSpacing, capsule.top(),
        capsule.right() - kButtonPaddingX - (x + kSymbolSize + kButtonSpacing), capsule.height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- bar -----------------------------------------------------------------------

RecordingControlBar::RecordingControlBar(RecordingControlPanel &model)
    : m_model(model)
{
    setObjectName(QStringLiteral("recordingControlBar"));
    setWindowTitle(QStringLiteral("Ombrix Recording Controls"));
    setFixedSize(RecordingControlPanel::kSize);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(8);
    auto *faceArea = new QWidget(this);
    // Presses on the spinner, the dot or a label fall through to the bar, so the face area drags
    // the window too.
    faceArea->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_faces = new QStackedLayout(faceArea);
    row->addWidget(faceArea, 1);

    // Starting: the spinner 12 in from the edge, then "Starting…".
    m_startingFace = new QWidget(faceArea);
    auto *starting = new QHBoxLayout(m_startingFace);
    starting->setContentsMargins(12, 0, 0, 0);
    starting->setSpacing(8);
    m_spinner = new RecordingControlSpinner(m_startingFace);
    m_startingLabel = new QLabel(tr("Starting…"), m_startingFace);
    m_startingLabel->setFont(pixelFont(12, QFont::DemiBold));
    starting->addWidget(m_spinner);
    starting->addWidget(m_startingLabel);
    starting->addStretch(1);
    m_faces->addWidget(m_startingFace);

    // Recording: the 8-point dot 12 in from the edge (its widget has room for the halo),
    // then the clock 8 after the dot.
    m_runningFace = new QWidget(faceArea);
    auto *running = new QHBoxLayout(m_runningFace);
    m_dot = new mainwindow::PulseDot(8, m_runningFace);
    // Margin and spacing both give up the halo's room so that the dot itself lands on the
    // distances above: with a widget 16 wide around the 8-point dot, haloRoom is 4, the margin 8
    // and the spacing 4.
    const int haloRoom = (m_dot->sizeHint().width() - m_dot->dotDiameter()) / 2;
    running->setContentsMargins(12 - haloRoom, 0, 0, 0);
    running->setSpacing(8 - haloRoom);
    m_clock = new QLabel(m_runningFace);
    m_clock->setFont(pixelFont(13, QFont::DemiBold, true));
    running->addWidget(m_dot);
    running->addWidget(m_clock);
    running->addStretch(1);
    m_faces->addWidget(m_runningFace);

    m_button = new RecordingControlButton(this);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QAbstractButton::clicked, &m_model, &RecordingControlPanel::pressButton);

    connect(&m_model, &RecordingControlPanel::isStartingChanged, this, &RecordingControlBar::refresh);
    connect(&m_model, &RecordingControlPanel::elapsedChanged, this, &RecordingControlBar::refresh);
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &RecordingControlBar::applyColours);
    // Both calls use widgets made above, so they come last. The store may already be starting when
    // the bar is built, so its state is read once here and not only on the next signal.
    applyColours();
    refresh();
}

QString RecordingControlBar::faceText() const
{
    return m_model.isStarting() ? m_startingLabel->text() : m_clock->text();
}

// Runs on each clock update as well as on a change of face. The clock's text is set even while its
// face is hidden.
void RecordingControlBar::refresh()
{
    const bool starting = m_model.isStarting();
    m_faces->setCurrentWidget(starting ? m_startingFace : m_runningFace);
    m_clock->setText(RecordingControlPanel::elapsedText(m_model.elapsed()));
    m_button->setStarting(starting);
}

// Changes one role in a copy of each label's palette and leaves the others alone. The background,
// spinner and button look up their colours as they paint, so the final update() is enough for
// them.
void RecordingControlBar::applyColours()
{
    for (QLabel *label : { m_startingLabel, m_clock }) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, themeColour(Color::textPrimary));
        label->setPalette(palette);
    }
    update();
}

void RecordingControlBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // No compositor to see through: the panel colour at 0.86 lies over the window
    // colour that stands in for the material behind it.
    painter.fillRect(rect(), themeColour(Color::windowBackground));
    QColor panel = themeColour(Color::paneBackground);
    panel.setAlphaF(0.86f);
    painter.fillRect(rect(), panel);
    QColor outline = themeColour(Color::border);
    // Scales the theme's own alpha instead of replacing it: a border at 0.5 is drawn at 0.35.
    outline.setAlphaF(outline.alphaF() * 0.7f);
    painter.setPen(QPen(outline, 1.0));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in, the 1-wide pen covers the edge pixels whole instead of losing its outer
    // half.
    painter.drawPath(roundedOutline(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius));
}

void RecordingControlBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Painted, not a polygon: the corners come out round to the pixel.
    QBitmap shape(size());
    // A new bitmap's content is undefined, so it is cleared first. Pixels left at color0 are cut
    // from the window, those painted color1 stay.
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The painter has to let go of the bitmap before setMask() uses it.
    painter.end();
    setMask(shape);
}

// Press, move and release feed one drag through startDrag(), followDrag() and endDrag(). Positions
// are global because local ones would shift as the bar itself moves.
void RecordingControlBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The window manager moves the window; where it cannot, the bar follows the pointer.
    startDrag(event->globalPosition());
}

void RecordingControlBar::mouseMoveEvent(QMouseEvent *event)
{
    followDrag(event->globalPosition());
    QWidget::mouseMoveEvent(event);
}

void RecordingControlBar::mouseReleaseEvent(QMouseEvent *event)
{
    endDrag();
    QWidget::mouseReleaseEvent(event);
}

} // namespace ombrix::recording
