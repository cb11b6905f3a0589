/*
 * Builds the connections block: a title with a badge, a short explanation, and a button beside the
 * linked handle. What is shown is derived from the connections store through
 * summarizeConnections() at construction and on each connectionsChanged, so links made or removed
 * in the sheet come back here by the signal and not by a call from the sheet. The section keeps a
 * guarded pointer to the sheet, which deletes itself on closing.
 */
#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "account/ui/ConnectionsView.h"
#include "settings/ConnectionsSummary.h"
#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

// Whether X is linked, and the button that opens the connections sheet over the
// settings window, where links are made and removed.
class ConnectionsSection final : public QWidget {
public:
    // The session is held by reference and must outlive the widget. Badge and handle get their
    // real visibility from the refresh() at the end, so that call has to come after both exist.
    ConnectionsSection(SettingsSession &session, QWidget *parent)
        : QWidget(parent)
        , m_session(session)
    {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        auto *title = new QWidget(this);
        auto *titleLayout = new QHBoxLayout(title);
        titleLayout->setContentsMargins(0, 0, 0, 0);
        titleLayout->setSpacing(6);
        titleLayout->addWidget(sectionTitle(QStringLiteral("Connections"), title));
        m_badge = new Badge(QStringLiteral("Twitter linked"), Role::success, title);
        m_badge->setObjectName(QStringLiteral("settings.connections.badge"));
        titleLayout->addWidget(m_badge);
        titleLayout->addStretch(1);
        rows->addWidget(title);
        rows->addWidget(new RoleLabel(
            QStringLiteral("Link Ombrix to outside services so you can share recordings without leaving the app."),
            Role::secondaryText, 0, QFont::Normal, this, true));

        auto *actions = new QWidget(this);
        auto *actionsLayout = new QHBoxLayout(actions);
        actionsLayout->setContentsMargins(0, 0, 0, 0);
        actionsLayout->setSpacing(10);
        m_manage = settingsButton(QStringLiteral("Manage connections…"), actions);
        m_manage->setObjectName(QStringLiteral("settings.connections.manage"));
        m_manage->setFont(settingsFont(0, QFont::DemiBold));
        actionsLayout->addWidget(m_manage);
        m_handle = new RoleLabel(QString(), Role::mutedText, 0, QFont::Normal, actions);
        m_handle->setObjectName(QStringLiteral("settings.connections.handle"));
        actionsLayout->addWidget(m_handle);
        actionsLayout->addStretch(1);
        rows->addWidget(actions);

        connect(m_manage, &QPushButton::clicked, this, &ConnectionsSection::openConnections);
        connect(&m_session.backend().connections(), &account::ConnectionsStore::connectionsChanged, this,
            &ConnectionsSection::refresh);
        refresh();
    }

private:
    // Badge and handle are set separately because the summary reports them separately: the handle
    // is hidden when it has no value, whatever the badge shows.
    void refresh()
    {
        const ConnectionsSummary summary = summarizeConnections(m_session.backend().connections().connections());
        m_badge->setVisible(summary.twitterLinked);
        m_handle->setVisible(summary.twitterHandle.has_value());
        // A handle "ada" is shown as "@ada". Without one the text is cleared as well as hidden, so
        // no old name stays behind in the label.
        m_handle->setText(summary.twitterHandle ? QStringLiteral("@") + *summary.twitterHandle : QString());
    }

    void openConnections()
    {
        // A sheet that is still open is brought to the front, so a second click never makes a
        // second one.
        if (m_sheet) {
            m_sheet->raise();
            m_sheet->activateWindow();
            return;
        }
        auto *sheet
            = new account::ui::ConnectionsView(m_session.backend().connections(), m_session.deepLink(), window());
        // The sheet is deleted once closed, which resets m_sheet to null, and the next click then
        // builds a new one.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Blocks the settings window the sheet belongs to, while other windows of the application
        // stay usable.
        sheet->setWindowModality(Qt::WindowModal);
        m_sheet = sheet;
        sheet->show();
    }

    SettingsSession &m_session;
    Badge *m_badge = nullptr;
    QPushButton *m_manage = nullptr;
    RoleLabel *m_handle = nullptr;
    // Must stay a QPointer: with a plain pointer, the check in openConnections() would pass for a
    // sheet already deleted.
    QPointer<account::ui::ConnectionsView> m_sheet;
};

} // namespace

QWidget *buildConnectionsSection(SettingsSession &session, QWidget *parent)
{
    return new ConnectionsSection(session, parent);
}

} // namespace ombrix::settings::ui
