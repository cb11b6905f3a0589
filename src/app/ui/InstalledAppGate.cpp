/*
 * Chooses, while the widget is built, between an install panel and the application's content,
 * which comes from a callable that is left alone in the panel case. The panel's buttons, and the
 * keys that click them, lead to actions supplied by the creator. A separate coroutine carries out
 * the primary action: it installs this copy if the installed one is not current, opens the
 * installed copy, then quits. A failure of either step ends in an alert that can reveal this copy
 * or quit.
 */
#include "app/ui/InstalledAppGate.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "app/ui/AlertPresenter.h"
#include "platform/DesktopOpener.h"
#include "services/ui/SymbolImage.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix::app {

namespace {

// The icon: the symbol in white on a rounded blue square.
class GateIcon final : public QWidget {
public:
    explicit GateIcon(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(72, 72);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()), 18, 18);
        p.fillPath(square, QColor::fromRgbF(0.16f, 0.36f, 0.74f));
        const QSize symbol(40, 40);
        // The device pixel ratio goes along so that the glyph can be rendered for a dense screen,
        // while the sizes here stay in logical units.
        const QPixmap glyph
            = SymbolImage::pixmap(QStringLiteral("arrow.down.app.fill"), symbol, Qt::white, devicePixelRatioF());
        // Centres the symbol: (72 - 40) / 2 leaves 16 on each side.
        p.drawPixmap(QRect(QPoint((width() - symbol.width()) / 2, (height() - symbol.height()) / 2), symbol), glyph);
    }
};

} // namespace

// QFileInfo::path() drops the last component: the name "Ombrix" with "/opt/apps/Ombrix" gives
// "Install Ombrix in /opt/apps".
QString InstalledAppGate::panelTitle(const QString &displayName, const QString &installedPath)
{
    return QStringLiteral("Install ") + displayName + QStringLiteral(" in ") + QFileInfo(installedPath).path();
}

QString InstalledAppGate::panelExplanation(const QString &displayName, const QString &installedPath)
{
    return QStringLiteral("Updates, the command-line tool and launch at login use the copy installed in ")
        + QFileInfo(installedPath).path() + QStringLiteral(". Run the installed ") + displayName
        + QStringLiteral(" app from ") + installedPath + QStringLiteral(" so they all reach the same copy.");
}

// Follows the same flag as InstalledAppPrimaryAction::perform(), so the label tells whether a
// click installs first. Change the two together.
QString InstalledAppGate::primaryTitle(const InstalledAppDecision &decision, const QString &displayName)
{
    return decision.installedIsCurrent ? QStringLiteral("Open Installed ") + displayName
                                       : QStringLiteral("Install / Replace");
}

// The content callable is used during construction and not kept. Without a decision it must be set
// and must return a widget, since the result is used without a check; with a decision it may be
// empty.
InstalledAppGate::InstalledAppGate(std::optional<InstalledAppDecision> decision,
    const std::function<QWidget *()> &content, InstalledAppGateActions actions, QWidget *parent)
    : QWidget(parent)
    , m_decision(std::move(decision))
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("installedAppGate"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_decision) {
        layout->addWidget(buildPanel(*m_decision));
    } else {
        QWidget *shown = content();
        // The gate becomes the owner here, so the content is destroyed with it.
        shown->setParent(this);
        layout->addWidget(shown);
    }
}

