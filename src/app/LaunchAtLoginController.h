#pragma once

#include "platform/LoginItem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::app {

// Whether the application starts when the user logs in: the desktop's login item (an
// XDG autostart entry) and its state for the views. GUI-thread store, one per
// process. The registration is read afresh on every refresh; nothing is cached.
// A login item never waits for approval on this desktop, so needsApproval stays false
// unless a service reports otherwise.
class LaunchAtLoginController final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        std::unique_ptr<platform::LoginItemService> loginItem; // none: the autostart entry
        UserDefaults *defaults = nullptr; // none: the standard domain
        std::function<bool()> isRunningInstalledCopy; // none: the installed-copy test
        std::function<void(const QString &folder)> openFolder; // none: the desktop's opener
    };

    static inline const QString kDefaultConfiguredKey = QStringLiteral("kovaLaunchAtLoginDefaultConfigured");

    explicit LaunchAtLoginController(QObject *parent = nullptr);
    explicit LaunchAtLoginController(Environment environment, QObject *parent = nullptr);
    ~LaunchAtLoginController() override;

    bool isEnabled() const { return m_isEnabled; }
    bool needsApproval() const { return m_needsApproval; }
    QString statusText() const { return m_statusText; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    void refresh();
    void setEnabled(bool enabled);
    // Turns launch at login on once per user-defaults domain, and only for the
    // installed copy; the flag is set first, so a first run elsewhere uses it up.
    void configureDefaultOnFirstLaunch();
    // Opens the place where the desktop keeps its login items (the autostart folder).
    void openLoginItemsSettings();

    static QString statusText(platform::LoginItemStatus status);

Q_SIGNALS:
    void changed();

private:
    Environment m_env;
    bool m_isEnabled = false;
    bool m_needsApproval = false;
    QString m_statusText = QStringLiteral("Off");
    std::optional<QString> m_errorMessage;
};

} // namespace ombrix::app
