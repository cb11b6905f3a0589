/*
 * Builds the settings section that decides where shares are uploaded: a mode picker, a connection
 * test, the default permission and a collapsible group for the user's own servers. Two kinds of
 * state feed it. Preferences are written as the user edits, and their changed signal refreshes the
 * widgets; typed secrets and the status message live in the session's view state, where update()
 * leads to showState(). Keyring work and the connection test run as detached coroutines that can
 * finish after the window has closed, so after waiting they check a QPointer before they touch the
 * section or the session.
 */
#include "account/AuthStore.h"
#include "account/BackendStore.h"
#include "account/KeychainStore.h"
#include "api/Configuration.h"
#include "api/ShareBackendConfig.h"
#include "foundation/Detached.h"
#include "foundation/UserDefaults.h"
#include "platform/SecretStore.h"
#include "services/ui/Clipboard.h"
#include "settings/SettingsLog.h"
#include "settings/ShareBackendProbe.h"
#include "settings/ShareBackendSetup.h"
#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"
#include "share/clients/ShareClient.h"
#include "share/clients/ShareRecord.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

// Literals in this file hold characters outside ASCII, such as the minus sign of the stepper, so
// they are read as UTF-8.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

namespace keys = api::ShareSettingsKeys;

struct ModeOption {
    QString label;
    // The text stored under the backend mode key. The buttons further down that select a backend
    // write the same strings, so a renamed value has to change there too.
    QString value;
};

// The order is that of the buttons from left to right; ModePicker pairs its buttons with these
// entries by index.
const QList<ModeOption> &modeOptions()
{
    static const QList<ModeOption> options {
        { s("Ombrix Hosted"), s("hosted") },
        { s("Custom Supabase"), s("customSupabase") },
        { s("BYO HTTP"), s("byoHTTP") },
    };
    return options;
}

// Three checkable buttons side by side that store the chosen mode at once. A stored
// value that is none of them checks none.
class ModePicker final : public QWidget {
public:
    ModePicker(PreferenceBinding &preferences, QWidget *parent)
        : QWidget(parent)
        , m_preferences(preferences)
    {
        setObjectName(keys::kBackendMode);
        setAccessibleName(s("Share backend"));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (qsizetype i = 0; i < modeOptions().size(); ++i) {
            const ModeOption &option = modeOptions().at(i);
            auto *button = new QPushButton(option.label, this);
            button->setObjectName(QStringLiteral("settings.sharing.mode.") + option.value);
            button->setCheckable(true);
            button->setAutoDefault(false);
            button->setFont(settingsFont(0, QFont::Medium));
            button->setCursor(Qt::PointingHandCursor);
            // The style sheet rounds the outer corners by this property: with three modes, index 0
            // is "first", 1 is "mid" and 2 is "last". It is set before applyLook() runs, since Qt
            // does not restyle a widget by itself when a dynamic property changes later.
            button->setProperty("segment", i == 0 ? s("first") : i + 1 == modeOptions().size() ? s("last") : s("mid"));
            layout->addWidget(button);
            m_buttons.append(button);
            const QString value = option.value;
            // A click on a checkable button flips it, so clicking the chosen mode would uncheck
            // it. Storing the same value need not report a change, so fill() is called directly
            // and checks the button again.
            connect(button, &QPushButton::clicked, this, [this, value] {
                m_preferences.setString(keys::kBackendMode, value);
                fill();
            });
        }
        layout->addStretch(1);
        connect(&m_preferences, &PreferenceBinding::changed, this, [this](const QString &key) {
            if (key == keys::kBackendMode)
                fill();
        });
        fill();
        // Comes after the buttons exist and carry their segment property, because the first
        // applyLook() runs right here.
        followAppearance(this, [this] { applyLook(); });
    }

    QList<QPushButton *> buttons() const { return m_buttons; }

private:
    // Compares every button with the stored text, which keeps at most one checked without a button
    // group. The blocker keeps setChecked() from emitting toggled.
    void fill()
    {
        const QString stored = m_preferences.string(keys::kBackendMode);
        for (qsizetype i = 0; i < m_buttons.size(); ++i) {
            const QSignalBlocker blocker(m_buttons.at(i));
            m_buttons.at(i)->setChecked(modeOptions().at(i).value == stored);
        }
    }

