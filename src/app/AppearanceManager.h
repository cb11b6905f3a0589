#pragma once

#include <QObject>

namespace ombrix::app {

enum class AppearancePreference { system, light, dark };

// The user's light or dark choice for the application's windows. GUI-thread store,
// one per process. Until the stored preference is wired in, it follows the system.
class AppearanceManager final : public QObject {
    Q_OBJECT
public:
    explicit AppearanceManager(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    AppearancePreference preference() const { return m_preference; }

Q_SIGNALS:
    void preferenceChanged();

private:
    AppearancePreference m_preference = AppearancePreference::system;
};

} // namespace ombrix::app
