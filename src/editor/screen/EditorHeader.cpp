/*
 * Draws the editor's top row and keeps it in step with the screen state. The small widgets defined
 * first paint themselves and look up theme colours while painting, so a theme change needs no more
 * than a repaint. The constructor lines them up, connects the state's signals to the update
 * methods, then runs those methods once, because signals report later changes and not the starting
 * values. Title, readout and badge are read afresh from the state on an update, never taken from
 * signal arguments. Escape works apart from that: its shortcut is switched on and off as the focus
 * moves.
 */
#include "editor/screen/EditorHeader.h"

#include "editor/canvas/EditorKeyboardCatcher.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/Timecode.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

namespace ombrix::editor {

namespace {

using app::KovaTheme::Color;

QColor headerColor(Color color)
{
    return app::KovaTheme::color(color);
}

// A symbol image drawn at its size in a colour read at paint time.
class SymbolView final : public QWidget {
public:
    SymbolView(QString name, int size, Color color, qreal opacity, QWidget *parent)
        : QWidget(parent)
        , m_name(std::move(name))
        , m_size(size)
        , m_color(color)
        , m_opacity(opacity)
    {
        // The symbol is drawn unscaled at the top left corner, so the widget must keep exactly the
        // symbol's size.
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor tint = app::withOpacity(headerColor(m_color), m_opacity);
        // The device pixel ratio is read on each paint, so after a move to a display with another
        // scale the next repaint asks for a matching pixmap.
        painter.drawPixmap(0, 0, app::SymbolImage::pixmap(m_name, QSize(m_size, m_size), tint, devicePixelRatioF()));
    }

private:
    QString m_name;
    int m_size;
    Color m_color;
    qreal m_opacity;
};

} // namespace

// "Recordings", muted, with its help text; the pointer shows it can be clicked.
class EditorHeader::BackButton final : public QAbstractButton {
public:
    explicit BackButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(tr("Recordings"));
        setToolTip(tr("Back to recordings"));
        setAccessibleName(tr("Back to recordings"));
        setObjectName(QStringLiteral("editorHeader.back"));
        setFont(editorFont(12));
        setCursor(Qt::PointingHandCursor);
        // A click leaves the keyboard focus where it was, so pressing the button does not set off
        // the focus-driven Escape update.
        setFocusPolicy(Qt::NoFocus);
        // With this attribute Qt repaints the button when the pointer enters or leaves.
        // paintEvent() picks its colour from underMouse(), so without it the old colour could stay
        // on screen.
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The text is centred in the spare room: one measuring 60 × 15 gives a button of 62 × 19.
        return { metrics.horizontalAdvance(text()) + 2, metrics.height() + 4 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        const bool lit = underMouse() || isDown();
        painter.setPen(headerColor(lit ? Color::textSecondary : Color::textTertiary));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The title on one line, cut at the end with an ellipsis when the row is short.
class EditorHeader::TitleLabel final : public QWidget {
public:
    explicit TitleLabel(QWidget *parent)
        : QWidget(parent)
    {
        setFont(editorFont(13, QFont::DemiBold));
        // Preferred lets the layout squeeze the label below its size hint, down to
        // minimumSizeHint(), which is what makes the ellipsis appear in a short row. The height
        // stays fixed to one line.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString &text)
    {
        // The title is set again on each record change, so an unchanged text stops here without a
        // new layout pass.
        if (text == m_text)
            return;
        m_text = text;
        setToolTip(text);
        setAccessibleName(text);
        // The size hint depends on the text, so the layout has to be told. The repaint is asked
        // for separately, because two titles can end up with the same width.
        updateGeometry();
        update();
    }
    const QString &text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // One pixel more than the measured text leaves slack, so a label that gets its full hint
        // shows the title uncut.
        return { metrics.horizontalAdvance(m_text) + 1, metrics.height() };
    }
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The smallest width is one wide letter with an ellipsis, but no more than the whole title
        // needs. If "M…" measures 22 and the title's hint is 10, the minimum is 10.
        return { std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("M…"))), metrics.height() };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(headerColor(Color::textPrimary));
        // The cut is made for the current width on each paint, and m_text keeps the full title.
        // Widening the row therefore brings the missing letters back, and text() never returns the
        // shortened form.
        const QString shown = QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    QString m_text;
};

// The aperture and "Cinematic" in white on an accent capsule.
class EditorHeader::Badge final : public QWidget {
public:
    static constexpr int kSymbolSize = 8;
    static constexpr int kSpacing = 3;