    void applyLook()
    {
        // One style sheet on the picker covers all its buttons. The middle and last segments drop
        // their left border, so neighbours share one line and do not show two side by side.
        const QString hairline = cssColor(roleColor(Role::hairline));
        const QString accent = cssColor(roleColor(Role::accent));
        setStyleSheet(QStringLiteral(
            "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 4px 14px; }"
            "QPushButton[segment=\"first\"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
            "QPushButton[segment=\"last\"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
            "QPushButton[segment=\"mid\"], QPushButton[segment=\"last\"] { border-left: none; }"
            "QPushButton:hover:!checked { background: %4; }"
            "QPushButton:checked { background: %5; color: white; border-color: %5; }"
            "QPushButton:focus { outline: none; border-color: %5; }")
                          .arg(cssColor(roleColor(Role::controlFill)), cssColor(roleColor(Role::secondaryText)),
                              hairline, cssColor(roleColor(Role::secondaryFill)), accent));
    }

    // Must outlive the picker, which reads and writes it on clicks.
    PreferenceBinding &m_preferences;
    // In the order of modeOptions(); the picker is their parent and owns them.
    QList<QPushButton *> m_buttons;
};

// A text field bound to a text preference: every edit stores the text as typed.
QLineEdit *boundField(PreferenceBinding &preferences, const QString &key, const QString &prompt, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(key);
    field->setPlaceholderText(prompt);
    field->setAccessibleName(prompt);
    // A filled field hides its prompt; the tip still says what it holds.
    field->setToolTip(prompt);
    field->setFont(settingsFont(0));
    const auto fill = [field, &preferences, key] {
        const QString stored = preferences.string(key);
        // A keystroke stores the text, and the change comes back here while the user is still
        // typing. Setting the same text again would move the cursor to the end, so an equal text
        // is left alone.
        if (field->text() != stored) {
            const QSignalBlocker blocker(field);
            field->setText(stored);
        }
    };
    fill();
    QObject::connect(&preferences, &PreferenceBinding::changed, field, [fill, key](const QString &changed) {
        if (changed == key)
            fill();
    });
    // textEdited reports typing by the user and not setText(), so filling the field does not write
    // the value back.
    QObject::connect(field, &QLineEdit::textEdited, field,
        [&preferences, key](const QString &text) { preferences.setString(key, text); });
    return field;
}

// A write-only field for a secret: it starts empty, is never filled from the keyring
// and its text lives only in the window's state.
QLineEdit *secretField(const QString &name, const QString &prompt, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(prompt);
    field->setAccessibleName(prompt);
    // The caller connects the field; nothing here reads or stores what is typed into it.
    field->setFont(settingsFont(0));
    // The right-click menu is switched off for secrets.
    field->setContextMenuPolicy(Qt::NoContextMenu);
    return field;
}

QLabel *groupHeading(const QString &text, QWidget *parent)
{
    auto *label = new RoleLabel(text, Role::mutedText, 0, QFont::DemiBold, parent);
    label->setAccessibleName(text);
    return label;
}

// Each button moves from the parent it was created with to the row, which owns it from then on.
// The stretch at the end keeps the buttons together at the leading edge.
QWidget *buttonRow(const QList<QPushButton *> &buttons, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QPushButton *button : buttons) {
        button->setParent(row);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    return row;
}

// Awaits one keyring change: the line that reports its failure, or none. It touches no
// widget, so the caller checks that it is still there afterwards.
QCoro::Task<std::optional<QString>> keyringFailure(QCoro::Task<void> change)
{
    // The task is a parameter by value, so it lives in this coroutine's frame until the keyring
    // has answered. An exception of another type is not caught here and passes on to whoever
    // awaits the result.
    try {
        co_await std::move(change);
    } catch (const platform::SecretStoreError &error) {
        co_return s("Failed · ") + error.userMessage();
    }
    // An empty result means that the change succeeded.
    co_return std::nullopt;
}

