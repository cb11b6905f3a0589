/*
 * Builds the view of a running capture and keeps it current. What the pane shows passes through
 * `render()`; `refresh()` feeds it from the recorder and the source callback, and runs once at
 * construction and again on each recorder signal. The Stop button adds one piece of local state, a
 * latch set by a click and cleared by the first render whose kind is not `recording`. The halo,
 * button and label helpers are private to this file and take their colours from the theme.
 */
#include "mainwindow/home/RecordingPane.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/PulseDot.h"
#include "services/ui/SymbolImage.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix::mainwindow {

using Kind = capture::ScreenRecorder::State::Kind;
using app::KovaTheme::Color;

// The kinds without a word are listed rather than left to a default, so a compiler's switch
// warning can point at a kind added later.
QString recordingStatusTitle(Kind state)
{
    switch (state) {
    case Kind::starting:
        return QStringLiteral("Starting");
    case Kind::recording:
        return QStringLiteral("Recording");
    case Kind::stopping:
        return QStringLiteral("Finalizing");
    case Kind::idle:
    case Kind::finished:
    case Kind::failed:
        break;
    }
    return {};
}

QString formatElapsed(double seconds)
{
    // Truncated toward zero; a value that is not a number, or below zero, reads as none,
    // one too large for the clock stops at its largest value.
    constexpr double kLargest = 9.0e15;
    // The NaN test and the cap both come before the cast, because converting a double that does
    // not fit a qint64 is undefined. Infinity ends up at the cap.
    const qint64 s = std::isnan(seconds) || seconds <= 0 ? 0 : static_cast<qint64>(std::min(seconds, kLargest));
    // Minutes within the hour: 3725.9 gives s = 3725, m = 125 / 60 = 2 and r = 5, shown as
    // "1:02:05"; 59.9 stays below the hour and shows "00:59".
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", m, r);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, m, r);
}

QString recordingSourceTitle(const std::optional<recording::RecordingSource> &source)
{
    return source ? source->title() : QString();
}

