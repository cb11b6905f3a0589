/*
 * Builds the settings blocks about the installation: updates, command-line tool, opening at login,
 * media tools and the embed snippet. Widgets with changing state follow one pattern: an action
 * calls a control or starts a detached coroutine, and the widget then reads the resulting state
 * again instead of assuming that the action worked. The tool's message and the snippet
 * confirmation are kept in the session's state and return through stateChanged. Coroutines here
 * guard the widget with a QPointer, because the window can close while they wait.
 */
#include "foundation/Detached.h"
#include "media/FFmpegTool.h"
#include "platform/BundleInfo.h"
#include "services/ui/Clipboard.h"
#include "services/ui/SymbolImage.h"
#include "settings/SettingsInstallation.h"
#include "settings/SettingsLog.h"
#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

// Source literals are UTF-8, and some hold characters beyond ASCII, such as the dash in the embed
// text.
QString t(const char *text)
{
    return QString::fromUtf8(text);
}

// Places title and badge at the left and the trailing widget at the right edge. Badge and trailing
// widget may each be null, and their place is then left out.
QWidget *titleRow(const QString &title, QWidget *trailing, QWidget *badge, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(sectionTitle(title, row));
    if (badge) {
        // The widgets arrive with a parent chosen by the caller. They are moved to the row, which
        // from then on owns and deletes them.
        badge->setParent(row);
        layout->addWidget(badge);
    }
    layout->addStretch(1);
    if (trailing) {
        trailing->setParent(row);
        layout->addWidget(trailing);
    }
    return row;
}

Role badgeRole(CLIBadgeTone tone)
{
    switch (tone) {
    case CLIBadgeTone::danger:
        return Role::danger;
    case CLIBadgeTone::accent:
        return Role::accent;
    case CLIBadgeTone::success:
        return Role::success;
    }
    // Reached by a value outside the listed tones; the switch has no default, so a compiler can
    // still warn about a tone added later.
    return Role::accent;
}

// The command-line tool: its state, the four actions and the outcome of the last one.
class CommandLineSection final : public QWidget {
public:
    // The tool control may be null, in which case the section still appears with its buttons
    // disabled. Signals are connected before the closing refresh() and showMessage(), which fill
    // in the badge, the texts and the button states.
    CommandLineSection(SettingsSession &session, QWidget *parent)
        : QWidget(parent)
        , m_session(session)
        , m_tool(session.services().commandLineTool)
    {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        m_badge = new Badge(QString(), Role::accent, this);
        m_badge->setObjectName(QStringLiteral("settings.cli.badge"));
        rows->addWidget(titleRow(t("Command Line Tool"), nullptr, m_badge, this));
        m_detail = new RoleLabel(QString(), Role::secondaryText, 0, QFont::Normal, this, true);
        m_detail->setObjectName(QStringLiteral("settings.cli.detail"));
        m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addWidget(m_detail);

        auto *buttons = new QWidget(this);
        auto *buttonRow = new QHBoxLayout(buttons);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        buttonRow->setSpacing(8);
        m_primary = settingsButton(QString(), buttons);
        m_primary->setObjectName(QStringLiteral("settings.cli.install"));
        m_primary->setFont(settingsFont(0, QFont::DemiBold));
        m_remove = settingsButton(t("Remove CLI"), buttons);
        m_remove->setObjectName(QStringLiteral("settings.cli.remove"));
        QPushButton *docs = settingsButton(t("Docs"), buttons);
        docs->setObjectName(QStringLiteral("settings.cli.docs"));
        QPushButton *quickStart = settingsButton(t("Quick Start"), buttons);
        quickStart->setObjectName(QStringLiteral("settings.cli.quickStart"));
        QPushButton *copy = settingsButton(t("Copy command"), buttons);
        copy->setObjectName(QStringLiteral("settings.cli.copy"));
        for (QPushButton *b : { m_primary, m_remove, docs, quickStart, copy })
            buttonRow->addWidget(b);
        buttonRow->addStretch(1);
        rows->addWidget(buttons);
        m_message = new StatusLine(StatusLine::Style::flagged, this);
        m_message->setObjectName(QStringLiteral("settings.cli.message"));
        rows->addWidget(m_message);

        // The lambdas below use m_tool without a check, so they may be connected only inside this
        // branch.
        if (m_tool) {
            connect(m_primary, &QPushButton::clicked, this,
                [this] { startDetached(run(true), lcSettings(), t("command-line tool install")); });
            connect(m_remove, &QPushButton::clicked, this,
                [this] { startDetached(run(false), lcSettings(), t("command-line tool removal")); });
            connect(docs, &QPushButton::clicked, this, [this] { m_tool->openDocumentation(); });
            connect(quickStart, &QPushButton::clicked, this, [this] { m_tool->openQuickStart(); });
            connect(copy, &QPushButton::clicked, this, [this] {
                app::copyPlainText(m_tool->installCommand());
                say(kInstallCommandCopied, false);
            });
        } else {
            // The primary button is missing from this list because applyEnabled() disables it
            // whenever there is no tool.
            for (QPushButton *b : { m_remove, docs, quickStart, copy })
                b->setEnabled(false);
        }
        // The message lives in the session, so an update made anywhere reaches this line, and a
        // section built later shows the last outcome again.
        connect(&m_session, &SettingsSession::stateChanged, this, &CommandLineSection::showMessage);
        refresh();
        showMessage();
    }

