/*
 * Draws and fills the small row lists for moving and sharing a take, and the matching share
 * submenu. The two popover builders append PopoverRow widgets to a layout the caller supplies; a
 * click first runs the caller's `close` and then calls the LibraryBrowser, which does the actual
 * work. Closures hold the browser through a QPointer and the take's data by value, so a late click
 * neither reaches a destroyed browser nor depends on the builder's arguments. The popover and the
 * submenu read the same platform table and so list the same platforms in the same order.
 */
#include "library/ui/LibraryPopovers.h"

#include "export/ui/PlatformBadge.h"
#include "library/RecordingLibrary.h"
#include "library/ui/LibraryBrowser.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/KovaHoverShadow.h"
#include "services/ui/SymbolImage.h"

#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace ombrix::library {

namespace {

using Color = app::KovaTheme::Color;

QColor popoverColor(Color color)
{
    return app::KovaTheme::color(color);
}

// A hairline between groups of rows, 2 points clear above and below.
class Hairline final : public QWidget {
public:
    explicit Hairline(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("library.popoverDivider"));
        // 2 + 1 + 2: the line painted at y = 2 sits in the middle.
        setFixedHeight(5);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(6, 2, width() - 12, 1), popoverColor(Color::hairline));
    }
};

QWidget *divider(QWidget *parent)
{
    return new Hairline(parent);
}

} // namespace

// The menu title carries "(coming soon)" itself because a plain menu action has no separate
// caption, while PopoverRow paints one beside the short title.
const ComingSoonPlatform kComingSoonPlatforms[4] = {
    { exporting::SocialPlatform::x, "X / Twitter", "X / Twitter (coming soon)" },
    { exporting::SocialPlatform::linkedin, "LinkedIn", "LinkedIn (coming soon)" },
    { exporting::SocialPlatform::youtube, "YouTube", "YouTube (coming soon)" },
    { exporting::SocialPlatform::notion, "Notion", "Notion (coming soon)" },
};

PopoverRow::PopoverRow(Look look, QWidget *parent)
    : QAbstractButton(parent)
    , m_look(std::move(look))
{
    // Reads m_look, since `look` has already been moved from.
    setText(m_look.title);
    setAccessibleName(m_look.title);
    setCursor(m_look.comingSoon ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Disabling the button is what blocks clicks and keyboard activation; the builders connect
    // nothing to these rows.
    setEnabled(!m_look.comingSoon);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    app::KovaHoverShadow::install(this, 6);
}

QSize PopoverRow::sizeHint() const
{
    const int line = QFontMetrics(app::kovaFont(12, QFont::Medium)).height();
    // Badge rows leave room for the 20-point badge plus 10 of padding, symbol rows for 16 plus 12.
    // With a line height of 15 that gives 30 and 28; a taller font grows both.
    const int content = m_look.badge ? std::max(20, line) : std::max(16, line);
    return { 208, content + (m_look.badge ? 10 : 12) };
}

void PopoverRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Has to come before any drawing so that the fill, icon and texts all scale together.
    if (auto *lift = app::KovaHoverShadow::of(this))
        lift->applyScale(painter, QRectF(rect()));
    // Stays in force for everything painted below, on top of the paler text colour of coming-soon
    // rows.
    painter.setOpacity(m_look.comingSoon ? 0.55 : 1.0);
    if (isDown() || (underMouse() && isEnabled())) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, app::withOpacity(popoverColor(Color::glassFill), isDown() ? 1.0 : 0.7));
    }
    const QRect inner = rect().adjusted(8, 0, -8, 0);
    // `left` and `right` close in on the space for the title: the icon moves `left`, the caption
    // moves `right`, and the title gets what remains. In an unscaled row the title starts at x =
    // 38 after a badge (8 + 20 + 10) and at 32 after a symbol (8 + 16 + 8).
    int left = inner.left();
    if (m_look.badge) {
        exporting::PlatformBadge::paint(
            painter, QRectF(left, inner.center().y() - 10 + 0.5, 20, 20), *m_look.badge, devicePixelRatioF());
        left += 20 + 10;
    } else {
        const int side = qCeil(11 * 1.3);
        const QPixmap symbol = app::SymbolImage::pixmap(
            m_look.symbol, QSize(side, side), popoverColor(Color::textSecondary), devicePixelRatioF());
        // A missing symbol is skipped, but `left` still advances, so the titles stay aligned.
        if (!symbol.isNull()) {
            // The pixmap is rendered for the screen's pixel ratio; its logical size is what
            // centres it in the 16-point column.
            const QSizeF logical = symbol.deviceIndependentSize();
            painter.drawPixmap(
                QRectF(
                    QPointF(left + 8 - logical.width() / 2, inner.center().y() - logical.height() / 2 + 0.5), logical),
                symbol, QRectF(symbol.rect()));
        }
        left += 16 + 8;
    }
    int right = inner.right();
    if (m_look.comingSoon) {
        const QFont caption = app::kovaFont(10, QFont::Medium);
        painter.setFont(caption);
        painter.setPen(popoverColor(Color::textTertiary));
        const QString soon = QStringLiteral("Coming soon");
        const int width = QFontMetrics(caption).horizontalAdvance(soon);
        painter.drawText(
            QRect(right - width, inner.top(), width, inner.height()), Qt::AlignRight | Qt::AlignVCenter, soon);
        right -= width + 10;
    }
    const QFont title = app::kovaFont(12, QFont::Medium);
    painter.setFont(title);
    painter.setPen(popoverColor(m_look.comingSoon ? Color::textTertiary : Color::textPrimary));
    // Clamped because icon and caption can use up a very narrow row; the title is then elided into
    // a zero width.
    const QRect text(left, inner.top(), std::max(0, right - left), inner.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(title).elidedText(m_look.title, Qt::ElideRight, text.width()));
}

