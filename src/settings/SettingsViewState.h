#pragma once

#include <QObject>
#include <QString>

namespace ombrix::settings {

// What the settings window keeps while it is open and forgets when it closes: the
// secret entry fields, the status lines and the state of the workspace and team
// library controls. Every opening starts from these values.
struct SettingsViewState {
    QString supabaseAnonKey;
    QString byoBearerToken;
    QString probeMessage;
    bool probeMessageIsError = false;
    bool isProbing = false;
    bool showAdvanced = false;
    QString cliInstallMessage;
    bool cliInstallMessageIsError = false;
    QString inviteEmail;
    QString invitationToken;
    QString teamActionMessage;
    bool teamActionIsError = false;
    bool teamActionIsWorking = false;
    bool workspaceSharingExpanded = false;
    bool workspaceLibraryExpanded = true;
    QString teamLibrarySearchText;
    QString teamLibraryFolderFilter = QStringLiteral("all");
    QString teamLibrarySort = QStringLiteral("recent");

    bool operator==(const SettingsViewState &) const = default;
};

// The login item as the settings window shows and changes it: whether the
// application starts at login, in words, and the place the desktop keeps such items.
class LoginItemControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Reads the registration again; changed() follows.
    virtual void refresh() = 0;
    virtual bool isEnabled() const = 0;
    // The desktop waits for the user to approve the item (never on XDG autostart).
    virtual bool needsApproval() const { return false; }
    virtual QString statusText() const = 0;
    // The last failure to change the registration, empty when none.
    virtual QString errorMessage() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void openLoginItemsSettings() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace ombrix::settings
