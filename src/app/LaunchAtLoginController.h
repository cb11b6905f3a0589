#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace ombrix::app {

// Whether the application starts when the user logs in. GUI-thread store, one per
// process. Until the autostart entry is wired in, it reports off and changes nothing.
class LaunchAtLoginController final : public QObject {
    Q_OBJECT
public:
    explicit LaunchAtLoginController(QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    bool needsApproval() const { return m_needsApproval; }
    QString statusText() const { return m_statusText; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    void refresh();
    void setEnabled(bool enabled);
    // Turns launch at login on once per installation for the installed copy; else refreshes.
    void configureDefaultOnFirstLaunch();

Q_SIGNALS:
    void changed();

private:
    bool m_isEnabled = false;
    bool m_needsApproval = false;
    QString m_statusText;
    std::optional<QString> m_errorMessage;
};

} // namespace ombrix::app
