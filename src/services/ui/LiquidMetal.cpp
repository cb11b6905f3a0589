/*
 * Draws the metallic button finish and keeps its band of light moving. A visible button with shine
 * on joins ShineClock, whose single-shot timer calls update() on the joined buttons; paintEvent()
 * then turns the current time into a band phase and passes it to paintLiquidMetal(), so no button
 * stores animation state. Colours and sizes come from one table indexed by style, and the blurred
 * shadows from a static cache. The clock holds raw pointers, so a button has to leave it when it
 * is hidden or destroyed.
 */
#include "services/ui/LiquidMetal.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <vector>

namespace ombrix::app {

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Seconds per cycle, then the band's resting offset in shape widths. The band is 1.6 widths wide,
// so at an offset of 1.4 its near edge is 1.4 - 0.8 = 0.6 widths from the centre, just past the
// shape's edge at 0.5.
constexpr double kCycle = 5.5;
constexpr double kRest = 1.4;

std::optional<bool> g_reduceMotion;
std::function<double()> g_clock;

// The injected clock affects painting alone; ShineClock::schedule() reads the real time directly.
double now()
{
    return g_clock ? g_clock() : liquidMetalReferenceTime();
}

// A box blur run three times over the alpha of a shape: close to a Gaussian of the
// radius.
QImage blurredShadow(QSize shape, qreal cornerRadius, const QColor &colour, qreal radius)
{
    // Room for the blur to fade out. With radius 14 the margin is 28, while three passes of a box
    // reaching 7 pixels spread the alpha by at most 21, so the shadow is not cut off at the
    // image's edge.
    const int pad = int(std::ceil(radius)) * 2;
    const int w = shape.width() + 2 * pad, h = shape.height() + 2 * pad;
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(pad, pad, shape.width(), shape.height()), cornerRadius, cornerRadius);
        p.fillPath(path, Qt::black);
    }
    std::vector<float> a(size_t(w * h)), b(size_t(w * h));
    for (int y = 0; y < h; ++y) {
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            a[size_t(y * w + x)] = line[x] / 255.f;
    }
    // Half the box's width; at least 1, so that a tiny radius still blurs.
    const int r = std::max(1, int(std::lround(radius / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            // A running sum over 2r + 1 samples makes the cost per pixel independent of the
            // radius. Indices are clamped, so the edge pixel stands in for samples beyond the
            // image.
            float sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += a[size_t(y * w + std::clamp(k, 0, w - 1))];
            for (int x = 0; x < w; ++x) {
                b[size_t(y * w + x)] = sum / float(2 * r + 1);
                // Slides the window from x to x + 1: the sample at x + r + 1 enters and the one at
                // x - r leaves.
                sum += a[size_t(y * w + std::min(x + r + 1, w - 1))] - a[size_t(y * w + std::max(x - r, 0))];
            }
        }
        // The vertical half reads b and writes back into a, so the next pass, and the final image,
        // start from a.
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int k = -r; k <= r; ++k)
                sum += b[size_t(std::clamp(k, 0, h - 1) * w + x)];
            for (int y = 0; y < h; ++y) {
                a[size_t(y * w + x)] = sum / float(2 * r + 1);
                sum += b[size_t(std::min(y + r + 1, h - 1) * w + x)] - b[size_t(std::max(y - r, 0) * w + x)];
            }
        }
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The mask holds coverage only; the shadow's own opacity is multiplied in here, and
            // qPremultiply() matches the image's premultiplied format.
            const float alpha = a[size_t(y * w + x)] * float(colour.alphaF());
            line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), int(std::lround(alpha * 255))));
        }
    }
    return out;
}

// The returned reference points into the cache, and a later call may clear or rearrange it, so use
// the image before asking for another.
const QImage &cachedShadow(QSize shape, qreal cornerRadius, LiquidMetalStyle style)
{
    static QHash<QString, QImage> cache;
    const QString key
        = QStringLiteral("%1x%2/%3/%4").arg(shape.width()).arg(shape.height()).arg(cornerRadius).arg(int(style));
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Resizing a button adds an entry for each new size. Emptying the cache once it exceeds 64
        // entries keeps it at 65 images or fewer.
        if (cache.size() > 64)
            cache.clear();
        const auto &v = liquidMetalValues(style);
        it = cache.insert(key, blurredShadow(shape, cornerRadius, v.shadow, v.shadowRadius));
    }
    return *it;
}