    explicit Badge(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("editorHeader.cinematic"));
        setFont(editorFont(9, QFont::Bold));
        // The font has to be set before this, because sizeHint() measures with it and the size is
        // fixed once, here.
        setFixedSize(sizeHint());
        setAccessibleName(tr("Cinematic"));
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(tr("Cinematic"));
        return { 5 + kSymbolSize + kSpacing + textWidth + 5, std::max(metrics.height(), kSymbolSize) + 4 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const QRectF area = rect();
        // A radius of half the height turns both ends into half circles.
        capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
        painter.fillPath(capsule, headerColor(Color::orange));
        // Whole-number division puts an odd spare pixel below the symbol: at height 15 the top is
        // 3 and 4 pixels remain underneath.
        const int symbolTop = (height() - kSymbolSize) / 2;
        painter.drawPixmap(5, symbolTop,
            app::SymbolImage::pixmap(
                QStringLiteral("camera.aperture"), QSize(kSymbolSize, kSymbolSize), Qt::white, devicePixelRatioF()));
        painter.setFont(font());
        painter.setPen(Qt::white);
        // The text starts at 5 + 8 + 3 = 16, the same sum as in sizeHint(), so the two must change
        // together. The rectangle runs past the right edge, which does no harm to left-aligned
        // text.
        painter.drawText(QRectF(5 + kSymbolSize + kSpacing, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
            tr("Cinematic"));
    }
};

// "<time> / <length>" in monospaced digits on a raised capsule at 70 %. A new time
// repaints the readout alone; it asks for a new size only when the texts' lengths
// change (an hour passed).
class EditorHeader::Readout final : public QWidget {
public:
    static constexpr int kSpacing = 4;

    explicit Readout(QWidget *parent)
        : QWidget(parent)
        , m_timeFont(editorMonospacedFont(12, QFont::Medium))
        , m_plainFont(editorMonospacedFont(12))
    {
        setObjectName(QStringLiteral("editorHeader.readout"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setTexts(const QString &time, const QString &length)
    {
        // Playhead ticks that format to the same two texts end here, with neither layout nor
        // repaint.
        if (time == m_time && length == m_length)
            return;
        // This must be worked out before the new texts are stored. In a monospaced font the same
        // number of characters takes the same width, so the layout is disturbed only when a count
        // changes, say from five to seven characters.
        const bool resized = time.size() != m_time.size() || length.size() != m_length.size();
        m_time = time;
        m_length = length;
        setAccessibleName(text());
        if (resized)
            updateGeometry();
        update();
    }
    QString text() const { return m_time + QStringLiteral(" / ") + m_length; }
    QSize sizeHint() const override
    {
        const QFontMetricsF time(m_timeFont);
        const QFontMetricsF plain(m_plainFont);
        // The pieces are measured one by one with the fonts paintEvent() draws them in, since the
        // time uses a heavier weight than the rest.
        const qreal width = time.horizontalAdvance(m_time) + kSpacing + plain.horizontalAdvance(QStringLiteral("/"))
            + kSpacing + plain.horizontalAdvance(m_length);
        // Fractions are rounded up so the last digit is not cut, then 10 is added at each side:
        // 83.2 becomes 84, then 104. The left 10 is where paintEvent() begins.
        return { int(std::ceil(width)) + 20, int(std::ceil(std::max(time.height(), plain.height()))) + 10 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const QRectF area = rect();
        capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
        painter.fillPath(capsule, app::withOpacity(headerColor(Color::glassFill), 0.7));
        qreal x = 10;
        // Each call draws at x and then moves x past its text and the gap. With a time 36 wide the
        // slash starts at 10 + 36 + 4 = 50, so the order of the three calls is the order on
        // screen.
        const auto draw = [&](const QString &text, const QFont &font, Color color) {
            painter.setFont(font);
            painter.setPen(headerColor(color));
            painter.drawText(QRectF(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text);
            x += QFontMetricsF(font).horizontalAdvance(text) + kSpacing;
        };
        draw(m_time, m_timeFont, Color::textPrimary);
        draw(QStringLiteral("/"), m_plainFont, Color::textTertiary);
        draw(m_length, m_plainFont, Color::textSecondary);
    }

private:
    QFont m_timeFont;
    QFont m_plainFont;
    QString m_time;
    QString m_length;
};

// The screen state is held by reference and must outlive the header.
EditorHeader::EditorHeader(EditorScreenState &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("editorHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);

    m_back = new BackButton(this);
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_screen.close(); });
    row->addWidget(m_back, 0, Qt::AlignVCenter);
    m_chevron = new SymbolView(QStringLiteral("chevron.right"), 9, Color::textTertiary, 0.6, this);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_title = new TitleLabel(this);
    m_title->setObjectName(QStringLiteral("editorHeader.title"));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    m_badge = new Badge(this);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    // The flexible space has no minimum: the title gives way first.
    row->addStretch(1);
    m_readout = new Readout(this);
    row->addWidget(m_readout, 0, Qt::AlignVCenter);

    // The two hidden shortcuts of the row.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, [this] {
        // The shortcut's enabled state follows focus changes alone, and a popup may have opened
        // since the last one, so the condition is tested again when the key arrives.
        if (escapeCloses())
            m_screen.close();
    });
    m_save = new QShortcut(QKeySequence::Save, this);
    m_save->setContext(Qt::WindowShortcut);
    connect(m_save, &QShortcut::activated, this, [this] { m_screen.state().save(); });
    // Escape stays with a text input that has the focus (the voiceover script keeps
    // the editor open); the shortcut is off meanwhile, so the field receives the key.
    connect(qApp, &QApplication::focusChanged, this, &EditorHeader::updateEscape);

    EditorState &state = m_screen.state();
    connect(&state, &EditorState::currentTimeChanged, this, &EditorHeader::updateReadout);
    connect(&state, &EditorState::trimStartChanged, this, &EditorHeader::updateReadout);
    connect(&state, &EditorState::trimEndChanged, this, &EditorHeader::updateReadout);
    connect(&state, &EditorState::isCinematicChanged, this, &EditorHeader::updateBadge);
    connect(&m_screen, &EditorScreenState::liveEditorDisplayTimeChanged, this, &EditorHeader::updateReadout);
    connect(&m_screen, &EditorScreenState::metaChanged, this, &EditorHeader::updateTitle);
    // A new take can change all three parts, so they are refreshed together instead of waiting for
    // their separate signals.
    connect(&m_screen, &EditorScreenState::takeChanged, this, [this] {
        updateTitle();
        updateReadout();
        updateBadge();
    });
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
            // The search is recursive, so widgets nested in the row's parts are repainted too.
            const auto children = findChildren<QWidget *>();
            for (QWidget *child : children)
                child->update();
        });

