/*
 * Supplies the side panels with colours, number texts and small widgets. The painted widgets store
 * a Tone and resolve it through toneColor at each paint, so followAppearance only has to trigger a
 * repaint when the theme changes. Colours written into a palette, as for the label and the slider,
 * would go stale, so that code writes them again on the same signal. The number texts clamp their
 * input before converting it to an integer.
 */
#include "editor/panels/PanelParts.h"

#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractSlider>
#include <QCoreApplication>
#include <QPainter>

#include <cmath>
#include <limits>

namespace ombrix::editor::panels {

using Color = app::KovaTheme::Color;

QColor toneColor(Tone tone)
{
    const auto theme = [](Color color) { return app::KovaTheme::color(color); };
    switch (tone) {
    case Tone::surface:
        return theme(Color::glassFill);
    case Tone::sheetBackground:
        return theme(Color::paneBackground);
    case Tone::inputBackground:
        return theme(Color::surfaceRaised);
    case Tone::textStrong:
        return theme(Color::ink);
    case Tone::textPrimary:
        return theme(Color::textPrimary);
    case Tone::textSecondary:
        return theme(Color::textSecondary);
    case Tone::textTertiary:
        return theme(Color::textTertiary);
    case Tone::textInverse:
        return theme(Color::buttonBackground);
    case Tone::divider:
        return theme(Color::hairline);
    case Tone::border:
        return theme(Color::border);
    case Tone::accent:
        return theme(Color::blue);
    case Tone::success:
        return theme(Color::solidGreen);
    case Tone::red:
        return theme(Color::red);
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new tone is left out.
    return theme(Color::textPrimary);
}

qint64 wholeNumber(double value)
{
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    // Written as a negation because every comparison with a NaN is false: value <= 0 would let it
    // through to the cast.
    if (!(value > 0))
        return 0;
    // 2^63 is the first double past the largest integer.
    if (value >= 9223372036854775808.0)
        return kLargest;
    // The cast is defined only for values that fit, which the two checks above ensure; it drops
    // the decimals, so 12.9 gives 12.
    return qint64(value);
}

QString percentText(double fraction)
{
    // Nothing caps the result at 100: a fraction of 1.5 reads "150%".
    return QCoreApplication::translate("Panels", "%1%").arg(wholeNumber(fraction * 100));
}

QString pixelText(double value)
{
    return QCoreApplication::translate("Panels", "%1px").arg(wholeNumber(value));
}

QString rampTimeText(double seconds)
{
    // Truncated before the split, so 75.9 becomes 75 and reads "1:15".
    const qint64 whole = wholeNumber(seconds);
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

QString captionTimeText(double seconds)
{
    // The comparison is false for a NaN too, so it counts as 0 like a negative time.
    const double tenthsExact = seconds > 0 ? seconds * 10 : 0;
    // The literal rounds to 2^63 as a double, so whatever reaches llround fits. 75.25 s is 752.5
    // tenths, rounded away from zero to 753.
    const qint64 tenths
        = tenthsExact >= 9223372036854775807.0 ? std::numeric_limits<qint64>::max() : std::llround(tenthsExact);
    // A minute has 600 tenths: 753 splits into 1 minute and 153 tenths, which reads "01:15.3".
    const qint64 minutes = tenths / 600;
    const qint64 rest = tenths % 600;
    return QString::asprintf("%02lld:%02lld.%lld", minutes, rest / 10, rest % 10);
}

PanelLabel::PanelLabel(
    const QString &text, qreal points, QFont::Weight weight, Tone tone, qreal opacity, QWidget *parent)
    : QLabel(text, parent)
    , m_tone(tone)
    , m_opacity(opacity)
{
    setFont(app::kovaFont(points, weight));
    applyTone();
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &PanelLabel::applyTone);
}

void PanelLabel::setTone(Tone tone, qreal opacity)
{
    // Stored as well as applied, because applyTone runs again without arguments on an appearance
    // change. Leaving out the opacity resets it to 1.
    m_tone = tone;
    m_opacity = opacity;
    applyTone();
}

void PanelLabel::applyTone()
{
    // Starts from the label's present palette so that only the text colour changes; QLabel draws
    // its text in the WindowText role by default.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, app::withOpacity(toneColor(m_tone), m_opacity));
    setPalette(colours);
}

PanelDivider::PanelDivider(QWidget *parent, qreal opacity)
    : QWidget(parent)
    , m_opacity(opacity)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followAppearance(*this);
}

void PanelDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), app::withOpacity(toneColor(Tone::divider), m_opacity));
}

