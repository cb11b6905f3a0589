/*
 * Shows a window-modal sheet with one row per outside service, where the user links or unlinks it.
 * refresh() reads the ConnectionsStore and hands each row its user name, linked flag and pending
 * flag through present(), which picks the row's control and subtitle. Clicks go the other way, as
 * detached store tasks, and the rows follow when the store signals changed. An authorisation
 * callback waiting in the deep-link state is taken while the sheet is visible or when it is next
 * shown. A change of appearance runs applyTheme(), since colours are baked into style sheets and
 * icons.
 */
#include "account/ui/ConnectionsView.h"

#include "account/AccountLog.h"
#include "account/ConnectionsStore.h"
#include "agent/KovaDeepLink.h"
#include "foundation/Detached.h"
#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/LiquidMetal.h"
#include "services/ui/SymbolImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace ombrix::account::ui {

namespace {

using app::KovaTheme::Color;

QColor theme(Color color)
{
    return app::KovaTheme::color(color);
}

// Scales the colour's own alpha instead of replacing it, so a theme colour that is already
// translucent stays so: 0.5 scaled by 0.5 gives 0.25.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// Writes the colour for a style sheet, with the alpha as a fraction of three decimals: opaque
// white becomes "rgba(255,255,255,1.000)".
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

QFont textFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

void styleLabel(QLabel *label, const QColor &color)
{
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
}

// A provider without a case of its own, "twitter" among them, gets blue.
QColor tint(const QString &provider)
{
    if (provider == QLatin1String("slack"))
        return theme(Color::violet);
    if (provider == QLatin1String("notion"))
        return theme(Color::green);
    return theme(Color::blue);
}

// The row's symbol in white on its tinted tile.
class IconTile final : public QWidget {
public:
    IconTile(QString provider, QString symbol, bool available, QWidget *parent)
        : QWidget(parent)
        , m_provider(std::move(provider))
        , m_symbol(std::move(symbol))
        , m_available(available)
    {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        // An unavailable service keeps its hue but is drawn fainter, at 0.35 instead of 0.85.
        p.fillPath(tile, withAlpha(tint(m_provider), m_available ? 0.85 : 0.35));
        const QSize size(14, 14);
        const QPixmap glyph = app::SymbolImage::pixmap(m_symbol, size, Qt::white, devicePixelRatioF());
        // Centres the 14-pixel glyph in the 32-pixel tile: (32 - 14) / 2 leaves 9 pixels on each
        // side.
        p.drawPixmap(QRect(QPoint((width() - 14) / 2, (height() - 14) / 2), size), glyph);
    }

private:
    QString m_provider;
    QString m_symbol;
    bool m_available;
};

// The header, with its hairline along the bottom edge.
class Header final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), theme(Color::hairline));
    }
};

} // namespace

// The provider string is the key that joins a row to the store's connections, its pending provider
// and the click handlers, so it must equal the name the store uses. The list is built once, and
// its order is the order of the rows on screen.
const QList<ConnectionsView::Service> &ConnectionsView::services()
{
    static const QList<Service> list {
        { QStringLiteral("twitter"), QStringLiteral("Twitter / X"),
            QStringLiteral("Tweet directly from Ombrix after exporting a share link."), QStringLiteral("bird.fill"),
            true },
        { QStringLiteral("slack"), QStringLiteral("Slack"),
            QStringLiteral("Coming soon — post share links to a channel."), QStringLiteral("number"), false },
        { QStringLiteral("notion"), QStringLiteral("Notion"),
            QStringLiteral("Coming soon — drop recordings into a workspace page."), QStringLiteral("doc.text"), false },
    };
    return list;
}

ServiceRow::ServiceRow(ConnectionsView::Service service, QWidget *parent)
    : QWidget(parent)
    , m_service(std::move(service))
{
    setObjectName(QStringLiteral("connections.row.") + m_service.provider);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);
    m_tile = new IconTile(m_service.provider, m_service.symbol, m_service.available, this);
    layout->addWidget(m_tile);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_titleLabel = new QLabel(m_service.title, this);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(textFont(13, QFont::DemiBold));
    texts->addWidget(m_titleLabel);
    m_subtitleLabel = new QLabel(this);
    m_subtitleLabel->setObjectName(QStringLiteral("connections.subtitle"));
    m_subtitleLabel->setTextFormat(Qt::PlainText);
    m_subtitleLabel->setFont(textFont(11));
    m_subtitleLabel->setMinimumWidth(40);
    // With the Ignored policy the text's own width does not count in the layout, so a long handle
    // cannot push the controls out of the row; layoutSubtitle() cuts it to the width the label is
    // given.
    m_subtitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_subtitleLabel);
    layout->addLayout(texts, 1);

    auto *spinner = new app::BusySpinner(14, this);
    m_spinner = spinner;
    m_spinner->setObjectName(QStringLiteral("connections.spinner"));
    layout->addWidget(m_spinner);
    m_disconnect = new QPushButton(QStringLiteral("Disconnect"), this);
    m_disconnect->setObjectName(QStringLiteral("connections.disconnect"));
    m_disconnect->setFont(textFont(11, QFont::DemiBold));
    m_disconnect->setCursor(Qt::PointingHandCursor);
    layout->addWidget(m_disconnect);
    auto *connectButton = new app::LiquidMetalButton(QStringLiteral("Connect"),
        m_service.available ? app::LiquidMetalStyle::blue : app::LiquidMetalStyle::ink, 7, m_service.available, this);
    m_connect = connectButton;
    m_connect->setObjectName(QStringLiteral("connections.connect"));
    m_connect->setFont(textFont(11, QFont::DemiBold));
    // A disabled button emits no clicked() for the user's presses, so an unavailable service
    // cannot start a connection.
    m_connect->setEnabled(m_service.available);
    layout->addWidget(m_connect);

    QObject::connect(m_connect, &QPushButton::clicked, this, &ServiceRow::connectClicked);
    QObject::connect(m_disconnect, &QPushButton::clicked, this, &ServiceRow::disconnectClicked);
    // Styles the row with its initial fields; the present() that follows sets the starting state,
    // unlinked and idle, until the view's refresh() brings the store's.
    applyTheme();
    present(std::nullopt, false, false);
}