    // The link as it is now (on every opening and after each action).
    void refresh()
    {
        // Without a tool control a status is made up here, so the code below has one path for both
        // cases.
        CommandLineToolControl::Status status;
        if (m_tool)
            status = m_tool->status();
        else
            status
                = { CLIToolState::missingBundledCLI, t("This Ombrix build does not include the command-line tool.") };
        // Remembered for applyEnabled(), which also runs at the start of an action, when no new
        // status has been read.
        m_state = status.state;
        const CLIToolPresentation look = cliToolPresentation(status.state);
        m_badge->setText(look.badge);
        m_badge->setRole(badgeRole(look.tone));
        m_detail->setText(status.detail);
        m_primary->setText(look.primaryTitle);
        applyEnabled();
    }

private:
    // Install needs three things: a tool, no action in progress and a state that allows it. Remove
    // needs the first two and does not look at the state.
    void applyEnabled()
    {
        const bool idle = !m_working && m_tool;
        m_primary->setEnabled(idle && cliToolPresentation(m_state).primaryEnabled);
        m_remove->setEnabled(idle);
    }

    // Writes to the session and not to the label; the text appears when stateChanged calls
    // showMessage(). Message and error flag are set in one update, so they are never shown
    // mismatched.
    void say(const QString &message, bool isError)
    {
        m_session.update([&](SettingsViewState &st) {
            st.cliInstallMessage = message;
            st.cliInstallMessageIsError = isError;
        });
    }

    void showMessage()
    {
        m_message->setMessage(m_session.state().cliInstallMessage, m_session.state().cliInstallMessageIsError);
    }

    // Install or remove; an elevated step waits for its prompt, the buttons wait with it.
    QCoro::Task<void> run(bool install)
    {
        // Refuses a second action while one is waiting, even if a click was already on its way
        // when the buttons were disabled.
        if (m_working)
            co_return;
        QPointer<CommandLineSection> alive(this);
        CommandLineToolControl *tool = m_tool;
        // Set before the task is created, so the buttons are disabled before an elevation prompt
        // can appear.
        m_working = true;
        applyEnabled();
        QCoro::Task<CommandLineToolControl::Outcome> acting = install ? tool->install() : tool->remove();
        const CommandLineToolControl::Outcome outcome = co_await std::move(acting);
        // The section can be deleted during the wait. Nothing of this object may be touched until
        // this check has passed.
        if (!alive)
            co_return;
        // Cleared before refresh(), whose applyEnabled() would otherwise leave the buttons
        // disabled.
        m_working = false;
        say(outcome.message, !outcome.succeeded);
        // Reads the real state after failures too, since the outcome tells of the attempt and not
        // of what is now installed.
        refresh();
    }