// The one timer of every shining button.
class ShineClock final : public QObject {
public:
    static ShineClock &shared()
    {
        static ShineClock *clock = new ShineClock; // lives until the process ends
        return *clock;
    }

    // The set ignores a button that is already in it, so setShine() and showEvent() may both add
    // the same one.
    void add(QWidget *button)
    {
        m_buttons.insert(button);
        schedule();
    }
    void remove(QWidget *button)
    {
        m_buttons.remove(button);
        if (m_buttons.isEmpty())
            m_timer.stop();
    }

private:
    ShineClock()
    {
        // Single shot, because schedule() works out a new delay after each tick.
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &ShineClock::tick);
    }

    void tick()
    {
        // update() only queues a paint, so the set does not change while it is being walked.
        for (QWidget *button : std::as_const(m_buttons))
            button->update();
        schedule();
    }

    // During the sweep a frame every 16 ms; at rest, one wake-up at the next sweep
    // (and one paint just after a sweep, so the band leaves cleanly).
    void schedule()
    {
        // With reduced motion the timer is not started again, so ticking ends here until a later
        // add() finds motion allowed.
        if (m_buttons.isEmpty() || liquidMetalReduceMotion())
            return;
        const double t = liquidMetalReferenceTime();
        const double p = std::fmod(t, kCycle) / kCycle;
        int delayMs = 16;
        // Before the sweep, wait for its start at a quarter of the cycle: at p = 0 that is 0.25 *
        // 5.5 s = 1375 ms. The minimum of 1 ms keeps a truncated remainder from becoming a zero
        // delay.
        if (p < 0.25)
            delayMs = std::max(1, int((0.25 - p) * kCycle * 1000));
        else if (p > 0.45 + 16.0 / (kCycle * 1000))
            delayMs = std::max(1, int((1.25 - p) * kCycle * 1000));
        m_timer.start(delayMs);
    }

    QSet<QWidget *> m_buttons;
    QTimer m_timer;
};

bool desktopAnimationsOff()
{
    // KDE keeps it as a zero animation speed factor.
    static const bool off = [] {
        // The answer is worked out once per process, so a setting changed later goes unnoticed. A
        // missing, unreadable or larger than 1 MiB file counts as animations on.
        const QString path
            = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
        if (path.isEmpty())
            return false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > 1 << 20)
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.trimmed().startsWith("AnimationDurationFactor=")) {
                bool ok = false;
                // 24 is the length of the key with its equals sign. The first matching line
                // decides, whatever group it is in, and a value that is not a number counts as
                // animations on.
                const double factor = line.trimmed().mid(24).toDouble(&ok);
                return ok && factor == 0.0;
            }
        }
        return false;
    }();
    return off;
}

} // namespace

const LiquidMetalStyleValues &liquidMetalValues(LiquidMetalStyle style)
{
    // Rows must stay in the order of the LiquidMetalStyle enumerators, since the style's integer
    // value is the index, and each row follows the field order of LiquidMetalStyleValues.
    static const LiquidMetalStyleValues values[] = {
        { Qt::white, { rgb(0.541, 0.631, 1.0), rgb(0.357, 0.49, 0.961), rgb(0.227, 0.369, 0.847) }, 0.48, 0.38, 0.22,
            0.22, 0.78, rgb(0.078, 0.118, 0.314, 0.32), rgb(0.157, 0.235, 0.627, 0.28), 14, 8 },
        { Qt::white, { rgb(0.29, 0.302, 0.349), rgb(0.145, 0.157, 0.184), rgb(0.094, 0.102, 0.125) }, 0.18, 0.4, 0.45,
            0.07, 0.2, rgb(0, 0, 0, 0.5), rgb(0, 0, 0, 0.28), 14, 8 },
        { rgb(0.094, 0.102, 0.125), { rgb(0.953, 0.957, 0.973), rgb(0.847, 0.859, 0.894), rgb(0.722, 0.737, 0.784) },
            0.55, 0.35, 0.12, 0.45, 0.92, rgb(0.078, 0.086, 0.125, 0.18), rgb(0.078, 0.086, 0.125, 0.16), 12, 6 },
        { Qt::white, { rgb(0.945, 0.49, 0.49), rgb(0.78, 0.341, 0.341), rgb(0.616, 0.231, 0.231) }, 0.45, 0.38, 0.3,
            0.2, 0.65, rgb(0.314, 0.078, 0.078, 0.4), rgb(0.627, 0.157, 0.157, 0.25), 12, 7 },
    };
    return values[int(style)];
}