    updateTitle();
    updateReadout();
    updateBadge();
    // A text input may already have the focus when the header is built, and no focus change would
    // report that.
    updateEscape();
}

// The row's widgets and shortcuts are Qt children of the header and go with it.
EditorHeader::~EditorHeader() = default;

QString EditorHeader::titleText() const
{
    return m_title->text();
}

QString EditorHeader::readoutText() const
{
    return m_readout->text();
}

QAbstractButton *EditorHeader::backButton() const
{
    return m_back;
}

bool EditorHeader::isBadgeShown() const
{
    // isVisible() would be false whenever the header itself is not on screen. isHidden() tells the
    // badge's own setting, so the answer also holds before the window is shown.
    return !m_badge->isHidden();
}

bool EditorHeader::escapeCloses() const
{
    // An open popup or modal dialog has the first claim on Escape.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    // The focus can sit on an inner part of a text input, so the parents are checked as well. With
    // no focus widget the loop does not run and Escape closes the editor.
    for (const QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (isTextInputWidget(w))
            return false;
    return true;
}

void EditorHeader::updateTitle()
{
    m_title->setText(headerTitle(m_screen.meta()));
}

void EditorHeader::updateReadout()
{
    const EditorState &state = m_screen.state();
    // The first text follows a scrub or the playhead, the second the trim bounds. Both are rebuilt
    // whichever signal came, and setTexts() drops the call when neither differs.
    m_readout->setTexts(
        formatTimecode(m_screen.displayTime()), formatTimecode(editedLength(state.trimStart(), state.trimEnd())));
}

void EditorHeader::updateBadge()
{
    m_badge->setVisible(m_screen.state().isCinematic());
}

void EditorHeader::updateEscape()
{
    // The answer is worked out from the current focus and not from the two widgets the signal
    // passes, which lets the constructor call this as well.
    m_escape->setEnabled(escapeCloses());
}

} // namespace ombrix::editor