class SharingSection final : public QWidget {
public:
    SharingSection(SettingsSession &session, QWidget *parent)
        : QWidget(parent)
        , m_session(session)
    {
        // The binding belongs to the session, which must therefore outlive this widget.
        PreferenceBinding &preferences = session.preferences();
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);

        // Title with the hosted badge, and what the mode does.
        auto *header = new QWidget(this);
        auto *headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(0, 0, 0, 0);
        headerLayout->setSpacing(6);
        headerLayout->addWidget(sectionTitle(s("Share & Backend"), header));
        m_badge = new Badge(s("Hosted by Ombrix"), Role::success, header);
        m_badge->setObjectName(QStringLiteral("settings.sharing.hostedBadge"));
        headerLayout->addWidget(m_badge);
        headerLayout->addStretch(1);
        rows->addWidget(header);
        // Starts empty; showMode() puts in the sentence for the chosen mode.
        m_caption = new RoleLabel(QString(), Role::secondaryText, 0, QFont::Normal, this, true);
        m_caption->setObjectName(QStringLiteral("settings.sharing.caption"));
        rows->addWidget(m_caption);
        m_modes = new ModePicker(preferences, this);
        rows->addWidget(m_modes);

        // The connection test and the section's status line.
        auto *testRow = new QWidget(this);
        auto *testLayout = new QHBoxLayout(testRow);
        testLayout->setContentsMargins(0, 0, 0, 0);
        testLayout->setSpacing(10);
        m_test = settingsButton(s("Test connection"), testRow);
        m_test->setObjectName(QStringLiteral("settings.sharing.test"));
        // A fixed policy keeps the button at its own size, so the status line beside it gets the
        // remaining width.
        m_test->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        testLayout->addWidget(m_test, 0, Qt::AlignVCenter);
        m_status = new StatusLine(StatusLine::Style::verdict, testRow);
        m_status->setObjectName(QStringLiteral("settings.sharing.status"));
        testLayout->addWidget(m_status, 1, Qt::AlignVCenter);
        // Holds the button at the leading edge while the line is hidden.
        testLayout->addStretch(0);
        rows->addWidget(testRow);
        // The lambda uses m_test as soon as it is registered, so the button has to be stored in
        // the field first. The disabled look is the accent colour at 45 percent opacity.
        followAppearance(m_test, [this] {
            QColor disabled = roleColor(Role::accent);
            disabled.setAlphaF(0.45f);
            m_test->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                                 " border-radius: 6px; padding: 5px 14px; }"
                                                 "QPushButton:disabled { background: %2; }")
                                      .arg(cssColor(roleColor(Role::accent)), cssColor(disabled)));
        });

        const QList<ChoiceOption> permissions { { s("View only"), s("view") }, { s("Can comment"), s("comment") },
            { s("Can edit & re-record"), s("edit") } };
        // The row gives the menu its label as accessible name. An entry's second text is what gets
        // stored, so "Can comment" is kept as "comment".
        rows->addWidget(new SettingsRow(s("Default share permission"),
            boundChoice(preferences, s(share::kDefaultSharePermissionKey), permissions, 180, this), this));

        // Creates the secret fields, their buttons and the limit label. showUploadLimit() and
        // showState() use these pointers, so this has to happen before they are called at the end
        // of the constructor.
        rows->addWidget(buildOwnBackends(preferences));

        // The coroutine is started without being awaited; testConnection() itself turns away a
        // second start while a test is running.
        connect(m_test, &QPushButton::clicked, this,
            [this] { startDetached(testConnection(), lcSettings(), s("connection test")); });
        connect(&preferences, &PreferenceBinding::changed, this, [this](const QString &key) {
            // The limit shown depends on the mode, so a change of mode refreshes it along with the
            // badge and the caption. A change of the stored limit touches the label alone.
            if (key == keys::kBackendMode) {
                showMode();
                showUploadLimit();
            } else if (key == s(share::kShareMaxUploadMBKey)) {
                showUploadLimit();
            }
        });
        connect(&m_session, &SettingsSession::stateChanged, this, &SharingSection::showState);
        // The signals above report later changes, so the starting values are shown by hand.
        showMode();
        showUploadLimit();
        showState();
    }