// Exactly one of the three controls is visible afterwards. Pending wins over linked, so a row
// shows the spinner while its connection is being made or removed. The arguments are stored
// because applyTheme() presents them again with new colours.
void ServiceRow::present(const std::optional<QString> &username, bool linked, bool pending)
{
    m_linked = linked;
    m_pending = pending;
    m_username = username;
    m_control = pending ? Control::spinner : (linked ? Control::disconnect : Control::connect);
    m_spinner->setVisible(m_control == Control::spinner);
    // The cast relies on the constructor having put a BusySpinner into m_spinner.
    static_cast<app::BusySpinner *>(m_spinner)->setColor(theme(Color::textSecondary));
    m_disconnect->setVisible(m_control == Control::disconnect);
    m_connect->setVisible(m_control == Control::connect);
    // A linked account with a missing or empty name falls back to the service's description,
    // though its control is still Disconnect. A linked "demo" reads "@demo · connected".
    const bool named = linked && username && !username->isEmpty();
    m_subtitleText = named ? QStringLiteral("@") + *username + QStringLiteral(" · connected") : m_service.detail;
    m_subtitleLabel->setWordWrap(!named);
    // The description wraps but is capped at two lines of the label's font; a handle stays on one
    // line, so the cap is lifted for it.
    m_subtitleLabel->setMaximumHeight(named ? QWIDGETSIZE_MAX : m_subtitleLabel->fontMetrics().lineSpacing() * 2);
    styleLabel(m_subtitleLabel, theme(named ? Color::textSecondary : Color::textTertiary));
    layoutSubtitle();
}

// The full text stays in m_subtitleText and the label gets only what fits, so widening the row
// brings back what was cut. Wrapped descriptions are set whole. The wrap flag tells the two apart,
// so present() has to set it before calling here.
void ServiceRow::layoutSubtitle()
{
    if (m_subtitleLabel->wordWrap()) {
        m_subtitleLabel->setText(m_subtitleText);
        return;
    }
    // A handle is the user's own text: shown plainly and elided to the room there is.
    m_subtitleLabel->setText(m_subtitleLabel->fontMetrics().elidedText(
        m_subtitleText, Qt::ElideRight, std::max(0, m_subtitleLabel->width())));
}

void ServiceRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The room for an elided handle depends on the width, so the cut is made again at each resize.
    layoutSubtitle();
}

void ServiceRow::applyTheme()
{
    styleLabel(m_titleLabel, theme(Color::textPrimary));
    m_disconnect->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; "
                                               "border-radius: 7px; padding: 6px 10px; }")
                                    .arg(css(theme(Color::textSecondary)), css(theme(Color::glassFill))));
    // present() sets the spinner and subtitle colours, so it runs again with the stored state to
    // pick up the new theme.
    present(m_username, m_linked, m_pending);
    update();
}

void ServiceRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the centre of the one-pixel border on pixel centres, which keeps
    // its straight edges sharp and inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(shape, theme(Color::surfaceRaised));
    p.setPen(QPen(withAlpha(theme(Color::border), 0.5), 1));
    p.drawPath(shape);
}

ConnectionsView::ConnectionsView(ConnectionsStore &store, QWidget *parent)
    : ConnectionsView(store, agent::KovaDeepLink::shared(), parent)
{
}

