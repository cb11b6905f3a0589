/*
 * Turns the automatic-zoom status of the open take into a one-line notice and shows it as a row of
 * symbol, text and close button. A plain function maps the status to symbol, message and tint, or
 * to nothing; the row runs it again whenever the status, the take or the theme's appearance
 * changes. The result is kept in the row, pushed into its child widgets and announced by a signal.
 * When there is nothing to say, the children keep their old content and no signal goes out.
 */
#include "editor/screen/AutoZoomNotice.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ombrix::editor {

namespace {

using Color = app::KovaTheme::Color;

// The translation context is spelled out here because a free function has no tr() of its own;
// changing it would lose the translations filed under it.
QString noticeText(const char *text)
{
    return QCoreApplication::translate("AutoZoomNotice", text);
}

// The symbol of the status, in its tint.
class NoticeSymbol final : public QWidget {
public:
    explicit NoticeSymbol(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(12, 12);
    }
    // Hides QWidget::show() for calls through this type: it sets what is painted and leaves
    // visibility alone.
    void show(const QString &name, Color tint)
    {
        m_name = name;
        m_tint = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawPixmap(
            rect(), app::SymbolImage::pixmap(m_name, size(), app::KovaTheme::color(m_tint), devicePixelRatioF()));
    }

private:
    QString m_name;
    Color m_tint = Color::blue;
};

// The plain "xmark" close button.
class NoticeClose final : public QAbstractButton {
public:
    explicit NoticeClose(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(14, 14);
        setCursor(Qt::PointingHandCursor);
        setToolTip(noticeText("Dismiss"));
        setAccessibleName(toolTip());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is looked up at each paint, so a plain update() is enough after an appearance
        // change.
        const QColor tint = app::withOpacity(app::KovaTheme::color(Color::textTertiary), isDown() ? 0.6 : 1.0);
        p.drawPixmap(QRect(2, 2, 10, 10),
            app::SymbolImage::pixmap(QStringLiteral("xmark"), QSize(10, 10), tint, devicePixelRatioF()));
    }
};

} // namespace

std::optional<AutoZoomToastInfo> autoZoomToastInfo(const AutoZoomStatus &status)
{
    using Kind = AutoZoomStatus::Kind;
    switch (status.kind) {
    case Kind::ready:
        // A finished run without zooms gives no notice, so the texts below never report a count of
        // zero.
        if (status.count <= 0)
            return std::nullopt;
        return AutoZoomToastInfo { QStringLiteral("plus.magnifyingglass"),
            (status.count == 1 ? noticeText("Auto-zoomed 1 click cluster · right-click to delete")
                               : noticeText("Auto-zoomed %1 click clusters · right-click to delete").arg(status.count)),
            Color::blue };
    case Kind::unknown:
    case Kind::computing:
    case Kind::pendingDuration:
        return std::nullopt;
    case Kind::noClicks:
        return AutoZoomToastInfo { QStringLiteral("hand.tap"),
            noticeText("No clicks detected — add zooms manually with the toolbar"), Color::textSecondary };
    case Kind::noCursorTrack:
        return AutoZoomToastInfo { QStringLiteral("cursorarrow.slash"),
            noticeText("Imported video — no cursor data, auto-zoom unavailable"), Color::textSecondary };
    case Kind::clickCaptureDisabled:
        // Clicks reach the recorder only through an X11 session's input events.
        return AutoZoomToastInfo { QStringLiteral("hand.raised.slash.fill"),
            noticeText("Click capture disabled — clicks are recorded only in an X11 session"), Color::orange };
    }
    // Reached only by a value without a case above; with no default label the compiler can warn
    // about a new kind.
    return std::nullopt;
}

AutoZoomNoticeRow::AutoZoomNoticeRow(EditorScreenState &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(&screen)
{
    setObjectName(QStringLiteral("editor.autoZoomNoticeRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *symbol = new NoticeSymbol(this);
    m_symbol = symbol;
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(app::kovaFont(12, QFont::Medium));
    row->addWidget(m_message, 0, Qt::AlignVCenter);
    m_close = new NoticeClose(this);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    // m_screen is a QPointer and turns null when the screen is destroyed, so a late click does
    // nothing.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_screen)
            m_screen->dismissAutoZoomNotice();
    });
    connect(&screen.state(), &EditorState::autoZoomStatusChanged, this, &AutoZoomNoticeRow::sync);
    connect(&screen, &EditorScreenState::takeChanged, this, &AutoZoomNoticeRow::sync);
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &AutoZoomNoticeRow::sync);
    // Fills the row at once. Nobody can be connected to contentChanged() yet, so the creator has
    // to read info() itself.
    sync();
}

void AutoZoomNoticeRow::sync()
{
    if (!m_screen)
        return;
    // Stored before the check, so info() becomes empty even though the widgets still hold the
    // previous notice.
    m_info = autoZoomToastInfo(m_screen->state().autoZoomStatus());
    if (!m_info)
        return; // the screen hides the capsule
    // The cast holds because the constructor puts a NoticeSymbol here; the header can only name it
    // as a QWidget, the class being local to this file.
    static_cast<NoticeSymbol *>(m_symbol)->show(m_info->systemImage, m_info->tint);
    m_message->setText(m_info->message);
    // The palette stores a fixed colour, so it has to be set again after each appearance change.
    QPalette colours = m_message->palette();
    colours.setColor(QPalette::WindowText, app::KovaTheme::color(Color::textPrimary));
    m_message->setPalette(colours);
    m_close->update();
    // Resized before the signal, so that listeners already see the new size.
    adjustSize();
    Q_EMIT contentChanged();
}

} // namespace ombrix::editor