double liquidMetalReferenceTime()
{
    constexpr qint64 kReferenceEpochMs = 978307200000LL; // 2001-01-01T00:00:00Z
    return double(QDateTime::currentMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0;
}

double liquidMetalShinePhase(double t)
{
    double m = std::fmod(t, kCycle);
    // fmod keeps the sign of its first argument, so a time before the reference is lifted into the
    // cycle: -1 becomes 4.5.
    if (m < 0)
        m += kCycle;
    const double p = m / kCycle;
    if (p < 0.25)
        return -kRest;
    if (p > 0.45)
        return kRest;
    // Maps the sweep, 0.25 to 0.45 of the cycle, linearly onto -1.4 to 1.4. At t = 1.925 s, p is
    // 0.35 and the phase is 0: the band is centred.
    return (p - 0.25) / 0.2 * 2.8 - kRest;
}

bool liquidMetalShineVisible(double t)
{
    return std::abs(liquidMetalShinePhase(t)) < kRest;
}

bool liquidMetalReduceMotion()
{
    return g_reduceMotion ? *g_reduceMotion : desktopAnimationsOff();
}

void setLiquidMetalReduceMotionForTesting(std::optional<bool> reduce)
{
    g_reduceMotion = reduce;
}

void paintLiquidMetal(
    QPainter &p, const QRectF &rect, LiquidMetalStyle style, qreal cornerRadius, std::optional<double> shinePhase)
{
    const auto &v = liquidMetalValues(style);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, cornerRadius, cornerRadius);

    // Drop shadow, behind everything.
    const QImage &shadow = cachedShadow(rect.size().toSize(), cornerRadius, style);
    // Taken from the image rather than the radius, so the shadow stays centred horizontally when
    // the size was rounded: a shape 100.4 wide with an image 156 wide gives 27.8.
    const qreal pad = (shadow.width() - rect.width()) / 2;
    p.drawImage(QPointF(rect.left() - pad, rect.top() - pad + v.shadowOffsetY), shadow);

    // The metal fill: base gradient, sheen, and the band, clipped to the shape.
    p.save();
    // The band is filled as a plain rectangle larger than the shape, so without this clip it would
    // spill over the rounded corners.
    p.setClipPath(shape);
    QLinearGradient base(rect.topLeft(), rect.bottomRight());
    base.setColorAt(0, v.base[0]);
    base.setColorAt(0.5, v.base[1]);
    base.setColorAt(1, v.base[2]);
    p.fillPath(shape, base);
    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    sheen.setColorAt(0, rgb(1, 1, 1, v.sheenTop));
    sheen.setColorAt(v.sheenClearAt, rgb(1, 1, 1, 0));
    sheen.setColorAt(1, rgb(0, 0, 0, v.sheenBottom));
    p.fillPath(shape, sheen);
    if (shinePhase && std::abs(*shinePhase) < kRest) {
        const qreal w = rect.width(), h = rect.height();
        QRectF band(0, 0, 1.6 * w, 1.6 * h);
        // The phase counts in shape widths from the centre, and the band sits 0.3 heights above
        // it. In a 100 by 40 shape at the origin, phase 0 puts the centre of a 160 by 64 band at
        // (50, 8).
        band.moveCenter(rect.center() + QPointF(*shinePhase * w, -0.3 * h));
        QLinearGradient light(band.topLeft(), band.bottomRight());
        light.setColorAt(0.3, rgb(1, 1, 1, 0));
        light.setColorAt(0.5, rgb(1, 1, 1, 0.32));
        light.setColorAt(0.7, rgb(1, 1, 1, 0));
        // Plus adds the band's light to the metal beneath instead of mixing the two.
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        p.fillRect(band, light);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.restore();

    // Border: a 1-point inner stroke.
    QPainterPath inner;
    // Half a point of inset puts the whole 1-point stroke inside the rectangle. The corner radius
    // shrinks by the same amount to stay parallel to the outline, and stops at 0.
    inner.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, cornerRadius - 0.5),
        std::max<qreal>(0, cornerRadius - 0.5));
    p.strokePath(inner, QPen(rgb(1, 1, 1, v.border), 1));

    // Rim: a stroke on the outline in a top-to-bottom gradient, blended as overlay.
    QLinearGradient rim(rect.topLeft(), rect.bottomLeft());
    rim.setColorAt(0, rgb(1, 1, 1, v.rimTop));
    rim.setColorAt(0.45, rgb(1, 1, 1, 0));
    rim.setColorAt(1, v.rimBottom);
    // The outer restore() ends this blend mode, so the caller's label is drawn normally.
    p.setCompositionMode(QPainter::CompositionMode_Overlay);
    p.strokePath(shape, QPen(QBrush(rim), 1));
    p.restore();
}