ConnectionsView::ConnectionsView(ConnectionsStore &store, agent::KovaDeepLink &deepLink, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_deepLink(deepLink)
{
    setObjectName(QStringLiteral("connectionsView"));
    setWindowTitle(QStringLiteral("Connections"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(460, 420);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_header = new Header(this);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(20, 18, 20, 14);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(QStringLiteral("Connections"), m_header);
    m_title->setFont(textFont(16, QFont::DemiBold));
    titles->addWidget(m_title);
    m_subtitle = new QLabel(
        QStringLiteral("Link Ombrix to outside services to share recordings without leaving the app."), m_header);
    m_subtitle->setFont(textFont(11));
    m_subtitle->setWordWrap(true);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    auto *close = new QToolButton(m_header);
    close->setObjectName(QStringLiteral("connections.close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFixedSize(22, 22);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(close, 0, Qt::AlignVCenter);
    outer->addWidget(m_header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent, as setWidget() below takes ownership. The layout has to be in
    // place before that call, or QScrollArea would not show the content properly.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("connections.content"));
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(10);
    for (const Service &service : services()) {
        auto *row = new ServiceRow(service, content);
        m_rows.append(row);
        rows->addWidget(row);
        // The provider is captured by value, so the handler does not depend on the loop variable.
        // Only "twitter" has a connection flow here, whereas the removal below works for whichever
        // provider the row carries.
        connect(row, &ServiceRow::connectClicked, this, [this, provider = service.provider] {
            if (provider == QLatin1String("twitter"))
                startDetached(m_store.connect(), lcAuth(), QStringLiteral("X connection"));
        });
        connect(row, &ServiceRow::disconnectClicked, this, [this, provider = service.provider] {
            startDetached(m_store.disconnect(provider), lcAuth(), QStringLiteral("connection removal"));
        });
    }
    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("connections.error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(textFont(12));
    m_error->setContentsMargins(4, 4, 4, 0);
    rows->addWidget(m_error);
    // Takes up the spare height, so the rows stay together at the top.
    rows->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);

    connect(&m_store, &ConnectionsStore::changed, this, &ConnectionsView::refresh);
    // While the sheet is hidden the callback is left where it is, and showEvent() collects it
    // later.
    connect(&m_deepLink, &agent::KovaDeepLink::pendingOAuthCallbackChanged, this, [this] {
        if (isVisible())
            takePendingCallback();
    });
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &ConnectionsView::applyTheme);
    // Has to come after the widgets are built: it uses the labels, the scroll area and the rows,
    // and looks up the close button by name.
    applyTheme();
    refresh();
}

ConnectionsView::~ConnectionsView() = default;

// Returns null for a provider that has no row.
ServiceRow *ConnectionsView::row(const QString &provider) const
{
    for (ServiceRow *r : m_rows) {
        if (r->service().provider == provider)
            return r;
    }
    return nullptr;
}

void ConnectionsView::applyTheme()
{
    styleLabel(m_title, theme(Color::textPrimary));
    styleLabel(m_subtitle, theme(Color::textTertiary));
    styleLabel(m_error, withAlpha(theme(Color::red), 0.85));
    // Found by the object name given in the constructor and used without a null check, so the two
    // strings must stay the same.
    auto *close = findChild<QToolButton *>(QStringLiteral("connections.close"));
    close->setIcon(app::SymbolImage::icon(QStringLiteral("xmark"), QSize(11, 11), theme(Color::textSecondary)));
    close->setIconSize(QSize(11, 11));
    close->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; }")
                             .arg(css(theme(Color::glassFill))));
    // The escaped dot belongs to the object name "connections.content"; unescaped, the style sheet
    // would read ".content" as a class selector. The transparent background lets the dialog's own
    // fill show through.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#connections\\.content { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    for (ServiceRow *r : m_rows)
        r->applyTheme();
    refresh();
    update();
}

// Brings all rows and the error line in step with the store, whatever changed. A row without a
// matching connection is presented as unlinked, and a connection whose provider has no row is not
// shown. If a provider occurs twice, the first entry counts.
void ConnectionsView::refresh()
{
    const QList<api::KovaConnection> &connections = m_store.connections();
    for (ServiceRow *r : m_rows) {
        const QString &provider = r->service().provider;
        const auto found = std::find_if(connections.begin(), connections.end(),
            [&provider](const api::KovaConnection &c) { return c.provider == provider; });
        const bool linked = found != connections.end();
        std::optional<QString> username;
        if (linked)
            username = found->providerUsername.value_or(QString());
        r->present(username, linked, m_store.pendingProvider() == provider);
    }
    const std::optional<QString> &error = m_store.lastError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
}

// Consuming comes before the store's task starts, and finding nothing is normal: showEvent() calls
// this at each opening, whether or not a callback is waiting.
void ConnectionsView::takePendingCallback()
{
    const std::optional<agent::KovaDeepLink::OAuthCallback> callback = m_deepLink.consumeOAuthCallback();
    if (!callback)
        return;
    startDetached(m_store.handleOAuthCallback(callback->provider, callback->status, callback->state), lcAuth(),
        QStringLiteral("authorisation callback"));
}

void ConnectionsView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; only a show requested by the program loads the connections again.
    if (event->spontaneous())
        return;
    startDetached(m_store.load(), lcAuth(), QStringLiteral("connections load"));
    // A callback that arrived while the sheet was closed is consumed now, not left.
    takePendingCallback();
}

void ConnectionsView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Fills the whole dialog, because the scroll area and its content are transparent and the
    // header paints only its hairline.
    p.fillRect(rect(), theme(Color::paneBackground));
}

} // namespace ombrix::account::ui