PanelSymbol::PanelSymbol(const QString &name, qreal points, Tone tone, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_points(points)
    , m_tone(tone)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followAppearance(*this);
}

QSize PanelSymbol::sizeHint() const
{
    // Rounded up as in paintEvent, so 12.5 points give a 13-unit square; the two must agree or the
    // symbol no longer fits the size asked for.
    const int side = int(std::ceil(m_points));
    return { side, side };
}

void PanelSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int side = int(std::ceil(m_points));
    const QPixmap symbol = app::SymbolImage::pixmap(m_name, QSize(side, side), toneColor(m_tone), devicePixelRatioF());
    painter.drawPixmap(
        QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), symbol, QRectF(symbol.rect()));
}

GlassTextButton::GlassTextButton(const QString &text, Tone tone, QMargins padding, QWidget *parent)
    : QAbstractButton(parent)
    , m_tone(tone)
    , m_padding(padding)
{
    setText(text);
    setAccessibleName(text);
    setFont(app::kovaFont(11, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followAppearance(*this);
}

QSize GlassTextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // One spare unit is added to the width: a 40-unit text with 8 units of padding on both sides
    // asks for 57.
    return { metrics.horizontalAdvance(text()) + m_padding.left() + m_padding.right() + 1,
        metrics.height() + m_padding.top() + m_padding.bottom() };
}

void GlassTextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset leaves room for a stroke along the edge, which the widget's border would
    // otherwise cut.
    app::KovaGlassSurface::paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), { 7, 0.4, false });
    QColor ink = toneColor(m_tone);
    // Disabled is tested before pressed, so the two fades never multiply.
    if (!isEnabled())
        ink = app::withOpacity(ink, 0.4);
    else if (isDown())
        ink = app::withOpacity(ink, 0.65);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    // Drawn last, over surface and text. A 1.5-unit pen on a path 1 unit in covers 0.25 to 1.75
    // units from the edge, so it is not clipped.
    if (hasFocus()) {
        painter.setPen(QPen(app::withOpacity(toneColor(Tone::accent), 0.7), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

SymbolButton::SymbolButton(const QString &symbol, qreal points, Tone tone, QSize box, QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_points(points)
    , m_tone(tone)
    , m_box(box)
{
    setFixedSize(box);
    setCursor(Qt::PointingHandCursor);
    followAppearance(*this);
}

void SymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor ink = toneColor(m_tone);
    // Pressed comes before hover, since a pressed button is usually under the mouse as well; it
    // fades its own tone, while hover swaps the tone.
    if (isDown())
        ink = app::withOpacity(ink, 0.6);
    else if (underMouse())
        ink = toneColor(Tone::textSecondary);
    const int side = int(std::ceil(m_points));
    const QPixmap symbol = app::SymbolImage::pixmap(m_symbol, QSize(side, side), ink, devicePixelRatioF());
    painter.drawPixmap(
        QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), symbol, QRectF(symbol.rect()));
}

void styleAccentSlider(QAbstractSlider &slider)
{
    const auto tint = [&slider] {
        QPalette colours = slider.palette();
        colours.setColor(QPalette::Highlight, toneColor(Tone::accent));
        slider.setPalette(colours);
    };
    tint();
    // The slider is the connection's context object, so the connection ends with it and the
    // reference held by the lambda is not used afterwards.
    QObject::connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, &slider, tint);
    slider.setOrientation(Qt::Horizontal);
    slider.setSingleStep(1);
    // Page keys move by 1 as well, in place of QAbstractSlider's default of 10.
    slider.setPageStep(1);
}

void usePanelPalette(QWidget &panel)
{
    // Replaces the panel's whole palette, so roles set directly on the panel are lost at the next
    // appearance change.
    const auto apply
        = [&panel] { panel.setPalette(app::KovaTheme::widgetPalette(app::KovaTheme::currentAppearance())); };
    apply();
    QObject::connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, &panel, apply);
}

void followAppearance(QWidget &widget)
{
    // QWidget::update has several overloads; qOverload<>() picks the one without arguments, which
    // schedules a repaint of the whole widget.
    QObject::connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged,
        &widget, qOverload<>(&QWidget::update));
}

} // namespace ombrix::editor::panels