    SettingsSession &m_session;
    // Not owned, and null when the session's services offer no such control.
    CommandLineToolControl *m_tool;
    Badge *m_badge = nullptr;
    RoleLabel *m_detail = nullptr;
    QPushButton *m_primary = nullptr;
    QPushButton *m_remove = nullptr;
    StatusLine *m_message = nullptr;
    CLIToolState m_state = CLIToolState::missingBundledCLI;
    bool m_working = false;
};

// Whether the application opens at login, as the desktop reports it.
class AvailabilitySection final : public QWidget {
public:
    // The control may be null. The switch is then disabled and refresh() shows "Unavailable".
    AvailabilitySection(LoginItemControl *login, QWidget *parent)
        : QWidget(parent)
        , m_login(login)
    {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        rows->addWidget(sectionTitle(t("Availability"), this));
        m_toggle = new app::SwitchToggle(this);
        m_toggle->setObjectName(QStringLiteral("settings.availability.openAtLogin"));
        // The blank is a placeholder for the detail text, which the refresh() below replaces
        // before the constructor returns.
        m_row = new SettingsRow(t("Open Ombrix at login"), m_toggle, this, t(" "));
        m_row->detail()->setObjectName(QStringLiteral("settings.availability.status"));
        rows->addWidget(m_row);
        m_error = new StatusLine(StatusLine::Style::flagged, this);
        m_error->setObjectName(QStringLiteral("settings.availability.error"));
        rows->addWidget(m_error);
        if (m_login) {
            connect(m_toggle, &QAbstractButton::toggled, this, [this](bool on) {
                // The request may be refused, so the position the user chose is not trusted:
                // refresh() moves the switch back if the control still reports the old state.
                m_login->setEnabled(on);
                // The switch shows what the desktop reports afterwards.
                refresh();
            });
            connect(m_login, &LoginItemControl::changed, this, &AvailabilitySection::refresh);
        } else {
            m_toggle->setEnabled(false);
        }
        refresh();
    }

private:
    void refresh()
    {
        // Without the blocker, setChecked() would emit toggled, which calls setEnabled() and
        // refresh() again as if the user had clicked.
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(m_login && m_login->isEnabled());
        m_row->detail()->setText(m_login ? m_login->statusText() : t("Unavailable"));
        const QString error = m_login ? m_login->errorMessage() : QString();
        // The text doubles as the flag: an empty message clears the line, and any other is shown
        // as an error.
        m_error->setMessage(error, !error.isEmpty());
    }

    LoginItemControl *m_login;
    app::SwitchToggle *m_toggle = nullptr;
    SettingsRow *m_row = nullptr;
    StatusLine *m_error = nullptr;
};

// The snippet in a rounded, filled, one-line box, cut at its end.
class SnippetLabel final : public QLabel {
public:
    // The look follows the theme: followAppearance() gets a function that sets the text colour
    // again, and paintEvent() reads that colour from the palette.
    explicit SnippetLabel(QWidget *parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Six points is the floor. A base size of 5 gives 6 and one of 10 stays 10; it also covers
        // fonts set in pixels, for which Qt reports a point size of -1.
        mono.setPointSizeF(std::max(6.0, settingsFont(-1).pointSizeF()));
        setFont(mono);
        setContentsMargins(6, 6, 6, 6);
        // The width hint is ignored, so a long snippet cannot widen the window; the layout decides
        // the width, down to the minimum of 120.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(120);
        followAppearance(this, [this] {
            QPalette palette = this->palette();
            palette.setColor(QPalette::WindowText, roleColor(Role::secondaryText));
            setPalette(palette);
        });
    }
    // The snippet is kept in m_full and not passed to QLabel::setText(), because paintEvent()
    // draws it cut to the width. Tooltip and accessible name carry the whole text.
    void setSnippet(const QString &snippet)
    {
        m_full = snippet;
        setToolTip(snippet);
        setAccessibleName(snippet);
        update();
    }
    QString snippet() const { return m_full; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, roleColor(Role::controlFill));
        // The rectangle inside the margins of 6, which keeps the text off the rounded edge and
        // sets the width at which it is cut.
        const QRect inner = contentsRect();
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(
            inner, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(m_full, Qt::ElideRight, inner.width()));
    }
    // QLabel would measure its own text, which is never set here. The height is one line plus both
    // margins: a font height of 15 gives 15 + 6 + 6 = 27.
    QSize sizeHint() const override
    {
        return { 240, fontMetrics().height() + contentsMargins().top() + contentsMargins().bottom() };
    }