// `list` must already be installed on a widget: that widget parents the rows and is the context of
// their connections, so they end with it. The project list is read once here, so later changes
// need a rebuilt popover.
void buildMovePopover(
    QVBoxLayout &list, LibraryBrowser &browser, const RecordingMeta &meta, std::function<void()> close)
{
    QWidget *host = list.parentWidget();
    // Without a library the list is empty, which shows the "No projects yet" label and still
    // offers "New Project…".
    const QList<Project> projects = browser.stores().library ? browser.stores().library->projects() : QList<Project>();
    const std::optional<Project> current = browser.currentProject(meta.id);
    const QPointer<LibraryBrowser> guard(&browser);
    // The helper captures by reference and is used only during this call; the click handler it
    // connects keeps its own copies of `action` and `close`.
    const auto row = [&](PopoverRow::Look look, std::function<void()> action) {
        auto *button = new PopoverRow(std::move(look), host);
        QObject::connect(button, &QAbstractButton::clicked, host, [action = std::move(action), close] {
            // The popover closes first; the action may open a sheet.
            close();
            action();
        });
        list.addWidget(button);
    };
    if (projects.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No projects yet"), host);
        none->setFont(app::kovaFont(11));
        QPalette palette = none->palette();
        palette.setColor(QPalette::WindowText, popoverColor(Color::textTertiary));
        none->setPalette(palette);
        none->setContentsMargins(8, 6, 8, 6);
        list.addWidget(none);
    } else {
        for (const Project &project : projects) {
            // `current` is a single project, so at most one row is checked even if several hold
            // the take. The checked row stays clickable and makes the same move call.
            const bool here = current && current->id == project.id;
            row({ here ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("folder"), std::nullopt,
                    project.name },
                [guard, id = meta.id, projectId = project.id] {
                    if (guard)
                        guard->moveRecordingToProject(id, projectId);
                });
        }
        list.addWidget(divider(host));
    }
    if (current) {
        row({ QStringLiteral("xmark.circle"), std::nullopt, QStringLiteral("Remove from Project") },
            [guard, id = meta.id] {
                if (guard)
                    guard->removeRecordingFromProject(id);
            });
        list.addWidget(divider(host));
    }
    row({ QStringLiteral("plus"), std::nullopt, QStringLiteral("New Project…") }, [guard] {
        if (guard)
            guard->openNewProjectSheet();
    });
}

void buildSharePopover(
    QVBoxLayout &list, LibraryBrowser &browser, const RecordingMeta &meta, std::function<void()> close)
{
    QWidget *host = list.parentWidget();
    const QPointer<LibraryBrowser> guard(&browser);
    auto *send = new PopoverRow({ {}, exporting::SocialPlatform::messages, QStringLiteral("Send via Email") }, host);
    send->setObjectName(QStringLiteral("library.sendViaEmail"));
    // Captures the whole `meta`, so the send uses the take as it was when the popover was built.
    // `close` sits outside the guard and runs even if the browser is gone.
    QObject::connect(send, &QAbstractButton::clicked, host, [guard, meta, close] {
        close();
        if (guard)
            guard->sendViaEmail(meta);
    });
    list.addWidget(send);
    list.addWidget(divider(host));
    // The symbol is left empty because a row with a badge never draws it.
    for (const ComingSoonPlatform &platform : kComingSoonPlatforms)
        list.addWidget(new PopoverRow({ {}, platform.platform, QString::fromUtf8(platform.title), true }, host));
}

void buildShareMenu(QMenu &menu, LibraryBrowser &browser, const RecordingMeta &meta)
{
    const QPointer<LibraryBrowser> guard(&browser);
    // The browser is the connection's context, so the action does nothing once the browser is
    // destroyed, even if the menu lives on.
    menu.addAction(QStringLiteral("Send via Email"), &browser, [guard, meta] {
        if (guard)
            guard->sendViaEmail(meta);
    });
    menu.addSeparator();
    for (const ComingSoonPlatform &platform : kComingSoonPlatforms)
        menu.addAction(QString::fromUtf8(platform.menuTitle))->setEnabled(false);
}

} // namespace ombrix::library
