/*
 * Builds the account and privacy blocks of the settings window. The account block stacks a row
 * naming the signed-in user over a warning line for a locked keyring; both read the stores afresh
 * whenever a store signal arrives, and neither keeps a copy of the login. Sign-out and session
 * reset run as detached tasks on the backend store, so a click does not touch the row: it changes
 * when the stores announce the result. The privacy block is a single switch whose new value is
 * handed to the analytics service.
 */
#include "account/AuthStore.h"
#include "account/BackendStore.h"
#include "foundation/Detached.h"
#include "services/AppAnalytics.h"
#include "services/AppAnalyticsClient.h"
#include "settings/SettingsLog.h"
#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

// The account row: who is signed in, with the two ways out, or "Not signed in".
class AccountRow final : public QWidget {
public:
    // The backend is kept by reference and must outlive the row. The last step is a direct
    // refresh(), because the store signals report later changes and would leave the row blank
    // until the first one.
    AccountRow(account::BackendStore &backend, QWidget *parent)
        : QWidget(parent)
        , m_backend(backend)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(sectionTitle(QStringLiteral("Account"), this));
        layout->addStretch(1);
        m_email = new RoleLabel(QString(), Role::secondaryText, 0, QFont::Normal, this);
        m_email->setObjectName(QStringLiteral("settings.account.email"));
        m_email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_email->setCursor(Qt::IBeamCursor);
        layout->addWidget(m_email);
        m_buttons = new QWidget(this);
        auto *buttons = new QHBoxLayout(m_buttons);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(8);
        QPushButton *signOut = settingsButton(QStringLiteral("Sign out"), m_buttons);
        signOut->setObjectName(QStringLiteral("settings.account.signOut"));
        QPushButton *reset = settingsButton(QStringLiteral("Sign in again"), m_buttons);
        reset->setObjectName(QStringLiteral("settings.account.signInAgain"));
        reset->setToolTip(QStringLiteral(
            "Reset your session and sign in fresh \u2014 use this if Ombrix seems confused about your login."));
        buttons->addWidget(signOut);
        buttons->addWidget(reset);
        layout->addWidget(m_buttons);

        // Each runs on by itself; the stores outlive the window.
        account::BackendStore *store = &m_backend;
        // The lambdas capture the store and not the row, so the task they start does not depend on
        // a widget that may be deleted while it runs.
        connect(signOut, &QPushButton::clicked, this,
            [store] { startDetached(store->signOut(), lcSettings(), QStringLiteral("sign-out")); });
        connect(reset, &QPushButton::clicked, this,
            [store] { startDetached(store->resetSessionLocally(), lcSettings(), QStringLiteral("session reset")); });
        // Two signals lead to the same refresh(), which reads everything again, so their order and
        // any repetition make no difference.
        connect(&m_backend.auth(), &account::AuthStore::userChanged, this, &AccountRow::refresh);
        connect(&m_backend, &account::BackendStore::changed, this, &AccountRow::refresh);
        refresh();
    }

private:
    // Being signed in is judged by the email alone: no user, a user without an email and an empty
    // email all become an empty string, which shows "Not signed in" and hides the buttons.
    void refresh()
    {
        const std::optional<account::SupabaseAuthUser> &user = m_backend.auth().user();
        const QString email = user ? user->email.value_or(QString()) : QString();
        const bool signedIn = !email.isEmpty();
        m_email->setText(signedIn ? email : QStringLiteral("Not signed in"));
        // An accessible name set by hand does not follow the label's text, so it has to be set
        // again with each change.
        m_email->setAccessibleName(signedIn ? email : QStringLiteral("Not signed in"));
        // Hiding the holder takes both buttons away together with the space they use.
        m_buttons->setVisible(signedIn);
    }

    account::BackendStore &m_backend;
    RoleLabel *m_email = nullptr;
    QWidget *m_buttons = nullptr;
};

} // namespace

// While the keyring does not answer: why Ombrix cannot reach the account although it
// keeps the user signed in.
RoleLabel *keyringLine(account::AuthStore &auth, QWidget *parent)
{
    auto *line = new RoleLabel(
        account::AuthStore::kKeyringLockedTitle + QStringLiteral(" · ") + account::AuthStore::kKeyringLockedDetail,
        Role::warning, -1, QFont::Normal, parent, true);
    line->setObjectName(QStringLiteral("settings.account.keyringLocked"));
    line->setAccessibleName(line->text());
    // The connection ends with the line, which is its context object. The pointer turns null if
    // the store is destroyed, and follow then hides the line instead of reading a dead store.
    const QPointer<account::AuthStore> store(&auth);
    const auto follow = [line, store] { line->setVisible(store && store->keyringLocked()); };
    QObject::connect(&auth, &account::AuthStore::keyringLockedChanged, line, follow);
    // Sets the first visibility, since the signal tells of later changes and the keyring may be
    // locked already.
    follow();
    return line;
}

QWidget *buildAccountSection(SettingsSession &session, QWidget *parent)
{
    auto *section = new SettingsSection(QString(), 8, parent);
    section->addRow(new AccountRow(session.backend(), section));
    section->addRow(keyringLine(session.backend().auth(), section));
    return section;
}

QWidget *buildPrivacySection(SettingsSession &session, QWidget *parent)
{
    auto *section = new SettingsSection(QStringLiteral("Privacy"), 8, parent);
    // The key comes from the analytics client itself, so the switch shows the same preference the
    // client uses.
    const QString key = QString::fromUtf8(app::AppAnalyticsClient::kEnabledKey);
    // The analytics client stores the choice itself and compares it with the one in
    // force before, so that turning it on again is recorded once.
    app::SwitchToggle *toggle = boundSwitch(
        session.preferences(), key, section, [](bool enabled) { app::AppAnalytics::setEnabled(enabled); });
    section->addRow(new SettingsRow(QStringLiteral("Share product analytics"), toggle, section,
        QStringLiteral("Sends product events and signed-in account profile fields, never recording content, "
                       "filenames, prompts, transcripts, or share links.")));
    return section;
}

} // namespace ombrix::settings::ui