private:
    QString m_full;
};

// Shows the embed snippet for the share host in force and copies it on request. Both coroutines
// ask embedHost() anew, so no host is stored here; the confirmation is shared with the rest of the
// settings through the session's probe message.
class EmbedSection final : public QWidget {
public:
    EmbedSection(SettingsSession &session, QWidget *parent)
        : QWidget(parent)
        , m_session(session)
    {
        auto *rows = new QVBoxLayout(this);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(4);
        rows->addWidget(sectionTitle(t("Design-tool integration"), this));
        rows->addWidget(new RoleLabel(t("Embed widget URL — paste into a code-powered design prototype:"),
            Role::secondaryText, 0, QFont::Normal, this, true));
        auto *row = new QWidget(this);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        m_snippet = new SnippetLabel(row);
        m_snippet->setObjectName(QStringLiteral("settings.embed.snippet"));
        layout->addWidget(m_snippet, 1);
        QPushButton *copy = settingsButton(t("Copy"), row);
        copy->setObjectName(QStringLiteral("settings.embed.copy"));
        layout->addWidget(copy);
        rows->addWidget(row);
        m_status = new StatusLine(StatusLine::Style::verdict, this);
        m_status->setObjectName(QStringLiteral("settings.embed.status"));
        rows->addWidget(m_status);

        connect(
            copy, &QPushButton::clicked, this, [this] { startDetached(copySnippet(), lcSettings(), t("embed copy")); });
        // The snippet follows the share settings.
        connect(&session.preferences(), &PreferenceBinding::changed, this, [this](const QString &key) {
            // Reacts to the keys the host may depend on: two families by prefix and the backend
            // mode by its full name. A new share setting that matches none of them would leave an
            // old snippet on show.
            if (key.startsWith(QLatin1String("kovaCustom")) || key.startsWith(QLatin1String("kovaBYO"))
                || key == QLatin1String("kovaShareBackendMode"))
                startDetached(showSnippet(), lcSettings(), t("embed snippet"));
        });
        // Runs for every change of the session's state. An unrelated update leaves the probe
        // message alone, so the confirmation survives it; another probe message clears it.
        connect(&session, &SettingsSession::stateChanged, this, [this] {
            // The confirmation stays here until the share line says something else.
            if (m_session.state().probeMessage != kEmbedSnippetCopied)
                m_status->setMessage(QString());
        });
        // The host is read by a coroutine, so the snippet may still be empty when the section
        // first appears.
        startDetached(showSnippet(), lcSettings(), t("embed snippet"));
    }

private:
    QCoro::Task<void> showSnippet()
    {
        QPointer<EmbedSection> alive(this);
        QCoro::Task<QString> reading = embedHost();
        const QString host = co_await std::move(reading);
        // The wait may outlast the section, so the label is touched only while the section exists.
        if (alive)
            m_snippet->setSnippet(embedSnippet(host));
    }

    QCoro::Task<void> copySnippet()
    {
        QPointer<EmbedSection> alive(this);
        // Built anew from the settings in force at the click.
        QCoro::Task<QString> reading = embedHost();
        const QString host = co_await std::move(reading);
        if (!alive)
            co_return;
        const QString snippet = embedSnippet(host);
        // Label and clipboard get the same string, so what the user sees is what was copied.
        m_snippet->setSnippet(snippet);
        app::copyPlainText(snippet);
        // Replaces any earlier probe message and its error flag, so an old failure does not stay
        // beside the confirmation.
        m_session.update([](SettingsViewState &st) {
            st.probeMessage = kEmbedSnippetCopied;
            st.probeMessageIsError = false;
        });
        // Comes after the update: the stateChanged handler clears the line whenever the probe
        // message differs, so a confirmation set earlier could be wiped by a change still on its
        // way.
        m_status->setMessage(kEmbedSnippetCopied);
    }