LiquidMetalButton::LiquidMetalButton(
    const QString &text, LiquidMetalStyle style, qreal cornerRadius, bool shine, QWidget *parent)
    : QPushButton(text, parent)
    , m_style(style)
    , m_cornerRadius(cornerRadius)
    , m_shine(shine)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

LiquidMetalButton::~LiquidMetalButton()
{
    // The clock would otherwise keep a dangling pointer. This class's hideEvent() can no longer
    // run once the base destructors take over, so it cannot be relied on here.
    ShineClock::shared().remove(this);
}

void LiquidMetalButton::setLiquidMetalStyle(LiquidMetalStyle style)
{
    m_style = style;
    update();
}

void LiquidMetalButton::setShine(bool shine)
{
    m_shine = shine;
    // A hidden button only records the flag; showEvent() adds it to the clock later.
    if (shine && isVisible())
        ShineClock::shared().add(this);
    else
        ShineClock::shared().remove(this);
    update();
}

void LiquidMetalButton::setClockForTesting(std::function<double()> clock)
{
    g_clock = std::move(clock);
}

QSize LiquidMetalButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    // Leaves 18 points on either side of the label and keeps short text from making a low button:
    // a height of 14 gives max(30, 32) = 32.
    return { text.width() + 36, std::max(text.height() + 16, 32) };
}

void LiquidMetalButton::showEvent(QShowEvent *event)
{
    QPushButton::showEvent(event);
    if (m_shine)
        ShineClock::shared().add(this);
}

void LiquidMetalButton::hideEvent(QHideEvent *event)
{
    ShineClock::shared().remove(this);
    QPushButton::hideEvent(event);
}

void LiquidMetalButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const auto &v = liquidMetalValues(m_style);
    // The shadow lies below the shape, inside the widget's bottom margin.
    const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1 - v.shadowOffsetY / 2);
    // An empty phase makes paintLiquidMetal() leave out the band.
    std::optional<double> phase;
    if (m_shine && !liquidMetalReduceMotion())
        phase = liquidMetalShinePhase(now());
    // Set before any drawing, so it fades the finish and the label alike; paintLiquidMetal()
    // restores the painter to this opacity.
    if (!isEnabled())
        p.setOpacity(0.55);
    paintLiquidMetal(p, shape, m_style, m_cornerRadius, phase);
    // The pressed tint goes over the metal but under the label, which keeps its full colour.
    if (isDown()) {
        QPainterPath path;
        path.addRoundedRect(shape, m_cornerRadius, m_cornerRadius);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, QColor(0, 0, 0, 40));
    }
    p.setPen(v.content);
    p.setFont(font());
    // Centred in the shape, not the widget, whose bottom margin would pull the text too low.
    p.drawText(shape, Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

} // namespace ombrix::app