namespace {

// Looked up on each call instead of being stored, so a repaint uses the theme's present red.
QColor danger()
{
    return app::KovaTheme::color(Color::solidRed);
}

// The halo: two translucent red circles behind the dot.
class PulseHalo final : public QWidget {
public:
    explicit PulseHalo(QWidget *parent)
        : QWidget(parent)
    {
        // The side is twice the outer radius of 55 used in `paintEvent()`; change both together or
        // the circle is cut off. The 36 pixel dot then sits at (110 - 36) / 2 = 37.
        setFixedSize(110, 110);
        auto *dot = new PulseDot(18, this);
        dot->setFixedSize(36, 36);
        dot->move((width() - dot->width()) / 2, (height() - dot->height()) / 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF centre = QRectF(rect()).center();
        painter.setBrush(app::withOpacity(danger(), 0.12));
        painter.drawEllipse(centre, 55, 55);
        painter.setBrush(app::withOpacity(danger(), 0.20));
        painter.drawEllipse(centre, 38, 38);
    }
};

// The red capsule Stop button: the stop symbol and "Stop" in white.
class StopButton final : public QPushButton {
public:
    explicit StopButton(QWidget *parent)
        : QPushButton(QStringLiteral("Stop"), parent)
    {
        setObjectName(QStringLiteral("recordingPane.stop"));
        setAccessibleName(QStringLiteral("Stop"));
        setCursor(Qt::PointingHandCursor);
        setFont(app::kovaFont(12, QFont::DemiBold));
        // Measured after `setFont()`, since the metrics follow the button's font.
        const QSize label = fontMetrics().size(Qt::TextSingleLine, text());
        // 16 + symbol 11 + 8 + text + 16 wide, 9 + line + 9 high, and room for the shadow.
        setFixedSize(16 + 11 + 8 + label.width() + 16 + 28, 9 + qMax(label.height(), 14) + 9 + 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // These insets are the 28 and 22 added to the fixed size: 14 + 14 across and 4 + 18 down,
        // with more below because the shadow falls downwards.
        const QRectF capsule = QRectF(rect()).adjusted(14, 4, -14, -18);
        const qreal radius = capsule.height() / 2;
        // The base class does not paint here, so this opacity is what makes a disabled button look
        // different.
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        app::KovaGlassSurface::paintShadow(painter, capsule, radius, 0.22, 14, 7);
        QPainterPath shape;
        shape.addRoundedRect(capsule, radius, radius);
        painter.fillPath(shape, danger());
        painter.setPen(QPen(QColor(255, 255, 255, int(0.24 * 255)), 1));
        painter.drawPath(shape);
        const QPixmap symbol
            = app::SymbolImage::pixmap(QStringLiteral("stop.fill"), QSize(11, 11), Qt::white, devicePixelRatioF());
        const qreal textWidth = fontMetrics().horizontalAdvance(text());
        // Centres symbol, gap and text as one group. With a text 26 wide the capsule is 77 and the
        // group 45, which leaves the 16 of padding on either side.
        const qreal left = capsule.center().x() - (11 + 8 + textWidth) / 2;
        painter.drawPixmap(QPointF(left, capsule.center().y() - 5.5), symbol);
        painter.setPen(Qt::white);
        // 19 is the symbol's 11 plus the gap of 8; the 2 extra pixels keep rounding from clipping
        // the last letter.
        painter.drawText(QRectF(left + 19, capsule.top(), textWidth + 2, capsule.height()),
            Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

void applyColor(QLabel *l, Color color)
{
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, app::KovaTheme::color(color));
    l->setPalette(palette);
}

// A centred label in the theme colour `color`, following the appearance.
QLabel *label(QWidget *parent, qreal points, QFont::Weight weight, Color color)
{
    auto *l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(app::kovaFont(points, weight));
    applyColor(l, color);
    // The label is the connection's context object, so the connection ends with it and the
    // captured pointer is not used after its deletion.
    QObject::connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, l,
        [l, color] { applyColor(l, color); });
    return l;
}

} // namespace

RecordingPane::RecordingPane(Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("recordingPane"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    // Pairs with the equal stretch after the button to keep the content vertically centred.
    layout->addStretch(1);
    layout->addWidget(new PulseHalo(this), 0, Qt::AlignHCenter);

    auto *status = new QVBoxLayout;
    status->setSpacing(6);
    m_status = label(this, 13, QFont::DemiBold, Color::textSecondary);
    m_status->setObjectName(QStringLiteral("recordingPane.status"));
    m_elapsed = label(this, 38, QFont::Medium, Color::textPrimary);
    // Replaces the font set by `label()` with a fixed-pitch one, so the time does not shift
    // sideways as its digits change.
    QFont figures = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    figures.setPixelSize(38);
    figures.setWeight(QFont::Medium);
    m_elapsed->setFont(figures);
    m_elapsed->setObjectName(QStringLiteral("recordingPane.elapsed"));
    m_source = label(this, 13, QFont::Normal, Color::textSecondary);
    m_source->setObjectName(QStringLiteral("recordingPane.source"));
    status->addWidget(m_status);
    status->addWidget(m_elapsed);
    status->addWidget(m_source);
    layout->addLayout(status);

    auto *hint = label(this, 11, QFont::Normal, Color::textTertiary);
    hint->setObjectName(QStringLiteral("recordingPane.hint"));
    hint->setText(kHint);
    hint->setWordWrap(true);
    hint->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(hint);

    m_stop = new StopButton(this);
    layout->addWidget(m_stop, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // One stop per take: the button stays off until the capture has left `recording`.
        m_stopRequested = true;
        // Latch and button are set before the callback: if the stop changes the recorder's state
        // synchronously, `refresh()` runs inside this call and must already see the request.
        m_stop->setEnabled(false);
        if (m_env.stop)
            m_env.stop();
    });
    if (m_env.recorder) {
        connect(m_env.recorder, &capture::ScreenRecorder::stateChanged, this, &RecordingPane::refresh);
        connect(m_env.recorder, &capture::ScreenRecorder::elapsedChanged, this, &RecordingPane::refresh);
    }
    // Must stay last, because `render()` uses the labels and the button without null checks.
    refresh();
}

void RecordingPane::refresh()
{
    // Without a recorder the pane reads as idle at 00:00; without a source callback the title line
    // is hidden.
    render(m_env.recorder ? m_env.recorder->state().kind : Kind::idle, m_env.recorder ? m_env.recorder->elapsed() : 0,
        recordingSourceTitle(m_env.source ? m_env.source() : std::nullopt));
}

void RecordingPane::render(Kind kind, double elapsed, const QString &source)
{
    m_status->setText(recordingStatusTitle(kind).toUpper());
    m_elapsed->setText(formatElapsed(elapsed));
    // Long titles are cut to the pane's width less 32, but to no less than 200, so a pane that is
    // still narrow before layout does not reduce the title to an ellipsis.
    m_source->setText(fontMetrics().elidedText(source, Qt::ElideRight, qMax(width() - 32, 200)));
    m_source->setVisible(!source.isEmpty());
    if (kind != Kind::recording)
        m_stopRequested = false;
    // Elapsed ticks keep arriving as `recording` after a click; the latch stops them from enabling
    // the button again.
    m_stop->setEnabled(kind == Kind::recording && !m_stopRequested);
}

QString RecordingPane::statusText() const
{
    return m_status->text();
}
QString RecordingPane::elapsedText() const
{
    return m_elapsed->text();
}
QString RecordingPane::sourceText() const
{
    // `isVisible()` also depends on the parents, so this is empty while the pane itself is not on
    // screen.
    return m_source->isVisible() ? m_source->text() : QString();
}

} // namespace ombrix::mainwindow