    SettingsSession &m_session;
    SnippetLabel *m_snippet = nullptr;
    StatusLine *m_status = nullptr;
};

} // namespace

// Version, explanation and button are filled in once. The only later change made here is the
// icon's colour, which follows the appearance.
QWidget *buildUpdatesSection(SettingsSession &session, QWidget *parent)
{
    auto *section = new SettingsSection(QString(), 8, parent);
    auto *version
        = new RoleLabel(appVersionText(platform::BundleInfo::main()), Role::mutedText, -1, QFont::Normal, section);
    version->setObjectName(QStringLiteral("settings.updates.version"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size, so the label's size is copied to keep the
    // version in step with the other small text.
    mono.setPointSizeF(version->font().pointSizeF());
    version->setFont(mono);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    section->addRow(titleRow(t("Updates"), version, nullptr, section));
    auto *explanation = new RoleLabel(updatesExplanation(), Role::secondaryText, 0, QFont::Normal, section, true);
    explanation->setObjectName(QStringLiteral("settings.updates.explanation"));
    section->addRow(explanation);
    QPushButton *check = settingsButton(t("Check for Updates"), section);
    check->setObjectName(QStringLiteral("settings.updates.check"));
    check->setFont(settingsFont(0, QFont::DemiBold));
    check->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An icon is a picture with its colour drawn in, so it has to be made again when the theme
    // changes.
    followAppearance(check, [check] {
        check->setIcon(
            app::SymbolImage::icon(QStringLiteral("arrow.down.circle"), QSize(14, 14), roleColor(Role::primaryText)));
    });
    // Copied, so the click handler does not reach back into the session.
    const std::function<void()> checkForUpdates = session.services().checkForUpdates;
    // An empty function means that there is no updater to call, and the button is disabled.
    check->setEnabled(bool(checkForUpdates));
    // The updater answers in its own dialogs; the button stays usable.
    QObject::connect(check, &QPushButton::clicked, check, [checkForUpdates] {
        if (checkForUpdates)
            checkForUpdates();
    });
    // The holder takes the full width of the row, and its stretch keeps the button at the left in
    // its own size.
    auto *holder = new QWidget(section);
    auto *holderRow = new QHBoxLayout(holder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    holderRow->addWidget(check);
    holderRow->addStretch(1);
    section->addRow(holder);
    return section;
}

QWidget *buildCommandLineSection(SettingsSession &session, QWidget *parent)
{
    return new CommandLineSection(session, parent);
}

// The login control may be null here; the section handles that itself.
QWidget *buildAvailabilitySection(SettingsSession &session, QWidget *parent)
{
    return new AvailabilitySection(session.services().launchAtLogin, parent);
}

// The tool is looked for once, when the section is built, so an ffmpeg installed later shows up
// when the settings are opened again.
QWidget *buildMediaToolsSection(SettingsSession &session, QWidget *parent)
{
    auto *section = new SettingsSection(t("Media Tools"), 4, parent);
    // Folders given by the services replace the default ones and are not added to them. An empty
    // list means the defaults.
    const QStringList folders = session.services().ffmpegFolders.isEmpty() ? media::FFmpegTool::defaultFolders()
                                                                           : session.services().ffmpegFolders;
    auto *line = new RoleLabel(mediaToolsLine(media::FFmpegTool::locate(QStringLiteral("ffmpeg"), folders).has_value()),
        Role::secondaryText, 0, QFont::Normal, section, true);
    line->setObjectName(QStringLiteral("settings.mediaTools.status"));
    section->addRow(line);
    return section;
}

QWidget *buildEmbedSection(SettingsSession &session, QWidget *parent)
{
    return new EmbedSection(session, parent);
}

} // namespace ombrix::settings::ui