private:
    // Builds the collapsible group with the fields of both kinds of own server and returns it for
    // the section's layout. The address fields store as the user types, whereas the two secrets
    // wait in the view state until their Save button is pressed.
    QWidget *buildOwnBackends(PreferenceBinding &preferences)
    {
        // Has no parent yet; the Disclosure at the end of this method takes it over.
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 6, 0, 0);
        column->setSpacing(6);

        column->addWidget(groupHeading(s("BYO HTTP backend"), body));
        column->addWidget(
            boundField(preferences, keys::kBYOBackendURL, s("Backend URL (https://share.example.com)"), body));
        column->addWidget(boundField(preferences, keys::kBYOShareHost, s("Share page host (optional)"), body));
        m_tokenField = secretField(
            QStringLiteral("settings.sharing.byoBearerToken"), s("Bearer token (optional, leave blank to keep)"), body);
        column->addWidget(m_tokenField);
        m_saveToken = settingsButton(s("Save token"), body);
        m_saveToken->setObjectName(QStringLiteral("settings.sharing.saveToken"));
        QPushButton *useBYO = settingsButton(s("Use BYO HTTP"), body);
        useBYO->setObjectName(QStringLiteral("settings.sharing.useBYO"));
        m_clearToken = settingsButton(s("Clear BYO token"), body);
        m_clearToken->setObjectName(QStringLiteral("settings.sharing.clearToken"));
        // Of these three, useBYO stays a local variable because showState() does not enable or
        // disable it.
        column->addWidget(buttonRow({ m_saveToken, useBYO, m_clearToken }, body));

        column->addSpacing(4);
        column->addWidget(new Divider(body));
        column->addSpacing(4);

        column->addWidget(groupHeading(s("Custom Supabase"), body));
        column->addWidget(
            boundField(preferences, keys::kCustomSupabaseURL, s("Supabase URL (https://PROJECT.supabase.co)"), body));
        column->addWidget(boundField(preferences, keys::kCustomSupabaseBucket, s("Storage bucket"), body));
        column->addWidget(boundField(preferences, keys::kCustomMetadataTable, s("Metadata table"), body));
        column->addWidget(boundField(
            preferences, keys::kCustomShareHost, s("Share page host (e.g. https://share.example.com)"), body));
        column->addWidget(boundField(preferences, keys::kCustomShareURLPattern, s("Share URL pattern"), body));

        auto *stepper = new QWidget(body);
        stepper->setObjectName(QStringLiteral("settings.sharing.uploadLimit"));
        auto *stepperLayout = new QHBoxLayout(stepper);
        stepperLayout->setContentsMargins(0, 0, 0, 0);
        stepperLayout->setSpacing(6);
        m_limitLabel = new RoleLabel(QString(), Role::secondaryText, 0, QFont::Normal, stepper);
        m_limitLabel->setObjectName(QStringLiteral("settings.sharing.uploadLimitLabel"));
        stepperLayout->addWidget(m_limitLabel);
        // Makes one of the two limit buttons. A direction of -1 lowers the limit and 1 raises it;
        // the new label text arrives through the preferences' changed signal and is not set here.
        const auto stepButton
            = [this, stepper](const QString &text, const QString &name, const QString &accessible, int direction) {
                  auto *button = new QToolButton(stepper);
                  button->setText(text);
                  button->setObjectName(name);
                  button->setAccessibleName(accessible);
                  button->setAutoRaise(false);
                  button->setFixedSize(24, 22);
                  // The starting value is read at the click and not when the button is made, so
                  // repeated clicks go on from the last result and a change of mode in between is
                  // respected.
                  connect(button, &QToolButton::clicked, this, [this, direction] {
                      // From the limit shown, the one the chosen backend applies.
                      m_session.preferences().setReal(
                          s(share::kShareMaxUploadMBKey), steppedUploadLimit(shownUploadLimit(), direction));
                  });
                  return button;
              };
        stepperLayout->addWidget(stepButton(s("−"), QStringLiteral("settings.sharing.uploadLimitDown"),
            s("Lower the share upload fallback limit"), -1));
        stepperLayout->addWidget(stepButton(
            s("+"), QStringLiteral("settings.sharing.uploadLimitUp"), s("Raise the share upload fallback limit"), 1));
        stepperLayout->addStretch(1);
        column->addWidget(stepper);

        m_keyField = secretField(
            QStringLiteral("settings.sharing.supabaseAnonKey"), s("Override anon key (leave blank to keep)"), body);
        column->addWidget(m_keyField);
        m_saveKey = settingsButton(s("Save key"), body);
        m_saveKey->setObjectName(QStringLiteral("settings.sharing.saveKey"));
        QPushButton *useCustom = settingsButton(s("Use custom"), body);
        useCustom->setObjectName(QStringLiteral("settings.sharing.useCustom"));
        QPushButton *useHosted = settingsButton(s("Use Ombrix Hosted"), body);
        useHosted->setObjectName(QStringLiteral("settings.sharing.useHosted"));
        column->addWidget(buttonRow({ m_saveKey, useCustom, useHosted }, body));
        QPushButton *copySQL = settingsButton(s("Copy setup SQL"), body);
        copySQL->setObjectName(QStringLiteral("settings.sharing.copySQL"));
        m_reset = settingsButton(s("Reset custom fields"), body);
        m_reset->setObjectName(QStringLiteral("settings.sharing.reset"));
        column->addWidget(buttonRow({ copySQL, m_reset }, body));

        // Keeps the session's copy in step with the field. The update comes back through
        // showState(), which finds the text equal and just refreshes the buttons.
        connect(m_tokenField, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_session.update([&](SettingsViewState &st) { st.byoBearerToken = text; });
        });
        connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString &text) {
            m_session.update([&](SettingsViewState &st) { st.supabaseAnonKey = text; });
        });
        // The secret is named by the enumeration, so saving the token and saving the key share one
        // coroutine.
        connect(m_saveToken, &QPushButton::clicked, this,
            [this] { startDetached(saveSecret(Secret::bearerToken), lcSettings(), s("token save")); });
        connect(m_saveKey, &QPushButton::clicked, this,
            [this] { startDetached(saveSecret(Secret::anonKey), lcSettings(), s("key save")); });
        connect(m_clearToken, &QPushButton::clicked, this,
            [this] { startDetached(clearToken(), lcSettings(), s("token removal")); });
        connect(m_reset, &QPushButton::clicked, this,
            [this] { startDetached(resetCustomFields(), lcSettings(), s("custom backend reset")); });
        // These three switch the mode without saving a secret: text typed but not saved stays in
        // its field.
        connect(useBYO, &QPushButton::clicked, this, [this] { select(s("byoHTTP"), s("BYO HTTP backend selected.")); });
        connect(useCustom, &QPushButton::clicked, this,
            [this] { select(s("customSupabase"), s("Custom backend selected.")); });
        connect(useHosted, &QPushButton::clicked, this, [this] { select(s("hosted"), s("Using Ombrix Hosted.")); });
        connect(copySQL, &QPushButton::clicked, this, &SharingSection::copySetupSQL);

        // Collapsed on every opening.
        m_advanced = new Disclosure(s("Bring your own backend"), body, false, this);
        m_advanced->setObjectName(QStringLiteral("settings.sharing.ownBackends"));
        // Records the state for the session. Nothing in this section reads it back, and the group
        // starts collapsed whatever it says.
        connect(m_advanced, &Disclosure::expandedChanged, this,
            [this](bool expanded) { m_session.update([&](SettingsViewState &st) { st.showAdvanced = expanded; }); });
        return m_advanced;
    }

    void showMode()
    {
        const QString stored = m_session.preferences().string(keys::kBackendMode);
        const std::optional<api::ShareBackendMode> mode = api::shareBackendModeFromName(stored);
        // A stored text that names no mode is shown as hosted here, with badge and caption, while
        // the picker checks no button for it.
        const api::ShareBackendMode shown = mode.value_or(api::ShareBackendMode::hosted);
        m_badge->setVisible(shown == api::ShareBackendMode::hosted);
        // There is no default case, so a mode added later needs its own caption here.
        switch (shown) {
        case api::ShareBackendMode::customSupabase:
            m_caption->setText(s("Uploads share links to your Supabase project and storage bucket."));
            break;
        case api::ShareBackendMode::byoHTTP:
            m_caption->setText(s("Uploads and creates shares through your own Ombrix-compatible backend."));
            break;
        case api::ShareBackendMode::hosted:
            m_caption->setText(s("Share links upload through Ombrix Hosted."));
            break;
        }
    }

    // The limit that applies for the stored mode, with the same hosted fallback as showMode().
    // Both the label and the step buttons go through here, so a step starts from the number the
    // user sees.
    double shownUploadLimit() const
    {
        const std::optional<api::ShareBackendMode> mode
            = api::shareBackendModeFromName(m_session.preferences().string(keys::kBackendMode));
        return appliedUploadLimitMB(mode.value_or(api::ShareBackendMode::hosted), m_session.preferences().defaults());
    }

    void showUploadLimit() { m_limitLabel->setText(uploadLimitLabel(shownUploadLimit())); }

    // Brings the fields, the status line and the buttons in line with the view state and
    // m_keyringBusy. It may run at any time after construction, since it changes neither of them.
    void showState()
    {
        const SettingsViewState &state = m_session.state();
        // Text that is already equal is left alone so that the cursor stays where the user is
        // typing. When a save clears the state, the texts differ and the field is emptied here.
        if (m_tokenField->text() != state.byoBearerToken)
            m_tokenField->setText(state.byoBearerToken);
        if (m_keyField->text() != state.supabaseAnonKey)
            m_keyField->setText(state.supabaseAnonKey);
        // While a test runs, isProbing makes the verdict line muted, so the progress text does not
        // look like a success.
        m_status->setMessage(state.probeMessage, state.probeMessageIsError, state.isProbing);
        m_test->setText(state.isProbing ? ShareBackendProbe::kTesting : s("Test connection"));
        m_test->setEnabled(!state.isProbing);
        // The Save buttons look at the text as typed; blanks enable them but save nothing.
        m_saveToken->setEnabled(!m_keyringBusy && !state.byoBearerToken.isEmpty());
        m_saveKey->setEnabled(!m_keyringBusy && !state.supabaseAnonKey.isEmpty());
        m_clearToken->setEnabled(!m_keyringBusy);
        m_reset->setEnabled(!m_keyringBusy);
    }

    // Puts a message on the status line through the view state. isProbing is left as it is, so a
    // running test keeps its button disabled, and its verdict later replaces the message.
    void say(const QString &message, bool isError)
    {
        m_session.update([&](SettingsViewState &st) {
            st.probeMessage = message;
            st.probeMessageIsError = isError;
        });
    }

    // Changes the mode through the binding, as the picker does, and confirms it on the line the
    // connection test uses.
    void select(const QString &mode, const QString &message)
    {
        m_session.preferences().setString(keys::kBackendMode, mode);
        say(message, false);
    }

    // The flag is a field of the widget and not part of the view state, so no signal reports it
    // and the buttons are refreshed here.
    void setKeyringBusy(bool busy)
    {
        m_keyringBusy = busy;
        showState();
    }

    enum class Secret { bearerToken, anonKey };

    // Stores one typed secret in the keyring and, if that works, selects the backend it belongs
    // to. After a failure the mode stays unchanged and the typed text remains in the field for
    // another try.
    QCoro::Task<void> saveSecret(Secret which)
    {
        const bool token = which == Secret::bearerToken;
        const QString typed = token ? m_session.state().byoBearerToken : m_session.state().supabaseAnonKey;
        // Spaces around a pasted secret are dropped. Text made up of blanks becomes empty and ends
        // the call without a message and without touching the stored secret.
        const QString trimmed = typed.trimmed();
        if (trimmed.isEmpty() || m_keyringBusy)
            co_return;
        // The preferences outlive the window (its presenter keeps them): a save that
        // ends after the window closed still switches the mode with the key it stored.
        UserDefaults &defaults = m_session.preferences().defaults();
        const QString mode = token ? s("byoHTTP") : s("customSupabase");
        // The widget can be deleted during the wait. Until this pointer has been checked, the code
        // after the wait uses local variables and `defaults` but no member.
        QPointer<SharingSection> alive(this);
        setKeyringBusy(true);
        QCoro::Task<std::optional<QString>> saving = keyringFailure(account::keychainSave(trimmed,
            s(token ? account::keychainAccount::kBYOBackendBearerToken
                    : account::keychainAccount::kCustomSupabaseAnonKey)));
        const std::optional<QString> failure = co_await std::move(saving);
        // Comes before the check for the widget on purpose: key and mode belong together, and the
        // mode must follow the key even if the window has closed.
        if (!failure)
            defaults.setString(keys::kBackendMode, mode);
        if (!alive)
            co_return;
        // Released before the outcome is looked at, so a failure does not leave the buttons
        // disabled.
        setKeyringBusy(false);
        if (failure) {
            say(*failure, true);
            co_return;
        }
        // The conditional picks the field itself and not a copy, so clear() empties the right one
        // in the state; showState() then empties the line edit.
        m_session.update([&](SettingsViewState &st) { (token ? st.byoBearerToken : st.supabaseAnonKey).clear(); });
        say(token ? s("BYO token saved.") : s("Custom key saved."), false);
    }

    // Removes the stored token and then the typed one. The mode is not changed, so a chosen BYO
    // backend stays chosen, and after a failure the typed text stays too.
    QCoro::Task<void> clearToken()
    {
        if (m_keyringBusy)
            co_return;
        // As in saveSecret(), members are off limits after the wait until this pointer has been
        // checked.
        QPointer<SharingSection> alive(this);
        setKeyringBusy(true);
        QCoro::Task<std::optional<QString>> removing
            = keyringFailure(account::keychainRemoveReporting(s(account::keychainAccount::kBYOBackendBearerToken)));
        const std::optional<QString> failure = co_await std::move(removing);
        if (!alive)
            co_return;
        setKeyringBusy(false);
        if (failure) {
            say(*failure, true);
            co_return;
        }
        m_session.update([](SettingsViewState &st) { st.byoBearerToken.clear(); });
        say(s("BYO token cleared."), false);
    }

    // Puts the fields of both own backends back and removes both stored secrets. The chosen mode
    // and the upload limit are not touched.
    QCoro::Task<void> resetCustomFields()
    {
        // Checked before the first field is written, so a click during other keyring work changes
        // nothing at all.
        if (m_keyringBusy)
            co_return;
        PreferenceBinding &preferences = m_session.preferences();
        // The preferences are reset before the keyring is asked, so they stay reset even if it
        // refuses to remove a secret.
        preferences.setString(keys::kCustomSupabaseURL, QString());
        preferences.setString(
            keys::kCustomSupabaseBucket, api::infoPlistString(s("OmbrixShareSupabaseBucket"), s("kova-exports")));
        preferences.setString(
            keys::kCustomMetadataTable, api::infoPlistString(s("OmbrixShareSupabaseMetadataTable"), s("kova_exports")));
        preferences.setString(
            keys::kCustomShareHost, api::infoPlistString(s("OmbrixShareHost"), s(api::defaults::kShareHost)));
        preferences.setString(keys::kCustomShareURLPattern, api::infoPlistString(s("OmbrixShareURLPattern"), s("/s/")));
        preferences.setString(keys::kBYOBackendURL, QString());
        preferences.setString(keys::kBYOShareHost, QString());

        QPointer<SharingSection> alive(this);
        setKeyringBusy(true);
        // Both secrets go, also when the window closes while the keyring answers.
        std::optional<QString> failure;
        // The loop goes on after a refusal, so trouble with the first secret does not keep the
        // second. Its body uses local variables alone, which lets it finish without the widget.
        for (const char *secret :
            { account::keychainAccount::kCustomSupabaseAnonKey, account::keychainAccount::kBYOBackendBearerToken }) {
            QCoro::Task<std::optional<QString>> removing = keyringFailure(account::keychainRemoveReporting(s(secret)));
            const std::optional<QString> refused = co_await std::move(removing);
            // Keeps the first refusal: if the anon key fails and the token is removed, the key's
            // message is shown; if the key is removed and the token fails, the token's is.
            if (!failure)
                failure = refused;
        }
        if (!alive)
            co_return;
        setKeyringBusy(false);
        if (failure)
            say(*failure, true);
        else
            say(s("Custom backend cleared."), false);
    }

    // Builds the SQL from the table and bucket names as they are stored at this moment.
    void copySetupSQL()
    {
        PreferenceBinding &preferences = m_session.preferences();
        const std::optional<QString> sql = customSupabaseSetupSQL(
            preferences.string(keys::kCustomMetadataTable), preferences.string(keys::kCustomSupabaseBucket));
        // Without a statement the clipboard keeps its contents, and the status line shows the
        // refusal as an error.
        if (!sql) {
            say(kSetupSQLRefused, true);
            return;
        }
        app::copyPlainText(*sql);
        say(kSetupSQLCopied, false);
    }

    QCoro::Task<void> testConnection()
    {
        // isProbing lives in the session and is set before the first wait, so a second call made
        // while a test is running ends here.
        if (m_session.state().isProbing)
            co_return;
        // One update sets the flag and the message together, so the line does not show the new
        // text with the old colour.
        m_session.update([](SettingsViewState &st) {
            st.isProbing = true;
            st.probeMessage = ShareBackendProbe::kTesting;
            st.probeMessageIsError = false;
        });
        account::BackendStore *backend = &m_session.backend();
        ShareBackendProbe::Environment environment;
        environment.network = &m_session.network();
        environment.timeout = m_session.services().probeTimeout;
        // Captures the backend pointer and not `this`, so the sign-in check does not depend on the
        // section still being there.
        environment.isSignedIn
            = [backend] { return backend->auth().status().kind == account::AuthStore::Status::Kind::signedIn; };
        // A local variable of the coroutine, which keeps the probe alive in the frame while its
        // task runs.
        const ShareBackendProbe probe(std::move(environment));
        // The session owns the network the test runs on; a window closed meanwhile ends it.
        QPointer<SettingsSession> session(&m_session);
        std::stop_source stop;
        // The lambda holds a copy of the stop source; copies share one state, so its request
        // reaches the token given to the probe.
        const QMetaObject::Connection ending
            = connect(&m_session, &QObject::destroyed, [stop]() mutable { stop.request_stop(); });
        QCoro::Task<ShareBackendVerdict> testing = probe.run(stop.get_token());
        const ShareBackendVerdict verdict = co_await std::move(testing);
        // A static call of QObject that needs no living widget, so it may come before the check.
        // It removes the handler of a finished test from a session that lives on.
        disconnect(ending);
        // The session is checked and not the widget, because the result goes into the view state
        // and no member of the section is used from here on.
        if (!session)
            co_return;
        // Verdict and end of the test go out in one change: showState() gives the line its final
        // colour and enables the button in the same pass.
        session->update([&](SettingsViewState &st) {
            st.probeMessage = verdict.message;
            st.probeMessageIsError = verdict.isError;
            st.isProbing = false;
        });
    }

    // A reference, so the session must outlive the section; the coroutines use it after a wait
    // just when a QPointer says that its object still exists.
    SettingsSession &m_session;
    Badge *m_badge = nullptr;
    RoleLabel *m_caption = nullptr;
    ModePicker *m_modes = nullptr;
    QPushButton *m_test = nullptr;
    StatusLine *m_status = nullptr;
    Disclosure *m_advanced = nullptr;
    QLineEdit *m_tokenField = nullptr;
    QLineEdit *m_keyField = nullptr;
    QPushButton *m_saveToken = nullptr;
    QPushButton *m_clearToken = nullptr;
    QPushButton *m_saveKey = nullptr;
    QPushButton *m_reset = nullptr;
    RoleLabel *m_limitLabel = nullptr;
    // Set while a keyring change is under way. It keeps saves, the token's removal and the reset
    // from overlapping.
    bool m_keyringBusy = false;
};

} // namespace

// The parent owns the returned widget; with a null parent that falls to the caller.
QWidget *buildSharingSection(SettingsSession &session, QWidget *parent)
{
    return new SharingSection(session, parent);
}

} // namespace ombrix::settings::ui