QWidget *InstalledAppGate::buildPanel(const InstalledAppDecision &decision)
{
    const QString name = api::bundleDisplayName();
    // Cleaning the path removes a trailing slash; with one left, QFileInfo::path() would name the
    // app itself and not the folder that holds it.
    const QString installed = QDir::cleanPath(api::installedAppURL().toLocalFile());
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("installedAppPanel"));
    // The desktop's own window background, not the theme's.
    panel->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(18);
    // This stretch and the one at the end of the column share the spare height, which keeps the
    // block centred.
    column->addStretch(1);

    auto *icon = new GateIcon(panel);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(7);
    auto *title = new QLabel(panelTitle(name, installed), panel);
    title->setObjectName(QStringLiteral("installedAppTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(24);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    texts->addWidget(title, 0, Qt::AlignHCenter);
    auto *explanation = new QLabel(panelExplanation(name, installed), panel);
    explanation->setObjectName(QStringLiteral("installedAppExplanation"));
    QFont textFont = explanation->font();
    textFont.setPixelSize(13);
    explanation->setFont(textFont);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setFixedWidth(460);
    // The height of a wrapped label depends on its width. With the width fixed at 460, the height
    // needed for it becomes the minimum, so the layout cannot cut off lines. It has to be worked
    // out after the text and font are set.
    explanation->setMinimumHeight(explanation->heightForWidth(460));
    QPalette secondary = explanation->palette();
    // The label borrows the desktop palette's placeholder colour, as it is when the panel is
    // built.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    explanation->setPalette(secondary);
    texts->addWidget(explanation, 0, Qt::AlignHCenter);
    column->addLayout(texts);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    m_quit = new QPushButton(QStringLiteral("Quit"), panel);
    m_quit->setObjectName(QStringLiteral("installedAppQuit"));
    m_quit->setAutoDefault(false);
    m_primary = new QPushButton(primaryTitle(decision, name), panel);
    m_primary->setObjectName(QStringLiteral("installedAppPrimary"));
    m_primary->setDefault(true);
    for (QPushButton *button : { m_quit, m_primary }) {
        // At least 96 by 30 each; a longer label such as "Install / Replace" can make its button
        // wider.
        button->setMinimumSize(96, 30);
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
    buttons->addWidget(m_quit);
    buttons->addWidget(m_primary);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(m_quit, &QPushButton::clicked, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    // The lambda holds its own copy of the decision and passes the gate along as the parent for
    // later dialogs.
    connect(m_primary, &QPushButton::clicked, this, [this, decision] {
        if (m_actions.performPrimaryAction)
            m_actions.performPrimaryAction(decision, this);
    });
    return panel;
}

// Gets the keys that the focused child has not used. While the content shows there are no buttons
// to click, so each key goes to the base class.
void InstalledAppGate::keyPressEvent(QKeyEvent *event)
{
    if (m_decision && m_primary) {
        if (event->key() == Qt::Key_Escape) {
            m_quit->click();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_primary->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// The decision is taken by value because the coroutine may go on after its caller has returned.
// This object and the parent widget must last until it ends.
QCoro::Task<void> InstalledAppPrimaryAction::perform(InstalledAppDecision decision, QWidget *parent) const
{
    const QString installed = QDir::cleanPath(QFileInfo(paths.installed).absoluteFilePath());
    if (!decision.installedIsCurrent) {
        auto installing = installer.install(decision, paths);
        // An empty result means success. On an error the coroutine stops here, so the installed
        // copy is not opened after a failed install.
        if (auto error = co_await std::move(installing)) {
            qCWarning(lcApp).noquote() << "installing into" << installed << "failed:" << *error;
            co_await showFailure(*error, parent);
            co_return;
        }
    }
    // Reached directly when the installed copy is current, otherwise after a successful install.
    if (auto error = openInstalledCopy(installed, closeChannel)) {
        qCWarning(lcApp).noquote() << "opening the installed copy failed:" << *error;
        co_await showFailure(*error, parent);
        co_return;
    }
    // Comes after the installed copy was opened: quitting earlier would leave the user with no
    // running copy if that step failed.
    if (quit)
        quit();
}

QCoro::Task<void> InstalledAppPrimaryAction::showFailure(QString error, QWidget *parent) const
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = QStringLiteral("Could not install Ombrix");
    alert.informativeText = QStringLiteral("Ombrix could not replace its previous copy in ")
        + QFileInfo(QDir::cleanPath(paths.installed)).path() + QStringLiteral(": ") + error;
    // The positions in this list are the values tested below: 0 reveals this copy, 1 quits, and
    // another result does neither. Reorder the two places together.
    alert.buttons = { QStringLiteral("Reveal This Copy"), QStringLiteral("Quit") };
    alert.defaultButton = 0;
    AlertPresenter &presenter = alerts ? *alerts : AlertPresenter::standard();
    auto presenting = presenter.present(alert, parent);
    const int chosen = co_await std::move(presenting);
    if (chosen == 0) {
        platform::DesktopOpener &open = opener ? *opener : platform::DesktopOpener::system();
        open.revealFile(paths.current);
    } else if (chosen == 1 && quit) {
        quit();
    }
}

} // namespace ombrix::app
